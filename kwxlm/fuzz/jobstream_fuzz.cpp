// The job-stream reader over arbitrary bytes cut into arbitrary pieces: the first 4 bytes seed
// the piece sizes, the rest is the stream. What the reader hands on (as a recording transport
// would send it) must be what a plain walk of the whole stream finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwxlm/jobstream.h"
#include "printer/cardblock.h"

namespace {

using namespace corvix::printer;

class Recorder : public JobStreamSink {
public:
    JobStreamReader reader{this};
    std::vector<std::string> blocks, records;
    std::string current;
    bool bad = false;

    int CardStarted() override {
        current.clear();
        return Take();
    }
    int CardData() override { return Take(); }
    void JobLog(const BYTE* r) override {
        records.emplace_back(reinterpret_cast<const char*>(r), kJobLogRecordSize);
    }
    int BadBlock(std::uint64_t) override {
        bad = true;
        return 63;
    }

private:
    int Take() {
        if (reader.BlockSent() > reader.BlockReceived() ||
            reader.BlockReceived() > reader.BlockLength() || reader.BlockLength() > kMaxBlockLength)
            std::abort();
        current.append(reinterpret_cast<const char*>(reader.Block() + reader.BlockSent()),
                       static_cast<std::size_t>(reader.BlockReceived() - reader.BlockSent()));
        reader.MarkSent(reader.BlockReceived() - reader.BlockSent());
        if (reader.BlockComplete())
            blocks.push_back(current);
        return 0;
    }
};

Recorder& Shared() {
    static Recorder* r = [] {
        auto* x = new Recorder;
        if (!x->reader.Allocate())
            std::abort();
        return x;
    }();
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    std::uint32_t seed = ReadLe32(data);
    const BYTE* stream = data + 4;
    const std::size_t length = size - 4;

    Recorder& r = Shared();
    r.reader.Reset();
    r.blocks.clear();
    r.records.clear();
    r.bad = false;
    for (std::size_t at = 0; at < length;) {
        seed = seed * 1103515245u + 12345u;
        std::size_t piece = 1 + (seed >> 8) % 3000;
        if (piece > length - at)
            piece = length - at;
        // Each piece in a buffer of its own size, so a read past it is seen.
        std::vector<BYTE> copy(stream + at, stream + at + piece);
        if (!r.reader.Parse(copy.data(), copy.size()))
            break;
        at += piece;
    }

    // The plain walk.
    std::vector<std::string> blocks, records;
    bool bad = false;
    for (std::size_t at = 0; at < length;) {
        const std::size_t left = length - at;
        if (left < 4)
            break;
        if (IsJobLogRecord(stream + at)) {
            if (left < kJobLogRecordSize)
                break;
            records.emplace_back(reinterpret_cast<const char*>(stream + at), kJobLogRecordSize);
            at += kJobLogRecordSize;
            continue;
        }
        const std::uint64_t n = BlockLengthOf(stream + at);
        if (!IsSoundBlockLength(n)) {
            bad = true;
            break;
        }
        if (n > left)
            break;
        std::string b(reinterpret_cast<const char*>(stream + at), static_cast<std::size_t>(n));
        std::memcpy(b.data(), "TRS1", 4);
        blocks.push_back(b);
        at += static_cast<std::size_t>(n);
    }
    if (blocks != r.blocks || records != r.records || bad != r.bad)
        std::abort();
    return 0;
}
