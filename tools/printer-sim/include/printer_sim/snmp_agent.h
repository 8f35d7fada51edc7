// The printer's SNMP v1 agent, for discovery: a socket on the printer's address and one on the
// all-hosts group 224.0.0.1 (joined on the printer's interface), replies from its address.
// It answers GetNext at or below the Printer MIB with prtGeneralConfigChanges.1 and Get of the
// port-monitor MIB's printer count, device ids and TCP port; other objects give noSuchName.
// A request with another community is not answered. Its own BER code, apart from the host's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace printer_sim {

struct SnmpAgentOptions {
    std::string address = "127.0.0.1";
    int port = 161;
    std::string community = "rozizo";
    std::vector<std::string> device_ids;  // ppmPrinterIEEE1284DeviceId.1, .2, ...
    int printers = 1;                     // ppmGeneralNumberOfPrinters.0
    int tcp_port = 9100;                  // ppmPortProtocolTargetPort.i.1
    std::uint32_t config_changes = 0;     // prtGeneralConfigChanges.1
};

// What the agent answers with (the request, parsed): exposed for tests.
struct SnmpRequest {
    int version = -1;
    std::string community;
    std::uint8_t pdu = 0;
    std::int32_t request_id = 0;
    std::vector<std::vector<std::uint32_t>> oids;
};
bool parse_snmp_request(const std::uint8_t* data, std::size_t size, SnmpRequest* out,
                        std::string* why);

class SnmpAgent {
public:
    using Log = std::function<void(const std::string&)>;

    SnmpAgent(SnmpAgentOptions options, Log log);
    ~SnmpAgent();
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;

    bool start(std::string* error);
    void stop();

    // A fault: "off" (silent), "probe-only" (only the Printer MIB GetNext is answered),
    // "reply-port=N" (replies come from port N), "request-id=N" (replies carry id N), "clear".
    // The socket of reply-port is made by the calling thread, in its network namespace.
    bool set_fault(std::string_view fault, std::string* error);

    // Every datagram received, oldest first (for tests of the exact bytes a host sends).
    std::vector<std::vector<std::uint8_t>> received() const;

    // The reply to one request; empty: no reply. Exposed for tests.
    std::vector<std::uint8_t> answer(const std::uint8_t* data, std::size_t size);

private:
    void loop();
    void log(const std::string& line);

    SnmpAgentOptions opt_;
    Log log_;
    int unicast_fd_ = -1, group_fd_ = -1, other_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    bool off_ = false, probe_only_ = false;
    int reply_port_ = 0;
    std::optional<std::int32_t> request_id_;
    std::vector<std::vector<std::uint8_t>> received_;
};

}  // namespace printer_sim
