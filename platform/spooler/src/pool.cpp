// Pooled queues: one queue printing to several ports, each job on a port that is free.
#include "service_impl.h"

namespace corvix::spooler::svc {

// Splits at commas, trims blanks and drops empty or repeated names, keeping the first spelling:
// "USB001, usb001,,FILE:" gives USB001 and FILE:.
std::vector<std::u16string> PoolPorts(const std::u16string& list) {
    std::vector<std::u16string> ports;
    std::size_t at = 0;
    // The "<=" allows one last pass at the end of the list, where substr still returns an empty
    // string; at then becomes size + 1 and the loop ends.
    while (at <= list.size()) {
        std::size_t end = list.find(u',', at);
        if (end == std::u16string::npos)
            end = list.size();
        std::u16string port = list.substr(at, end - at);
        const auto first = port.find_first_not_of(u" \t");
        const auto last = port.find_last_not_of(u" \t");
        port = first == std::u16string::npos ? u"" : port.substr(first, last - first + 1);
        bool seen = port.empty();
        for (const auto& p : ports)
            seen = seen || corvix::IEquals(p, port);
        if (!seen)
            ports.push_back(port);
        at = end + 1;
    }
    return ports;
}

std::u16string JoinPorts(const std::vector<std::u16string>& ports) {
    std::u16string list;
    for (const auto& p : ports)
        list += (list.empty() ? u"" : u",") + p;
    return list;
}

// Compares whole names, so "USB1" is not found in "USB10"; blanks in port itself are not trimmed.
bool ListHasPort(const std::u16string& list, const std::u16string& port) {
    for (const auto& p : PoolPorts(list))
        if (corvix::IEquals(p, port))
            return true;
    return false;
}

}  // namespace corvix::spooler::svc
