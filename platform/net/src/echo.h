// Reading an ICMP echo reply out of a received packet (outside input).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"

namespace corvix::net {

struct EchoReply {
    std::size_t dataAt = 0;  // the echoed data within the packet
    std::size_t dataSize = 0;
    BYTE ttl = 0;
};

// True when the packet (starting with its IP header when `raw`) is the echo reply with this
// sequence number (and identifier, which only a raw socket has to check).
bool ParseEchoReply(const BYTE* packet, std::size_t size, bool raw, std::uint16_t id,
                    std::uint16_t sequence, EchoReply* reply);

}  // namespace corvix::net
