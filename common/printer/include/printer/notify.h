// The popup library of a process: inside the spooler the popup companion "KWXNotify.dll", which
// shows popups on the printing user's desktop, else the resource library "CorvixRes.dll", whose
// templates the own dialogs use. Both are loaded by full path from the driver folder.
#pragma once

#include <string>
#include "base/module.h"

#include "base/wintypes.h"

namespace corvix::printer {

// Whether popups go through the companion: inside the spooler, except on version 5.0.
bool UsesPopupCompanion();
// Loads the process's popup library once; null when it cannot be loaded (every popup call then
// answers 0). Later calls load it again while it is still missing.
HMODULE LoadNotifyLibrary();
// An export of the popup library; null for a missing library or export.
FARPROC NotifyExport(HMODULE library, const char* name);
// The full path of a library of the driver folder ("KWXNotify.dll", "CorvixRes.dll").
std::u16string DriverFolderLibrary(const WCHAR* file);

// One export of the companion, loaded for one call and released after it (the pass-phrase
// exports); `get()` is null when the library or the export is missing.
class NotifyCall {
public:
    explicit NotifyCall(const char* exportName);
    ~NotifyCall();
    NotifyCall(const NotifyCall&) = delete;
    NotifyCall& operator=(const NotifyCall&) = delete;
    FARPROC get() const { return proc_; }

private:
    HMODULE module_ = nullptr;
    FARPROC proc_ = nullptr;
};

// The companion's exports, as the popup code calls them.
using DoShowErrorMessageFn = DWORD (*)(LPCWSTR printer, LPCWSTR port, DWORD jobId, DWORD titleId,
                                       DWORD textId, DWORD errorCode, DWORD oem, DWORD lock);
using DoCloseErrorMessagesFn = DWORD (*)(LPCWSTR printer, LPCWSTR port, DWORD jobId);
using DoShowPassKeyWindowFn = DWORD (*)(LPCWSTR printer, LPWSTR phrase, DWORD capacity, DWORD jobId,
                                        DWORD errorCode);
using DoShowPassKeyFailWindowFn = DWORD (*)(LPCWSTR printer, DWORD one, DWORD zero);

}  // namespace corvix::printer
