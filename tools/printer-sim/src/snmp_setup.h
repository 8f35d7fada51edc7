// The simulator's SNMP agent, set up from its options and its printer's profile.
#pragma once

#include <cstdint>
#include <memory>

#include "printer_sim/printer.h"
#include "printer_sim/simulator.h"
#include "printer_sim/snmp_agent.h"

namespace printer_sim {

// Profile settings: snmp_community (default "rozizo"), snmp_printers (1), snmp_device_id and
// snmp_device_id.N for printer N (default: the family's network model with the serial number),
// snmp_config_changes (0). Its log lines go to the printer's log.
std::unique_ptr<SnmpAgent> make_snmp_agent(const SimulatorOptions& options, std::uint16_t tcp_port,
                                           Printer& printer);

}  // namespace printer_sim
