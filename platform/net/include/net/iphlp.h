// IP helper calls: the hardware address of a neighbour (SendARP) and ICMP echo. Addresses are
// IPv4 in network byte order, as inet_addr gives them.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"

using IPAddr = ULONG;

constexpr DWORD ERROR_BAD_NET_NAME = 67;

// Status of an echo reply.
constexpr ULONG IP_SUCCESS = 0;
constexpr ULONG IP_BUF_TOO_SMALL = 11001;
constexpr ULONG IP_DEST_NET_UNREACHABLE = 11002;
constexpr ULONG IP_DEST_HOST_UNREACHABLE = 11003;
constexpr ULONG IP_REQ_TIMED_OUT = 11010;
constexpr ULONG IP_GENERAL_FAILURE = 11050;

#pragma pack(push, 8)
struct IP_OPTION_INFORMATION {
    UCHAR Ttl;
    UCHAR Tos;
    UCHAR Flags;
    UCHAR OptionsSize;
    UCHAR* OptionsData;
};
using PIP_OPTION_INFORMATION = IP_OPTION_INFORMATION*;
static_assert(sizeof(IP_OPTION_INFORMATION) == 16);

struct ICMP_ECHO_REPLY {
    IPAddr Address;
    ULONG Status;
    ULONG RoundTripTime;
    USHORT DataSize;
    USHORT Reserved;
    PVOID Data;
    IP_OPTION_INFORMATION Options;
};
using PICMP_ECHO_REPLY = ICMP_ECHO_REPLY*;
static_assert(sizeof(ICMP_ECHO_REPLY) == 40);
static_assert(offsetof(ICMP_ECHO_REPLY, Data) == 16);
#pragma pack(pop)

extern "C" {
// An address of this host (all of 127.0.0.0/8 included) answers at once with its interface's
// hardware address; any other is looked up in the neighbour table after a probe datagram.
// NO_ERROR, ERROR_BAD_NET_NAME (no answer, or no route: then nothing is sent),
// ERROR_BUFFER_OVERFLOW (*PhyAddrLen too small for the address), ERROR_INVALID_PARAMETER.
DWORD SendARP(IPAddr DestIP, IPAddr SrcIP, PVOID pMacAddr, ULONG* PhyAddrLen);

// An ICMP datagram socket where the system allows one to this process's group, else a raw
// socket; when neither can be opened, every echo fails (no reply).
HANDLE IcmpCreateFile();
BOOL IcmpCloseHandle(HANDLE IcmpHandle);
// The number of echo replies written to ReplyBuffer (0 or 1), each an ICMP_ECHO_REPLY whose
// data follows the records. 0 sets the last error (IP_REQ_TIMED_OUT, IP_BUF_TOO_SMALL,
// IP_DEST_NET_UNREACHABLE, ERROR_ACCESS_DENIED when no socket could be opened, ...).
DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData,
                   WORD RequestSize, PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer,
                   DWORD ReplySize, DWORD Timeout);
}
