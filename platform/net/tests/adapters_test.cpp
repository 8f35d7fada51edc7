// The adapter list against the system's own interface list.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/wstr.h"
#include "net/adapters.h"

namespace {

// Interface name -> its IPv4 addresses, as getifaddrs lists them.
std::map<std::string, std::set<std::string>> SystemAddresses() {
    std::map<std::string, std::set<std::string>> out;
    ifaddrs* list = nullptr;
    // On failure the map is empty, which then disagrees with a listing that holds addresses.
    if (getifaddrs(&list) != 0)
        return out;
    // ifa_addr may be null for an interface without an address. inet_ntoa reuses one static
    // buffer, so its text is copied into the set at once.
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            out[i->ifa_name].insert(
                inet_ntoa(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr));
    freeifaddrs(list);
    return out;
}

// Follows the two-call protocol: ask for the size with no buffer, then fetch. One byte too few
// must fail and report the full size again, and the exact size must be enough.
TEST(Adapters, ListsEveryIpv4InterfaceInsideTheBuffer) {
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    ASSERT_GT(size, sizeof(IP_ADAPTER_ADDRESSES));
    // The 64 extra bytes keep the 0xAB pattern unless the call writes beyond the size it was
    // given.
    std::vector<BYTE> buf(size + 64, 0xAB);
    ULONG small = size - 1;
    EXPECT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr,
                                   reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()), &small),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(small, size);
    ULONG exact = size;
    ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr,
                                   reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()), &exact),
              ERROR_SUCCESS);
    for (std::size_t i = size; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], 0xAB) << "written past the size at " << i;

    // The list must be self-contained, so its nodes, names and addresses are checked to begin
    // within the stated size.
    auto inside = [&](const void* p) {
        auto* b = static_cast<const BYTE*>(p);
        return b >= buf.data() && b < buf.data() + size;
    };
    std::map<std::string, std::set<std::string>> listed;
    bool loopback = false;
    for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()); a; a = a->Next) {
        ASSERT_TRUE(inside(a) && inside(a->AdapterName) && inside(a->FriendlyName));
        std::string name = a->AdapterName;
        EXPECT_EQ(std::u16string(a->FriendlyName), corvix::WidenAscii(name));
        EXPECT_EQ(a->IfIndex, if_nametoindex(name.c_str()));
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            loopback = true;
        // The hardware address as the system shows it.
        std::string mac;
        for (ULONG i = 0; i < a->PhysicalAddressLength; ++i) {
            // Holds a colon, two hex digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, i ? ":%02x" : "%02x", a->PhysicalAddress[i]);
            mac += hex;
        }
        std::string shown;
        std::ifstream("/sys/class/net/" + name + "/address") >> shown;
        EXPECT_EQ(mac, shown) << name;
        // An adapter without IPv4 addresses adds no entry to the map, just as in SystemAddresses,
        // so the two maps can be compared whole.
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            ASSERT_TRUE(inside(u) && inside(u->Address.lpSockaddr));
            ASSERT_EQ(u->Address.lpSockaddr->sa_family, AF_INET);
            listed[name].insert(
                inet_ntoa(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr));
        }
    }
    EXPECT_EQ(listed, SystemAddresses());
    EXPECT_TRUE(loopback);
    // Indexing inserts a missing key, so this has to come after the comparison.
    EXPECT_TRUE(listed["lo"].count("127.0.0.1"));

    ULONG any = size;
    EXPECT_EQ(GetAdaptersAddresses(AF_INET6, 0, nullptr,
                                   reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()), &any),
              ERROR_INVALID_PARAMETER);
}

}  // namespace
