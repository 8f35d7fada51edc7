// What the service and the monitors it hosts share with the client library in one process:
// the hook that runs winspool calls directly in the service, and the serving thread's client
// identity (which RevertToPrinterSelf and ImpersonatePrinterClient switch).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvix::spooler {

// The client's identity as the service sees it.
struct Identity {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int32_t pid = 0;
};

// An in-process service registers this so that calls made inside it (monitors, the driver
// UI) run directly instead of over the socket. The answer body starts with the error code.
using InProcessDispatch = std::string (*)(void* ctx, const Identity& who, std::string_view req);
void SetInProcessDispatch(InProcessDispatch fn, void* ctx);
// The registered hook, or null when calls go over the socket.
InProcessDispatch CurrentInProcessDispatch(void** ctx);

// The thread's client identity inside the service (see winsplp.h).
void SetThreadClient(const Identity* who);  // null: the service itself
Identity ThreadClient();

}  // namespace corvix::spooler
