// A machine root of its own for a test, with the log folder and the USB twin of one printer.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "printer_sim/devicetree.h"

namespace lmtest {

class LmRoot {
public:
    LmRoot() {
        char tmpl[] = "/tmp/kwxlm-test-XXXXXX";
        path_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", path_.c_str(), 1);
        std::filesystem::create_directories(path_ / "drive_c/ProgramData/KWX Series Q");
        std::filesystem::create_directories(path_ / "drive_c/Windows/System32/spool/drivers/x64/3");
    }
    ~LmRoot() {
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path DriverFolder() const {
        return path_ / "drive_c/Windows/System32/spool/drivers/x64/3";
    }
    // The printer's USB twin in the root's device tree.
    void AddUsbTwin(const std::string& port, std::uint32_t serial = 104233, int hub = 3) {
        printer_sim::UsbTwin twin;
        twin.port_name = port;
        twin.serial = serial;
        twin.hub = hub;
        std::string error;
        printer_sim::write_usb_twin(path_ / "sys", twin, &error);
    }

private:
    std::filesystem::path path_;
};

// A loopback address of its own for each simulated printer of this process.
std::string UniqueLoopback();

}  // namespace lmtest
