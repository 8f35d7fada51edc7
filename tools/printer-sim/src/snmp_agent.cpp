#include "printer_sim/snmp_agent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace printer_sim {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Oid = std::vector<std::uint32_t>;

constexpr std::uint8_t kGetRequest = 0xA0;
constexpr std::uint8_t kGetNextRequest = 0xA1;
constexpr std::uint8_t kGetResponse = 0xA2;
constexpr int kNoSuchName = 2;

// These lists are compared arc by arc, so vector ordering is also the lexicographic OID ordering
// that GetNext depends on.
const Oid kPrinterMib = {1, 3, 6, 1, 2, 1, 43};
const Oid kConfigChanges = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 1, 1};
const Oid kPpm = {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1};

// --- writing -------------------------------------------------------------------------------

void put_length(Bytes& out, std::size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
}

Bytes tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    put_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Emits the fewest two's complement bytes, low byte first, each inserted at the front. It stops
// only when the remaining value is pure sign and the top bit written agrees with it. So 127 is 7F,
// but 128 needs 00 80, because 80 alone would read back as -128, and -129 becomes FF 7F.
Bytes signed_int(std::uint8_t tag, std::int64_t v) {
    Bytes content;
    for (;;) {
        content.insert(content.begin(), static_cast<std::uint8_t>(v & 0xFF));
        const bool sign = content.front() & 0x80;
        v >>= 8;
        if ((v == 0 && !sign) || (v == -1 && sign))
            break;
    }
    return tlv(tag, content);
}

// Widening to 64 bits first keeps large values positive: 0xFFFFFFFF gets a leading zero byte and
// takes five content bytes instead of turning into -1.
Bytes unsigned_int(std::uint8_t tag, std::uint32_t v) {
    return signed_int(tag, static_cast<std::int64_t>(v));
}

