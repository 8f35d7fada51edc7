// The pass-phrase questions and the printer-unlock dialog: through the popup companion inside
// the spooler, else as own modal dialogs from the resource library's templates. Answers as the
// error popups give them (1 OK, 2 Cancel, 0 not shown, -1 the dialog cannot be created).
#pragma once

#include "base/wintypes.h"
#include "ui/winuser.h"

namespace corvix::printer {

// Characters of the process-wide pass-phrase buffer that an own dialog fills.
inline constexpr DWORD kPassPhraseChars = 260;
inline constexpr DWORD kMinPassPhraseChars = 20;

// The own pass-phrase template for a printer error code: 1012 1126, 16003 1125, else 1122.
int PassPhraseTemplate(DWORD code);
// Whether a lock key is 32 hexadecimal digits (either case).
bool IsLockKeyText(const char* key);

// Asks for the printer's pass phrase; `out` holds what was typed (empty when nothing).
int AskPassPhrase(LPCWSTR printer, LPWSTR out, DWORD capacity, DWORD jobId, DWORD code);
// Tells that the pass-key exchange failed: the companion gets `companionKind`, an own dialog
// `ownKind` (1 the invalid-pass-key notice, else the question asked again).
int ReportPassPhraseFailure(LPCWSTR printer, DWORD companionKind, DWORD ownKind);
// The same with the route given.
int AskPassPhraseVia(bool companion, LPCWSTR printer, LPWSTR out, DWORD capacity, DWORD jobId,
                     DWORD code);
int ReportPassPhraseFailureVia(bool companion, LPCWSTR printer, DWORD companionKind, DWORD ownKind);

// The own dialogs. The typed phrase goes to the pass-phrase buffer and, when the process was
// started with one, to its shared section "Global\KWXQ_<pid>".
int ShowPassKeyWindow(LPCWSTR printer, DWORD code);
int ShowPassKeyFailWindow(LPCWSTR printer, DWORD kind);
// Copies the buffer's phrase out (cut to `capacity`) and clears the buffer.
void TakePassPhrase(LPWSTR out, DWORD capacity);

// Unlocks the printer for `timeout` seconds with its 32-digit lock key, through the security
// library of the driver folder; false when it is missing or the printer refused.
BOOL CallLockPrinter(LPCWSTR printer, const char* lockKey, int timeout);

// Dialog procedures. The unlock dialog (template 1136) takes the error popup's record and is
// opened by its unlock button.
INT_PTR PassPhraseDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR UnlockPrinterDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the unlock dialog for an error popup, modal with the popup as its owner.
INT_PTR ShowUnlockPrinterDialog(HWND owner, LPARAM popupRecord);

}  // namespace corvix::printer
