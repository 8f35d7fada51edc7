// Printer-command and job-stream framing written by hand, so the benchmarks' baselines send the
// same bytes as the monitor without going through it.
#pragma once

#include <string>

#include "base/wintypes.h"

namespace bench {

inline std::string Chunk(const char* tag, BYTE kind, const std::string& payload) {
    std::string c = "TRS1";
    c += tag;
    c += std::string(4, '\0');
    c[10] = static_cast<char>(kind);
    const DWORD n = static_cast<DWORD>(payload.size());
    c.append(reinterpret_cast<const char*>(&n), 4);
    return c + payload;
}

inline std::string Header(BYTE command, BYTE argument, DWORD value, DWORD payload) {
    std::string h = "QVC1";
    h += static_cast<char>(command);
    h += '\0';
    h += static_cast<char>(argument);
    h += '\0';
    h.append(reinterpret_cast<const char*>(&value), 4);
    h.append(reinterpret_cast<const char*>(&payload), 4);
    return h;
}

}  // namespace bench
