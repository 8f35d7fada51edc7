/*
 * Splits a saved job stream into pieces and hands each to the sink as one page. The same walk
 * serves both passes: Check runs it without a sink, so it only validates, and Send runs it again
 * with one. Each pass rewinds the source and builds a piece whole in one buffer before it goes
 * out. Call Check first with the same form and buffer size, since Send drops the walk's result and
 * a block refused there would come after earlier ones had been sent.
 */
#include "prn_walker.h"

#include <cstring>

#include "printer/cardblock.h"

namespace corvix::bridge::prn {
namespace {

using printer::kBlockLengthMask;
using printer::kChunkHeaderSize;
using printer::kJobLogRecordSize;

// Reads exactly n bytes; false at the end, on a failed or a short read.
bool ReadAll(Source& source, BYTE* at, std::size_t n) {
    std::size_t done = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until all n are in.
    while (done < n) {
        DWORD got = 0;
        if (!source.Read(at + done, static_cast<DWORD>(n - done), &got) || got == 0)
            return false;
        done += got;
    }
    return true;
}

void PutLe32(BYTE* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// A null sink makes the walk a dry run. When StartPage fails, the piece is skipped and the walk
// goes on.
void SendPiece(Sink* sink, const BYTE* data, std::size_t size) {
    if (sink == nullptr || size == 0)
        return;
    if (sink->StartPage()) {
        sink->Write(data, size);
        sink->EndPage();
    }
}

// Chunks gathered up to each end chunk; a cut last block is not sent.
bool WalkChunked(Source& source, Sink* sink, BYTE* buffer, std::size_t size) {
    std::size_t used = 0;
    for (;;) {
        if (used + kChunkHeaderSize > size)
            return false;
        BYTE* header = buffer + used;
        if (!ReadAll(source, header, kChunkHeaderSize))
            return true;
        // Held in 64 bits so that the sum checked below cannot wrap when a damaged length is close
        // to 4 GiB.
        const std::uint64_t payload = printer::ReadLe32(header + 12);
        const bool end = std::memcmp(header + 4, "ENJB", 4) == 0;
        if (used + kChunkHeaderSize + payload > size)
            return false;
        if (payload != 0 && !ReadAll(source, header + kChunkHeaderSize, payload))
            return true;
        used += kChunkHeaderSize + static_cast<std::size_t>(payload);
        if (end) {
            // The total is known only at the end chunk, so the masked length is written last, over
            // the first four bytes of the first chunk's header.
            PutLe32(buffer, static_cast<std::uint32_t>(used) ^ kBlockLengthMask);
            SendPiece(sink, buffer, used);
            used = 0;
        }
    }
}

// Card blocks, each optionally after its job-log record; a block length of 0 sends the record
// alone.
bool WalkRecords(Source& source, Sink* sink, BYTE* buffer, std::size_t size) {
    for (;;) {
        if (!ReadAll(source, buffer, 4))
            return true;
        std::size_t record = 0;
        if (printer::IsJobLogRecord(buffer)) {
            record = kJobLogRecordSize;
            if (record + 4 > size)
                return false;
            // Four bytes of the record are already in, so reading its full size from offset 4 also
            // brings in the block length that follows it.
            if (!ReadAll(source, buffer + 4, kJobLogRecordSize))
                return true;
        }
        const std::uint64_t length = printer::BlockLengthOf(buffer + record);
        if (length == 0) {
            SendPiece(sink, buffer, record);
            continue;
        }
        // The length counts its own four bytes: 100 leaves 96 to read. The minimum also keeps
        // length - 4 from wrapping.
        if (length < printer::kMinBlockLength || record + length > size)
            return false;
        if (!ReadAll(source, buffer + record + 4, static_cast<std::size_t>(length - 4)))
            return true;
        SendPiece(sink, buffer, record + static_cast<std::size_t>(length));
    }
}

bool Walk(Source& source, Form form, Sink* sink, std::vector<BYTE>& buffer,
          std::size_t bufferSize) {
    if (!source.Rewind())
        return false;
    buffer.assign(bufferSize, 0);
    switch (form) {
        case Form::kChunked:
            return WalkChunked(source, sink, buffer.data(), bufferSize);
        case Form::kRecords:
            return WalkRecords(source, sink, buffer.data(), bufferSize);
        case Form::kNone:
            break;
    }
    return true;
}

}  // namespace

Form FormOf(Source& source) {
    BYTE first[4] = {};
    if (!source.Rewind() || !ReadAll(source, first, 4))
        return Form::kNone;
    return std::memcmp(first, "TRS1", 4) == 0 ? Form::kChunked : Form::kRecords;
}

bool Check(Source& source, Form form, std::size_t bufferSize) {
    std::vector<BYTE> buffer;
    return Walk(source, form, nullptr, buffer, bufferSize);
}

void Send(Source& source, Form form, Sink& sink, std::vector<BYTE>& buffer,
          std::size_t bufferSize) {
    Walk(source, form, &sink, buffer, bufferSize);
}

}  // namespace corvix::bridge::prn
