/*
 * Supplies the two ready-made builds, each with platform name, driver folder and log tag, that a
 * TInstaller is constructed from, and the exact name test that picks out the system's own queues.
 */
#include "kwxinstall/installer.h"

#include "base/paths.h"
#include "base/wstr.h"

namespace corvix::install {

InstallerBuild ProgramBuild() {
    return {u"Windows x64", corvix::SpoolerDriverDirectory(), "KWXInstall64"};
}

InstallerBuild LibraryBuild() {
    return {u"Windows NT x86", corvix::SystemDirectory() + u"\\spool\\drivers\\w32x86\\3\\",
            "CorvixInstall"};
}

bool IsSystemDriver(const WCHAR* name) {
    return name != nullptr && (wcscmp(name, kUsbDriver) == 0 || wcscmp(name, kNetworkDriver) == 0);
}

// log_ reads build_.logTag, so the class must declare build_ before log_.
TInstaller::TInstaller(InstallerBuild build) : build_(std::move(build)), log_(build_.logTag) {}

TInstaller::~TInstaller() = default;

}  // namespace corvix::install
