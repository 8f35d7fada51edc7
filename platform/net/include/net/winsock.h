// Windows Sockets over the Linux socket calls. A SOCKET is a Linux descriptor carried in the
// Windows handle width, as a type of its own: a call with a SOCKET always reaches the Winsock
// forms below (time-outs in milliseconds, no SIGPIPE, Winsock errors), never the C library's.
// Address helpers (inet_addr, inet_ntoa, htons, sockaddr_in) are the C library's, whose rules
// are Winsock's: dotted text with one to four parts, INADDR_NONE for text that is no address,
// inet_ntoa's text in a buffer of the calling thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/wintypes.h"

enum class SOCKET : UINT_PTR {};
constexpr SOCKET INVALID_SOCKET = static_cast<SOCKET>(~static_cast<UINT_PTR>(0));
constexpr int SOCKET_ERROR = -1;

constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

constexpr DWORD WSA_FLAG_OVERLAPPED = 0x01;

// Windows Sockets error numbers.
constexpr int WSA_IO_PENDING = 997;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENOTEMPTY = 10066;
constexpr int WSAEUSERS = 10068;
constexpr int WSAEDQUOT = 10069;
constexpr int WSAESTALE = 10070;
constexpr int WSAEREMOTE = 10071;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSASYSCALLFAILURE = 10107;

#pragma pack(push, 8)
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
};
using LPWSADATA = WSADATA*;
static_assert(sizeof(WSADATA) == 408);
#pragma pack(pop)

struct _WSAPROTOCOL_INFOW;
using LPWSAPROTOCOL_INFOW = _WSAPROTOCOL_INFOW*;
using GROUP = unsigned int;

extern "C" {
// Versions 1.0 to 2.2; the highest one asked for that exists is granted.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();
// The error of the calling thread's last failed socket call.
int WSAGetLastError();
void WSASetLastError(int iError);
// A blocking socket (the overlapped flag is accepted; every call here blocks up to the
// socket's time-outs), closed on exec.
SOCKET WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW lpProtocolInfo, GROUP g,
                  DWORD dwFlags);
int closesocket(SOCKET s);
}

// The Winsock forms. Failures return SOCKET_ERROR and leave their error for WSAGetLastError.
int connect(SOCKET s, const sockaddr* name, int namelen);
// SO_RCVTIMEO and SO_SNDTIMEO take a DWORD of milliseconds (0: no time-out); other options
// pass through.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
// Never raises SIGPIPE; a peer that went away gives WSAECONNRESET.
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int shutdown(SOCKET s, int how);
int bind(SOCKET s, const sockaddr* name, int namelen);
// Datagrams: a sender's address is written when `from` has room for it (*fromlen is updated).
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);

namespace corvix::net {
// The Winsock number of a Linux errno. The system's sockets block with time-outs, so what
// Linux reports when a time-out expires (EAGAIN from a receive or send, EINPROGRESS from a
// connect) reads as WSAETIMEDOUT; EPIPE reads as WSAECONNRESET; errno values Winsock has no
// number for give WSASYSCALLFAILURE.
int WsaErrorFromErrno(int err);
// The descriptor behind a SOCKET (-1 for INVALID_SOCKET or a value out of range), and back.
int Descriptor(SOCKET s);
SOCKET FromDescriptor(int fd);
}  // namespace corvix::net
