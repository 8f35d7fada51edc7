// The USB port monitor's watch on devices it could not open or lost: each is looked at every
// quarter second; while it is gone or does not open, the queues of its port are marked used
// offline (portoffline.h), and the mark goes once it opens again.
#pragma once

#include <string>

#include "base/wintypes.h"

namespace corvix::spooler {

// Opens a USB port's device: the Unix socket when `socketPath` is set, else the device file.
// The descriptor, or -1.
int OpenUsbDevice(const std::string& socketPath, const std::string& devicePath);

// Starts the watch for the monitor whose MONITORINIT has `spooler`; StopUsbOfflineWatch ends
// and joins it (the marks it made stay).
void StartUsbOfflineWatch(HANDLE spooler);
void StopUsbOfflineWatch();
// The port's device did not open (`openFailed`), or its connection broke: watched until it is
// known to open.
void WatchUsbDevice(const std::u16string& port, const std::string& socketPath,
                    const std::string& devicePath, bool openFailed);
// The port opened its device.
void UsbDeviceOpened(const std::u16string& port);
// The port is closed: no longer watched, unless its queues carry the mark.
void ForgetUsbDevice(const std::u16string& port);

}  // namespace corvix::spooler
