// The job-stream reader: cuts the card-block stream that the spooler hands over in pieces of any
// size into card blocks and job-log records. A block is gathered in the block buffer and handed
// on as it arrives; a record head that a piece cuts short is carried to the next piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/wintypes.h"

// What the reader asks of its owner. The step results are those of the card steps: 0 go on,
// anything else stops the reader for this piece.
class JobStreamSink {
public:
    virtual ~JobStreamSink() = default;
    // A block has begun; the block buffer holds its first bytes.
    virtual int CardStarted() = 0;
    // More bytes of the current block have arrived.
    virtual int CardData() = 0;
    virtual void JobLog(const BYTE* record) = 0;
    // A block length that no block may have; the result stops the reader.
    virtual int BadBlock(std::uint64_t length) = 0;
};

class JobStreamReader {
public:
    enum State : DWORD { kBoundary = 0, kInBlock = 1, kLogHead = 2, kShortHead = 3 };
    static constexpr std::size_t kBlockBufferSize = 8388608;
    static constexpr std::size_t kCarryBufferSize = 131072;

    explicit JobStreamReader(JobStreamSink* sink) : sink_(sink) {}

    // Both buffers, or neither.
    bool Allocate();
    void Free();
    bool Allocated() const { return block_ != nullptr; }
    // Back to a record boundary (a new document).
    void Reset();

    // Takes every byte of the piece unless a step result stops it; that result is Result().
    bool Parse(const BYTE* data, std::size_t count);
    int Result() const { return result_; }

    State state() const { return state_; }
    const BYTE* Block() const { return block_.get(); }
    std::uint64_t BlockLength() const { return length_; }
    std::uint64_t BlockReceived() const { return received_; }
    std::uint64_t BlockSent() const { return sent_; }
    bool BlockComplete() const { return length_ != 0 && received_ == length_; }
    std::size_t CarryLength() const { return carried_; }
    void MarkSent(std::uint64_t n) { sent_ += n; }
    void ResetSent() { sent_ = 0; }

private:
    // Starts a block whose first `headLength` bytes are `head` (or the piece's own first bytes
    // when headLength is 0), taking the rest of what the piece holds of it.
    int BeginBlock(const BYTE* head, std::size_t headLength, const BYTE*& p, std::size_t& left);
    void Carry(const BYTE* p, std::size_t n, State state);

    JobStreamSink* sink_;
    std::unique_ptr<BYTE[]> block_;
    std::unique_ptr<BYTE[]> carry_;
    State state_ = kBoundary;
    std::uint64_t length_ = 0, received_ = 0, sent_ = 0;
    std::size_t carried_ = 0;
    int result_ = 0;
};
