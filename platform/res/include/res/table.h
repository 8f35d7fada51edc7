// The layout of the resource table that corvix_add_resources() compiles into a module. Only
// the generated sources and the resource functions use it.
#pragma once

#include <cstdint>

namespace corvix::res {

constexpr std::uint32_t kTableMagic = 0x53455243;  // "CRES"
constexpr std::uint32_t kTableVersion = 1;

struct Entry {
    std::uint16_t typeId;      // 0 when the type is a name
    const char16_t* typeName;  // upper case, or null
    std::uint16_t nameId;
    const unsigned char* data;
    std::uint32_t size;
};

struct String {
    std::uint16_t id;
    std::uint16_t length;  // characters, without the NUL that follows them
    const char16_t* text;
};

struct Table {
    std::uint32_t magic;
    std::uint32_t version;
    const Entry* entries;
    std::uint32_t entryCount;
    const String* strings;  // sorted by id
    std::uint32_t stringCount;
};

}  // namespace corvix::res

// The exported name of a module's table.
#define CORVIX_RESOURCE_TABLE_SYMBOL "CorvixResourceTable"
