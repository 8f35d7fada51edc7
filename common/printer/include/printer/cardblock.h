// The job stream between the graphics driver and the language monitor: per card one card block
// (the job composer's chunks with the block length hidden in the first four bytes and a 16-byte
// end trailer), optionally followed by the card's job-log record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/wintypes.h"

namespace corvix::printer {

// The chunk magic "TRS1" read as a big-endian number; the first four bytes of a card block hold
// the block length XOR this, as a little-endian number.
inline constexpr std::uint32_t kBlockLengthMask = 0x54525331;
inline constexpr std::size_t kChunkHeaderSize = 16;
inline constexpr std::size_t kBlockTrailerSize = 16;
// The smallest sound block: one chunk header and the trailer.
inline constexpr std::uint64_t kMinBlockLength = kChunkHeaderSize + kBlockTrailerSize;
// The largest block the monitor gathers.
inline constexpr std::uint64_t kMaxBlockLength = 8388608;

#pragma pack(push, 1)
struct JobLogRecord {
    char magic[4];  // "TLOG"
    WCHAR track1[211];
    WCHAR track2[211];
    WCHAR track3[211];
    WCHAR customText[100];
    WCHAR userName[32];
    WCHAR logFileName[260];
    WCHAR logFormat[128];
    WCHAR separator[2];
    WCHAR jobId[128];
    std::int32_t dailyFile;  // -1 when a file is created each day, else 0
};
#pragma pack(pop)
static_assert(sizeof(JobLogRecord) == 2574);
static_assert(offsetof(JobLogRecord, track1) == 4 && offsetof(JobLogRecord, track2) == 426 &&
              offsetof(JobLogRecord, track3) == 848 && offsetof(JobLogRecord, customText) == 1270 &&
              offsetof(JobLogRecord, userName) == 1470 &&
              offsetof(JobLogRecord, logFileName) == 1534 &&
              offsetof(JobLogRecord, logFormat) == 2054 &&
              offsetof(JobLogRecord, separator) == 2310 && offsetof(JobLogRecord, jobId) == 2314 &&
              offsetof(JobLogRecord, dailyFile) == 2570);
inline constexpr std::size_t kJobLogRecordSize = sizeof(JobLogRecord);

inline std::uint32_t ReadLe32(const BYTE* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// A job-log record begins with "TLOG"; anything else begins a card block.
inline bool IsJobLogRecord(const BYTE* first4) {
    return first4[0] == 'T' && first4[1] == 'L' && first4[2] == 'O' && first4[3] == 'G';
}
// The block length that the first four bytes of a card block give.
inline std::uint64_t BlockLengthOf(const BYTE* first4) {
    return ReadLe32(first4) ^ kBlockLengthMask;
}
// Whether a reader may take a block of that length: not 0, not shorter than a chunk header and
// the trailer, not longer than the block buffer.
inline bool IsSoundBlockLength(std::uint64_t length) {
    return length >= kMinBlockLength && length <= kMaxBlockLength;
}

// A card block from the composer's chunks (slot 0 the job XML, then the images, each with its
// 16-byte header, without an end chunk): the first four bytes masked, the trailer appended.
std::vector<BYTE> MakeCardBlock(const std::vector<BYTE>& chunks);
// A zeroed job-log record with its magic.
JobLogRecord MakeJobLogRecord();
// Copies `text` into a record field of `capacity` units, cut so that the NUL fits.
void SetRecordText(void* field, std::size_t capacity, const WCHAR* text);

}  // namespace corvix::printer
