/*
 * Fills the agent's options from the simulator's options and the printer's profile, limiting the
 * printer count and rendering a device ID per printer before the agent is built.
 */
#include "snmp_setup.h"

#include <algorithm>
#include <string>

#include "printer_sim/profile.h"

namespace printer_sim {

namespace {
constexpr char kDeviceId[] = "MFG:Tarsen;CMD:QVC;MDL:KWX Series QN;CLS:PRINTER;SN:{{serial}};";
}

std::unique_ptr<SnmpAgent> make_snmp_agent(const SimulatorOptions& options, std::uint16_t tcp_port,
                                           Printer& printer) {
    const Profile& profile = printer.profile();
    SnmpAgentOptions o;
    o.address = options.address;
    o.port = options.snmp_port;
    o.community = profile.setting("snmp_community", "rozizo");
    // Clamped while still a long long, so the cast to int can't overflow: -5 gives 0 and 5000
    // gives 1000.
    o.printers =
        static_cast<int>(std::clamp<long long>(profile.setting_int("snmp_printers", 1), 0, 1000));
    o.tcp_port = tcp_port;
    o.config_changes = static_cast<std::uint32_t>(profile.setting_int("snmp_config_changes", 0));
    const std::string first = profile.setting("snmp_device_id", kDeviceId);
    // IDs stop at printer 255: with 300 printers, device_ids has 255 entries.
    for (int i = 1; i <= std::min(o.printers, 255); ++i) {
        std::string text = profile.setting("snmp_device_id." + std::to_string(i), first);
        o.device_ids.push_back(render_template(text, {}, profile.settings()));
    }
    // The callback keeps a reference, so the printer must outlive the agent.
    return std::make_unique<SnmpAgent>(std::move(o),
                                       [&printer](const std::string& line) { printer.log(line); });
}

}  // namespace printer_sim
