// The setup's printer address dialog: the printers the installer library discovers, the one the
// user picks (or types), confirmed through the library's own reachability check.
#pragma once

#include <string>

namespace setup_engine {

// Shows the dialog with the library at `library` (already loaded); the confirmed address as
// dotted text, or empty when the user cancelled or the library lacks an export.
std::string AskPrinterAddress(void* library);

}  // namespace setup_engine
