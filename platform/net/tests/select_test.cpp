// select with Winsock's sets over poll: ready sockets kept, limits of the set, any descriptor.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/select.h"

namespace {

using corvix::net::FromDescriptor;

// A UDP socket on loopback and its address.
struct Udp {
    // Binding to port 0 lets the kernel choose a free port; getsockname then stores it in addr,
    // where Receive sends to.
    Udp() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~Udp() { ::close(fd); }
    // Queues one byte on this socket, sent from the other. No test reads it, so the socket stays
    // readable in later calls.
    void Receive(const Udp& from) const {
        ::sendto(from.fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    int fd;
    sockaddr_in addr{};
};

TEST(Select, KeepsOnlyTheReadySockets) {
    Udp a, b, c;
    a.Receive(c);
    WSA_FD_SET read{}, write{};
    WSA_FD_ADD(FromDescriptor(a.fd), &read);
    WSA_FD_ADD(FromDescriptor(b.fd), &read);
    WSA_FD_ADD(FromDescriptor(b.fd), &read);  // once only
    EXPECT_EQ(read.fd_count, 2u);
    timeval second{1, 0};
    ASSERT_EQ(select(0, &read, nullptr, nullptr, &second), 1);
    // The call rewrites the set in place, so b is gone from it and the set is refilled before the
    // next call.
    ASSERT_EQ(read.fd_count, 1u);
    EXPECT_TRUE(__WSAFDIsSet(FromDescriptor(a.fd), &read));
    EXPECT_FALSE(__WSAFDIsSet(FromDescriptor(b.fd), &read));

    // Reading and writing sets count together.
    WSA_FD_ZERO(&read);
    WSA_FD_ADD(FromDescriptor(a.fd), &read);
    WSA_FD_ADD(FromDescriptor(b.fd), &write);
    // The datagram for a is still unread and b has room to send, so the two sets give 1 + 1 = 2.
    EXPECT_EQ(select(0, &read, &write, nullptr, &second), 2);

    // Nothing arrives: 0 and an empty set.
    WSA_FD_ZERO(&read);
    WSA_FD_ADD(FromDescriptor(b.fd), &read);
    timeval brief{0, 20000};
    EXPECT_EQ(select(0, &read, nullptr, nullptr, &brief), 0);
    EXPECT_EQ(read.fd_count, 0u);
}

TEST(Select, SetLimitsAndBadSets) {
    WSA_FD_SET set{};
    // Descriptors 100 to 169 make 70 adds, more than the set holds; the surplus is dropped and the
    // count stays at the limit.
    for (int i = 0; i < 70; ++i)
        WSA_FD_ADD(FromDescriptor(100 + i), &set);
    EXPECT_EQ(set.fd_count, WSA_FD_SETSIZE);
    WSA_FD_CLR(FromDescriptor(100), &set);
    EXPECT_EQ(set.fd_count, WSA_FD_SETSIZE - 1);
    EXPECT_FALSE(__WSAFDIsSet(FromDescriptor(100), &set));

    timeval zero{0, 0};
    WSA_FD_SET empty{};
    // With no socket in any set the call fails at once instead of reporting a timeout with 0.
    EXPECT_EQ(select(0, &empty, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(select(0, &empty, &empty, static_cast<WSA_FD_SET*>(nullptr), &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    WSA_FD_SET bad{};
    WSA_FD_ADD(INVALID_SOCKET, &bad);
    EXPECT_EQ(select(0, &bad, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    Udp closed;
    WSA_FD_SET gone{};
    // A duplicate closed at once gives a number that was valid a moment ago and is no longer open.
    int spare = ::dup(closed.fd);
    ::close(spare);
    WSA_FD_ADD(FromDescriptor(spare), &gone);
    EXPECT_EQ(select(0, &gone, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(Select, DescriptorsAboveTheCLibrarySetSize) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // Descriptor 2000 needs a soft limit above 2000. A process may raise its soft limit up to the
    // hard one; if that is too low, the test is skipped.
    if (lim.rlim_cur < 2100) {
        rlimit more = lim;
        more.rlim_cur = std::min<rlim_t>(2100, lim.rlim_max);
        if (more.rlim_cur < 2100 || setrlimit(RLIMIT_NOFILE, &more) != 0)
            GTEST_SKIP() << "descriptor limit below 2100";
    }
    Udp a, sender;
    // 2000 lies beyond the 1024 descriptors of glibc's fd_set. It names the same socket as a.fd,
    // so a datagram for a makes it readable.
    int high = ::dup2(a.fd, 2000);
    ASSERT_EQ(high, 2000);
    a.Receive(sender);
    WSA_FD_SET read{};
    WSA_FD_ADD(FromDescriptor(high), &read);
    timeval second{1, 0};
    EXPECT_EQ(select(0, &read, nullptr, nullptr, &second), 1);
    ::close(high);
    // The limit belongs to the whole process, so later tests get the old one back.
    setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace
