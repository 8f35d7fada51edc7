/*
 * Shows and closes error popups through functions that a separate notify module exports, found by
 * name at call time. ShowCompanionPopup first asks PopupsKilled, which reads the queue's KillPopup
 * setting; closing does not ask it. The module handle is passed in and not freed here, and a null
 * one makes both calls return 0.
 */
#include "printer/jobpopups.h"

#include "base/time.h"
#include "printer/notify.h"
#include "printer/printerdata.h"
#include "spooler/winspool.h"

namespace corvix::printer {

bool PopupsKilled(LPCWSTR printer) {
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    // A queue that cannot be opened with full access counts as not suppressed.
    if (!printer || !OpenPrinterW(const_cast<LPWSTR>(printer), &h, &d))
        return false;
    DWORD value = 0, type = 0, need = 0;
    // A missing or unreadable value means 0, and just the exact value 1 suppresses popups.
    if (GetPrinterDataExW(h, kSettingsKey, u"KillPopup", &type, reinterpret_cast<LPBYTE>(&value), 4,
                          &need) != ERROR_SUCCESS)
        value = 0;
    ClosePrinter(h);
    return value == 1;
}

int ShowCompanionPopup(DWORD titleId, DWORD textId, LPCWSTR printer, LPCWSTR port, DWORD jobId,
                       DWORD code, DWORD oem, DWORD lock, HMODULE notify) {
    if (PopupsKilled(printer) || notify == nullptr)
        return 0;
    Sleep(150);
    auto show = reinterpret_cast<DoShowErrorMessageFn>(NotifyExport(notify, "DoShowErrorMessage"));
    if (show == nullptr)
        return 0;
    return static_cast<int>(show(printer, port, jobId, titleId, textId, code, oem, lock));
}

DWORD CloseCompanionPopups(LPCWSTR printer, LPCWSTR port, DWORD jobId, HMODULE notify) {
    if (notify == nullptr)
        return 0;
    Sleep(150);
    auto close =
        reinterpret_cast<DoCloseErrorMessagesFn>(NotifyExport(notify, "DoCloseErrorMessages"));
    return close ? close(printer, port, jobId) : 0;
}

}  // namespace corvix::printer
