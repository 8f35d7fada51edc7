// Printer discovery over SNMP v1. Every network failure just yields fewer rows.
#include "portmon/discovery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "net/adapters.h"
#include "net/iphlp.h"
#include "net/select.h"
#include "secrets/secrets.h"

namespace corvix::portmon {

namespace {

using Clock = std::chrono::steady_clock;

// Finds printers by sending an SNMP probe from the local IPv4 addresses and then questioning the
// hosts that answered. The constructor gathers the addresses and opens the sockets once; Discover
// sends the probe through them, CollectResponders reduces the answers to distinct hosts, and
// QueryPrinter questions one host after another over a socket of its own. Probe answers only show
// who is there, so their content is not parsed. In QueryPrinter each request waits for its reply
// or the time-out before the next one goes out.
constexpr USHORT kSnmpPort = 161;
constexpr char kProbeGroup[] = "224.0.0.1";
constexpr DWORD kReceiveTimeoutMs = 1000;
constexpr DWORD kMulticastTtl = 32;
constexpr int kDatagramSize = 1024;

void SetTimeout(SOCKET s, DWORD ms) {
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// The port stays 0, so the system picks a free one; that lets the multicast and the broadcast
// socket of one local address be bound side by side.
bool BindTo(SOCKET s, ULONG address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = address;
    return bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

SOCKET MulticastSocket(ULONG address) {
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    if (s == INVALID_SOCKET)
        return s;
    SetTimeout(s, kReceiveTimeoutMs);
    // Without this option the system would choose the outgoing interface itself, and the probes of
    // several sockets could all leave through the same network.
    in_addr iface{};
    iface.s_addr = address;
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&iface), sizeof iface);
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&kMulticastTtl),
               sizeof kMulticastTtl);
    if (!BindTo(s, address)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

SOCKET BroadcastSocket(ULONG address) {
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    if (s == INVALID_SOCKET)
        return s;
    SetTimeout(s, kReceiveTimeoutMs);
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    if (!BindTo(s, address)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

sockaddr_in SnmpAddress(ULONG address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSnmpPort);
    to.sin_addr.s_addr = address;
    return to;
}

void Send(SOCKET s, const std::vector<std::uint8_t>& message, ULONG to) {
    sockaddr_in dest = SnmpAddress(to);
    sendto(s, reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()), 0,
           reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
}

// The reply to the request `id` from the responder's SNMP port, within the receive time-out;
// datagrams from anyone else, or for another request, are passed over.
bool Receive(SOCKET s, ULONG responder, std::uint32_t id, SnmpValue* value) {
    // The deadline is fixed once, so datagrams that are passed over use up the wait instead of
    // extending it.
    const auto until = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        // select overwrites the set with its result, so it is rebuilt on every pass.
        WSA_FD_SET set;
        WSA_FD_ZERO(&set);
        WSA_FD_ADD(s, &set);
        timeval wait{static_cast<time_t>(left / 1000),
                     static_cast<suseconds_t>(left % 1000 * 1000)};
        if (select(0, &set, nullptr, nullptr, &wait) <= 0)
            return false;
        std::uint8_t buffer[kDatagramSize] = {};
        sockaddr_in from{};
        int fromLen = sizeof from;
        int n = recvfrom(s, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n == SOCKET_ERROR) {
            // On a UDP socket a connection reset reports that an earlier send was refused, not
            // that the socket is unusable, so waiting goes on until the deadline.
            if (WSAGetLastError() == WSAETIMEDOUT || WSAGetLastError() == WSAECONNRESET)
                continue;
            return false;
        }
        if (fromLen < static_cast<int>(sizeof from) || from.sin_addr.s_addr != responder ||
            from.sin_port != htons(kSnmpPort))
            continue;
        SnmpValue v = ParseSnmpResponse(buffer, static_cast<std::size_t>(n));
        // A late answer to an earlier request can still arrive on this socket; its id differs, so
        // it is not taken for the current one.
        if (v.requestId != id)
            continue;
        *value = std::move(v);
        return true;
    }
}

// Cuts the value to capacity - 1 characters and always terminates it: a 25-character model in the
// 20-byte field keeps 19. The capacity must be at least 1, or the subtraction wraps around.
void CopyField(char* field, std::size_t capacity, std::string_view value) {
    std::size_t n = std::min(value.size(), capacity - 1);
    if (n > 0)
        std::memcpy(field, value.data(), n);
    field[n] = 0;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Empty names are dropped, so "A;;B" gives "A" and "B", and null gives an empty list, which
// matches no printer. Names are not trimmed, so a space next to a ";" stays part of the name.
std::vector<std::string> SplitModels(const char* models) {
    std::vector<std::string> out;
    std::string_view rest = models ? models : "";
    while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view name = rest.substr(0, semi);
        if (!name.empty())
            out.emplace_back(name);
        if (semi == std::string_view::npos)
            break;
        rest.remove_prefix(semi + 1);
    }
    return out;
}

}  // namespace

std::string SnmpCommunity() {
    std::string community;
    if (!secrets::Read(secrets::kSnmpCommunity, &community))
        community = kDefaultCommunity;
    return community;
}

// Winsock must be started before the sockets are opened. An address whose socket cannot be created
// or bound is left out of that list, and discovery goes on with the rest.
CPrinterDiscovery::CPrinterDiscovery() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    GetLocalAddresses();
    for (const std::string& text : addresses_) {
        ULONG address = inet_addr(text.c_str());
        SOCKET m = MulticastSocket(address);
        if (m != INVALID_SOCKET)
            multicast_.push_back(m);
        SOCKET b = BroadcastSocket(address);
        if (b != INVALID_SOCKET)
            broadcast_.push_back(b);
    }
}

