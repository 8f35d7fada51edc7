// The reply datagrams of a status query: 8-bit header lines ("Sequence: n", last
// "Content-Length: m"), an empty line, then the body; the first body starts with the reply
// header. Only the printer's own datagrams count, and no offset goes past what arrived.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "kwxlm/cmds.h"

namespace {

// The decimal number that follows `key` in the head, or false.
bool NumberAfter(std::string_view head, std::string_view key, unsigned long* out,
                 std::size_t* at = nullptr) {
    const std::size_t k = head.find(key);
    if (k == std::string_view::npos)
        return false;
    std::size_t i = k + key.size();
    unsigned long v = 0;
    std::size_t digits = 0;
    // Reading stops at the first character that is not a digit or after ten digits, so the value
    // cannot grow without bound.
    while (i < head.size() && head[i] >= '0' && head[i] <= '9' && digits < 10) {
        v = v * 10 + static_cast<unsigned long>(head[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0)
        return false;
    *out = v;
    // Points at the first digit, so Add can look for the line end from there.
    if (at)
        *at = k + key.size();
    return true;
}

// Clamping to 0 matters because poll takes a negative timeout as a wait without end. Under one
// millisecond left also gives 0.
int RemainingMs(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

UdpReplyJoiner::UdpReplyJoiner(BYTE* reply, DWORD size) : reply_(reply), size_(size) {}

// Returns 1 when the reply is complete, -1 when more datagrams are needed and 0 when the reply
// must be given up. With a payload of 1000 bytes, a first datagram carrying 400 of them returns -1
// and a second with 600 returns 1.
int UdpReplyJoiner::Add(const char* bytes, std::size_t n) {
    if (reply_ == nullptr || size_ < sizeof(QVCResponseHdr))
        return 0;
    const std::string_view data(bytes, n);
    unsigned long sequence = 0, contentLength = 0;
    std::size_t clAt = 0;
    if (!NumberAfter(data, "Sequence: ", &sequence) ||
        !NumberAfter(data, "Content-Length: ", &contentLength, &clAt))
        return 0;
    const std::size_t crlf = data.find("\r\n", clAt);
    // The 4 covers the CRLF of the Content-Length line and the one of the empty line. This test
    // also keeps the subtraction below from wrapping.
    if (crlf == std::string_view::npos || crlf + 4 > data.size())
        return 0;
    const std::size_t bodyAt = crlf + 4;
    if (contentLength > data.size() - bodyAt)
        return 0;
    const BYTE* body = reinterpret_cast<const BYTE*>(data.data() + bodyAt);
    std::size_t part = contentLength;
    if (sequence == 1) {
        // A second datagram numbered 1 ends the reply instead of restarting it.
        if (first_ || contentLength < sizeof(QVCResponseHdr))
            return 0;
        DWORD payload = 0;
        std::memcpy(&payload, body + 28, 4);
        // The payload length from the reply header must fit behind that header in the caller's
        // buffer. The subtraction cannot wrap, since size_ was checked at the top.
        if (payload > size_ - sizeof(QVCResponseHdr))
            return 0;
        std::memcpy(reply_, body, sizeof(QVCResponseHdr));
        received_ = sizeof(QVCResponseHdr);
        expected_ = sizeof(QVCResponseHdr) + payload;
        first_ = true;
        body += sizeof(QVCResponseHdr);
        // Only the bytes after the header are left for the common copy below.
        part -= sizeof(QVCResponseHdr);
    } else if (!first_) {
        return 0;
    }
    // Checked for each datagram, because the parts can add up to more than the header announced.
    if (part > size_ - received_)
        return 0;
    std::memcpy(reply_ + received_, body, part);
    received_ += static_cast<DWORD>(part);
    if (received_ == expected_)
        return 1;
    return received_ > expected_ ? 0 : -1;
}

int ReceiveUdpReply(int socket, DWORD printer, BYTE* reply, DWORD size, DWORD* length,
                    DWORD timeoutMs) {
    UdpReplyJoiner joiner(reply, size);
    if (reply == nullptr || size < sizeof(QVCResponseHdr))
        return 0;
    // Larger than any UDP payload, so no datagram is cut short.
    std::vector<char> dgram(65536);
    // One deadline serves the whole reply; datagrams from other senders do not extend it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{socket, POLLIN, 0};
        const int wait = RemainingMs(end);
        if (wait == 0 || ::poll(&p, 1, wait) <= 0)
            return 0;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(socket, dgram.data(), dgram.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0)
            return 0;
        // Datagrams from anywhere but the printer's status port are not its answer.
        if (fromLen < sizeof from || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != printer || from.sin_port != htons(9100))
            continue;
        const int r = joiner.Add(dgram.data(), static_cast<std::size_t>(n));
        if (r == 1) {
            *length = joiner.length();
            return 1;
        }
        // Only -1 goes round again. *length is written on success alone.
        if (r == 0)
            return 0;
    }
}
