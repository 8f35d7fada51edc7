// Value texts of the settings file: field access, number and keyword rules, and the texts of the
// bit-set fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/wintypes.h"
#include "fields.h"

namespace corvix::settings {

// The field at `p` of `width` bytes (negative: signed), widened with its sign or zeros.
std::int64_t LoadField(const BYTE* p, int width);
// Stores the low bits of `value` that fit the field.
void StoreField(BYTE* p, int width, std::uint32_t value);

// The reader's 8-bit form of a text: Windows-1252, at most 511 bytes.
std::string EightBit(std::u16string_view text);
std::string_view Trim(std::string_view s);
std::string Lower(std::string_view s);

// A decimal number as a 32-bit pattern: 0..4294967295 is taken modulo 2^32, beyond the signed
// range the nearest limit; no digits give 0.
std::uint32_t ParseNumber(std::string_view s);
// A coordinate: a decimal floating-point number truncated toward zero, clamped to 32 bits.
std::int32_t ParseCoordinate(std::string_view s);

// Characters XML 1.0 cannot hold are left out.
std::u16string XmlSafe(std::u16string_view text);

std::string KeywordText(const Keywords& kw, std::uint32_t value);
std::uint32_t KeywordValue(const Keywords& kw, std::string_view lowerText);

std::string PanelsText(std::uint32_t v);
std::uint32_t PanelsValue(std::string_view lowerText);
std::string MonoExtractionText(std::uint32_t v);
std::uint32_t MonoExtractionValue(std::string_view lowerText);
std::string ColorExtractionText(std::uint32_t v);
std::uint32_t ColorExtractionValue(std::string_view lowerText);
std::string UvOptionsText(std::uint32_t v);
std::uint32_t UvOptionsValue(std::string_view lowerText);

// The shift of the lowest bit of a mask.
int MaskShift(std::uint32_t mask);

}  // namespace corvix::settings
