// Printer discovery: an SNMP v1 probe from every local IPv4 address to all hosts, then the
// port-monitor MIB of each host that answered for the family's network printers behind it.
// One object per process; its addresses and probe sockets are those of its construction.
#pragma once

#include <string>
#include <vector>

#include "base/wintypes.h"
#include "net/winsock.h"
#include "portmon/snmp.h"

struct HWND__;
using HWND = HWND__*;

namespace corvix::portmon {

// The family's network model names, separated by ";".
inline constexpr char kNetworkModels[] = "KWX Series QN";
// The community when the setting is missing or malformed.
inline constexpr char kDefaultCommunity[] = "rozizo";
// Collecting answers to the probe ends after this long in all, however many keep coming.
inline constexpr DWORD kCollectLimitMs = 10000;

class CPrinterDiscovery {
public:
    CPrinterDiscovery();
    ~CPrinterDiscovery();
    CPrinterDiscovery(const CPrinterDiscovery&) = delete;
    CPrinterDiscovery& operator=(const CPrinterDiscovery&) = delete;

    // One discovery: the rows of the printers whose model is one of `models`.
    int Discover(const char* models, std::vector<DiscoveredPrinter>* rows);
    // Refills the report list view with address, MAC address and serial number per row.
    int FillPrinterListView(HWND list);

    const std::vector<std::string>& LocalAddresses() const { return addresses_; }

private:
    void GetLocalAddresses();
    std::vector<ULONG> CollectResponders();
    void QueryPrinter(ULONG responder, const std::vector<std::string>& models,
                      const std::string& community, std::vector<DiscoveredPrinter>* rows,
                      std::vector<ULONG>* reported);

    bool started_ = false;
    std::vector<std::string> addresses_;
    std::vector<SOCKET> multicast_;
    std::vector<SOCKET> broadcast_;
};

// The community of the discovery's requests: the setting, else the default.
std::string SnmpCommunity();

}  // namespace corvix::portmon