CPrinterDiscovery::~CPrinterDiscovery() {
    // Our sockets layer keeps sockets open across WSACleanup, so they are closed here.
    for (SOCKET s : multicast_)
        closesocket(s);
    for (SOCKET s : broadcast_)
        closesocket(s);
    if (started_)
        WSACleanup();
}

void CPrinterDiscovery::GetLocalAddresses() {
    ULONG size = 0;
    if (GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW ||
        size == 0)
        return;
    // The first call only reports the size needed. Elements of 64 bits keep the structures
    // aligned, and the count is rounded up: 100 bytes take 13 elements, 104 bytes.
    std::vector<std::uint64_t> buffer((size + 7) / 8);
    auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
    if (GetAdaptersAddresses(AF_INET, 0, nullptr, list, &size) != NO_ERROR)
        return;
    for (auto* a = list; a != nullptr; a = a->Next) {
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (sa == nullptr || sa->sa_family != AF_INET)
                continue;
            // inet_ntoa returns a buffer that its next call reuses, so the text is copied into the
            // list at once.
            addresses_.emplace_back(inet_ntoa(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr));
        }
    }
}

std::vector<ULONG> CPrinterDiscovery::CollectResponders() {
    std::vector<ULONG> responders;
    WSA_FD_SET all;
    WSA_FD_ZERO(&all);
    for (SOCKET s : multicast_)
        WSA_FD_ADD(s, &all);
    for (SOCKET s : broadcast_)
        WSA_FD_ADD(s, &all);
    if (all.fd_count == 0)
        return responders;
    const auto until = Clock::now() + std::chrono::milliseconds(kCollectLimitMs);
    // Records the sender of one datagram if it came from the SNMP port. A host that answers on
    // several sockets is kept once, in order of first arrival, which is also the order of the
    // rows.
    auto readOne = [&](SOCKET s) {
        char buffer[kDatagramSize];
        sockaddr_in from{};
        int fromLen = sizeof from;
        int n = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0 || fromLen < static_cast<int>(sizeof from) || from.sin_port != htons(kSnmpPort))
            return;
        if (std::find(responders.begin(), responders.end(), from.sin_addr.s_addr) ==
            responders.end())
            responders.push_back(from.sin_addr.s_addr);
    };
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            break;
        // Each wait lasts at most a second, so collecting ends after one silent second or at the
        // overall limit, whichever comes first; with 300 ms left it waits just 300 ms.
        left = std::min<long long>(left, 1000);
        WSA_FD_SET ready = all;
        timeval wait{static_cast<time_t>(left / 1000),
                     static_cast<suseconds_t>(left % 1000 * 1000)};
        if (select(0, &ready, nullptr, nullptr, &wait) <= 0)
            break;
        for (SOCKET s : broadcast_)
            if (__WSAFDIsSet(s, &ready))
                readOne(s);
        for (SOCKET s : multicast_)
            if (__WSAFDIsSet(s, &ready))
                readOne(s);
    }
    return responders;
}

