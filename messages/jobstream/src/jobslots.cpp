/*
 * Keeps one chunk per slot and hands it out piece by piece, with a read position that Store resets
 * and Read moves forward. A slot number outside the valid range is refused.
 */
#include "qvj/jobslots.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qvj {

bool JobChunkSlots::Store(int slot, std::vector<BYTE> chunk) {
    // Sizes are handed out as 32-bit values, so a larger chunk is refused.
    if (!ValidSlot(slot) || chunk.size() > UINT32_MAX)
        return false;
    slots_[slot].buffer = std::move(chunk);
    slots_[slot].position = 0;
    return true;
}

int JobChunkSlots::Open(int slot) const {
    return ValidSlot(slot) && !slots_[slot].buffer.empty() ? 1 : 0;
}

int JobChunkSlots::Read(int slot, BYTE* buffer, ULONG capacity, ULONG* copied) {
    if (copied)
        *copied = 0;
    if (!ValidSlot(slot) || buffer == nullptr || copied == nullptr)
        return 0;
    Slot& s = slots_[slot];
    const DWORD size = static_cast<DWORD>(s.buffer.size());
    if (s.position >= size)
        return 0;
    // A 10-byte chunk read with capacity 4 gives 4, 4 and 2 bytes; the next call copies nothing
    // and returns 0.
    const DWORD count = std::min<DWORD>(size - s.position, capacity);
    std::memcpy(buffer, s.buffer.data() + s.position, count);
    s.position += count;
    *copied = count;
    return 1;
}

ULONG JobChunkSlots::Size(int slot) const {
    return ValidSlot(slot) ? static_cast<ULONG>(slots_[slot].buffer.size()) : 0;
}

const BYTE* JobChunkSlots::Data(int slot) const {
    return ValidSlot(slot) && !slots_[slot].buffer.empty() ? slots_[slot].buffer.data() : nullptr;
}

}  // namespace qvj
