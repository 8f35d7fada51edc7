// The job-stream chunk header and the tags of the chunks the printer takes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/wintypes.h"

// The header numbers are little-endian on the wire and are stored as host numbers.
static_assert(std::endian::native == std::endian::little);

// One chunk header; the payload of `length` bytes follows it directly, the next chunk after that.
#pragma pack(push, 1)
struct _QVJCommand {
    char magic[4];  // "TRS1"
    char tag[4];    // "BGJB", "BTMP", "ENJB", "UPGR", ...
    WORD flags;     // non-zero: the payload is encrypted
    WORD kind;      // job kind for "BGJB", slot for "BTMP", else 0
    DWORD length;   // payload bytes, header not counted
};
#pragma pack(pop)
static_assert(sizeof(_QVJCommand) == 16);
static_assert(offsetof(_QVJCommand, magic) == 0);
static_assert(offsetof(_QVJCommand, tag) == 4);
static_assert(offsetof(_QVJCommand, flags) == 8);
static_assert(offsetof(_QVJCommand, kind) == 10);
static_assert(offsetof(_QVJCommand, length) == 12);

namespace qvj {

constexpr char kChunkMagic[4] = {'T', 'R', 'S', '1'};
constexpr std::uint32_t kChunkMagicValue = 0x31535254u;  // "TRS1" read as a little-endian word

// Tags the library writes.
constexpr char kTagBeginJob[4] = {'B', 'G', 'J', 'B'};
constexpr char kTagImage[4] = {'B', 'T', 'M', 'P'};
constexpr char kTagEndJob[4] = {'E', 'N', 'J', 'B'};
constexpr char kTagUpgrade[4] = {'U', 'P', 'G', 'R'};

// Job kinds of a "BGJB" chunk.
enum JobKind : WORD {
    kJobPrint = 1,
    kJobData = 2,
    kJobCalibrationTable = 3,
    kJobFont = 4,
};

inline bool TagIs(const char (&tag)[4], const char (&want)[4]) {
    return std::memcmp(tag, want, 4) == 0;
}

// A header with the given fields; the numbers are stored little-endian.
inline _QVJCommand MakeChunkHeader(const char (&tag)[4], WORD flags, WORD kind, DWORD length) {
    _QVJCommand h{};
    std::memcpy(h.magic, kChunkMagic, 4);
    std::memcpy(h.tag, tag, 4);
    h.flags = flags;
    h.kind = kind;
    h.length = length;
    return h;
}

}  // namespace qvj
