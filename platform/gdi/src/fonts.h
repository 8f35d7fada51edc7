// Fonts: face names resolve to the Liberation files through fontconfig (never to whatever
// fontconfig would pick instead), and glyphs are hinted one-bit bitmaps cached per face, size
// and glyph.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gdi/wingdi.h"

namespace corvix::gdi {

struct Glyph {
    int left = 0;  // from the pen position to the bitmap's first column
    int top = 0;   // from the baseline up to the bitmap's first row
    int width = 0, rows = 0, pitch = 0;
    int advance = 0;  // pixels
    std::vector<std::uint8_t> bits;
};

// The Liberation family a LOGFONT names: "Liberation Sans", "Liberation Mono" or
// "Liberation Serif".
std::string FamilyFor(const LOGFONTW& lf);
// The font file of that family and style, or empty with the last error set when fontconfig
// has no such face.
std::string ResolveFontFile(const std::string& family, bool bold, bool italic);

class FontFace {
public:
    // The realised face of a LOGFONT (shared by equal requests), or null with the last error.
    static std::shared_ptr<FontFace> Get(const LOGFONTW& lf);
    ~FontFace();

    int ascent = 0, descent = 0, height = 0, internalLeading = 0;
    int avgWidth = 0, maxWidth = 0, weight = FW_NORMAL;
    int underlinePos = 1, underlineThickness = 1;  // below the baseline
    bool italic = false, underline = false;
    std::string file;
    int ppem = 0;

    // Both need `mu` held.
    std::uint32_t GlyphIndex(char32_t c);
    const Glyph& GlyphAt(std::uint32_t index);
    // The face's characters of the basic plane with their glyph indices, in character order.
    std::vector<std::pair<char16_t, std::uint32_t>> CharMap();
    std::mutex mu;

private:
    FontFace() = default;
    void* face_ = nullptr;  // FT_Face
    std::unordered_map<std::uint32_t, Glyph> glyphs_;
    std::unordered_map<char32_t, std::uint32_t> indices_;
    friend struct FontCache;
};

}  // namespace corvix::gdi
