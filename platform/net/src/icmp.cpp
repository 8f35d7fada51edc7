// ICMP echo on an ICMP datagram socket (ping socket) or, where those are not allowed to this
// process, a raw socket.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "net/iphlp.h"

namespace {

// Sends one ICMP echo request per call and waits for the matching reply, behind the Windows ICMP
// function signatures. A handle is a pointer to a heap-allocated socket record, and g_files holds
// the live ones under g_mu: creating adds a record, sending looks it up, closing takes it out. A
// send builds the packet by hand, marks it with the process id and a fresh sequence number, then
// reads the socket until a packet bears those marks or the wait ends. A failed send returns 0 with
// the reason in the last error.
struct IcmpFile {
    int fd = -1;
    bool raw = false;
};

std::mutex g_mu;
std::set<IcmpFile*> g_files;
// Shared by all handles, so concurrent calls draw different numbers; it wraps from 65535 to 0.
std::atomic<std::uint16_t> g_sequence{1};

// The pointer is compared with the live set, not followed, so an unknown handle gives null.
IcmpFile* Find(HANDLE h) {
    std::lock_guard lock(g_mu);
    auto* f = static_cast<IcmpFile*>(h);
    return g_files.count(f) ? f : nullptr;
}

// One's complement sum over big-endian 16-bit words; an odd last byte counts as the high half of a
// word. For 08 00 12 34 00 01 the sum is 0x1A35 and the result 0xE5CA.
std::uint16_t Checksum(const BYTE* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    // A fold can carry again, so it repeats: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

DWORD Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

extern "C" {

// Returns a handle even when both kinds of socket are refused; fd then stays negative and
// IcmpSendEcho reports ERROR_ACCESS_DENIED.
HANDLE IcmpCreateFile() {
    auto* f = new IcmpFile;
    f->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (f->fd < 0) {
        f->fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        f->raw = f->fd >= 0;
    }
    std::lock_guard lock(g_mu);
    g_files.insert(f);
    return f;
}

BOOL IcmpCloseHandle(HANDLE IcmpHandle) {
    IcmpFile* f = nullptr;
    {
        std::lock_guard lock(g_mu);
        f = static_cast<IcmpFile*>(IcmpHandle);
        // The erase decides who owns the record: a second close of the same handle finds nothing
        // and returns before close and delete.
        if (g_files.erase(f) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    if (f->fd >= 0)
        ::close(f->fd);
    delete f;
    return TRUE;
}

DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData,
                   WORD RequestSize, PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer,
                   DWORD ReplySize, DWORD Timeout) {
    IcmpFile* f = Find(IcmpHandle);
    if (f == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if (ReplyBuffer == nullptr || (RequestData == nullptr && RequestSize > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    // Checked before sending, so the reply header and the echoed data are known to fit when they
    // are copied at the end.
    if (ReplySize < sizeof(ICMP_ECHO_REPLY) + RequestSize + 8)
        return Fail(IP_BUF_TOO_SMALL);
    if (f->fd < 0)
        return Fail(ERROR_ACCESS_DENIED);

    const std::uint16_t id = static_cast<std::uint16_t>(::getpid());
    const std::uint16_t seq = g_sequence++;
    std::vector<BYTE> packet(8 + RequestSize);
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<BYTE>(id >> 8);
    packet[5] = static_cast<BYTE>(id);
    packet[6] = static_cast<BYTE>(seq >> 8);
    packet[7] = static_cast<BYTE>(seq);
    if (RequestSize)
        std::memcpy(packet.data() + 8, RequestData, RequestSize);
    // Summed while bytes 2 and 3 are still zero, as the checksum's definition requires, and stored
    // afterwards.
    std::uint16_t sum = Checksum(packet.data(), packet.size());
    packet[2] = static_cast<BYTE>(sum >> 8);
    packet[3] = static_cast<BYTE>(sum);
    if (RequestOptions && RequestOptions->Ttl) {
        int ttl = RequestOptions->Ttl;
        ::setsockopt(f->fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = DestinationAddress;
    auto start = std::chrono::steady_clock::now();
    if (::sendto(f->fd, packet.data(), packet.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        if (errno == ENETUNREACH)
            return Fail(IP_DEST_NET_UNREACHABLE);
        if (errno == EHOSTUNREACH)
            return Fail(IP_DEST_HOST_UNREACHABLE);
        return Fail(IP_GENERAL_FAILURE);
    }

    auto end = start + std::chrono::milliseconds(Timeout);
    std::vector<BYTE> in(65536);
    for (;;) {
        // Worked out anew on each pass, so an interrupted poll or a foreign packet does not
        // restart the full wait. A passed deadline is raised to 0, because poll takes a negative
        // time as endless.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left < 0)
            left = 0;
        pollfd pfd{f->fd, POLLIN, 0};
        int rc = ::poll(&pfd, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return Fail(IP_REQ_TIMED_OUT);
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_DONTWAIT keeps the read from blocking past the deadline if the packet poll announced
        // is gone by now.
        ssize_t k = ::recvfrom(f->fd, in.data(), in.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (k <= 0)
            continue;
        std::size_t at = 0;
        BYTE ttl = 0;
        if (f->raw) {
            if (k < 20)
                continue;
            // A raw socket delivers the IP header too. Its low nibble counts 32-bit words, so 0x45
            // gives 5 * 4 = 20 bytes to skip; byte 8 is the time to live, which stays 0 for a ping
            // socket.
            at = static_cast<std::size_t>(in[0] & 0x0F) * 4;
            ttl = in[8];
        }
        if (static_cast<std::size_t>(k) < at + 8 || from.sin_addr.s_addr != DestinationAddress)
            continue;
        const BYTE* icmp = in.data() + at;
        std::uint16_t gotId = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
        std::uint16_t gotSeq = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
        // A ping socket's kernel picks the identifier; it delivers only its own replies.
        if (icmp[0] != ICMP_ECHOREPLY || gotSeq != seq || (f->raw && gotId != id))
            continue;
        // Capped at the request size, the amount the buffer check made room for.
        std::size_t dataSize =
            std::min<std::size_t>(static_cast<std::size_t>(k) - at - 8, RequestSize);
        auto* reply = static_cast<ICMP_ECHO_REPLY*>(ReplyBuffer);
        std::memset(reply, 0, sizeof *reply);
        BYTE* data = static_cast<BYTE*>(ReplyBuffer) + sizeof(ICMP_ECHO_REPLY);
        std::memcpy(data, icmp + 8, dataSize);
        reply->Address = from.sin_addr.s_addr;
        reply->Status = IP_SUCCESS;
        reply->RoundTripTime =
            static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
        reply->DataSize = static_cast<USHORT>(dataSize);
        reply->Data = data;
        reply->Options.Ttl = ttl;
        return 1;
    }
}

}  // extern "C"
