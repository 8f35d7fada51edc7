// The registry-editor export file: "Windows Registry Editor Version 5.00", then "[KEY]" sections
// with "name"=value lines. Writing and reading are kept apart from the registry so that a file is
// read whole, and checked, before anything in the registry changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvix::regfile {

inline constexpr char kHeader[] = "Windows Registry Editor Version 5.00";

struct Value {
    std::string name;  // UTF-8; empty is the default value ("@")
    bool remove = false;
    std::uint32_t type = 0;
    std::string data;  // the exact bytes
};

struct Section {
    std::string path;  // "HKEY_LOCAL_MACHINE\..." as written
    std::size_t line = 0;
    bool remove = false;
    std::vector<Value> values;
};

// One value line (with continuations), or an empty string when the name cannot be written (a
// line break in it).
std::string FormatValue(const std::string& name, std::uint32_t type, const std::string& data);

struct ParseError {
    std::size_t line = 0;  // 1-based
    std::string message;
};

// Reads a whole file (UTF-8, with or without a byte-order mark, or UTF-16LE with its mark).
// Returns false with the first fault and its line.
bool Parse(const std::string& file, std::vector<Section>& out, ParseError& error);

}  // namespace corvix::regfile
