// Windows Sockets on the Linux socket calls.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "net/winsock.h"

namespace corvix::net {
namespace {

// Carries Winsock calls over to Linux descriptors and translates the outcome. A SOCKET holds the
// descriptor number itself: Descriptor turns it back into an int, the Linux call runs, and the
// result leaves through Succeed or Fail, which set this thread's error value for WSAGetLastError.
// A SOCKET outside the int range becomes -1, which the kernel refuses with EBADF, so the wrappers
// need no check of their own for it. Time-outs are converted between milliseconds and timeval on
// the way in and out.
thread_local int t_wsaError = 0;

// Several errno values may share one Winsock code. Linux reports an expired receive or send
// time-out as EAGAIN and a blocking connect that ran out of time as EINPROGRESS, so both read as
// WSAETIMEDOUT here.
constexpr std::pair<int, int> kErrors[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},  // Winsock knows no descriptor that is not a socket
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAETIMEDOUT},
    {EINPROGRESS, WSAETIMEDOUT},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

// Must run straight after the failing call, before anything else can change errno. Wrappers that
// refuse an argument themselves set errno first and then take this same path.
int Fail() {
    t_wsaError = WsaErrorFromErrno(errno);
    return SOCKET_ERROR;
}

// Clears the thread's error as well, so a stale code from an earlier call does not outlive a
// success.
int Succeed(int result) {
    t_wsaError = 0;
    return result;
}

}  // namespace

// An errno missing from the table, such as EDOM, becomes WSASYSCALLFAILURE; 0 stays 0.
int WsaErrorFromErrno(int err) {
    if (err == 0)
        return 0;
    for (auto [e, w] : kErrors)
        if (e == err)
            return w;
    return WSASYSCALLFAILURE;
}

// INVALID_SOCKET has all bits set and so exceeds INT_MAX, which makes it -1 without a case of its
// own.
int Descriptor(SOCKET s) {
    auto v = static_cast<UINT_PTR>(s);
    return v > static_cast<UINT_PTR>(INT_MAX) ? -1 : static_cast<int>(v);
}

SOCKET FromDescriptor(int fd) {
    return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(static_cast<UINT_PTR>(fd));
}

}  // namespace corvix::net

using corvix::net::Descriptor;
using corvix::net::Fail;
using corvix::net::Succeed;

extern "C" {

// Errors are returned directly and do not go through the thread's error value, as Winsock does for
// this call.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    // The major version sits in the low byte and the minor in the high one, so version 2.2 is
    // 0x0202.
    BYTE major = wVersionRequested & 0xFF, minor = wVersionRequested >> 8;
    if (major < 1)
        return WSAVERNOTSUPPORTED;
    if (lpWSAData == nullptr)
        return WSAEFAULT;
    // A request above 2.2 is granted 2.2, while a lower one is granted as asked: 3.0 and 2.3 give
    // 2.2, 1.1 gives 1.1.
    WORD granted = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : wVersionRequested;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wVersion = granted;
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    return 0;
}

// Start-ups are not counted and open sockets are left open; callers close their own.
int WSACleanup() {
    return 0;
}

int WSAGetLastError() {
    return corvix::net::t_wsaError;
}

void WSASetLastError(int iError) {
    corvix::net::t_wsaError = iError;
}

// The protocol info, group and flags are ignored. SOCK_CLOEXEC keeps the descriptor from leaking
// into programs this process starts.
SOCKET WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW, GROUP, DWORD) {
    int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        Fail();
        return INVALID_SOCKET;
    }
    Succeed(0);
    return corvix::net::FromDescriptor(fd);
}

int closesocket(SOCKET s) {
    int fd = Descriptor(s);
    if (fd < 0) {
        errno = EBADF;
        return Fail();
    }
    // Not repeated on EINTR: Linux has already released the number by then, and a second close
    // could hit a descriptor another thread has just opened.
    return ::close(fd) == 0 ? Succeed(0) : Fail();
}

}  // extern "C"

// From here on the names overload the C library's own, which is why these functions stand outside
// extern "C". The int from Descriptor and the socklen_t cast select the library's version; a
// SOCKET argument would select this one again.
int connect(SOCKET s, const sockaddr* name, int namelen) {
    if (namelen < 0) {
        errno = EFAULT;
        return Fail();
    }
    int rc;
    do
        rc = ::connect(Descriptor(s), name, static_cast<socklen_t>(namelen));
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? Succeed(0) : Fail();
}

