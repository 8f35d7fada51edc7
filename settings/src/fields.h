// The one table of the settings file: every element with its Type, where its value lives and how
// it is written and read. The writer and the reader both walk it.
#pragma once

#include <cstdint>
#include <span>

namespace corvix::settings {

// One keyword of a keyword field. The writer takes the first entry with the field's value, the
// reader the first entry whose text matches (without case).
struct Keyword {
    std::uint32_t value;
    const char* text;
};

struct Keywords {
    std::span<const Keyword> entries;
    const char* writeDefault;   // text for a value without an entry
    std::uint32_t readDefault;  // value for a text without an entry
};

enum class Form : std::uint8_t {
    Group,            // container at `pos` of the parent block
    Sides,            // "front" at `pos`, "back" at `pos2`
    Text,             // UTF-16 text of `width` characters with its terminator
    Number,           // decimal; `fmt` 'u' or 'd'
    Flag,             // "yes"/"no" of `mask`; mask 0: the whole field, 1 or 0
    Keyword,          // keyword of the bits in `mask` (0: the whole field)
    Char,             // one character
    Panels,           // panel letters
    MonoExtraction,   // mono extraction text
    ColorExtraction,  // colour extraction text
    UvOptions,        // option list of the low byte
    UvOrientation,    // "portrait" when the low 16 bits are 1
    Intensity,        // "{%d,%d,%d}" of the bytes at pos+2, pos+1, pos
    AreaCount,        // read only: the count, 0 to 6
    Areas,            // rectangles of a printer-data list
    FileName,         // a bitmap file name of the side
    CustomText,       // a side's custom security text in printer data
};

enum class Dir : std::uint8_t { Both, WriteOnly, ReadOnly };

struct Field {
    const char16_t* name;
    const char16_t* type;  // the Type attribute, or null
    Form form;
    Dir dir = Dir::Both;
    std::uint16_t pos = 0;   // from the start of the parent block
    std::int16_t width = 0;  // bytes: 1, 2, 4 unsigned, -1, -2, -4 signed; characters for Text
    char fmt = 'u';
    std::uint32_t mask = 0;
    const Keywords* keywords = nullptr;
    std::span<const Field> children = {};
    std::uint16_t pos2 = 0;         // Sides: the back block
    std::uint32_t gate = 0;         // Sides: panel bit of the side's colour field; 0 none
    bool gateOnRead = false;        // Sides: the reader also skips a side without the bit
    bool clearFirstByte = false;    // Sides: the block's first byte is 0 after a read
    const char16_t* store[2] = {};  // front and back value names
    std::int8_t kind = -1;          // FileName: 0 UV, 1 overlay, 2 inhibit
    bool required = false;          // a file without it is refused
};

// The children of the root, in file order.
std::span<const Field> RootFields();

// Area regions cleared before a read, from the start of the DEVMODE.
struct Region {
    std::uint16_t pos;
    std::uint16_t size;
};
std::span<const Region> ClearedRegions();

inline constexpr std::uint32_t kImportedFields = 0x0781FF5F;

}  // namespace corvix::settings
