// Received ICMP packets, raw (with the IP header) or from a ping socket.
#include <cstdlib>

#include "echo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    corvix::net::EchoReply reply;
    if (corvix::net::ParseEchoReply(data + 1, size - 1, data[0] & 1, 0x1234, 1, &reply) &&
        reply.dataAt + reply.dataSize > size - 1)
        std::abort();
    return 0;
}
