// Windows Sockets errors, address text, ARP and ICMP echo on loopback, and a private network
// namespace where nothing is routed.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "echo.h"
#include "net/iphlp.h"
#include "net/winsock.h"

namespace {

using corvix::net::WsaErrorFromErrno;

// Checks the Winsock layer and the ARP and ICMP helpers against the running kernel, not against
// mocks. The socket tests share three helpers: OwnAddress picks a loopback address from the
// process id, Listener opens a server there and Connected returns a client socket the caller must
// close. The tests that need an empty or private network fork first, since unshare changes the
// process that calls it, and report through the child's exit status: 0 for success, 77 for a setup
// that is not possible here, which becomes a skip, and other values for failed checks.
TEST(Winsock, ErrnoTable) {
    struct Case {
        int err;
        int wsa;
    } cases[] = {
        {0, 0},
        {EAGAIN, WSAETIMEDOUT},       // an SO_RCVTIMEO or SO_SNDTIMEO expiry
        {EINPROGRESS, WSAETIMEDOUT},  // a blocking connect that timed out
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ECONNABORTED, WSAECONNABORTED},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ENETUNREACH, WSAENETUNREACH},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {ENOTCONN, WSAENOTCONN},
        {EBADF, WSAENOTSOCK},
        {EINVAL, WSAEINVAL},
        {EDOM, WSASYSCALLFAILURE},
    };
    for (auto c : cases)
        EXPECT_EQ(WsaErrorFromErrno(c.err), c.wsa) << "errno " << c.err;
}

