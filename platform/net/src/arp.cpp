// SendARP: this host's own addresses answer from the interface list; others from the kernel's
// neighbour table, after a datagram that makes the kernel resolve the address.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/iphlp.h"

namespace {

using Mac = std::vector<BYTE>;

// The hardware address of the interface that holds `address`; loopback for 127.0.0.0/8.
bool OwnAddress(IPAddr address, Mac* mac) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    std::string name;
    bool loopback = (ntohl(address) >> 24) == 127;
    for (ifaddrs* a = list; a && name.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (in->sin_addr.s_addr == address || (loopback && (a->ifa_flags & IFF_LOOPBACK)))
            name = a->ifa_name;
    }
    if (name.empty() && loopback)
        name = "lo";  // a loopback that carries no address yet is still this host's
    bool found = false;
    for (ifaddrs* a = list; a && !name.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name)
            continue;
        auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
        mac->assign(ll->sll_addr, ll->sll_addr + std::min<int>(ll->sll_halen, 8));
        found = true;
        break;
    }
    ::freeifaddrs(list);
    if (!found && loopback) {
        mac->assign(6, 0);
        found = true;
    }
    return found;
}

// The interface the route to `address` leaves by; empty when there is no route. A host with
// links on several networks can be in the neighbour table of each; the route's is the answer.
std::string RouteDevice(IPAddr address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = address;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    bool routed = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &len) == 0;
    ::close(fd);
    if (!routed)
        return {};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::string name;
    for (ifaddrs* a = list; a && name.empty(); a = a->ifa_next) {
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == from.sin_addr.s_addr)
            name = a->ifa_name;
    }
    ::freeifaddrs(list);
    return name;
}

// A complete entry of the neighbour table (/proc/net/arp), on `device` when one is named.
bool Neighbour(IPAddr address, const std::string& device, Mac* mac) {
    std::ifstream in("/proc/net/arp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string ip, type, flags, hw, mask, dev;
        if (!(f >> ip >> type >> flags >> hw >> mask >> dev))
            continue;
        in_addr a{};
        if (::inet_pton(AF_INET, ip.c_str(), &a) != 1 || a.s_addr != address)
            continue;
        if (!device.empty() && dev != device)
            continue;
        if ((std::strtoul(flags.c_str(), nullptr, 16) & 0x2) == 0)  // not resolved
            continue;
        Mac out;
        for (std::size_t i = 0; i < hw.size(); i += 3)
            out.push_back(static_cast<BYTE>(std::strtoul(hw.substr(i, 2).c_str(), nullptr, 16)));
        *mac = out;
        return true;
    }
    return false;
}

// An empty datagram to the discard port: the kernel resolves the neighbour to send it. False
// when the address has no route (nothing is sent then).
bool Probe(IPAddr address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = address;
    bool routed = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (routed)
        (void)::send(fd, "", 0, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    return routed;
}

}  // namespace

extern "C" DWORD SendARP(IPAddr DestIP, IPAddr, PVOID pMacAddr, ULONG* PhyAddrLen) {
    if (pMacAddr == nullptr || PhyAddrLen == nullptr || DestIP == 0 || DestIP == 0xFFFFFFFF)
        return ERROR_INVALID_PARAMETER;
    Mac mac;
    const std::string device = RouteDevice(DestIP);
    bool found = OwnAddress(DestIP, &mac) || Neighbour(DestIP, device, &mac);
    if (!found) {
        if (!Probe(DestIP))
            return ERROR_BAD_NET_NAME;
        // The kernel asks three times, a second apart, as Windows does before it gives up; a link
        // that has just come up may lose the first question.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!(found = Neighbour(DestIP, device, &mac)) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!found)
            return ERROR_BAD_NET_NAME;
    }
    if (*PhyAddrLen < mac.size()) {
        *PhyAddrLen = static_cast<ULONG>(mac.size());
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memcpy(pMacAddr, mac.data(), mac.size());
    *PhyAddrLen = static_cast<ULONG>(mac.size());
    return NO_ERROR;
}