// Passes options through except for two cases: time-outs, which Winsock gives as a DWORD of
// milliseconds, and a send buffer size of 0.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    if (optlen < 0 || (optval == nullptr && optlen > 0)) {
        errno = EFAULT;
        return Fail();
    }
    if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
        DWORD ms = 0;
        if (optlen < static_cast<int>(sizeof ms)) {
            errno = EFAULT;
            return Fail();
        }
        // Copied bytewise since optval need not be aligned for a DWORD.
        std::memcpy(&ms, optval, sizeof ms);
        // 1500 ms becomes 1 s and 500000 us. 0 means no time-out on both sides.
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        return ::setsockopt(Descriptor(s), level, optname, &tv, sizeof tv) == 0 ? Succeed(0)
                                                                                : Fail();
    }
    if (level == SOL_SOCKET && optname == SO_SNDBUF && optlen >= static_cast<int>(sizeof(int))) {
        int size = 0;
        std::memcpy(&size, optval, sizeof size);
        // Winsock's 0 sends straight from the caller's buffer with the whole window in flight.
        // Linux has no such mode: its smallest buffer would hold a few kilobytes in flight and
        // slow every transfer a hundredfold, so the system's own buffer stays.
        if (size == 0)
            return Succeed(0);
    }
    return ::setsockopt(Descriptor(s), level, optname, static_cast<const void*>(optval),
                        static_cast<socklen_t>(optlen)) == 0
               ? Succeed(0)
               : Fail();
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    if (optval == nullptr || optlen == nullptr || *optlen < 0) {
        errno = EFAULT;
        return Fail();
    }
    if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
        timeval tv{};
        socklen_t len = sizeof tv;
        if (*optlen < static_cast<int>(sizeof(DWORD))) {
            errno = EFAULT;
            return Fail();
        }
        if (::getsockopt(Descriptor(s), level, optname, &tv, &len) != 0)
            return Fail();
        // The reverse conversion drops any part of a millisecond: 0 s and 152000 us reads as 152.
        DWORD ms = static_cast<DWORD>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        std::memcpy(optval, &ms, sizeof ms);
        *optlen = sizeof ms;
        return Succeed(0);
    }
    socklen_t len = static_cast<socklen_t>(*optlen);
    if (::getsockopt(Descriptor(s), level, optname, static_cast<void*>(optval), &len) != 0)
        return Fail();
    *optlen = static_cast<int>(len);
    return Succeed(0);
}

// May send less than len, so callers must go by the count returned. MSG_NOSIGNAL turns a write to
// a broken connection into EPIPE, reported as WSAECONNRESET, where SIGPIPE would by default end
// the process.
int send(SOCKET s, const char* buf, int len, int flags) {
    if (len < 0) {
        errno = EFAULT;
        return Fail();
    }
    ssize_t k;
    do
        k = ::send(Descriptor(s), static_cast<const void*>(buf), static_cast<size_t>(len),
                   flags | MSG_NOSIGNAL);
    while (k < 0 && errno == EINTR);
    return k < 0 ? Fail() : Succeed(static_cast<int>(k));
}

int recv(SOCKET s, char* buf, int len, int flags) {
    if (len < 0) {
        errno = EFAULT;
        return Fail();
    }
    ssize_t k;
    do
        k = ::recv(Descriptor(s), static_cast<void*>(buf), static_cast<size_t>(len), flags);
    while (k < 0 && errno == EINTR);
    // 0 passes as a success; on a stream it means that the peer has finished sending.
    return k < 0 ? Fail() : Succeed(static_cast<int>(k));
}

int shutdown(SOCKET s, int how) {
    // how needs no translation, as Winsock's SD_ values 0, 1 and 2 match Linux's SHUT_ values.
    return ::shutdown(Descriptor(s), how) == 0 ? Succeed(0) : Fail();
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    if (name == nullptr || namelen < 0) {
        errno = EFAULT;
        return Fail();
    }
    return ::bind(Descriptor(s), name, static_cast<socklen_t>(namelen)) == 0 ? Succeed(0) : Fail();
}

// A null address is sent with length 0 whatever tolen says, which suits a connected socket.
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    if (len < 0 || tolen < 0 || (buf == nullptr && len > 0)) {
        errno = EFAULT;
        return Fail();
    }
    ssize_t k;
    do
        k = ::sendto(Descriptor(s), static_cast<const void*>(buf), static_cast<size_t>(len),
                     flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(to ? tolen : 0));
    while (k < 0 && errno == EINTR);
    return k < 0 ? Fail() : Succeed(static_cast<int>(k));
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    if (len < 0 || (buf == nullptr && len > 0) || (from != nullptr && fromlen == nullptr) ||
        (fromlen != nullptr && *fromlen < 0)) {
        errno = EFAULT;
        return Fail();
    }
    // Kept apart from *fromlen because the types differ and the kernel overwrites it; the caller's
    // size is still needed afterwards.
    socklen_t room = from ? static_cast<socklen_t>(*fromlen) : 0;
    ssize_t k;
    do
        k = ::recvfrom(Descriptor(s), static_cast<void*>(buf), static_cast<size_t>(len), flags,
                       from, from ? &room : nullptr);
    while (k < 0 && errno == EINTR);
    if (k < 0)
        return Fail();
    // The kernel reports the address's full length even when it cut the copy short. With 8 bytes
    // of room and a 16-byte IPv4 address, room comes back as 16 and the caller is told 8.
    if (from != nullptr)
        *fromlen = static_cast<int>(std::min<socklen_t>(room, static_cast<socklen_t>(*fromlen)));
    return Succeed(static_cast<int>(k));
}
