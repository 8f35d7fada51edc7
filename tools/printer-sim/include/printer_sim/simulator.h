// The printer simulator as a library: a simulated printer on its endpoints (TCP and UDP on one
// address, a Unix socket for the USB path, a control socket), until stop() or destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "printer_sim/printer.h"
#include "printer_sim/snmp_agent.h"

namespace printer_sim {

struct SimulatorOptions {
    std::string address = "127.0.0.1";     // IPv4 address for TCP and UDP
    int tcp_port = 9100;                   // 0: any free port; -1: no TCP
    int udp_port = kSameAsTcp;             // 0: any free port; -1: no UDP
    std::filesystem::path usb_socket;      // Unix stream socket of the USB path; empty: none
    std::filesystem::path control_socket;  // Unix socket taking fault and state commands
    std::filesystem::path profile_dir;     // empty: the built-in profile
    std::filesystem::path output_dir;      // where cards and the log go (required)
    std::filesystem::path fault_file;      // faults armed at start
    int step_ms = 5;                       // time a card spends at each stage
    bool check_only = false;               // cards are checked, not stored
    int snmp_port = -1;                    // the SNMP agent's UDP port; -1: no agent

    static constexpr int kSameAsTcp = -2;
};

class Simulator {
public:
    explicit Simulator(SimulatorOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool start(std::string* error);
    void stop();

    std::uint16_t tcp_port() const;
    std::uint16_t udp_port() const;

    // The members below act on the printer made by start(); before it they do nothing.
    bool add_faults(std::string_view script, std::string* error);
    void clear_faults();
    void set_door_open(bool open);
    PrinterState state() const;
    std::vector<std::string> log() const;
    Printer& printer();  // only after a successful start()
    SnmpAgent* snmp();   // null without an agent

    // One control-socket command line and its answer (also used by the socket itself).
    std::string control(std::string_view line);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace printer_sim
