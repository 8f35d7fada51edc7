/*
 * Frames card data as one block with a masked length in front and a fixed trailer behind, and
 * prepares zeroed log records with bounded text fields.
 */
#include "printer/cardblock.h"

#include <cstring>

#include "base/wstr.h"

namespace corvix::printer {

std::vector<BYTE> MakeCardBlock(const std::vector<BYTE>& chunks) {
    std::vector<BYTE> block(chunks);
    static const BYTE trailer[kBlockTrailerSize] = {'T', 'R', 'S', '1', 'E', 'N', 'J', 'B'};
    block.insert(block.end(), trailer, trailer + sizeof trailer);
    if (block.size() < 4)
        block.resize(4);
    // The length includes the trailer and replaces the block's first four bytes, low byte first,
    // so callers must leave those free.
    const std::uint32_t masked = static_cast<std::uint32_t>(block.size()) ^ kBlockLengthMask;
    for (int i = 0; i < 4; ++i)
        block[i] = BYTE(masked >> (8 * i));
    return block;
}

JobLogRecord MakeJobLogRecord() {
    JobLogRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.magic, "TLOG", 4);
    return r;
}

void SetRecordText(void* field, std::size_t capacity, const WCHAR* text) {
    if (capacity == 0)
        return;
    BYTE* out = static_cast<BYTE*>(field);
    // Capacity counts characters, terminator included: with 4, "ABCDE" is stored as "ABC" plus a
    // zero.
    const std::size_t n = text ? wcsnlen(text, capacity - 1) : 0;
    if (n > 0)
        std::memcpy(out, text, n * sizeof(WCHAR));
    std::memset(out + n * sizeof(WCHAR), 0, (capacity - n) * sizeof(WCHAR));
}

}  // namespace corvix::printer
