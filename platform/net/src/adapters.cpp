// GetAdaptersAddresses over getifaddrs: one adapter per interface with an IPv4 address.
#include "net/adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/wstr.h"

namespace {

// Turns the system's interface list into a chain of adapter records inside one caller-supplied
// buffer. Collect groups the list entries by interface name into Adapter values, SizeOf works out
// the bytes each one takes, and GetAdaptersAddresses either reports the total or lays the records
// out. The layout does no bounds checks of its own, so SizeOf has to count exactly what the layout
// loop takes: change one and the other must follow.
struct Adapter {
    std::string name;
    unsigned flags = 0;
    std::vector<sockaddr_in> addresses;
    std::vector<BYTE> hardware;
};

// getifaddrs lists an interface once per address, so entries of the same name are merged. A failed
// call gives an empty result, which the caller reports as ERROR_NO_DATA.
std::vector<Adapter> Collect() {
    std::vector<Adapter> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    // The reference is good until the next push_back, so it is fetched anew for each entry.
    auto find = [&](const char* name) -> Adapter& {
        for (Adapter& a : out)
            if (a.name == name)
                return a;
        out.push_back(Adapter{name, 0, {}, {}});
        return out.back();
    };
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_name == nullptr)
            continue;
        Adapter& a = find(i->ifa_name);
        a.flags = i->ifa_flags;
        if (i->ifa_addr->sa_family == AF_INET) {
            sockaddr_in sin{};
            std::memcpy(&sin, i->ifa_addr, sizeof sin);
            a.addresses.push_back(sin);
        } else if (i->ifa_addr->sa_family == AF_PACKET) {
            auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            // Capped at 8 bytes, the size of PhysicalAddress, into which the whole vector is
            // copied later.
            a.hardware.assign(ll->sll_addr, ll->sll_addr + std::min<std::size_t>(ll->sll_halen, 8));
        }
    }
    ::freeifaddrs(list);
    // Has to wait for the full list, since the hardware and IPv4 entries of an interface arrive
    // separately.
    std::erase_if(out, [](const Adapter& a) { return a.addresses.empty(); });
    return out;
}

// Rounds up to a multiple of 8 (5 gives 8, 16 stays 16), which keeps the pointer fields of each
// following record aligned.
constexpr std::size_t Align(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

// For "eth0" with one address: 112 for the record, 64+16 for the address, 8 for the name and 3*16
// for the wide texts, 248 in all.
std::size_t SizeOf(const Adapter& a) {
    std::size_t wide = (a.name.size() + 1) * sizeof(WCHAR);
    return sizeof(IP_ADAPTER_ADDRESSES) +
           a.addresses.size() * (sizeof(IP_ADAPTER_UNICAST_ADDRESS) + Align(sizeof(sockaddr_in))) +
           Align(a.name.size() + 1) + 3 * Align(wide);
}

}  // namespace

extern "C" ULONG GetAdaptersAddresses(ULONG Family, ULONG, PVOID,
                                      PIP_ADAPTER_ADDRESSES AdapterAddresses, ULONG* SizePointer) {
    if (SizePointer == nullptr || Family != AF_INET)
        return ERROR_INVALID_PARAMETER;
    std::vector<Adapter> adapters = Collect();
    if (adapters.empty())
        return ERROR_NO_DATA;
    std::size_t needed = 0;
    for (const Adapter& a : adapters)
        needed += SizeOf(a);
    // Also serves as the size query: a null buffer gets the size needed whatever *SizePointer
    // held.
    if (AdapterAddresses == nullptr || *SizePointer < needed) {
        *SizePointer = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    auto* at = reinterpret_cast<BYTE*>(AdapterAddresses);
    // Fields not set below rely on this, such as the last record's Next and the lists that stay
    // null.
    std::memset(at, 0, needed);
    auto take = [&](std::size_t n) {
        BYTE* p = at;
        at += Align(n);
        return p;
    };
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const Adapter& a : adapters) {
        auto* r = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(take(sizeof(IP_ADAPTER_ADDRESSES)));
        if (previous)
            previous->Next = r;
        previous = r;
        r->Length = sizeof *r;
        r->IfIndex = ::if_nametoindex(a.name.c_str());
        r->AdapterName = reinterpret_cast<char*>(take(a.name.size() + 1));
        std::memcpy(r->AdapterName, a.name.c_str(), a.name.size() + 1);
        std::u16string wide = corvix::WidenAscii(a.name);
        std::size_t cb = (wide.size() + 1) * sizeof(WCHAR);
        // The suffix takes a full-sized piece too, as SizeOf counts three wide texts.
        for (WCHAR** text : {&r->DnsSuffix, &r->Description, &r->FriendlyName}) {
            *text = reinterpret_cast<WCHAR*>(take(cb));
            if (text != &r->DnsSuffix)  // no suffix: the zeroed text stays empty
                std::memcpy(*text, wide.c_str(), cb);
        }
        std::memcpy(r->PhysicalAddress, a.hardware.data(), a.hardware.size());
        r->PhysicalAddressLength = static_cast<ULONG>(a.hardware.size());
        r->IfType = (a.flags & IFF_LOOPBACK) ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_ETHERNET_CSMACD;
        r->OperStatus = (a.flags & IFF_UP) ? IfOperStatusUp : IfOperStatusDown;
        IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
        // Addresses are chained in list order; the first hangs on the record, later ones on their
        // predecessor.
        for (const sockaddr_in& sin : a.addresses) {
            auto* u = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(
                take(sizeof(IP_ADAPTER_UNICAST_ADDRESS)));
            u->Length = sizeof *u;
            auto* copy = take(sizeof sin);
            std::memcpy(copy, &sin, sizeof sin);
            u->Address.lpSockaddr = reinterpret_cast<sockaddr*>(copy);
            u->Address.iSockaddrLength = sizeof sin;
            (last ? last->Next : r->FirstUnicastAddress) = u;
            last = u;
        }
    }
    return ERROR_SUCCESS;
}
