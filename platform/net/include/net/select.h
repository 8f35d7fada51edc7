// Winsock's select: sets that list their sockets (a count and at most 64 of them), so any
// descriptor number fits. The C library owns the names fd_set and FD_SET, so the set and
// its helpers carry Winsock names of their own here.
#pragma once

#include <sys/time.h>

#include "net/winsock.h"

constexpr UINT WSA_FD_SETSIZE = 64;

struct WSA_FD_SET {
    UINT fd_count;
    SOCKET fd_array[WSA_FD_SETSIZE];
};
static_assert(sizeof(WSA_FD_SET) == 520);

// Empty the set; add a socket (once; a full set stays as it is); remove it; test it.
void WSA_FD_ZERO(WSA_FD_SET* set);
void WSA_FD_ADD(SOCKET s, WSA_FD_SET* set);
void WSA_FD_CLR(SOCKET s, WSA_FD_SET* set);
int __WSAFDIsSet(SOCKET s, WSA_FD_SET* set);

// Waits until a socket of the sets is ready or the time-out passes (null: no time-out);
// each set keeps only its ready sockets. The number ready, 0 on time-out, SOCKET_ERROR with
// WSAEINVAL when no set holds a socket and WSAENOTSOCK for a socket that is none. nfds is
// ignored, as Winsock does. A call with no set at all (every argument nullptr) is the C
// library's: pass a WSA_FD_SET pointer.
int select(int nfds, WSA_FD_SET* readfds, WSA_FD_SET* writefds, WSA_FD_SET* exceptfds,
           const timeval* timeout);