void CPrinterDiscovery::QueryPrinter(ULONG responder, const std::vector<std::string>& models,
                                     const std::string& community,
                                     std::vector<DiscoveredPrinter>* rows,
                                     std::vector<ULONG>* reported) {
    DiscoveredPrinter row{};
    in_addr a{};
    a.s_addr = responder;
    CopyField(row.address, sizeof row.address, inet_ntoa(a));
    BYTE mac[1024] = {};
    ULONG macLen = sizeof mac;
    // A host whose MAC address cannot be resolved, such as one beyond a router, still gets its
    // row, with this field empty.
    if (SendARP(responder, 0, mac, &macLen) == NO_ERROR) {
        std::string text;
        // Sixteen bytes make at most 47 characters once the last "-" is removed, which fits the
        // 49-byte field. Bytes 00 1b 2c become "00-1b-2c".
        for (ULONG i = 0; i < macLen && i < 16; ++i) {
            char part[4];
            std::snprintf(part, sizeof part, "%02x-", mac[i]);
            text += part;
        }
        if (!text.empty())
            text.pop_back();
        CopyField(row.macAddress, sizeof row.macAddress, text);
    }

    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    if (s == INVALID_SOCKET)
        return;
    SetTimeout(s, kReceiveTimeoutMs);
    SnmpValue v;
    Send(s, SnmpPrinterCountRequest(community), responder);
    int count = 0;
    // Limiting the number before the cast keeps a huge value from turning negative: 4294967295
    // becomes 127. Without a usable answer the count stays 0 and no printer is queried.
    if (Receive(s, responder, kPrinterCountRequestId, &v) && v.kind == SnmpValue::kNumber &&
        !v.error)
        count = static_cast<int>(std::min<std::uint32_t>(v.number, kMaxPrinterIndex));
    for (int i = 1; i <= count; ++i) {
        Send(s, SnmpDeviceIdRequest(community, i), responder);
        if (!Receive(s, responder, kDeviceIdRequestId, &v) || v.kind != SnmpValue::kText ||
            v.text.empty() || v.error)
            continue;
        CopyField(row.deviceId, sizeof row.deviceId, v.text);
        ParseDeviceId(row.deviceId, &row);
        // The trimmed text needs a string of its own, because Trim returns a view into row.model,
        // the very field that the next line overwrites.
        std::string model(Trim(row.model));
        CopyField(row.model, sizeof row.model, model);
        if (std::find(models.begin(), models.end(), model) == models.end())
            continue;
        Send(s, SnmpPortRequest(community, i), responder);
        if (Receive(s, responder, kPortRequestId, &v) && v.kind == SnmpValue::kNumber && !v.error)
            row.port = static_cast<std::uint16_t>(v.number & 0xFFFF);
        // A host gives at most one row, that of its first matching printer; later matches behind
        // the same address are not added.
        if (std::find(reported->begin(), reported->end(), responder) == reported->end()) {
            reported->push_back(responder);
            rows->push_back(row);
        }
    }
    closesocket(s);
}

int CPrinterDiscovery::Discover(const char* models, std::vector<DiscoveredPrinter>* rows) {
    if (rows == nullptr)
        return 0;
    rows->clear();
    const std::string community = SnmpCommunity();
    const std::vector<std::uint8_t> probe = SnmpProbe(community);
    const ULONG group = inet_addr(kProbeGroup);
    // All probes go out before any answer is read; early answers wait in the sockets until
    // CollectResponders reads them.
    for (SOCKET s : multicast_)
        Send(s, probe, group);
    for (SOCKET s : broadcast_)
        Send(s, probe, group);
    const std::vector<std::string> names = SplitModels(models);
    std::vector<ULONG> reported;
    for (ULONG responder : CollectResponders())
        QueryPrinter(responder, names, community, rows, &reported);
    return static_cast<int>(rows->size());
}

}  // namespace corvix::portmon
