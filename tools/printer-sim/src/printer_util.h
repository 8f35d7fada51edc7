// Small helpers the printer's own files share; not part of the simulator's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "printer_sim/printer.h"

namespace printer_sim {

inline constexpr std::size_t kMaxLogLines = 20000;
inline constexpr std::size_t kMaxCardsKept = 256;
// What the printer keeps of the host's set messages, per kind.
inline constexpr std::size_t kMaxSetBytes = 1u << 20;

std::uint32_t random_u32();
std::string random_uuid();
// Little-endian word at `at`; the caller checks the length.
std::uint32_t le32(const std::string& s, std::size_t at);
bool write_bytes(const std::filesystem::path& p, const void* data, std::size_t n);
const char* command_name(std::uint8_t c);
const char* link_name(Link l);
// Whether a reply carries no command error.
bool CommandAccepted(const Outcome& o);
// The fault stage names, by stage up to the eject stage.
const char* stage_fault_name(int stage);
const char* panel_word(int panel);
// An attribute of a plain job XML; empty without one.
std::string job_attribute(const std::vector<std::uint8_t>& xml, const std::string& name);
// The destination attribute of a plain job XML; empty without one.
std::string job_destination(const std::vector<std::uint8_t>& xml);

}  // namespace printer_sim
