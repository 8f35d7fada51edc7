// What the parts of the winspool client share: one request to the service without an open
// printer (its own connection, or the service in this process).
#pragma once

#include <string>

#include "base/wintypes.h"

namespace corvix::spooler {

// The answer's error code (RPC_S_SERVER_UNAVAILABLE when the service cannot be reached);
// `answer` gets the payload behind it.
DWORD CallServerRequest(const std::string& req, std::string* answer);

// A stream connection to the service socket at `path`, or -1.
int ConnectSocket(const std::string& path);

}  // namespace corvix::spooler
