/*
 * Hands out GDI objects as handles and builds the creation, selection, query and deletion calls on
 * top. Each create call fills a shared object and passes it to InsertObject, which stores it in a
 * slot of one mutex-guarded table and packs slot, type and generation into the handle. Later calls
 * go through LookupObject, which checks all three and returns a shared pointer, so an object in
 * use outlives its removal. The selected count ties objects to DCs: NewDC and SelectObject raise
 * it, and DeleteObject refuses while it is above zero. Stock objects are built once, on first
 * need, and DeleteObject leaves them in place.
 */
#include "objects.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "fonts.h"

namespace corvix::gdi {

namespace {

// A slot is free while obj is null. A handle matches only if it carries the slot's current
// generation.
struct Entry {
    std::shared_ptr<GdiObject> obj;
    std::uint8_t generation = 1;
};

// A handle has the index in bits 0 to 19, the type in 20 to 23 and the generation in 24 to 31. A
// brush (type 2) in slot 1 at generation 1 is 0x01200001.
constexpr std::uintptr_t kIndexBits = 20;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t(1) << kIndexBits) - 1;

struct Table {
    std::mutex mu;
    std::vector<Entry> entries{1};  // entry 0 is never a handle
    // Slots emptied by RemoveObject; the last one freed is used first, before the table grows.
    std::vector<std::uint32_t> free;
};

Table& TheTable() {
    static Table* t = new Table;  // lives to the end of the process
    return *t;
}

// Splits a handle without touching the table, so it needs no lock; the caller still has to compare
// the parts with the slot. Null, slot 0 and values with bits above the low 32 fail.
bool Decode(HGDIOBJ h, std::uint32_t& index, std::uint8_t& gen, std::uint8_t& type) {
    const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(h);
    if (v == 0 || (v >> 32) != 0) {
        return false;
    }
    index = std::uint32_t(v & kIndexMask);
    type = std::uint8_t((v >> kIndexBits) & 0xF);
    gen = std::uint8_t((v >> 24) & 0xFF);
    return index != 0;
}

}  // namespace

// obj must not be null, since its type goes into the handle.
HGDIOBJ InsertObject(std::shared_ptr<GdiObject> obj) {
    Table& t = TheTable();
    std::lock_guard lock(t.mu);
    std::uint32_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
    } else {
        // The largest index is 0xFFFFF. With 1,048,576 entries the next index would spill into the
        // type bits.
        if (t.entries.size() > kIndexMask) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        index = std::uint32_t(t.entries.size());
        t.entries.emplace_back();
    }
    // The reference is taken after emplace_back, which may move the entries. The type is read
    // before obj is moved from, as obj is null afterwards.
    Entry& e = t.entries[index];
    const std::uintptr_t type = std::uintptr_t(obj->type) & 0xF;
    e.obj = std::move(obj);
    return reinterpret_cast<HGDIOBJ>((std::uintptr_t(e.generation) << 24) | (type << kIndexBits) |
                                     index);
}

