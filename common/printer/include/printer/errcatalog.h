// The printer error catalogue: for each printer error code the resource library's title and text
// ids of its message, and for the codes that ask the user to decide the text of that question.
// One table serves the language monitor's error popups and the job error watch's title check.
#pragma once

#include <span>

#include "base/wintypes.h"

namespace corvix::printer {

struct ErrorCatalogEntry {
    DWORD code;
    WORD titleId;
    WORD textId;
    WORD choiceTextId;  // 0: the question shows the plain message, unmarked
};

// The ids every code without an entry of its own shows.
inline constexpr DWORD kDefaultErrorTitleId = 263;
inline constexpr DWORD kDefaultErrorTextId = 264;

// Every entry, ordered by code.
std::span<const ErrorCatalogEntry> ErrorCatalog();
// The entry of a code; null for a code that shows the default message.
const ErrorCatalogEntry* FindErrorEntry(DWORD code);
// A code whose question variant shows a text of its own (and is marked with 65536).
bool IsChoiceCode(DWORD code);

// The ids shown for a code in the plain or the question variant.
struct ErrorMessageIds {
    DWORD titleId = 0;
    DWORD textId = 0;
    bool choice = false;  // the question's own text: the popup gets the code plus 65536
};
ErrorMessageIds LookupErrorMessage(DWORD code, bool question);

// The title the job error watch expects for a code: the catalogue's, and for the codes the
// job-end and communication popups use as their codes, theirs. 0 for a code it does not know.
DWORD GetErrorTitle(DWORD code);
void GetErrorTitle(DWORD code, DWORD* titleId);

// Errors after whose cancelled job Clear Error is sent.
bool ClearsErrorOnCancel(DWORD code);

// The handlers' lookups: the ids of their codes in one variant; for any other code nothing is
// written (callers preset both to 0).
void GetRibbonJamMessageIds(DWORD code, DWORD* titleId, DWORD* textId);
void GetRibbonJamChoiceMessageIds(DWORD code, DWORD* titleId, DWORD* textId);
void GetLamEarlyJamMessageIds(DWORD code, DWORD* titleId, DWORD* textId);
void GetLamEarlyJamChoiceMessageIds(DWORD code, DWORD* titleId, DWORD* textId);
void GetTopLaminateFeedMessageIds(DWORD code, DWORD* titleId, DWORD* textId);
void GetTopLaminateOutMessageIds(DWORD code, DWORD* titleId, DWORD* textId);
void GetTopLaminateRegMessageIds(DWORD code, DWORD* titleId, DWORD* textId);
void GetTopLaminateRegChoiceMessageIds(DWORD code, DWORD* titleId, DWORD* textId);
void GetMagWriteMessageIds(DWORD code, DWORD* titleId, DWORD* textId);
void GetMagWriteChoiceMessageIds(DWORD code, DWORD* titleId, DWORD* textId);

}  // namespace corvix::printer
