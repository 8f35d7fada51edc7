/*
 * Writes a folder tree that stands for a USB hub with a printer under it and, when asked for, a
 * reader beside the printer. The hub's folder is rebuilt from a UsbTwin, and each property goes
 * into a small text file through write_file. The printer interface's instance_id appears only once
 * the other writes have succeeded.
 */
#include "printer_sim/devicetree.h"

#include <cstdio>
#include <fstream>

namespace printer_sim {

namespace {

// A failed open leaves the stream in a failed state, so the one test after the write covers it
// too.
bool write_file(const std::filesystem::path& p, const std::string& text, std::string* error) {
    std::ofstream out(p, std::ios::trunc);
    out << text;
    if (!out) {
        *error = "cannot write " + p.string();
        return false;
    }
    return true;
}

}  // namespace

// With hub 3 the printer interface lands in devices/usb3/3-1/3-1:1.0.
bool write_usb_twin(const std::filesystem::path& dir, const UsbTwin& twin, std::string* error) {
    const std::string hub = "usb" + std::to_string(twin.hub);
    const std::filesystem::path hub_dir = dir / "devices" / hub;
    const std::string n = std::to_string(twin.hub);
    const std::filesystem::path printer = hub_dir / (n + "-1");
    const std::filesystem::path usbprint = printer / (n + "-1:1.0");
    const bool has_reader = twin.reader_place != UsbTwin::ReaderPlace::kNone;
    // Folder names give the children's order.
    const std::filesystem::path reader =
        hub_dir / (n + (twin.reader_place == UsbTwin::ReaderPlace::kFirstChild ? "-0" : "-2"));
    std::error_code ec;
    // Clears the earlier tree first, otherwise a reader folder or usb_socket file from a previous
    // layout would stay beside the new one.
    std::filesystem::remove_all(hub_dir, ec);
    std::filesystem::create_directories(usbprint, ec);
    if (has_reader)
        std::filesystem::create_directories(reader, ec);
    if (ec) {
        *error = "cannot create " + usbprint.string() + ": " + ec.message();
        return false;
    }
    char id[96];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X\\%u", twin.vendor_id, twin.product_id,
                  twin.serial);
    char reader_id[96];
    std::snprintf(reader_id, sizeof reader_id, "USB\\VID_04E6&PID_512A\\%u", twin.serial);
    std::string classes;
    if (twin.reader_usb_class)
        classes += "{a5dcbf10-6530-11d2-901f-00c04fb951ed}\n";
    if (twin.reader_second_class)
        classes += "{077e2f20-e171-4dc6-8a24-ecea3035c257}\n";
    // A negative reader_unit leaves the unit_number file out altogether.
    const bool reader_ok =
        !has_reader ||
        (write_file(reader / "instance_id", std::string(reader_id) + "\n", error) &&
         write_file(reader / "interfaces", classes, error) &&
         (twin.reader_unit < 0 ||
          write_file(reader / "unit_number", std::to_string(twin.reader_unit) + "\n", error)));
    // The USBPRINT device's entry goes last: a host that watches the tree finds it complete.
    const std::string instance = twin.port_name.empty() ? "HUB" + n : twin.port_name;
    // Without a port name the hardware_key file has no Port Name line, and the instance id ends in
    // HUB3 for hub 3.
    const std::string port_line =
        twin.port_name.empty() ? "" : "Port Name=" + twin.port_name + "\n";
    // The && chain fixes the order, and a failed reader stops it before any file under usbprint is
    // written.
    return write_file(hub_dir / "instance_id", "USB\\ROOT_HUB30\\4&1C0D" + n + "&0&0\n", error) &&
           write_file(printer / "instance_id", std::string(id) + "\n", error) && reader_ok &&
           write_file(usbprint / "hardware_key", port_line + "Port Description=KWX Series Q\n",
                      error) &&
           (twin.socket_path.empty() ||
            write_file(usbprint / "usb_socket", twin.socket_path + "\n", error)) &&
           write_file(usbprint / "instance_id",
                      "USBPRINT\\" + twin.model + "\\7&2A61&0&" + instance + "\n", error);
}

}  // namespace printer_sim