// The pointer is copied under the lock, so the caller's object stays alive even if another thread
// removes the handle right after.
std::shared_ptr<GdiObject> LookupObject(HGDIOBJ h) {
    std::uint32_t index;
    std::uint8_t gen, type;
    if (Decode(h, index, gen, type)) {
        Table& t = TheTable();
        std::lock_guard lock(t.mu);
        if (index < t.entries.size()) {
            const Entry& e = t.entries[index];
            if (e.obj && e.generation == gen && std::uint8_t(e.obj->type) == type) {
                return e.obj;
            }
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// Looks at neither stock nor selected and sets no last error; DeleteObject handles those before it
// calls.
bool RemoveObject(HGDIOBJ h) {
    std::uint32_t index;
    std::uint8_t gen, type;
    if (!Decode(h, index, gen, type)) {
        return false;
    }
    // Declared ahead of the lock, so it is destroyed after the mutex is released; a destructor
    // that came back to the table would otherwise lock it twice.
    std::shared_ptr<GdiObject> dropped;
    Table& t = TheTable();
    std::lock_guard lock(t.mu);
    if (index >= t.entries.size()) {
        return false;
    }
    Entry& e = t.entries[index];
    if (!e.obj || e.generation != gen || std::uint8_t(e.obj->type) != type) {
        return false;
    }
    dropped = std::move(e.obj);
    e.obj.reset();
    // The old handle stops matching here: 0x01200001 is refused once the slot is at generation 2,
    // and a pen put there next is 0x02100001. After 255 the count returns to 1, so 0 is not used.
    e.generation = std::uint8_t(e.generation == 0xFF ? 1 : e.generation + 1);
    t.free.push_back(index);
    return true;
}

// The bitmap is not in the table yet, so callers can set fields such as stock before it gets a
// handle.
std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bpp, bool topDown, PixelKind kind,
                                  const RGBQUAD* palette, int entries) {
    auto b = std::make_shared<Bitmap>();
    if (!InitSurface(b->surface, width, height, bpp, topDown, kind, palette, entries)) {
        return nullptr;
    }
    return b;
}

// ---- stock objects ----

namespace {

// Indexed by the stock constants; numbers without an object stay null, and GetStockObject refuses
// them. The default bitmap has no such number, so it is kept apart.
struct Stock {
    HGDIOBJ handles[20] = {};
    HGDIOBJ defaultBitmap = nullptr;
};

HGDIOBJ AddStockPen(int style, COLORREF c) {
    auto p = std::make_shared<Pen>();
    p->stock = true;
    p->style = style;
    p->color = c;
    return InsertObject(p);
}

HGDIOBJ AddStockBrush(UINT style, COLORREF c) {
    auto b = std::make_shared<Brush>();
    b->stock = true;
    b->style = style;
    b->color = c;
    return InsertObject(b);
}

// The name is copied without its terminator, which the zeroed lf supplies, so face must be shorter
// than LF_FACESIZE.
HGDIOBJ AddStockFont(LONG height, const char16_t* face, BYTE pitchFamily) {
    auto f = std::make_shared<Font>();
    f->stock = true;
    f->lf.lfHeight = height;
    f->lf.lfWeight = FW_NORMAL;
    f->lf.lfPitchAndFamily = pitchFamily;
    std::char_traits<char16_t>::copy(f->lf.lfFaceName, face,
                                     std::char_traits<char16_t>::length(face));
    return InsertObject(f);
}

// The static's initialiser runs once even when threads race for it. It calls InsertObject, so
// TheStock must not be called with the table's mutex held.
const Stock& TheStock() {
    static const Stock* stock = [] {
        auto* s = new Stock;
        s->handles[WHITE_BRUSH] = AddStockBrush(BS_SOLID, RGB(255, 255, 255));
        s->handles[LTGRAY_BRUSH] = AddStockBrush(BS_SOLID, RGB(192, 192, 192));
        s->handles[GRAY_BRUSH] = AddStockBrush(BS_SOLID, RGB(128, 128, 128));
        s->handles[DKGRAY_BRUSH] = AddStockBrush(BS_SOLID, RGB(64, 64, 64));
        s->handles[BLACK_BRUSH] = AddStockBrush(BS_SOLID, RGB(0, 0, 0));
        s->handles[NULL_BRUSH] = AddStockBrush(BS_NULL, 0);
        s->handles[WHITE_PEN] = AddStockPen(PS_SOLID, RGB(255, 255, 255));
        s->handles[BLACK_PEN] = AddStockPen(PS_SOLID, 0);
        s->handles[NULL_PEN] = AddStockPen(PS_NULL, 0);
        // The system font is Arial with a 16-pixel cell; the GUI font the usual 8 points.
        s->handles[SYSTEM_FONT] = AddStockFont(16, u"Arial", VARIABLE_PITCH | FF_SWISS);
        s->handles[ANSI_VAR_FONT] = AddStockFont(16, u"Arial", VARIABLE_PITCH | FF_SWISS);
        s->handles[DEVICE_DEFAULT_FONT] = s->handles[SYSTEM_FONT];
        // 8 points at 96 dots an inch is 8 * 96 / 72 = 10.67, rounded to 11. The minus sign asks
        // for a character height, where the 16 above is a cell height.
        s->handles[DEFAULT_GUI_FONT] = AddStockFont(-11, u"Arial", VARIABLE_PITCH | FF_SWISS);
        s->handles[OEM_FIXED_FONT] = AddStockFont(16, u"Courier New", FIXED_PITCH | FF_MODERN);
        s->handles[ANSI_FIXED_FONT] = s->handles[OEM_FIXED_FONT];
        s->handles[SYSTEM_FIXED_FONT] = s->handles[OEM_FIXED_FONT];
        auto bm = NewBitmap(1, 1, 1, true, PixelKind::kMono, nullptr, 0);
        bm->stock = true;
        s->defaultBitmap = InsertObject(bm);
        return s;
    }();
    return *stock;
}

}  // namespace

// The DC keeps both the handle, to give back to callers, and the pointer, which keeps the object
// alive. For kinds other than memory the bitmap stays null. The DC itself has no handle until
// AddDC.
std::shared_ptr<DC> NewDC(DC::Kind kind) {
    const Stock& s = TheStock();
    auto dc = std::make_shared<DC>();
    dc->kind = kind;
    dc->hpen = s.handles[BLACK_PEN];
    dc->pen = Lookup<Pen>(dc->hpen, ObjType::kPen);
    dc->hbrush = s.handles[WHITE_BRUSH];
    dc->brush = Lookup<Brush>(dc->hbrush, ObjType::kBrush);
    dc->hfont = s.handles[SYSTEM_FONT];
    dc->font = Lookup<Font>(dc->hfont, ObjType::kFont);
    if (kind == DC::Kind::kMemory) {
        dc->hbitmap = s.defaultBitmap;
        dc->bitmap = Lookup<Bitmap>(dc->hbitmap, ObjType::kBitmap);
        dc->bitmap->selected++;
    }
    // Counted like a caller's selection, because SelectObject lowers the count of whatever it
    // replaces.
    dc->pen->selected++;
    dc->brush->selected++;
    dc->font->selected++;
    return dc;
}

HDC AddDC(std::shared_ptr<DC> dc) {
    return static_cast<HDC>(InsertObject(std::move(dc)));
}

}  // namespace corvix::gdi

using namespace corvix::gdi;

extern "C" {

HGDIOBJ GetStockObject(int i) {
    if (i < 0 || i >= 20 || !TheStock().handles[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return TheStock().handles[i];
}

HPEN CreatePen(int style, int width, COLORREF color) {
    if (style != PS_SOLID && style != PS_DOT && style != PS_NULL && style != PS_DASH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<Pen>();
    p->style = style;
    // A negative width becomes 0. The colour loses its top byte, so 0x02112233 is stored as
    // 0x00112233.
    p->width = width < 0 ? 0 : width;
    p->color = color & 0x00FFFFFF;
    return static_cast<HPEN>(InsertObject(p));
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
    if (!lp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto b = std::make_shared<Brush>();
    b->color = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(InsertObject(b));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb || (lb->lbStyle != BS_SOLID && lb->lbStyle != BS_NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_shared<Brush>();
    b->style = lb->lbStyle;
    b->color = lb->lbColor & 0x00FFFFFF;
    return static_cast<HBRUSH>(InsertObject(b));
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<Font>();
    f->lf = *lf;
    // The caller's name may fill the array with no terminator. No face is looked up here, so an
    // unknown name still gets a handle.
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(InsertObject(f));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = BYTE(italic);
    lf.lfUnderline = BYTE(underline);
    lf.lfStrikeOut = BYTE(strikeOut);
    lf.lfCharSet = BYTE(charSet);
    lf.lfOutPrecision = BYTE(outPrecision);
    lf.lfClipPrecision = BYTE(clipPrecision);
    lf.lfQuality = BYTE(quality);
    lf.lfPitchAndFamily = BYTE(pitchAndFamily);
    if (faceName) {
        // Stops one short of the array, so the zeroed last element ends the name; a null name
        // leaves it empty.
        for (int i = 0; i < LF_FACESIZE - 1 && faceName[i]; ++i) {
            lf.lfFaceName[i] = faceName[i];
        }
    }
    return CreateFontIndirectW(&lf);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    if (planes != 1 || (bitCount != 1 && bitCount != 8 && bitCount != 24 && bitCount != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = NewBitmap(width, height, int(bitCount), true,
                       bitCount == 1 ? PixelKind::kMono : PixelKind::kRaw, nullptr, 0);
    if (!b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bits) {
        // The caller's rows are padded to 2 bytes.
        const std::size_t in = ((std::size_t(width) * bitCount + 15) / 16) * 2;
        // At 24 bits and width 3 a caller's row is (72 + 15) / 16 = 5 words, or 10 bytes. The
        // surface's stride may differ, so rows are copied one at a time, at the shorter of the two
        // lengths.
        for (int y = 0; y < height; ++y) {
            std::memcpy(b->surface.Row(y), static_cast<const std::uint8_t*>(bits) + in * y,
                        std::min<std::size_t>(in, std::size_t(b->surface.stride)));
        }
    }
    return static_cast<HBITMAP>(InsertObject(b));
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return nullptr;
    }
    switch (type) {
        case OBJ_PEN:
            return dc->hpen;
        case OBJ_BRUSH:
            return dc->hbrush;
        case OBJ_FONT:
            return dc->hfont;
        case OBJ_BITMAP:
            return dc->hbitmap;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

// Returns the handle selected before, or null. Counts and DC fields change only after the checks,
// so a refused call leaves the DC as it was.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    auto dc = LookupDC(hdc);
    if (!dc) {
        return nullptr;
    }
    auto obj = LookupObject(h);
    if (!obj) {
        return nullptr;
    }
    // Gives back the outgoing object's count before its pointer is overwritten; selecting the same
    // pen again leaves the count where it began. The cast to the slot's type is unchecked, so the
    // switch below must pair each type with its own slot.
    auto swap = [&](auto& slot, HGDIOBJ& handle) -> HGDIOBJ {
        using T = typename std::remove_reference_t<decltype(slot)>::element_type;
        HGDIOBJ old = handle;
        if (slot) {
            slot->selected--;
        }
        obj->selected++;
        slot = std::static_pointer_cast<T>(obj);
        handle = h;
        return old;
    };
    switch (obj->type) {
        case ObjType::kPen:
            return swap(dc->pen, dc->hpen);
        case ObjType::kBrush:
            return swap(dc->brush, dc->hbrush);
        case ObjType::kFont:
            return swap(dc->font, dc->hfont);
        case ObjType::kBitmap: {
            if (dc->kind != DC::Kind::kMemory) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            // Must come before the count check: this DC's own selection has already raised the
            // count, so selecting the bitmap again would be refused. The stock bitmap is exempt
            // there because memory DCs share it.
            if (h == dc->hbitmap) {
                return h;
            }
            // A bitmap is in one DC at a time.
            if (!obj->stock && obj->selected.load() > 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            HGDIOBJ old = swap(dc->bitmap, dc->hbitmap);
            // The clip was in pixels of the bitmap just replaced, so it does not carry over.
            dc->hasClip = false;
            return old;
        }
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
    }
}

// Deleting a stock object succeeds and does nothing. A DC is refused, since removing it here would
// leave the counts of its selected objects raised and those objects undeletable.
BOOL DeleteObject(HGDIOBJ h) {
    auto obj = LookupObject(h);
    if (!obj || obj->type == ObjType::kDC) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (obj->stock) {
        return TRUE;
    }
    if (obj->selected.load() > 0) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    return RemoveObject(h) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ h) {
    auto obj = LookupObject(h);
    if (!obj) {
        return 0;
    }
    if (obj->type == ObjType::kDC) {
        return static_cast<DC&>(*obj).kind == DC::Kind::kMemory ? OBJ_MEMDC : OBJ_DC;
    }
    // The ObjType values equal the OBJ_ constants (kFont and OBJ_FONT are both 6), so a cast is
    // enough; memory DCs are the exception handled above.
    return DWORD(obj->type);
}

int GetObjectW(HGDIOBJ h, int size, LPVOID out) {
    auto obj = LookupObject(h);
    if (!obj) {
        return 0;
    }
    // A null out asks for the size. Otherwise the smaller of size and n is copied and returned, so
    // a short buffer gets a truncated structure, and a size of zero or less fails.
    auto give = [&](const void* data, int n) -> int {
        if (!out) {
            return n;
        }
        const int k = std::min(size, n);
        if (k <= 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::memcpy(out, data, std::size_t(k));
        return k;
    };
    switch (obj->type) {
        case ObjType::kPen: {
            const Pen& p = static_cast<Pen&>(*obj);
            LOGPEN lp{UINT(p.style), POINT{p.width, 0}, p.color};
            return give(&lp, sizeof lp);
        }
        case ObjType::kBrush: {
            const Brush& b = static_cast<Brush&>(*obj);
            LOGBRUSH lb{b.style, b.color, 0};
            return give(&lb, sizeof lb);
        }
        case ObjType::kFont:
            return give(&static_cast<Font&>(*obj).lf, sizeof(LOGFONTW));
        case ObjType::kBitmap: {
            const Bitmap& b = static_cast<Bitmap&>(*obj);
            DIBSECTION ds{};
            ds.dsBm.bmType = 0;
            ds.dsBm.bmWidth = b.surface.width;
            ds.dsBm.bmHeight = b.surface.height;
            ds.dsBm.bmPlanes = 1;
            ds.dsBm.bmBitsPixel = WORD(b.surface.bpp);
            if (b.dib) {
                ds.dsBm.bmWidthBytes = b.surface.stride;
                ds.dsBm.bmBits = b.surface.bits;
                ds.dsBmih = b.header;
                // Only a buffer that can hold it gets the whole DIBSECTION. A smaller buffer gets
                // the BITMAP, and a null out is told sizeof(BITMAP) even for a DIB section.
                if (out && size >= int(sizeof(DIBSECTION))) {
                    return give(&ds, sizeof ds);
                }
            } else {
                // Device bitmaps report rows padded to 2 bytes, as their callers expect.
                ds.dsBm.bmWidthBytes = LONG(((b.surface.width * b.surface.bpp + 15) / 16) * 2);
            }
            // A monochrome bitmap 17 wide reports (17 + 15) / 16 * 2 = 4 bytes a row, and bmBits
            // stays null unless it is a DIB section.
            return give(&ds.dsBm, sizeof(BITMAP));
        }
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
    }
}

BOOL GdiFlush() {
    return TRUE;
}

}  // extern "C"
