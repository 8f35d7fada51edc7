// The walker of a saved job stream: a chunked file (chunks up to each "ENJB" end chunk) or a
// record file (card blocks, each optionally after its job-log record). A file is outside input:
// a first pass refuses a block length of 1 to 31 or one beyond the buffer, and a chunk that does
// not fit the buffer, before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/wintypes.h"

namespace corvix::bridge::prn {

// The buffer that holds one card block with its job-log record.
inline constexpr std::size_t kBufferSize = 8388608;

class Source {
public:
    virtual ~Source() = default;
    // Reads up to n bytes; false on a failed read. *got 0 at the end.
    virtual bool Read(BYTE* buffer, DWORD n, DWORD* got) = 0;
    // Back to the file's start.
    virtual bool Rewind() = 0;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool StartPage() = 0;
    virtual void Write(const BYTE* data, std::size_t size) = 0;
    virtual void EndPage() = 0;
};

enum class Form { kNone, kChunked, kRecords };

// The file's form by its first four bytes; kNone when they cannot be read.
Form FormOf(Source& source);
// The first pass: false when a block or chunk is refused. Reads the file from its start.
bool Check(Source& source, Form form, std::size_t bufferSize = kBufferSize);
// Sends every complete block from the file's start; `buffer` is resized to the buffer size.
void Send(Source& source, Form form, Sink& sink, std::vector<BYTE>& buffer,
          std::size_t bufferSize = kBufferSize);

}  // namespace corvix::bridge::prn
