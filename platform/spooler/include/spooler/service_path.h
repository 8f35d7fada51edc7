// Where the spooler service of the machine root listens.
#pragma once

#include <filesystem>
#include <string>

namespace corvix::spooler {

std::filesystem::path ServiceSocketPath();  // <root>/run/spoolerd.sock

// The status, text and severity a monitor last set on the port with SetPortW (0, empty, 0
// when none); false when the service does not know the port.
bool QueryPortStatus(const std::u16string& port, unsigned* status, std::u16string* text,
                     unsigned* severity);

// The name the port's monitor is installed under (EnumPortsW gives the monitor's own name for
// its ports); empty when the service does not know the port.
std::u16string InstalledMonitorOfPort(const std::u16string& port);

}  // namespace corvix::spooler
