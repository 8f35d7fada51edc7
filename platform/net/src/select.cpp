// select over poll, so descriptors above the C library's FD_SETSIZE are safe.
#include "net/select.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

// Keeps Winsock-style socket sets, which are counted arrays instead of bit masks, and waits on
// them with poll. The set functions keep the members packed at the front of fd_array and leave a
// null set alone. select flattens the three sets into one pollfd list, waits, then walks the sets
// again in the same order to keep the ready members. Its error returns come before that second
// walk, so a failed call leaves the sets as they were.
void WSA_FD_ZERO(WSA_FD_SET* set) {
    if (set)
        set->fd_count = 0;
}

// Adding a socket twice, or to a full set, changes nothing and is not reported.
void WSA_FD_ADD(SOCKET s, WSA_FD_SET* set) {
    if (set == nullptr || __WSAFDIsSet(s, set) || set->fd_count >= WSA_FD_SETSIZE)
        return;
    set->fd_array[set->fd_count++] = s;
}

void WSA_FD_CLR(SOCKET s, WSA_FD_SET* set) {
    if (set == nullptr)
        return;
    UINT n = std::min(set->fd_count, WSA_FD_SETSIZE);
    // Closes the gap and keeps the order: removing 7 from {4, 7, 9} leaves {4, 9} and a count of
    // 2.
    auto end = std::remove(set->fd_array, set->fd_array + n, s);
    set->fd_count = static_cast<UINT>(end - set->fd_array);
}

int __WSAFDIsSet(SOCKET s, WSA_FD_SET* set) {
    if (set == nullptr)
        return 0;
    UINT n = std::min(set->fd_count, WSA_FD_SETSIZE);
    return std::find(set->fd_array, set->fd_array + n, s) != set->fd_array + n;
}

int select(int, WSA_FD_SET* readfds, WSA_FD_SET* writefds, WSA_FD_SET* exceptfds,
           const timeval* timeout) {
    constexpr short kRead = POLLIN | POLLHUP | POLLERR;  // a closed or failed socket reads
    constexpr short kWrite = POLLOUT;
    constexpr short kExcept = POLLPRI | POLLERR;  // out-of-band data, a failed connect
    struct Entry {
        WSA_FD_SET* set;
        short events;
    } sets[] = {{readfds, kRead}, {writefds, kWrite}, {exceptfds, kExcept}};
    std::vector<pollfd> fds;
    for (const Entry& e : sets) {
        if (e.set == nullptr)
            continue;
        for (UINT i = 0; i < std::min(e.set->fd_count, WSA_FD_SETSIZE); ++i) {
            int fd = corvix::net::Descriptor(e.set->fd_array[i]);
            if (fd < 0) {
                WSASetLastError(WSAENOTSOCK);
                return SOCKET_ERROR;
            }
            // POLLHUP and POLLERR are masked out of the request because poll reports them unasked;
            // the full mask is applied to revents later.
            fds.push_back(pollfd{fd, static_cast<short>(e.events & ~(POLLHUP | POLLERR)), 0});
        }
    }
    if (fds.empty()) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    int ms = -1;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
            WSASetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        // Microseconds round up so that a short wait does not become a plain check: 1500 gives 2
        // ms, 1 gives 1 ms, and 0 stays 0.
        long long total =
            static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
        ms = static_cast<int>(std::min<long long>(total, INT_MAX));
    }
    int rc;
    do {
        // Only an endless wait restarts after a signal; repeating a limited one would start its
        // whole time again.
        rc = ::poll(fds.data(), fds.size(), ms);
    } while (rc < 0 && errno == EINTR && ms < 0);
    if (rc < 0) {
        WSASetLastError(corvix::net::WsaErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    for (const pollfd& p : fds) {
        if (p.revents & POLLNVAL) {
            WSASetLastError(WSAENOTSOCK);
            return SOCKET_ERROR;
        }
    }
    int ready = 0;
    std::size_t at = 0;
    for (const Entry& e : sets) {
        if (e.set == nullptr)
            continue;
        UINT kept = 0, n = std::min(e.set->fd_count, WSA_FD_SETSIZE);
        // The index at moves on for every member, ready or not, to stay in step with the pollfd
        // list. A socket ready in two sets counts twice.
        for (UINT i = 0; i < n; ++i, ++at)
            if (fds[at].revents & e.events)
                e.set->fd_array[kept++] = e.set->fd_array[i];
        e.set->fd_count = kept;
        ready += static_cast<int>(kept);
    }
    WSASetLastError(0);
    return ready;
}
