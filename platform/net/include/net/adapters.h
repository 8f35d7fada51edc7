// The local network adapters and their IPv4 addresses, from the system's interface list.
#pragma once

#include <cstddef>

#include "base/winerror.h"
#include "base/wintypes.h"
#include "net/winsock.h"

constexpr DWORD ERROR_NO_DATA = 232;

constexpr ULONG IF_TYPE_ETHERNET_CSMACD = 6;
constexpr ULONG IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr ULONG IfOperStatusUp = 1;
constexpr ULONG IfOperStatusDown = 2;

struct SOCKET_ADDRESS {
    sockaddr* lpSockaddr;
    INT iSockaddrLength;
};
static_assert(sizeof(SOCKET_ADDRESS) == 16);

struct IP_ADAPTER_UNICAST_ADDRESS {
    ULONG Length;
    DWORD Flags;
    IP_ADAPTER_UNICAST_ADDRESS* Next;
    SOCKET_ADDRESS Address;
    INT PrefixOrigin;
    INT SuffixOrigin;
    INT DadState;
    ULONG ValidLifetime;
    ULONG PreferredLifetime;
    ULONG LeaseLifetime;
    BYTE OnLinkPrefixLength;
};
static_assert(offsetof(IP_ADAPTER_UNICAST_ADDRESS, Address) == 16);
static_assert(offsetof(IP_ADAPTER_UNICAST_ADDRESS, OnLinkPrefixLength) == 56);
static_assert(sizeof(IP_ADAPTER_UNICAST_ADDRESS) == 64);
using PIP_ADAPTER_UNICAST_ADDRESS = IP_ADAPTER_UNICAST_ADDRESS*;

// The leading fields of an adapter record, those this system reads; lists it does not keep
// (anycast, multicast, DNS servers) stay null.
struct IP_ADAPTER_ADDRESSES {
    ULONG Length;
    DWORD IfIndex;
    IP_ADAPTER_ADDRESSES* Next;
    char* AdapterName;
    PIP_ADAPTER_UNICAST_ADDRESS FirstUnicastAddress;
    PVOID FirstAnycastAddress;
    PVOID FirstMulticastAddress;
    PVOID FirstDnsServerAddress;
    WCHAR* DnsSuffix;
    WCHAR* Description;
    WCHAR* FriendlyName;
    BYTE PhysicalAddress[8];
    ULONG PhysicalAddressLength;
    ULONG Flags;
    ULONG Mtu;
    ULONG IfType;
    ULONG OperStatus;
};
static_assert(offsetof(IP_ADAPTER_ADDRESSES, Next) == 8);
static_assert(offsetof(IP_ADAPTER_ADDRESSES, FirstUnicastAddress) == 24);
static_assert(offsetof(IP_ADAPTER_ADDRESSES, FriendlyName) == 72);
static_assert(offsetof(IP_ADAPTER_ADDRESSES, PhysicalAddress) == 80);
static_assert(offsetof(IP_ADAPTER_ADDRESSES, IfType) == 100);
static_assert(offsetof(IP_ADAPTER_ADDRESSES, OperStatus) == 104);
using PIP_ADAPTER_ADDRESSES = IP_ADAPTER_ADDRESSES*;

extern "C" {
// Adapters with IPv4 addresses (Family AF_INET only; others: ERROR_INVALID_PARAMETER), in the
// system's order, all records and texts inside the caller's buffer. ERROR_BUFFER_OVERFLOW with
// the size needed when the buffer is smaller; ERROR_NO_DATA when no adapter has an address.
ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                           PIP_ADAPTER_ADDRESSES AdapterAddresses, ULONG* SizePointer);
}