TEST(Winsock, AddressText) {
    struct Case {
        const char* text;
        BYTE bytes[4];
    } cases[] = {
        {"10.0.0.5", {0x0A, 0x00, 0x00, 0x05}},
        {"127.0.0.1", {0x7F, 0, 0, 1}},
        {"255.255.255.255", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"printer", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"1.2.3.256", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (auto& c : cases) {
        in_addr_t a = inet_addr(c.text);
        EXPECT_EQ(std::memcmp(&a, c.bytes, 4), 0) << c.text;
    }
    in_addr a{};
    a.s_addr = inet_addr("192.168.7.42");
    EXPECT_STREQ(inet_ntoa(a), "192.168.7.42");
}

// A loopback address no other test process uses at the same time.
std::string OwnAddress() {
    unsigned pid = static_cast<unsigned>(::getpid());
    return "127.20." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}

// A listener on a loopback address of this test's own.
struct Listener {
    int fd = -1;
    sockaddr_in addr{};
    // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow.
    explicit Listener(const char* ip, int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a later run bind the port while connections of an earlier one linger in TIME_WAIT.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = inet_addr(ip);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    ~Listener() { ::close(fd); }
};

// The handshake completes in the listener's queue, so connect returns before the test calls
// accept. EXPECT is used since ASSERT cannot return a SOCKET.
SOCKET Connected(const sockaddr_in& to) {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    return s;
}

// Takes one connection through its life: time-out set and read back, send buffer request, expired
// receive, reset by the peer. The steps depend on this order, because the reset ends the
// connection. A bad handle and a port without a listener follow.
TEST(Winsock, TimeOutsResetsAndBadSockets) {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    Listener server(OwnAddress().c_str(), 9100);
    SOCKET s = Connected(server.addr);
    int peer = ::accept(server.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // Time-outs are milliseconds, and their expiry reads as WSAETIMEDOUT.
    DWORD ms = 150;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), 4), 0);
    DWORD back = 0;
    int len = sizeof back;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&back), &len), 0);
    // With 4 ms ticks, for example, 150 ms is kept as 38 ticks and reads back as 152.
    EXPECT_NEAR(back, 150u, 10u);  // the kernel keeps it in clock ticks

    // A send buffer of 0 keeps the system's buffer: Linux's smallest one would throttle sends.
    int before = 0, after = 0, zero = 0;
    // len is both input and output, so it is set again before each query.
    len = sizeof before;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&before), &len), 0);
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&zero), 4), 0);
    len = sizeof after;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&after), &len), 0);
    EXPECT_EQ(after, before);
    char buf[16];
    // The peer has sent nothing, so this waits out the 150 ms set above.
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

    // A peer that resets: the next sends fail with WSAECONNRESET, and no SIGPIPE ends us.
    linger lg{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(peer);
    // Closing with a linger time of 0 sends a reset in place of an orderly end; the pause gives it
    // time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int rc = 0;
    // The loop stops at the first failure, so the error read below belongs to that send.
    // ECONNRESET and EPIPE both translate to WSAECONNRESET, and either may be what the kernel
    // reports.
    for (int i = 0; i < 3 && rc != SOCKET_ERROR; ++i)
        rc = send(s, "data", 4, 0);
    EXPECT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(closesocket(s), 0);

    // INVALID_SOCKET becomes descriptor -1, the kernel answers EBADF, and the table turns that
    // into WSAENOTSOCK.
    EXPECT_EQ(recv(INVALID_SOCKET, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    // Same address but port 9, while the listener holds 9100. The refusal relies on nothing else
    // listening there.
    sockaddr_in nobody = server.addr;
    nobody.sin_port = htons(9);
    SOCKET r = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, 0);
    EXPECT_EQ(connect(r, reinterpret_cast<const sockaddr*>(&nobody), sizeof nobody), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(r);
    EXPECT_EQ(WSACleanup(), 0);
}

// Datagrams: bind, sendto and recvfrom with the sender's address, a receive time-out and a
// sender address buffer too small to hold one.
TEST(Winsock, Datagrams) {
    SOCKET a = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    SOCKET b = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    ASSERT_NE(a, INVALID_SOCKET);
    ASSERT_NE(b, INVALID_SOCKET);
    // The port stays 0, so the kernel picks a free one for each socket and both can bind the same
    // address.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(OwnAddress().c_str());
    ASSERT_EQ(bind(a, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(bind(b, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    sockaddr_in aAddr{}, bAddr{};
    // getsockname has no wrapper in use here, so the descriptor goes straight to the C library to
    // learn the ports chosen.
    socklen_t n = sizeof aAddr;
    ::getsockname(corvix::net::Descriptor(a), reinterpret_cast<sockaddr*>(&aAddr), &n);
    n = sizeof bAddr;
    ::getsockname(corvix::net::Descriptor(b), reinterpret_cast<sockaddr*>(&bAddr), &n);

    ASSERT_EQ(sendto(b, "ping", 4, 0, reinterpret_cast<sockaddr*>(&aAddr), sizeof aAddr), 4);
    char buf[16] = {};
    sockaddr_in from{};
    int fromLen = sizeof from;
    ASSERT_EQ(recvfrom(a, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(fromLen, static_cast<int>(sizeof from));
    // Both ports are in network order, so they compare without conversion.
    EXPECT_EQ(from.sin_port, bAddr.sin_port);
    EXPECT_EQ(from.sin_addr.s_addr, at.sin_addr.s_addr);

    // No room for the sender: the datagram still arrives, the size stays within the buffer.
    ASSERT_EQ(sendto(b, "pong", 4, 0, reinterpret_cast<sockaddr*>(&aAddr), sizeof aAddr), 4);
    char small[4] = {};
    int smallLen = 0;
    // With a size of 0 the kernel copies no address yet reports its full length; recvfrom must
    // bring that back down to 0.
    EXPECT_EQ(recvfrom(a, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(small), &smallLen), 4);
    EXPECT_EQ(smallLen, 0);

    DWORD ms = 100;
    ASSERT_EQ(setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), 4), 0);
    // Both datagrams have been read, so the queue is empty and the 100 ms run out. Leaving out
    // address and length together is allowed.
    EXPECT_EQ(recvfrom(a, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // An address without a length is refused before the kernel is asked, so the error is WSAEFAULT
    // and not another time-out.
    EXPECT_EQ(recvfrom(a, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), nullptr),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    closesocket(a);
    closesocket(b);
}

TEST(IpHelper, ArpOfThisHostAnswersAtOnce) {
    // Filled with ones so that the zeros expected below prove a write. The buffer holds 8 bytes,
    // and len must come back as the 6 used.
    BYTE mac[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ULONG len = sizeof mac;
    ASSERT_EQ(SendARP(inet_addr("127.0.0.5"), 0, mac, &len), NO_ERROR);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(std::memcmp(mac, "\0\0\0\0\0\0", 6), 0);  // loopback has no hardware address

    // Too short a buffer fails, but the length needed is still reported.
    ULONG small = 2;
    EXPECT_EQ(SendARP(inet_addr("127.0.0.5"), 0, mac, &small), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(small, 6u);
    EXPECT_EQ(SendARP(inet_addr("127.0.0.5"), 0, nullptr, &len), ERROR_INVALID_PARAMETER);
}

TEST(IpHelper, EchoOnLoopback) {
    HANDLE h = IcmpCreateFile();
    ASSERT_NE(h, nullptr);
    char request[] = "card printer";
    // Exactly the smallest size IcmpSendEcho accepts: header, data and 8 bytes. sizeof request
    // includes the terminator, so 13 bytes travel and return.
    BYTE reply[sizeof(ICMP_ECHO_REPLY) + sizeof request + 8];
    DWORD n = IcmpSendEcho(h, inet_addr("127.0.0.5"), request, sizeof request, nullptr, reply,
                           sizeof reply, 2000);
    // IcmpCreateFile succeeds even without a socket, so missing permission first shows here; it
    // skips the test, while other errors fail it.
    if (n == 0 && GetLastError() == ERROR_ACCESS_DENIED) {
        IcmpCloseHandle(h);
        GTEST_SKIP() << "neither ICMP datagram nor raw sockets are allowed here";
    }
    ASSERT_EQ(n, 1u) << GetLastError();
    auto* r = reinterpret_cast<ICMP_ECHO_REPLY*>(reply);
    EXPECT_EQ(r->Status, IP_SUCCESS);
    EXPECT_EQ(r->Address, inet_addr("127.0.0.5"));
    ASSERT_EQ(r->DataSize, sizeof request);
    EXPECT_EQ(std::memcmp(r->Data, request, sizeof request), 0);

    // Room for the header but none for the data, so the call must fail before it sends.
    BYTE tiny[sizeof(ICMP_ECHO_REPLY)];
    EXPECT_EQ(IcmpSendEcho(h, inet_addr("127.0.0.5"), request, sizeof request, nullptr, tiny,
                           sizeof tiny, 100),
              0u);
    EXPECT_EQ(GetLastError(), IP_BUF_TOO_SMALL);
    EXPECT_TRUE(IcmpCloseHandle(h));
    // The first close took the handle out of the live set, so the second must be refused.
    EXPECT_FALSE(IcmpCloseHandle(h));
}

// Feeds fixed packets to ParseEchoReply, so it needs no socket or permission. The cases vary one
// thing at a time: sequence number, identifier, message type, header length and packet length.
TEST(IpHelper, EchoReplyParser) {
    // A bare echo reply: type 0, identifier 0x1234, sequence 7 and two data bytes. The checksum
    // field is zero and the packet is still expected to pass.
    const std::vector<BYTE> icmp = {0, 0, 0, 0, 0x12, 0x34, 0, 7, 'o', 'k'};
    // The same reply behind a 20-byte IPv4 header: 0x45 gives five 32-bit words, the total length
    // is 30 and the time to live, at byte 8, is 57.
    const std::vector<BYTE> raw = {0x45, 0,   0, 30, 0, 0, 0, 0, 57, 1,    0,    0, 127, 0,   0,
                                   5,    127, 0, 0,  1, 0, 0, 0, 0,  0x12, 0x34, 0, 7,   'o', 'k'};
    // Cut to 25 bytes, the packet has 5 left after the IP header, short of the 8 an ICMP header
    // takes. The long header claims 15 * 4 = 60 bytes out of 30.
    std::vector<BYTE> request = icmp, longHeader = raw, truncated(raw.begin(), raw.begin() + 25);
    request[0] = 8;        // our own echo request seen on a raw socket
    longHeader[0] = 0x4F;  // a header longer than the packet
    // With raw false the identifier is not compared: 0 passes although the packet holds 0x1234.
    // With raw true, 0x1235 must be refused.
    struct Case {
        const std::vector<BYTE>* packet;
        bool raw;
        std::uint16_t id, seq;
        bool ok;
    } cases[] = {
        {&icmp, false, 0, 7, true},           {&icmp, false, 0, 8, false},
        {&raw, true, 0x1234, 7, true},        {&raw, true, 0x1235, 7, false},
        {&request, false, 0, 7, false},       {&longHeader, true, 0x1234, 7, false},
        {&truncated, true, 0x1234, 7, false},
    };
    for (auto& c : cases) {
        corvix::net::EchoReply r;
        EXPECT_EQ(
            corvix::net::ParseEchoReply(c.packet->data(), c.packet->size(), c.raw, c.id, c.seq, &r),
            c.ok);
        if (c.ok) {
            EXPECT_EQ(r.dataSize, 2u);
            // The offset counts from the start of the whole packet, so it is 8 for the bare reply
            // and 28 behind the IP header.
            EXPECT_EQ((*c.packet)[r.dataAt], 'o');
            EXPECT_EQ(r.ttl, c.raw ? 57 : 0);
        }
    }
}

// Adds up the transmitted packets of the interfaces in the caller's network namespace, which is
// the one /proc/net shows.
std::uint64_t PacketsSent() {
    std::ifstream in("/proc/net/dev");
    std::string line;
    std::uint64_t total = 0;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        // The two heading lines have no colon; an interface line has one after its name.
        if (colon == std::string::npos)
            continue;
        // Eight receive columns come first, then transmitted bytes at index 8 and transmitted
        // packets at index 9.
        std::istringstream f(line.substr(colon + 1));
        std::uint64_t v[10] = {};
        for (auto& x : v)
            f >> x;
        total += v[9];  // transmitted packets
    }
    return total;
}

// In a network namespace of its own (loopback only, down) an address without a route is
// unreachable to ARP, echo and TCP, and no packet leaves.
TEST(IpHelper, PrivateNamespaceHasNoRoute) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A network namespace alone needs privilege. The second try adds a user namespace, which
        // an ordinary user may be allowed to make and which requires a single-threaded process, as
        // a fresh fork is.
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            ::_exit(77);
        // Failed gtest checks in the child would not reach the parent, so they are counted and
        // passed on as the exit status. Five checks at most keep the sum clear of 77.
        int failures = 0;
        IPAddr far = inet_addr("10.1.2.3");
        BYTE mac[8];
        ULONG len = sizeof mac;
        failures += SendARP(far, 0, mac, &len) != ERROR_BAD_NET_NAME;
        HANDLE h = IcmpCreateFile();
        BYTE reply[128];
        // An echo without data is valid, so the 0 expected here has to come from the network or
        // the socket, not from the arguments.
        failures += IcmpSendEcho(h, far, nullptr, 0, nullptr, reply, sizeof reply, 200) != 0;
        IcmpCloseHandle(h);
        SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9100);
        to.sin_addr.s_addr = far;
        failures += connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != SOCKET_ERROR;
        // Read before closesocket, which clears the thread's error when it succeeds.
        failures += WSAGetLastError() != WSAENETUNREACH;
        closesocket(s);
        // A new namespace starts its counters at zero, so any packet sent by the calls above would
        // show.
        failures += PacketsSent() != 0;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 means that the namespace could not be made, so nothing was checked.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no network namespace may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed in the namespace";
}

// A neighbour in a namespace of its own behind a veth pair: the first SendARP probes it and
// reads its hardware address from the neighbour table. Everything stays inside the namespaces.
TEST(IpHelper, ArpOfANeighbourComesFromTheNeighbourTable) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The commands that set up the link need network privileges, so there is no second try
        // with a user namespace as in the test above.
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(77);
        // Three pipes fix the order: ready says the peer has its own namespace, go says the link
        // setup has been tried, done carries the peer's hardware address back as text.
        int ready[2], go[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(done) != 0)
            ::_exit(77);
        // The peer starts in this child's namespace and then moves to one of its own. It stays
        // alive in pause until killed, because its namespace and v1 would vanish with it.
        pid_t peer = ::fork();
        if (peer == 0) {
            char c;
            if (::unshare(CLONE_NEWNET) != 0)
                ::_exit(1);
            (void)!::write(ready[1], "r", 1);
            // v1 reaches this namespace only when the other side moves it, so the address cannot
            // be set before the go byte.
            if (::read(go[0], &c, 1) != 1 ||
                std::system("ip addr add 10.77.0.2/24 dev v1 && ip link set v1 up") != 0)
                ::_exit(1);
            // Its hardware address as the kernel of its namespace tells it.
            ifreq ifr{};
            std::strcpy(ifr.ifr_name, "v1");
            int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            if (::ioctl(fd, SIOCGIFHWADDR, &ifr) != 0)
                ::_exit(1);
            auto* hw = reinterpret_cast<unsigned char*>(ifr.ifr_hwaddr.sa_data);
            char mac[32];
            std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2],
                          hw[3], hw[4], hw[5]);
            (void)!::write(done[1], mac, std::strlen(mac) + 1);
            ::pause();
            ::_exit(0);
        }
        char c;
        // The wait matters because the setup names the peer's process id as the target namespace;
        // any earlier, v1 would stay on this side.
        if (::read(ready[0], &c, 1) != 1)
            ::_exit(77);
        std::string setup = "ip link add v0 type veth peer name v1 && ip link set v1 netns " +
                            std::to_string(peer) +
                            " && ip addr add 10.77.0.1/24 dev v0 && ip link set v0 up";
        bool made = std::system((setup + " 2>/dev/null").c_str()) == 0;
        (void)!::write(go[1], "g", 1);
        char peerMac[32] = {};
        // Read only if the link was made. One byte is held back so that the text stays terminated.
        bool told = made && ::read(done[0], peerMac, sizeof peerMac - 1) > 0;
        // Remains 77, a skip, unless the peer has told its address; from then on the outcome is a
        // real pass or failure.
        int result = 77;
        if (told) {
            BYTE mac[8] = {};
            ULONG len = sizeof mac;
            DWORD rc = SendARP(inet_addr("10.77.0.2"), 0, mac, &len);
            char text[32] = {};
            // The same lower-case format the peer used, so the two addresses can be compared as
            // text.
            std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1],
                          mac[2], mac[3], mac[4], mac[5]);
            result = rc == NO_ERROR && len == 6 && std::string(text) == peerMac ? 0 : 1;
        }
        ::kill(peer, SIGKILL);
        ::waitpid(peer, nullptr, 0);
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Tells a machine that does not allow this setup apart from a lookup that gave the wrong
    // address.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no network namespaces with a veth pair may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the neighbour's hardware address was not found";
}

}  // namespace