// The first two arcs share one byte, so 1.3 becomes 43 (2B). Later arcs are split into 7-bit
// groups, high group first, with the top bit set on all but the last. 2699 is 21 * 128 + 11 and
// becomes 95 0B.
Bytes encode_oid(const Oid& oid) {
    Bytes content;
    if (oid.size() >= 2)
        content.push_back(static_cast<std::uint8_t>(oid[0] * 40 + oid[1]));
    for (std::size_t i = 2; i < oid.size(); ++i) {
        std::uint32_t v = oid[i];
        Bytes arc{static_cast<std::uint8_t>(v & 0x7F)};
        while (v >>= 7)
            arc.insert(arc.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
        content.insert(content.end(), arc.begin(), arc.end());
    }
    return tlv(0x06, content);
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// --- reading -------------------------------------------------------------------------------

struct Cursor {
    const std::uint8_t* p;
    const std::uint8_t* end;

    std::size_t left() const { return static_cast<std::size_t>(end - p); }
    // Leaves p at the first content byte. Success guarantees that the content fits in what is
    // left, which is what lets callers form p + length without another check. Lengths with no
    // length bytes after 80, or with more than two, are refused.
    bool header(std::uint8_t* tag, std::size_t* length) {
        if (left() < 2)
            return false;
        *tag = *p++;
        std::uint8_t first = *p++;
        if (first < 0x80) {
            *length = first;
        } else {
            const int n = first & 0x7F;
            if (n < 1 || n > 2 || left() < static_cast<std::size_t>(n))
                return false;
            *length = 0;
            for (int i = 0; i < n; ++i)
                *length = *length << 8 | *p++;
        }
        return *length <= left();
    }
    // On success inner covers just the content and this cursor stands after the whole element, so
    // successive calls walk through siblings.
    bool expect(std::uint8_t want, Cursor* inner) {
        std::uint8_t tag = 0;
        std::size_t n = 0;
        if (!header(&tag, &n) || tag != want)
            return false;
        *inner = Cursor{p, p + n};
        p += n;
        return true;
    }
    bool integer(std::int64_t* v) {
        Cursor c{};
        if (!expect(0x02, &c) || c.left() < 1 || c.left() > 4)
            return false;
        // Starting from -1 for a set top bit does the sign extension: FE gives -1 * 256 + 254 =
        // -2. Multiplying avoids shifting a negative number.
        std::int64_t x = (*c.p & 0x80) ? -1 : 0;
        for (; c.p < c.end; ++c.p)
            x = x * 256 + *c.p;
        *v = x;
        return true;
    }
};

// Takes the cursor by value, so the caller's position does not move. Arcs are appended to oid,
// which should therefore arrive empty. An arc that ends without its final byte, or that exceeds 32
// bits, fails the whole OID.
bool read_oid(Cursor c, Oid* oid) {
    if (c.left() < 1)
        return false;
    oid->push_back(*c.p / 40);
    oid->push_back(*c.p % 40);
    ++c.p;
    while (c.p < c.end) {
        std::uint64_t v = 0;
        for (;;) {
            // With v at most 28 bits before the shift, the result has at most 35 bits and cannot
            // overflow 64; the exact 32-bit limit is checked after the loop.
            if (c.p >= c.end || v > 0xFFFFFFFu)
                return false;
            std::uint8_t b = *c.p++;
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        if (v > 0xFFFFFFFFu)
            return false;
        oid->push_back(static_cast<std::uint32_t>(v));
    }
    return true;
}

bool starts_with(const Oid& oid, const Oid& prefix) {
    return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

Oid ppm(std::initializer_list<std::uint32_t> tail) {
    Oid o = kPpm;
    o.insert(o.end(), tail);
    return o;
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string out;
    char b[4];
    // Each byte needs three characters and a terminator, which fills b exactly. Dumps stop at 64
    // bytes to keep log lines short, and the last space is dropped afterwards.
    for (std::size_t i = 0; i < n && i < 64; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        out += b;
    }
    if (!out.empty())
        out.pop_back();
    return n > 64 ? out + " ..." : out;
}

// Returns a descriptor the caller must close, or -1 with error set. Only dotted IPv4 addresses are
// accepted, not host names. Error text is built before close, which could overwrite errno.
int bind_udp(const std::string& address, int port, bool reuse, std::string* error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // The option only helps if set before bind. On Linux it lets several UDP sockets hold the same
    // address and port, as when more than one agent binds 224.0.0.1.
    int one = 1;
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        ::close(fd);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        *error = "SNMP bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Narrows one cursor per nesting level: message, PDU, binding list, single binding. On failure why
// names the first part that did not parse and out may be partly filled. OIDs are appended, so out
// must start fresh. The version is stored without being judged, since answer decides on it.
bool parse_snmp_request(const std::uint8_t* data, std::size_t size, SnmpRequest* out,
                        std::string* why) {
    Cursor all{data, data + size}, msg{}, pdu{}, list{};
    std::int64_t v = 0;
    if (!all.expect(0x30, &msg)) {
        *why = "no SEQUENCE";
        return false;
    }
    if (!msg.integer(&v)) {
        *why = "no version";
        return false;
    }
    out->version = static_cast<int>(v);
    Cursor community{};
    if (!msg.expect(0x04, &community)) {
        *why = "no community";
        return false;
    }
    out->community.assign(reinterpret_cast<const char*>(community.p), community.left());
    std::uint8_t tag = 0;
    std::size_t n = 0;
    // Uses header instead of expect because two tags are acceptable, and the one found is kept to
    // choose between Get and GetNext later.
    if (!msg.header(&tag, &n) || (tag != kGetRequest && tag != kGetNextRequest)) {
        *why = "no GetRequest or GetNextRequest";
        return false;
    }
    out->pdu = tag;
    pdu = Cursor{msg.p, msg.p + n};
    std::int64_t status = 0, index = 0;
    if (!pdu.integer(&v) || !pdu.integer(&status) || !pdu.integer(&index)) {
        *why = "bad request-id, error-status or error-index";
        return false;
    }
    out->request_id = static_cast<std::int32_t>(v);
    if (!pdu.expect(0x30, &list)) {
        *why = "no variable bindings";
        return false;
    }
    while (list.left() > 0) {
        // Only the OID of a binding is read; whatever value follows it is ignored, because list
        // has already stepped over the whole binding.
        Cursor binding{}, oid{};
        Oid o;
        if (!list.expect(0x30, &binding) || !binding.expect(0x06, &oid) || !read_oid(oid, &o)) {
            *why = "bad variable binding";
            return false;
        }
        out->oids.push_back(std::move(o));
    }
    if (out->oids.empty()) {
        *why = "no variable bindings";
        return false;
    }
    return true;
}

SnmpAgent::SnmpAgent(SnmpAgentOptions options, Log log)
    : opt_(std::move(options)), log_(std::move(log)) {}

SnmpAgent::~SnmpAgent() {
    stop();
}

void SnmpAgent::log(const std::string& line) {
    if (log_)
        log_("snmp: " + line);
}

bool SnmpAgent::start(std::string* error) {
    unicast_fd_ = bind_udp(opt_.address, opt_.port, true, error);
    if (unicast_fd_ < 0)
        return false;
    // Port 0 lets the kernel choose, so the real number is read back before the group socket is
    // bound; otherwise the two would end up on different ports.
    if (opt_.port == 0) {
        sockaddr_in at{};
        socklen_t n = sizeof at;
        ::getsockname(unicast_fd_, reinterpret_cast<sockaddr*>(&at), &n);
        opt_.port = ntohs(at.sin_port);
    }
    group_fd_ = bind_udp("224.0.0.1", opt_.port, true, error);
    if (group_fd_ < 0) {
        ::close(unicast_fd_);
        unicast_fd_ = -1;
        return false;
    }
    // A failed join is only logged, and the agent still starts. EADDRINUSE means the membership
    // already exists and is not worth a log line.
    ip_mreq join{};
    join.imr_multiaddr.s_addr = ::inet_addr("224.0.0.1");
    join.imr_interface.s_addr = ::inet_addr(opt_.address.c_str());
    // Every interface is in the all-hosts group already; the join names ours.
    if (::setsockopt(group_fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0 &&
        errno != EADDRINUSE)
        log(std::string("joining 224.0.0.1: ") + std::strerror(errno));
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
    log("agent on " + opt_.address + ":" + std::to_string(opt_.port) +
        " and 224.0.0.1:" + std::to_string(opt_.port));
    return true;
}

// Joining comes first because the loop uses these descriptors until it exits, which takes up to
// one poll timeout when idle. Resetting them to -1 makes a second call harmless, such as the one
// from the destructor.
void SnmpAgent::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int* fd : {&unicast_fd_, &group_fd_, &other_fd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Faults add up until clear removes them all. An unknown or out-of-range setting changes nothing
// and returns false. The log callback at the end runs with mu_ still held.
bool SnmpAgent::set_fault(std::string_view fault, std::string* error) {
    std::lock_guard lock(mu_);
    // The entire text must be a decimal number within lo to hi, so an empty string or trailing
    // characters such as 80x are refused.
    auto number = [&](std::string_view text, long lo, long hi, long* v) {
        std::string s(text);
        char* end = nullptr;
        *v = std::strtol(s.c_str(), &end, 10);
        return !s.empty() && *end == '\0' && *v >= lo && *v <= hi;
    };
    long v = 0;
    if (fault == "off") {
        off_ = true;
    } else if (fault == "probe-only") {
        probe_only_ = true;
    } else if (fault == "clear") {
        off_ = probe_only_ = false;
        reply_port_ = 0;
        request_id_.reset();
        if (other_fd_ >= 0)
            ::close(other_fd_);
        other_fd_ = -1;
    } else if (fault.substr(0, 11) == "reply-port=" && number(fault.substr(11), 1, 65535, &v)) {
        std::string why;
        // The new socket is bound before the old one is closed, so if binding fails the previous
        // reply port stays in force.
        int fd = bind_udp(opt_.address, static_cast<int>(v), true, &why);
        if (fd < 0) {
            *error = why;
            return false;
        }
        if (other_fd_ >= 0)
            ::close(other_fd_);
        other_fd_ = fd;
        reply_port_ = static_cast<int>(v);
    } else if (fault.substr(0, 11) == "request-id=" &&
               number(fault.substr(11), -2147483647L - 1, 2147483647L, &v)) {
        request_id_ = static_cast<std::int32_t>(v);
    } else {
        *error = "snmp faults: off, probe-only, reply-port=N, request-id=N, clear";
        return false;
    }
    log("fault " + std::string(fault));
    return true;
}

// Returns a copy, so callers can inspect it while the thread keeps adding. It includes datagrams
// that were malformed or left unanswered.
std::vector<std::vector<std::uint8_t>> SnmpAgent::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

// Builds the complete reply, or returns an empty vector when nothing should be sent: malformed
// input, the off fault, another version or community, or a Get under probe-only.
std::vector<std::uint8_t> SnmpAgent::answer(const std::uint8_t* data, std::size_t size) {
    SnmpRequest req;
    std::string why;
    if (!parse_snmp_request(data, size, &req, &why)) {
        log("malformed datagram (" + why + "): " + hex(data, size));
        return {};
    }
    bool probe_only = false;
    // An optional, so that 0 can be forced as a request id too. The settings are copied under the
    // lock, which is then released before any encoding or logging.
    std::optional<std::int32_t> forced;
    {
        std::lock_guard lock(mu_);
        if (off_)
            return {};
        probe_only = probe_only_;
        forced = request_id_;
    }
    if (req.version != 0) {
        log("version " + std::to_string(req.version) + " not answered");
        return {};
    }
    if (req.community != opt_.community) {
        log("request with another community not answered");
        return {};
    }
    int status = 0, index = 0;
    Bytes bindings;
    for (std::size_t i = 0; i < req.oids.size(); ++i) {
        const Oid& oid = req.oids[i];
        Bytes value;
        Oid name = oid;
        if (req.pdu == kGetNextRequest) {
            // GetNext knows a single successor. 1.3.6.1.2.1.43 sorts before kConfigChanges and
            // gets it as the answer, while asking from kConfigChanges itself finds nothing
            // further, which ends a walk.
            if (starts_with(oid, kPrinterMib) && oid < kConfigChanges) {
                name = kConfigChanges;
                value = unsigned_int(0x41, opt_.config_changes);
            }
        } else if (!probe_only) {
            if (oid == ppm({1, 2, 0})) {
                value = signed_int(0x02, opt_.printers);
            } else if (oid.size() == kPpm.size() + 5 && starts_with(oid, ppm({2, 1, 1, 3}))) {
                const std::uint32_t n = oid.back();
                if (n >= 1 && n <= static_cast<std::uint32_t>(opt_.printers)) {
                    // When there are fewer ids than printers, the last id repeats: with two ids,
                    // printer 3 gets the second. The conditional yields a temporary string, whose
                    // life the const reference extends.
                    const std::string& id = n <= opt_.device_ids.size() ? opt_.device_ids[n - 1]
                                            : opt_.device_ids.empty()   ? std::string()
                                                                        : opt_.device_ids.back();
                    value = tlv(0x04, Bytes(id.begin(), id.end()));
                }
            } else if (oid.size() == kPpm.size() + 6 && starts_with(oid, ppm({3, 1, 1, 6})) &&
                       oid.back() == 1) {
                const std::uint32_t n = oid[oid.size() - 2];
                if (n >= 1 && n <= static_cast<std::uint32_t>(opt_.printers))
                    value = signed_int(0x02, opt_.tcp_port);
            }
        } else {
            return {};  // only the probe is answered
        }
        // Empty means no match, never an empty string value, because that still encodes as 04 00.
        // Only the first miss sets status and its 1-based index; if the second and third OIDs
        // fail, index is 2. Missed names are still echoed, with a NULL value.
        if (value.empty()) {
            if (status == 0) {
                status = kNoSuchName;
                index = static_cast<int>(i + 1);
            }
            value = {0x05, 0x00};
        }
        Bytes binding = encode_oid(name);
        append(binding, value);
        append(bindings, tlv(0x30, binding));
    }
    // The PDU fields must go out in this order: request id, error status, error index, bindings.
    // Each tlv needs its finished content to know the length, so wrapping proceeds outwards.
    Bytes pdu = signed_int(0x02, forced ? *forced : req.request_id);
    append(pdu, signed_int(0x02, status));
    append(pdu, signed_int(0x02, index));
    append(pdu, tlv(0x30, bindings));
    Bytes msg = signed_int(0x02, 0);
    append(msg, tlv(0x04, Bytes(req.community.begin(), req.community.end())));
    append(msg, tlv(kGetResponse, pdu));
    return tlv(0x30, msg);
}

void SnmpAgent::loop() {
    while (!stopping_) {
        pollfd fds[2] = {{unicast_fd_, POLLIN, 0}, {group_fd_, POLLIN, 0}};
        // The 100 ms timeout bounds how long stop waits for the flag to be noticed. Timeouts and
        // poll errors both just go round again.
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (const pollfd& p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            std::uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            // MSG_DONTWAIT keeps the thread from hanging if the datagram has gone by the time it
            // is read. Anything beyond 2048 bytes is cut off, and the outer length check then
            // rejects it as malformed.
            ssize_t n = ::recvfrom(p.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0)
                continue;
            {
                // Recorded before parsing, so the record does not depend on whether an answer
                // follows.
                std::lock_guard lock(mu_);
                received_.emplace_back(buffer, buffer + n);
            }
            Bytes reply = answer(buffer, static_cast<std::size_t>(n));
            if (reply.empty())
                continue;
            // Requests to the group are also answered from the unicast socket, so the reply
            // carries the agent's own address and port as its source. The reply-port fault
            // substitutes a socket on another port.
            int fd = unicast_fd_;
            {
                std::lock_guard lock(mu_);
                if (other_fd_ >= 0)
                    fd = other_fd_;
            }
            ::sendto(fd, reply.data(), reply.size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    }
}

}  // namespace printer_sim
