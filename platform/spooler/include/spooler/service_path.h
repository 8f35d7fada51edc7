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

}  // namespace corvix::spooler
