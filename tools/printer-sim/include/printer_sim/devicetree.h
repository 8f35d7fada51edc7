// The USB twin of a simulated printer in a device tree folder (the form the devices stand-in
// reads): the printer's hub holds the printer "USB\VID_v&PID_p\<packed serial, decimal>" with its
// USBPRINT device, whose hardware key names the port, and the printer's card reader. A twin
// without a port name is one just plugged in: the host's USB port monitor gives it its port.
// The card reader "USB\VID_04E6&PID_512A\<serial>" is the hub's child before or after the
// printer (or missing), with the interface classes it answers on and its unit number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace printer_sim {

struct UsbTwin {
    std::uint16_t vendor_id = 0x3C5E;
    std::uint16_t product_id = 0x0A01;
    std::uint32_t serial = 0;          // the printer's packed serial number
    std::string port_name = "USB001";  // the port the USB port monitor gives it; empty: not yet
    std::string model = "TARSENKWX_SERIES_Q";  // the USBPRINT device's model, its hardware id's
    std::string socket_path;                   // the printer's USB socket, when it has one
    int hub = 3;  // the hub's number; each twin of a tree takes its own
    enum class ReaderPlace { kNone, kFirstChild, kSecondChild };
    ReaderPlace reader_place = ReaderPlace::kSecondChild;
    bool reader_usb_class = true;           // answers on the USB device interface class
    bool reader_second_class = true;        // answers on the reader's second interface class
    std::int64_t reader_unit = 0x00012345;  // -1: the reader has no unit number
};

// Writes (or replaces) the twin under dir/devices; false with a message on failure.
bool write_usb_twin(const std::filesystem::path& dir, const UsbTwin& twin, std::string* error);

}  // namespace printer_sim
