// Plug and play for the USB port monitor: a USB printer that appears in the device tree gets the
// next free "USBnnn" port, written into its hardware key, and a queue from the staged driver
// package of its hardware id.
#pragma once

#include "spooler/winsplp.h"

namespace corvix::spooler {

// Watches the tree from now on (the devices present count as appearing), with the monitor's
// registry; a watch already running is stopped first.
void StartUsbPlugWatch(const MONITORINIT& init);
void StopUsbPlugWatch();

}  // namespace corvix::spooler
