// The eight chunk slots of a job composer: each holds one complete chunk (header included) that
// the caller reads back once, piece by piece.
#pragma once

#include <cstddef>
#include <vector>

#include "base/wintypes.h"

namespace qvj {

constexpr int kChunkSlotCount = 8;

class JobChunkSlots {
public:
    JobChunkSlots() = default;
    // Each copy owns its own buffers.
    JobChunkSlots(const JobChunkSlots& other) = default;
    JobChunkSlots& operator=(const JobChunkSlots& other) = default;
    ~JobChunkSlots() = default;

    static bool ValidSlot(int slot) { return slot >= 0 && slot < kChunkSlotCount; }

    // Replaces the slot's chunk and starts its read position at 0; false for a bad slot or a
    // chunk that does not fit a 32-bit size.
    bool Store(int slot, std::vector<BYTE> chunk);
    // 1 when the slot holds a chunk, else 0 (also for a bad slot).
    int Open(int slot) const;
    // The next piece from the read position: 1 with the bytes copied, or 0 with 0 copied once
    // the slot is read out (also for a bad slot).
    int Read(int slot, BYTE* buffer, ULONG capacity, ULONG* copied);
    // The chunk's size in bytes; 0 for an empty or bad slot.
    ULONG Size(int slot) const;
    // The stored chunk bytes (empty for an empty or bad slot).
    const BYTE* Data(int slot) const;

private:
    struct Slot {
        std::vector<BYTE> buffer;  // the whole chunk
        DWORD position = 0;
    };
    Slot slots_[kChunkSlotCount];
};

}  // namespace qvj
