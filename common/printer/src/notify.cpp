/*
 * Resolves libraries in the spooler's driver folder and looks up their exports. LoadNotifyLibrary
 * keeps one handle for the life of the process, while a NotifyCall holds its own only as long as
 * the object lives.
 */
#include "printer/notify.h"

#include <mutex>
#include <string>

#include "base/paths.h"
#include "printer/queries.h"

namespace corvix::printer {

bool UsesPopupCompanion() {
    return IsSpoolerProcess() && !IsOsVersion50();
}

std::u16string DriverFolderLibrary(const WCHAR* file) {
    return corvix::SpoolerDriverDirectory() + file;
}

HMODULE LoadNotifyLibrary() {
    static std::mutex mu;
    static HMODULE library = nullptr;
    std::lock_guard lock(mu);
    // A failed load stays null, so the next call tries again.
    if (library == nullptr) {
        const std::u16string path =
            DriverFolderLibrary(UsesPopupCompanion() ? u"KWXNotify.dll" : u"CorvixRes.dll");
        library = LoadLibraryW(path.c_str());
    }
    return library;
}

FARPROC NotifyExport(HMODULE library, const char* name) {
    if (library == nullptr || name == nullptr)
        return nullptr;
    return GetProcAddress(library, name);
}

NotifyCall::NotifyCall(const char* exportName) {
    module_ = LoadLibraryW(DriverFolderLibrary(u"KWXNotify.dll").c_str());
    // A null module_ simply gives a null proc_.
    proc_ = NotifyExport(module_, exportName);
}

NotifyCall::~NotifyCall() {
    if (module_)
        FreeLibrary(module_);
}

}  // namespace corvix::printer
