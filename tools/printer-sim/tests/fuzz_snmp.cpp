// Fuzzes the SNMP agent's reading of a datagram and its answer.
#include <cstddef>
#include <cstdint>

#include "printer_sim/snmp_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static printer_sim::SnmpAgent* agent = [] {
        printer_sim::SnmpAgentOptions o;
        o.printers = 2;
        o.device_ids = {"MFG:Tarsen;CMD:QVC;MDL:KWX Series QN;SN:1;"};
        return new printer_sim::SnmpAgent(o, nullptr);
    }();
    agent->answer(data, size);
    return 0;
}
