// The echo reply in a received ICMP packet.
#include <netinet/ip_icmp.h>

#include "echo.h"

namespace corvix::net {

bool ParseEchoReply(const BYTE* packet, std::size_t size, bool raw, std::uint16_t id,
                    std::uint16_t sequence, EchoReply* reply) {
    std::size_t at = 0;
    BYTE ttl = 0;
    if (raw) {
        if (size < 20)
            return false;
        at = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        if (at < 20)
            return false;
        ttl = packet[8];
    }
    if (size < at + 8)
        return false;
    const BYTE* icmp = packet + at;
    std::uint16_t gotId = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    std::uint16_t gotSeq = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
    // A ping socket's kernel picks the identifier and delivers only its own replies.
    if (icmp[0] != ICMP_ECHOREPLY || gotSeq != sequence || (raw && gotId != id))
        return false;
    reply->dataAt = at + 8;
    reply->dataSize = size - at - 8;
    reply->ttl = ttl;
    return true;
}

}  // namespace corvix::net
