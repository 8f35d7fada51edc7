// Reading a job stream from memory: the chunk walk and the job XML of data, font and
// calibration-table jobs.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/wintypes.h"
#include "qvj/jobcommand.h"

// One entry of a data or font job: a store entry (reference, destination, name) or a delete
// entry (location, name in the first two places). Texts are heap copies.
struct _QVJStoreEntry {
    INT reference;
    char* destination;
    char* name;
};
struct _QVJDeleteEntry {
    char* location;
    char* name;
    char* unused;
};
union _QVJDataJobEntry {
    _QVJStoreEntry store;
    _QVJDeleteEntry remove;
};
static_assert(sizeof(_QVJDataJobEntry) == 24);
static_assert(offsetof(_QVJStoreEntry, destination) == 8);
static_assert(offsetof(_QVJDeleteEntry, name) == 8);

// Entries read from a data or font job; the reader allocates the array. Zero the record before
// the first read and release it with QVJJobParser::FreeDataJobInfo.
struct _QVJDataJobInfo {
    INT count;
    _QVJDataJobEntry* entries;
};
static_assert(sizeof(_QVJDataJobInfo) == 16);
static_assert(offsetof(_QVJDataJobInfo, entries) == 8);

// Calibration tables: count is the capacity of numbers before a read and the number of `lut`
// elements found after it; numbers belong to the caller.
struct _CALTJobInfo {
    INT count;
    INT* numbers;
};
static_assert(sizeof(_CALTJobInfo) == 16);
static_assert(offsetof(_CALTJobInfo, numbers) == 8);

namespace qvj {

// One chunk found by the walk: its header and where its payload lies in the stream.
struct StreamChunk {
    _QVJCommand header;
    std::size_t offset;  // of the payload
};

// The chunks of a stream, in order; the walk ends at the stream's end or at the first chunk
// whose header or payload does not lie wholly inside the stream.
std::vector<StreamChunk> WalkChunks(std::span<const BYTE> stream);

}  // namespace qvj

class QVJJobParser {
public:
    QVJJobParser& operator=(const QVJJobParser&) { return *this; }

    // -1 when the stream does not begin with the magic, else 0.
    int ParseQVJBeginJob(unsigned char* stream, int length);

    // Stream walkers; they keep nothing of what they read and return 0.
    int ParsePrintJob(unsigned char* stream, int length);
    int ParseDataJob(unsigned char* stream, int length);
    int ParseFontJob(unsigned char* stream, int length);
    int ParseCalibrationTableJob(unsigned char* stream, int length);

    // Job XML readers (NUL-terminated UTF-16; length is not used): true when the text loaded.
    bool ParseDataJob(WCHAR& text, int length, _QVJDataJobInfo& info);
    bool ParseFontJob(WCHAR& text, int length, _QVJDataJobInfo& info);
    bool ParseCALTJob(WCHAR& text, int length, _CALTJobInfo& info);

    // Frees the entry array and the texts that the readers put into info, and zeroes it.
    static void FreeDataJobInfo(_QVJDataJobInfo& info);
};
