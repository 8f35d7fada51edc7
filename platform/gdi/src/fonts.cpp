/*
 * Turns a LOGFONTW into a loaded FreeType face and serves its metrics, character map and one-bit
 * glyph bitmaps. FontFace::Get maps the face name to a family, has fontconfig find a matching
 * file, and shares faces through a cache keyed by file, pixel size and underline. Glyph indices
 * and bitmaps are filled in on demand and kept in the face. Opening and closing faces is
 * serialised by one mutex, fontconfig by another. The on-demand methods take no lock themselves,
 * so callers sharing a face hold its `mu` around them.
 */
#include "fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "base/wstr.h"

namespace corvix::gdi {

namespace {

// Folds only ASCII letters, and stops at LF_FACESIZE so that a name filling the whole array
// without a terminator is not overrun.
std::u16string Lower(const WCHAR* s) {
    std::u16string out;
    for (int i = 0; i < LF_FACESIZE && s[i]; ++i) {
        WCHAR c = s[i];
        if (c >= u'A' && c <= u'Z') {
            c = WCHAR(c - u'A' + u'a');
        }
        out.push_back(c);
    }
    return out;
}

FT_Library Library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

// FreeType requires that faces of one library are not created or destroyed at the same time, so
// both happen under this mutex.
std::mutex& LibMutex() {
    static std::mutex mu;
    return mu;
}

}  // namespace

// The pitch and family bits count only when no name is given. An unknown name gets Liberation Sans
// even if those bits ask for a serif or fixed-pitch font.
std::string FamilyFor(const LOGFONTW& lf) {
    const std::u16string name = Lower(lf.lfFaceName);
    if (name == u"arial" || name == u"liberation sans") {
        return "Liberation Sans";
    }
    if (name == u"courier new" || name == u"liberation mono") {
        return "Liberation Mono";
    }
    if (name == u"times new roman" || name == u"liberation serif") {
        return "Liberation Serif";
    }
    if (name.empty()) {
        switch (lf.lfPitchAndFamily & 0xF0) {
            case FF_ROMAN:
                return "Liberation Serif";
            case FF_MODERN:
                return "Liberation Mono";
            default:
                break;
        }
    }
    return "Liberation Sans";
}

namespace {

std::mutex configMu;
FcConfig* config = nullptr;
// Set at exit so that a late ResolveFontFile does not load a new configuration that nobody would
// free; it then finds no file.
bool configGone = false;

// Our own configuration (never the process's current one, which a toolkit may own) goes at
// exit.
void DropConfig() {
    std::lock_guard lock(configMu);
    if (config) {
        FcConfigDestroy(config);
        config = nullptr;
    }
    configGone = true;
}

}  // namespace

std::string ResolveFontFile(const std::string& family, bool bold, bool italic) {
    std::lock_guard lock(configMu);
    if (!config && !configGone) {
        config = FcInitLoadConfigAndFonts();
        std::atexit(DropConfig);
    }
    std::string result;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions have to run before FcFontMatch, which expects a completed pattern.
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = config ? FcFontMatch(config, pat, &res) : nullptr;
    if (match) {
        FcChar8* got = nullptr;
        FcChar8* file = nullptr;
        int weight = 0, slant = 0;
        // Only the family asked for counts; fontconfig's nearest other face does not.
        if (FcPatternGetString(match, FC_FAMILY, 0, &got) == FcResultMatch &&
            strcasecmp(reinterpret_cast<const char*>(got), family.c_str()) == 0 &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
            FcPatternGetInteger(match, FC_SLANT, 0, &slant) == FcResultMatch &&
            (weight >= FC_WEIGHT_BOLD) == bold && (slant != FC_SLANT_ROMAN) == italic) {
            // The string belongs to `match`, so it is copied before the pattern is destroyed.
            result = reinterpret_cast<const char*>(file);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    if (result.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return result;
}

// `faces` finds a face that is still alive but does not keep it so; `keep` holds it loaded after
// the last caller lets go.
struct FontCache {
    std::mutex mu;
    std::map<std::tuple<std::string, int, bool>, std::weak_ptr<FontFace>> faces;
    std::vector<std::shared_ptr<FontFace>> keep;  // recently used faces stay loaded
};

std::shared_ptr<FontFace> FontFace::Get(const LOGFONTW& lf) {
    const bool bold = lf.lfWeight >= 600;
    const bool italic = lf.lfItalic != 0;
    const std::string file = ResolveFontFile(FamilyFor(lf), bold, italic);
    if (file.empty()) {
        return nullptr;
    }
    static FontCache* cache = new FontCache;
    std::lock_guard lock(cache->mu);

    FT_Face face = nullptr;
    std::unique_lock libLock(LibMutex());
    // The file is opened even for a face already cached, because a positive height needs the
    // font's own metrics to work out the `ppem` in the key.
    if (FT_New_Face(Library(), file.c_str(), 0, &face) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Windows heights: negative is the em size, positive the cell (ascent + descent).
    const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const int upem = face->units_per_EM ? face->units_per_EM : 2048;
    const int winAscent = os2 ? os2->usWinAscent : face->ascender;
    const int winDescent = os2 ? os2->usWinDescent : -face->descender;
    int ppem;
    if (lf.lfHeight < 0) {
        ppem = -lf.lfHeight;
    } else {
        const int cell = lf.lfHeight == 0 ? 16 : lf.lfHeight;
        // Scales the em so that ascent plus descent fills the cell: with 2048 units per em and
        // 2288 units of ascent plus descent, a cell of 16 gives 14.
        ppem = int(std::lround(double(cell) * upem / double(winAscent + winDescent)));
    }
    ppem = std::max(1, std::min(ppem, 4096));
    const auto key = std::make_tuple(file, ppem, lf.lfUnderline != 0);
    auto it = cache->faces.find(key);
    if (it != cache->faces.end()) {
        // An entry whose face has been freed fails to lock; the new face then replaces it under
        // the same key.
        if (auto f = it->second.lock()) {
            FT_Done_Face(face);
            return f;
        }
    }
    // Has to be released before `keep` is trimmed below: that may destroy a face, whose destructor
    // takes the same mutex.
    libLock.unlock();
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem));
    std::shared_ptr<FontFace> f(new FontFace);
    f->face_ = face;
    f->file = file;
    f->ppem = ppem;
    f->ascent = int(std::lround(double(winAscent) * ppem / upem));
    f->descent = int(std::lround(double(winDescent) * ppem / upem));
    f->height = f->ascent + f->descent;
    // The part of the cell beyond the em: a height of 16 at 14 pixels per em leaves 2.
    f->internalLeading = std::max(0, f->height - ppem);
    f->weight = bold ? FW_BOLD : FW_NORMAL;
    f->italic = italic;
    f->underline = lf.lfUnderline != 0;
    f->avgWidth = os2 ? int(std::lround(double(os2->xAvgCharWidth) * ppem / upem)) : ppem / 2;
    f->maxWidth = int(std::lround(double(face->max_advance_width) * ppem / upem));
    // FreeType gives the position as negative below the baseline; here it becomes a distance
    // downwards of at least one pixel.
    f->underlinePos =
        std::max(1, int(std::lround(-double(face->underline_position) * ppem / upem)));
    f->underlineThickness =
        std::max(1, int(std::lround(double(face->underline_thickness) * ppem / upem)));
    cache->faces[key] = f;
    cache->keep.push_back(f);
    if (cache->keep.size() > 32) {
        // Drops the face loaded longest ago; callers still holding it keep it alive.
        cache->keep.erase(cache->keep.begin());
    }
    return f;
}

FontFace::~FontFace() {
    if (face_) {
        std::lock_guard lock(LibMutex());
        FT_Done_Face(static_cast<FT_Face>(face_));
    }
}

std::uint32_t FontFace::GlyphIndex(char32_t c) {
    auto it = indices_.find(c);
    if (it != indices_.end()) {
        return it->second;
    }
    const std::uint32_t g = FT_Get_Char_Index(static_cast<FT_Face>(face_), FT_ULong(c));
    // Index 0, for a character the font lacks, is remembered too.
    indices_.emplace(c, g);
    return g;
}

std::vector<std::pair<char16_t, std::uint32_t>> FontFace::CharMap() {
    std::vector<std::pair<char16_t, std::uint32_t>> out;
    FT_Face face = static_cast<FT_Face>(face_);
    FT_UInt g = 0;
    // FreeType walks the codes in ascending order, on which the runs in FONTOBJ_pfdg depend, and
    // gives index 0 at the end. Codes above 0xFFFF do not fit a char16_t.
    for (FT_ULong c = FT_Get_First_Char(face, &g); g != 0 && c <= 0xFFFF;
         c = FT_Get_Next_Char(face, c, &g)) {
        out.emplace_back(char16_t(c), std::uint32_t(g));
    }
    return out;
}

// A glyph that fails to load is stored empty, so it is not tried again and draws nothing.
const Glyph& FontFace::GlyphAt(std::uint32_t index) {
    auto it = glyphs_.find(index);
    if (it != glyphs_.end()) {
        return it->second;
    }
    Glyph g;
    FT_Face face = static_cast<FT_Face>(face_);
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_RENDER) == 0 &&
        face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        const FT_GlyphSlot slot = face->glyph;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = int(slot->bitmap.width);
        g.rows = int(slot->bitmap.rows);
        // Rows are repacked without padding: 10 pixels take 2 bytes.
        g.pitch = (g.width + 7) / 8;
        // The advance is in 64ths of a pixel, and adding 32 rounds it: 430 becomes 7.
        g.advance = int((slot->advance.x + 32) >> 6);
        g.bits.resize(std::size_t(g.pitch) * std::size_t(g.rows));
        for (int y = 0; y < g.rows; ++y) {
            // With a negative pitch the rows are read in reverse: of three rows, row 0 comes from
            // offset 2 * -p.
            const int p = slot->bitmap.pitch;
            const unsigned char* src =
                slot->bitmap.buffer + (p >= 0 ? y * p : (g.rows - 1 - y) * -p);
            std::memcpy(g.bits.data() + std::size_t(y) * std::size_t(g.pitch), src,
                        std::size_t(g.pitch));
        }
    }
    return glyphs_.emplace(index, std::move(g)).first->second;
}

}  // namespace corvix::gdi
