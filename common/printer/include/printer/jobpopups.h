// A job's error popups through the popup companion, as the language monitor shows them from
// inside the spooler. No window of this process is involved, so no window layer is needed.
#pragma once

#include "base/wintypes.h"

namespace corvix::printer {

// "KillPopup" 1 under the queue's settings; a missing value or queue does not suppress.
bool PopupsKilled(LPCWSTR printer);
// The companion's answer (popup results as in printer/popups.h); 0 when the queue suppresses
// popups or the library or its export is missing.
int ShowCompanionPopup(DWORD titleId, DWORD textId, LPCWSTR printer, LPCWSTR port, DWORD jobId,
                       DWORD code, DWORD oem, DWORD lock, HMODULE notify);
DWORD CloseCompanionPopups(LPCWSTR printer, LPCWSTR port, DWORD jobId, HMODULE notify);

}  // namespace corvix::printer
