/*
 * Cuts a byte stream that arrives in pieces of any size into job log records and card blocks, and
 * tells the sink about each. Parse keeps its place in state_ between calls: at a boundary it needs
 * four bytes to tell a record from a block, and a head cut off by the end of a piece waits in
 * carry_. BeginBlock opens a block and later pieces are added to block_ until length_ is reached.
 * Allocate must have succeeded before data is parsed, and a nonzero answer from the sink ends the
 * parse.
 */
#include "kwxlm/jobstream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "printer/cardblock.h"

namespace {
using corvix::printer::kJobLogRecordSize;
}

// Holds both buffers or neither; nothrow turns a lack of memory into false instead of an
// exception.
bool JobStreamReader::Allocate() {
    block_.reset(new (std::nothrow) BYTE[kBlockBufferSize]);
    carry_.reset(new (std::nothrow) BYTE[kCarryBufferSize]);
    if (!block_ || !carry_) {
        Free();
        return false;
    }
    Reset();
    return true;
}

void JobStreamReader::Free() {
    block_.reset();
    carry_.reset();
    Reset();
}

void JobStreamReader::Reset() {
    state_ = kBoundary;
    length_ = received_ = sent_ = 0;
    carried_ = 0;
    result_ = 0;
}

void JobStreamReader::Carry(const BYTE* p, std::size_t n, State state) {
    std::memcpy(carry_.get(), p, n);
    carried_ = n;
    state_ = state;
}

// Takes p and left by reference and moves them past what it uses. When a carried head is given,
// the length is read from it, because p already points behind those bytes.
int JobStreamReader::BeginBlock(const BYTE* head, std::size_t headLength, const BYTE*& p,
                                std::size_t& left) {
    const BYTE* first = headLength ? head : p;
    length_ = corvix::printer::BlockLengthOf(first);
    received_ = sent_ = 0;
    // length_ limits the copies into block_, and one smaller than the head would wrap the
    // subtraction below, so it is judged before anything is copied.
    if (!corvix::printer::IsSoundBlockLength(length_)) {
        // Nothing of this block is sent; the owner ends the job.
        const std::uint64_t bad = length_;
        length_ = 0;
        state_ = kBoundary;
        return sink_->BadBlock(bad);
    }
    if (headLength)
        std::memcpy(block_.get(), head, headLength);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(length_ - headLength, left));
    std::memcpy(block_.get() + headLength, p, n);
    p += n;
    left -= n;
    received_ = headLength + n;
    carried_ = 0;
    // The block is a plain chunk sequence again.
    std::memcpy(block_.get(), "TRS1", 4);
    // A block that lies wholly in this piece is announced by CardStarted alone; no CardData
    // follows for it.
    state_ = received_ == length_ ? kBoundary : kInBlock;
    return sink_->CardStarted();
}

// Returns false when the sink stopped the job, or when data comes without buffers. Bytes behind
// the stopping point are not looked at.
bool JobStreamReader::Parse(const BYTE* data, std::size_t count) {
    result_ = 0;
    if (!Allocated())
        return count == 0;
    const BYTE* p = data;
    std::size_t left = count;
    while (left > 0 && result_ == 0) {
        switch (state_) {
            case kShortHead: {
                // The head is completed from this piece in place, whatever its size.
                const std::size_t take = std::min<std::size_t>(4 - carried_, left);
                std::memcpy(carry_.get() + carried_, p, take);
                carried_ += take;
                p += take;
                left -= take;
                if (carried_ < 4)
                    return true;
                // carried_ stays at 4 here, so kLogHead goes on filling the record right behind
                // its head.
                if (corvix::printer::IsJobLogRecord(carry_.get())) {
                    state_ = kLogHead;
                    break;
                }
                result_ = BeginBlock(carry_.get(), 4, p, left);
                break;
            }
            case kLogHead: {
                const std::size_t take = std::min(kJobLogRecordSize - carried_, left);
                std::memcpy(carry_.get() + carried_, p, take);
                carried_ += take;
                p += take;
                left -= take;
                if (carried_ < kJobLogRecordSize)
                    return true;
                carried_ = 0;
                state_ = kBoundary;
                sink_->JobLog(carry_.get());
                break;
            }
            case kBoundary:
                if (left < 4) {
                    Carry(p, left, kShortHead);
                    return true;
                }
                if (corvix::printer::IsJobLogRecord(p)) {
                    if (left < kJobLogRecordSize) {
                        Carry(p, left, kLogHead);
                        return true;
                    }
                    sink_->JobLog(p);
                    p += kJobLogRecordSize;
                    left -= kJobLogRecordSize;
                    break;
                }
                result_ = BeginBlock(nullptr, 0, p, left);
                break;
            case kInBlock: {
                // Bytes of the next item stay in the piece: with length_ 1000, received_ 304 and
                // 900 left, 696 are copied and 204 go on to the boundary state.
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, length_ - received_));
                std::memcpy(block_.get() + received_, p, n);
                received_ += n;
                p += n;
                left -= n;
                if (received_ == length_)
                    state_ = kBoundary;
                result_ = sink_->CardData();
                break;
            }
        }
    }
    return result_ == 0;
}
