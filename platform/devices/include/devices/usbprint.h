// The USB printers present in the device tree, for the USB port monitor that gives each a port
// and, from a staged driver package, a queue.
#pragma once

#include <string>
#include <vector>

namespace corvix::devices {

struct UsbPrinter {
    std::u16string instanceId;  // "USBPRINT\<model>\<instance>"
    std::u16string hardwareId;  // "USBPRINT\<model>"
    // Where its byte stream goes: the printer-class device "/dev/usb/lpN" of a real tree, or the
    // Unix socket a simulated printer names in its tree entry ("usb_socket").
    std::string devicePath;
    std::string socketPath;
};

// Reads the tree now; the devices in tree order.
std::vector<UsbPrinter> PresentUsbPrinters();

}  // namespace corvix::devices
