// The record the port monitor and its user interface exchange to read and set a port's address.
#pragma once

#include <cstddef>

#include "base/wintypes.h"

constexpr DWORD PORTCONFIG_TEXT_MAX = 246;  // characters of each field, terminator included

struct PortConfigRecord {
    WCHAR PortName[PORTCONFIG_TEXT_MAX];
    WCHAR IPAddress[PORTCONFIG_TEXT_MAX];  // dotted IPv4 text
};
static_assert(sizeof(PortConfigRecord) == 984);
static_assert(offsetof(PortConfigRecord, PortName) == 0);
static_assert(offsetof(PortConfigRecord, IPAddress) == 492);
