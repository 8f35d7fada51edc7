/*
 * Applies bitwise raster operations to pixel rows of 1, 8, 24 and 32 bits, and feeds them from
 * solid values, bit masks or another surface that may be scaled. BlitRect is the centre: it asks a
 * RowSource for one row at a time, in the destination's format and byte positions, then RopBytes
 * combines that row with the pattern and the destination. Stretch works out which source pixels
 * belong to each destination pixel, builds a Translation for the pixel values, and hands BlitRect
 * either a CopySource or a StretchSource. These sources hold references to Stretch's locals, so
 * they are usable only during that call. The pattern and source rows live in per-thread buffers
 * that are reused between blits.
 */
#include "raster.h"

#include <algorithm>
#include <cstring>

namespace corvix::gdi {

namespace {

// Builds the result as an OR of bit products. Bit i of the code is the output where P, S and D
// equal bits 2, 1 and 0 of i. For 0x88, bits 3 and 7 are set, giving (~p & s & d) | (p & s & d),
// which is s & d.
template <typename T>
T RopGeneric(std::uint8_t rop, T p, T s, T d) {
    T r = 0;
    for (int i = 0; i < 8; ++i) {
        if (rop & (1 << i)) {
            r |= ((i & 4) ? p : T(~p)) & ((i & 2) ? s : T(~s)) & ((i & 1) ? d : T(~d));
        }
    }
    return r;
}

// Scratch rows of the calling thread.
std::uint8_t* Scratch(std::vector<std::uint8_t>& v, std::size_t n) {
    // The buffer only grows and keeps old contents, so a caller must write the bytes it later
    // reads. A pointer from an earlier call on the same vector is invalid once it grows.
    if (v.size() < n) {
        v.resize(n);
    }
    return v.data();
}

// Writes the value at the same byte offsets the columns have in a destination row, so the caller
// can index pattern and destination alike.
void FillPattern(std::uint8_t* row, int bpp, int x0, int x1, std::uint32_t value) {
    switch (bpp) {
        case 1:
            // One-bit rows are filled in whole bytes, rounding outwards: columns 5 to 18 cover
            // bytes 0, 1 and 2. BlitRect's edge masks discard the surplus bits.
            std::memset(row + (x0 >> 3), (value & 1) ? 0xFF : 0x00,
                        std::size_t(((x1 + 7) >> 3) - (x0 >> 3)));
            break;
        case 8:
            std::memset(row + x0, int(value & 0xFF), std::size_t(x1 - x0));
            break;
        case 24: {
            std::uint8_t* p = row + 3 * x0;
            for (int x = x0; x < x1; ++x, p += 3) {
                p[0] = std::uint8_t(value);
                p[1] = std::uint8_t(value >> 8);
                p[2] = std::uint8_t(value >> 16);
            }
            break;
        }
        default: {
            // The top byte of a 32-bit pixel is forced to 0xFF, so a plain pattern fill yields
            // opaque pixels whatever the caller left there.
            const std::uint32_t v = value | 0xFF000000u;
            std::uint8_t* p = row + 4 * x0;
            for (int x = x0; x < x1; ++x, p += 4) {
                std::memcpy(p, &v, 4);
            }
            break;
        }
    }
}

}  // namespace

// rop2 - 1 is a four-entry truth table over P and D, which is spread over eight entries by
// ignoring S. For mode 7 the table is 0110, true where P and D differ, so bits 1, 3, 4 and 6 are
// set and the result is 0x5A.
std::uint8_t Rop2ToRop3(int rop2) {
    if (rop2 < 1 || rop2 > 16) {
        // Out-of-range modes fall back to 13, whose table 1100 depends on P alone and expands to
        // 0xF0, a plain pattern copy.
        rop2 = 13;
    }
    const int t = rop2 - 1;  // bit (P << 1 | D)
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        const int p = (i >> 2) & 1, d = i & 1;
        if (t & (1 << (p << 1 | d))) {
            r |= std::uint8_t(1 << i);
        }
    }
    return r;
}

// Works on all 32 bits regardless of pixel depth, so bits above the pixel may be set: 0x55 on a
// 1-bit value of 1 gives 0xFFFFFFFE, where only the low bit matters.
std::uint32_t RopValue(std::uint8_t rop, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    switch (rop) {
        case 0xCC:
            return s;
        case 0xF0:
            return p;
        case 0xAA:
            return d;
        case 0x66:
            return s ^ d;
        case 0x5A:
            return p ^ d;
        case 0x55:
            return ~d;
        default:
            return RopGeneric<std::uint32_t>(rop, p, s, d);
    }
}

// The operation is purely bitwise, so pixel boundaries do not matter and one routine serves all
// formats. Frequent codes have their own loops; the rest go through RopGeneric.
void RopBytes(std::uint8_t rop, const std::uint8_t* p, const std::uint8_t* s, std::uint8_t* d,
              std::size_t n) {
    switch (rop) {
        case 0x00:
            std::memset(d, 0, n);
            return;
        case 0xFF:
            std::memset(d, 0xFF, n);
            return;
        // This code yields the destination itself, so there is nothing to write.
        case 0xAA:
            return;
        case 0xCC:
            // memcpy requires that source and destination do not overlap; BlitRect meets this by
            // passing a scratch row.
            std::memcpy(d, s, n);
            return;
        case 0xF0:
            std::memcpy(d, p, n);
            return;
        case 0x33:
            for (std::size_t i = 0; i < n; ++i)
                d[i] = std::uint8_t(~s[i]);
            return;
        case 0x0F:
            for (std::size_t i = 0; i < n; ++i)
                d[i] = std::uint8_t(~p[i]);
            return;
        case 0x55:
            for (std::size_t i = 0; i < n; ++i)
                d[i] = std::uint8_t(~d[i]);
            return;
        case 0x66:
            for (std::size_t i = 0; i < n; ++i)
                d[i] ^= s[i];
            return;
        case 0x88:
            for (std::size_t i = 0; i < n; ++i)
                d[i] &= s[i];
            return;
        case 0xEE:
            for (std::size_t i = 0; i < n; ++i)
                d[i] |= s[i];
            return;
        case 0x5A:
            for (std::size_t i = 0; i < n; ++i)
                d[i] ^= p[i];
            return;
        case 0xC0:
            for (std::size_t i = 0; i < n; ++i)
                d[i] = p[i] & s[i];
            return;
        case 0xA0:
            for (std::size_t i = 0; i < n; ++i)
                d[i] &= p[i];
            return;
        case 0xFA:
            for (std::size_t i = 0; i < n; ++i)
                d[i] |= p[i];
            return;
        default:
            break;
    }
    static const std::uint8_t zero[64] = {};
    std::size_t i = 0;
    // Eight bytes go per step, with memcpy because the rows need not be aligned. With n = 19, two
    // steps handle 16 bytes and the loop below does the last 3.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t pv = 0, sv = 0, dv;
        // A null operand is read as zero. That cannot change the result when the code ignores the
        // operand, because both of its values then select equal bits.
        if (p)
            std::memcpy(&pv, p + i, 8);
        if (s)
            std::memcpy(&sv, s + i, 8);
        std::memcpy(&dv, d + i, 8);
        dv = RopGeneric<std::uint64_t>(rop, pv, sv, dv);
        std::memcpy(d + i, &dv, 8);
    }
    for (; i < n; ++i) {
        d[i] = RopGeneric<std::uint8_t>(rop, p ? p[i] : zero[0], s ? s[i] : zero[0], d[i]);
    }
}

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Disjoint rectangles would give negative extents; they become the all-zero rectangle instead,
    // so row loops over the result simply do not run.
    if (r.Empty()) {
        return Rect{};
    }
    return r;
}

// Builds the pattern row once, since it is the same for each y, then fetches and combines one
// source row at a time. The rectangle must lie inside dst, as nothing here clips it.
void BlitRect(Surface& dst, const Rect& r, std::uint8_t rop, std::uint32_t pattern,
              RowSource* src) {
    if (r.Empty()) {
        return;
    }
    // The buffers are shared by all blits on a thread, so a RowSource::Fill must not call BlitRect
    // itself: the nested call could overwrite or reallocate the rows in use.
    thread_local std::vector<std::uint8_t> patRow, srcRow;
    // Scratch rows are at least as long as a destination row because they are addressed with
    // destination offsets, not from zero.
    const std::size_t rowBytes = std::size_t(dst.stride) + 8;
    std::uint8_t* pat = nullptr;
    if (RopUsesPattern(rop)) {
        pat = Scratch(patRow, rowBytes);
        FillPattern(pat, dst.bpp, r.left, r.right, pattern);
    }
    // The source is left out entirely when the code does not read it, so Fill is then never
    // called.
    std::uint8_t* srow = src && RopUsesSource(rop) ? Scratch(srcRow, rowBytes) : nullptr;
    int b0, b1;
    std::uint8_t m0 = 0xFF, m1 = 0xFF;
    if (dst.bpp == 1) {
        b0 = r.left >> 3;
        b1 = (r.right + 7) >> 3;
        // The masks select the bits inside the rectangle in the first and last byte, leftmost
        // pixel in the high bit. For columns 5 to 18, m0 is 0x07 (columns 5 to 7) and m1 is 0xC0
        // (columns 16 and 17).
        m0 = std::uint8_t(0xFF >> (r.left & 7));
        m1 = std::uint8_t(0xFF << (7 - ((r.right - 1) & 7)));
        if (b1 - b0 == 1) {
            // With both edges in one byte the masks are intersected: columns 2 to 5 give 0x3F &
            // 0xF8 = 0x38, which is columns 2, 3 and 4.
            m0 &= m1;
            m1 = m0;
        }
    } else {
        const int bytes = dst.bpp / 8;
        b0 = r.left * bytes;
        b1 = r.right * bytes;
    }
    const std::size_t n = std::size_t(b1 - b0);
    // One-bit surfaces cannot take this path, because a source may write whole bytes there and the
    // neighbouring pixels would be lost without the masks below.
    if (srow && rop == 0xCC && dst.bpp >= 8) {
        // A plain copy: the source writes straight into the destination rows.
        for (int y = r.top; y < r.bottom; ++y) {
            src->Fill(y, r.left, r.right, dst.Row(y));
        }
        return;
    }
    for (int y = r.top; y < r.bottom; ++y) {
        if (srow) {
            src->Fill(y, r.left, r.right, srow);
        }
        std::uint8_t* d = dst.Row(y);
        // The edge bytes must be saved before RopBytes runs, since it overwrites them whole.
        const std::uint8_t first = d[b0], last = d[b1 - 1];
        RopBytes(rop, pat ? pat + b0 : nullptr, srow ? srow + b0 : nullptr, d + b0, n);
        if (dst.bpp == 1) {
            // Bits outside the masks are put back from the saved bytes. If first and last are the
            // same byte, both lines use the same mask and the second changes nothing.
            d[b1 - 1] = std::uint8_t((last & ~m1) | (d[b1 - 1] & m1));
            d[b0] = std::uint8_t((first & ~m0) | (d[b0] & m0));
        }
    }
}

// An empty or reversed span draws nothing, because BlitRect returns on an empty rectangle.
void SolidSpan(Surface& dst, int y, int x0, int x1, std::uint32_t value, std::uint8_t rop) {
    BlitRect(dst, Rect{x0, y, x1, y + 1}, rop, value, nullptr);
}

// The value takes the pattern's place and the source counts as 0. There is no bounds check, so x
// and y must already be inside the surface.
void RopPixel(Surface& dst, int x, int y, std::uint32_t value, std::uint8_t rop) {
    std::uint8_t* row = dst.Row(y);
    const std::uint32_t d = GetPixelValue(dst, row, x);
    PutPixelValue(dst.bpp, row, x, RopValue(rop, value, 0, d));
}

// ---- translation ----

namespace {

// Colours here are packed with red in bits 16 to 23 and blue lowest. A monochrome destination gets
// 1 only on an exact match with the background colour; the remaining indexed surfaces go through
// ColorToPixel.
std::uint32_t DestOfRgb(const Surface& dst, std::uint32_t rgb, std::uint32_t bkRgb) {
    if (dst.bpp == 32) {
        return 0xFF000000u | rgb;
    }
    if (dst.bpp == 24) {
        return rgb;
    }
    if (dst.kind == PixelKind::kMono) {
        return rgb == bkRgb ? 1 : 0;
    }
    return ColorToPixel(dst, FromRgb(rgb));
}

}  // namespace

// Sources of up to 8 bits have their whole value range translated in advance into a table; deeper
// ones get a mode that converts per pixel. The result keeps pointers to both surfaces, which must
// outlive it.
Translation MakeTranslation(const Surface& src, const Surface& dst, COLORREF text,
                            COLORREF background) {
    Translation t;
    t.src = &src;
    t.dst = &dst;
    t.background = ToRgb(background);
    if (src.bpp <= 8) {
        const int count = 1 << src.bpp;
        const bool monoToColor = src.kind == PixelKind::kMono && dst.kind != PixelKind::kMono;
        // Tracks whether the table maps each value to itself. If so the mode becomes kCopy, which
        // lets rows be copied as bytes; a single differing entry is enough to require kTable.
        bool same = src.bpp == dst.bpp && !monoToColor;
        for (int i = 0; i < count; ++i) {
            std::uint32_t rgb = src.colors[i];
            if (monoToColor) {
                // A monochrome source has no colours of its own on a colour destination: 0 takes
                // the text colour and 1 the background.
                rgb = ToRgb(i == 0 ? text : background);
            }
            t.table[i] = DestOfRgb(dst, rgb, t.background);
            // Between two raw surfaces the index itself is kept, overriding the colour match just
            // made.
            if (src.kind == PixelKind::kRaw && dst.kind == PixelKind::kRaw) {
                t.table[i] = std::uint32_t(i);
            }
            same = same && t.table[i] == std::uint32_t(i);
        }
        t.mode = same ? Translation::Mode::kCopy : Translation::Mode::kTable;
        return t;
    }
    // Both surfaces are deeper than 8 bits here, so equal depth means the values need no change
    // and kTrue always means that the depths differ.
    if (dst.bpp > 8) {
        t.mode = src.bpp == dst.bpp ? Translation::Mode::kCopy : Translation::Mode::kTrue;
    } else if (dst.kind == PixelKind::kMono) {
        t.mode = Translation::Mode::kToMono;
    } else {
        t.mode = Translation::Mode::kToIndexed;
    }
    return t;
}

std::uint32_t Translation::Value(std::uint32_t v) const {
    switch (mode) {
        case Mode::kCopy:
            return v;
        case Mode::kTable:
            return table[v & 0xFF];
        case Mode::kTrue:
            return dst->bpp == 32 ? (0xFF000000u | (v & 0xFFFFFF)) : (v & 0xFFFFFF);
        case Mode::kToMono:
            return (v & 0xFFFFFF) == background ? 1 : 0;
        case Mode::kToIndexed:
            // Caches the last match. lastRgb starts at 0xFFFFFFFF, which no 24-bit colour equals,
            // so the first lookup always misses. The cache is written from a const method, so one
            // Translation must not be used by several threads at once.
            if ((v & 0xFFFFFF) != lastRgb) {
                lastRgb = v & 0xFFFFFF;
                lastValue = ColorToPixel(*dst, FromRgb(lastRgb));
            }
            return lastValue;
    }
    return v;
}

// Gives a real colour for averaging, where indices would be meaningless.
std::uint32_t Translation::Rgb(std::uint32_t v) const {
    if (src->bpp > 8) {
        return v & 0xFFFFFF;
    }
    // For a monochrome source on a colour destination the colour is read back from the translated
    // value, so averaging sees the text and background colours, or the caller's xlate entries,
    // rather than src->colors.
    if (src->kind == PixelKind::kMono && dst->kind != PixelKind::kMono) {
        return PixelToRgb(*dst, table[v & 0xFF]);
    }
    return src->colors[v & 0xFF];
}

// ---- stretching ----

namespace {

struct Span {
    int a, b;  // source [a, b)
};

// Source spans of `count` destination pixels over `srcCount` source pixels starting at
// `srcStart`; `point` samples one pixel per destination pixel.
void AxisSpans(int count, int i0, int i1, int srcStart, int srcCount, bool flip, bool point,
               std::vector<Span>& out) {
    // Entry 0 belongs to destination pixel i0, not to pixel 0 of the whole mapping.
    out.resize(std::size_t(i1 - i0));
    for (int i = i0; i < i1; ++i) {
        // Mirroring uses the full count, so a clipped part shows the same pixels it would show
        // unclipped.
        const long long j = flip ? count - 1 - i : i;
        long long a, b;
        if (point || srcCount <= count) {
            // Samples at the centre of the destination pixel. Enlarging 2 pixels to 4 gives 2/8,
            // 6/8, 10/8 and 14/8, which truncate to 0, 0, 1, 1. The products need 64 bits, as
            // extents can reach 2^28.
            a = ((2 * j + 1) * srcCount) / (2LL * count);
            b = a + 1;
        } else {
            // When shrinking, neighbouring spans meet without gap or overlap, so each source pixel
            // counts once: 10 pixels onto 4 give [0,2), [2,5), [5,7) and [7,10).
            a = (j * srcCount) / count;
            b = ((j + 1) * srcCount) / count;
            if (b <= a) {
                b = a + 1;
            }
        }
        out[std::size_t(i - i0)] = Span{int(srcStart + a), int(srcStart + b)};
    }
}

// Adds (or with kFirst stores) the channels of n pixels into per-column sums.
template <int kStep, bool kFirst>
void Accumulate(const std::uint8_t* p, std::uint32_t* a, int n) {
    for (int i = 0; i < n; ++i, p += kStep, a += 4) {
        // Storing on the first row replaces clearing the sums, which still hold the previous
        // destination row's totals.
        if constexpr (kFirst) {
            a[0] = p[0];
            a[1] = p[1];
            a[2] = p[2];
        } else {
            a[0] += p[0];
            a[1] += p[1];
            a[2] += p[2];
        }
    }
}

// Resamples in two passes: the source rows of a destination row are first merged per source column
// into acc_, then the columns of each destination pixel are merged. cols and rows must not be
// empty, and all constructor references must outlive the object.
class StretchSource : public RowSource {
public:
    StretchSource(const Surface& dst, const StretchJob& job, const Translation& t, int left,
                  int top, const std::vector<Span>& cols, const std::vector<Span>& rows)
        : dst_(dst), job_(job), t_(t), left_(left), top_(top), cols_(cols), rows_(rows) {
        lo_ = cols_.front().a;
        hi_ = cols_.back().b;
        // Spans run downwards on a mirrored axis, so the first one need not hold the smallest
        // column and the whole list is searched.
        for (const Span& s : cols_) {
            lo_ = std::min(lo_, s.a);
            hi_ = std::max(hi_, s.b);
        }
        acc_.resize(std::size_t(hi_ - lo_) * 4);
        // Halving both ways, the common shrink of a photo, averages 2 x 2 blocks directly.
        halves_ = job_.mode == HALFTONE && (job_.src->bpp == 24 || job_.src->bpp == 32) &&
                  (dst_.bpp == 24 || dst_.bpp == 32);
        for (std::size_t i = 0; i < cols_.size(); ++i) {
            // The fast path steps forward two source pixels at a time, so column spans must be
            // exactly 2 wide and consecutive. Mirrored columns, or a span trimmed at the source
            // edge, turn it off.
            halves_ = halves_ && cols_[i].b - cols_[i].a == 2 &&
                      cols_[i].a == cols_.front().a + 2 * int(i);
        }
        for (const Span& r : rows_) {
            // Rows need only be 2 high, in any order, because each destination row looks up its
            // own pair.
            halves_ = halves_ && r.b - r.a == 2;
        }
    }

    template <int kSrc, int kDst>
    void Halve(const Span& rs, int x0, int x1, std::uint8_t* row) {
        const int first = cols_[std::size_t(x0 - left_)].a * kSrc;
        // The restrict qualifiers promise that the output does not overlap the source rows;
        // Stretch ensures it by copying a source that shares memory with the destination.
        const std::uint8_t* __restrict a = job_.src->Row(rs.a) + first;
        const std::uint8_t* __restrict b = job_.src->Row(rs.a + 1) + first;
        std::uint8_t* __restrict q = row + x0 * kDst;
        for (int x = x0; x < x1; ++x, q += kDst, a += 2 * kSrc, b += 2 * kSrc) {
            // Adding 2 before the shift rounds to nearest: 10, 11, 11 and 11 sum to 43, and 45 >>
            // 2 is 11.
            q[0] = std::uint8_t((a[0] + a[kSrc] + b[0] + b[kSrc] + 2) >> 2);
            q[1] = std::uint8_t((a[1] + a[kSrc + 1] + b[1] + b[kSrc + 1] + 2) >> 2);
            q[2] = std::uint8_t((a[2] + a[kSrc + 2] + b[2] + b[kSrc + 2] + 2) >> 2);
            if constexpr (kDst == 4) {
                q[3] = 0xFF;
            }
        }
    }

    void Fill(int y, int x0, int x1, std::uint8_t* row) override {
        // y and the columns are destination coordinates, while the span lists start at the blitted
        // area's top left corner.
        const Span rs = rows_[std::size_t(y - top_)];
        const Surface& src = *job_.src;
        const int mode = job_.mode;
        const bool halftone = mode == HALFTONE;
        const int n = hi_ - lo_;
        if (halves_) {
            const int ss = src.bpp / 8, ds = dst_.bpp / 8;
            if (ss == 3 && ds == 3) {
                Halve<3, 3>(rs, x0, x1, row);
            } else if (ss == 3) {
                Halve<3, 4>(rs, x0, x1, row);
            } else if (ds == 3) {
                Halve<4, 3>(rs, x0, x1, row);
            } else {
                Halve<4, 4>(rs, x0, x1, row);
            }
            return;
        }
        // Columns combined over the row span first.
        if (halftone) {
            for (int sy = rs.a; sy < rs.b; ++sy) {
                const std::uint8_t* sr = src.Row(sy);
                std::uint32_t* a = acc_.data();
                const bool first = sy == rs.a;
                if (src.bpp == 24) {
                    first ? Accumulate<3, true>(sr + lo_ * 3, a, n)
                          : Accumulate<3, false>(sr + lo_ * 3, a, n);
                } else if (src.bpp == 32) {
                    first ? Accumulate<4, true>(sr + lo_ * 4, a, n)
                          : Accumulate<4, false>(sr + lo_ * 4, a, n);
                } else {
                    for (int i = 0; i < n; ++i, a += 4) {
                        // Indexed pixels are turned into colours before summing, into the same
                        // blue, green, red slots that the direct loops use.
                        const std::uint32_t c = t_.Rgb(GetPixelValue(src, sr, lo_ + i));
                        if (first) {
                            a[0] = a[1] = a[2] = 0;
                        }
                        a[0] += c & 0xFF;
                        a[1] += (c >> 8) & 0xFF;
                        a[2] += (c >> 16) & 0xFF;
                    }
                }
            }
        } else {
            // These two modes merge all rows of the span by AND or OR, on values already
            // translated for the destination. Other modes read only the first row.
            const bool combine = mode == BLACKONWHITE || mode == WHITEONBLACK;
            const int rb = combine ? rs.b : rs.a + 1;
            for (int sy = rs.a; sy < rb; ++sy) {
                const std::uint8_t* sr = src.Row(sy);
                for (int i = 0; i < n; ++i) {
                    const std::uint32_t v = t_.Value(GetPixelValue(src, sr, lo_ + i));
                    if (sy == rs.a) {
                        acc_[std::size_t(i)] = v;
                    } else if (mode == BLACKONWHITE) {
                        acc_[std::size_t(i)] &= v;
                    } else {
                        acc_[std::size_t(i)] |= v;
                    }
                }
            }
        }
        const int rowsIn = rs.b - rs.a;
        if (halftone) {
            const int step = dst_.bpp / 8;
            std::uint32_t lastCount = 0;
            std::uint64_t mul = 0;
            for (int x = x0; x < x1; ++x) {
                const Span cs = cols_[std::size_t(x - left_)];
                std::uint32_t sb = 0, sg = 0, sr = 0;
                const std::uint32_t* a = &acc_[std::size_t(cs.a - lo_) * 4];
                for (int c = cs.a; c < cs.b; ++c, a += 4) {
                    sb += a[0];
                    sg += a[1];
                    sr += a[2];
                }
                const std::uint32_t cnt = std::uint32_t(rowsIn * (cs.b - cs.a));
                std::uint32_t b, g, r;
                // The rounded-up reciprocal is too large by less than cnt / 2^40 relative to one
                // part in cnt. Below 65536 pixels the rounded sum stays under 2^24, so the error
                // never reaches the next integer. For cnt = 6 and a sum of 1000, (1003 * mul) >>
                // 40 is 167, the same as 1003 / 6.
                if (cnt < 65536) {
                    // Division by a reciprocal, exact for these sums.
                    if (cnt != lastCount) {
                        lastCount = cnt;
                        mul = ((std::uint64_t(1) << 40) + cnt - 1) / cnt;
                    }
                    const std::uint32_t half = cnt / 2;
                    b = std::uint32_t(((sb + half) * mul) >> 40);
                    g = std::uint32_t(((sg + half) * mul) >> 40);
                    r = std::uint32_t(((sr + half) * mul) >> 40);
                } else {
                    b = (sb + cnt / 2) / cnt;
                    g = (sg + cnt / 2) / cnt;
                    r = (sr + cnt / 2) / cnt;
                }
                // step is 0 or 1 for 1-bit and 8-bit destinations; their averaged colour must be
                // converted to a pixel value one at a time.
                if (step >= 3) {
                    std::uint8_t* q = row + x * step;
                    q[0] = std::uint8_t(b);
                    q[1] = std::uint8_t(g);
                    q[2] = std::uint8_t(r);
                    if (step == 4) {
                        q[3] = 0xFF;
                    }
                } else {
                    PutPixelValue(dst_.bpp, row, x,
                                  DestOfRgb(dst_, (r << 16) | (g << 8) | b, t_.background));
                }
            }
            return;
        }
        for (int x = x0; x < x1; ++x) {
            const Span cs = cols_[std::size_t(x - left_)];
            std::uint32_t v;
            if (mode == BLACKONWHITE || mode == WHITEONBLACK) {
                // Outside halftone, acc_ holds one translated value per source column instead of
                // four slots.
                v = acc_[std::size_t(cs.a - lo_)];
                for (int c = cs.a + 1; c < cs.b; ++c) {
                    v = mode == BLACKONWHITE ? (v & acc_[std::size_t(c - lo_)])
                                             : (v | acc_[std::size_t(c - lo_)]);
                }
            } else {
                v = acc_[std::size_t(cs.a - lo_)];
            }
            PutPixelValue(dst_.bpp, row, x, v);
        }
    }

private:
    const Surface& dst_;
    const StretchJob& job_;
    const Translation& t_;
    int left_, top_;
    const std::vector<Span>& cols_;
    const std::vector<Span>& rows_;
    // Half-open range of source columns covered by all column spans; acc_ is indexed relative to
    // lo_.
    int lo_ = 0, hi_ = 0;
    bool halves_ = false;
    std::vector<std::uint32_t> acc_;
};

// One source pixel per destination pixel, at a fixed offset.
class CopySource : public RowSource {
public:
    // The offsets are source minus destination coordinates: destination column 10 reading source
    // column 3 has offX = -7.
    CopySource(const Surface& src, const Surface& dst, const Translation& t, int offX, int offY)
        : src_(src), dst_(dst), t_(t), offX_(offX), offY_(offY) {}

    // Tries the cheap row conversions first; whatever matches none of them goes pixel by pixel
    // through Value at the end.
    void Fill(int y, int x0, int x1, std::uint8_t* row) override {
        const std::uint8_t* sr = src_.Row(y + offY_);
        const int sx = x0 + offX_;
        const int n = x1 - x0;
        using Mode = Translation::Mode;
        if (t_.mode == Mode::kCopy && dst_.bpp >= 8) {
            const int b = dst_.bpp / 8;
            std::memcpy(row + x0 * b, sr + sx * b, std::size_t(n) * std::size_t(b));
            return;
        }
        if (t_.mode == Mode::kCopy && dst_.bpp == 1 && (offX_ & 7) == 0) {
            // Same bit positions: whole bytes (the blit masks the edge bytes).
            const int b0 = x0 >> 3, b1 = (x1 + 7) >> 3;
            // The offset is a multiple of 8, so the shift is exact even when negative: -16 moves
            // the read back by 2 bytes.
            std::memcpy(row + b0, sr + b0 + (offX_ >> 3), std::size_t(b1 - b0));
            return;
        }
        if (t_.mode == Mode::kTrue && src_.bpp == 24) {  // to 32
            const std::uint8_t* p = sr + 3 * sx;
            std::uint8_t* q = row + 4 * x0;
            for (int i = 0; i < n; ++i, p += 3, q += 4) {
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
                q[3] = 0xFF;
            }
            return;
        }
        if (t_.mode == Mode::kTrue && src_.bpp == 32) {  // to 24
            const std::uint8_t* p = sr + 4 * sx;
            std::uint8_t* q = row + 3 * x0;
            for (int i = 0; i < n; ++i, p += 4, q += 3) {
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
            }
            return;
        }
        if (t_.mode == Mode::kTable && src_.bpp == 8 && dst_.bpp >= 24) {
            for (int i = 0; i < n; ++i) {
                // An 8-bit value cannot exceed the 256-entry table, so it is indexed directly.
                PutPixelValue(dst_.bpp, row, x0 + i, t_.table[sr[sx + i]]);
            }
            return;
        }
        for (int i = 0; i < n; ++i) {
            PutPixelValue(dst_.bpp, row, x0 + i, t_.Value(GetPixelValue(src_, sr, sx + i)));
        }
    }

private:
    const Surface& src_;
    const Surface& dst_;
    const Translation& t_;
    int offX_, offY_;
};

// Keeps the destination pixels whose source spans fall inside [0, limit), trimming the spans.
bool TrimAxis(std::vector<Span>& spans, int& first, int& last, int limit) {
    // Both ends are tested against both limits, which also suits mirrored, descending spans. With
    // limit 4, [-1,1), [1,3), [3,5) are all kept and become [0,1), [1,3), [3,4). False means
    // nothing is left to draw.
    first = 0;
    last = int(spans.size());
    while (first < last &&
           (spans[std::size_t(first)].b <= 0 || spans[std::size_t(first)].a >= limit)) {
        ++first;
    }
    while (last > first &&
           (spans[std::size_t(last - 1)].b <= 0 || spans[std::size_t(last - 1)].a >= limit)) {
        --last;
    }
    for (int i = first; i < last; ++i) {
        Span& s = spans[std::size_t(i)];
        s.a = std::max(s.a, 0);
        s.b = std::min(s.b, limit);
        if (s.b <= s.a) {
            return false;  // a hole inside cannot happen for monotone spans
        }
    }
    return first < last;
}

}  // namespace

// Normalises the signed rectangles, clips, maps each remaining row and column to source spans, and
// blits. Destination pixels whose source lies outside the surface are left untouched. clip must
// already lie inside dst, because no other check against its size follows.
void Stretch(Surface& dst, const Rect& clip, const StretchJob& given) {
    // Zero extents have no mapping, and AxisSpans divides by the destination extent.
    if (given.dw == 0 || given.dh == 0 || given.sw == 0 || given.sh == 0) {
        return;
    }
    // A source sharing bytes with the destination is read from a copy.
    StretchJob job = given;
    Surface copy;
    {
        const Surface& s = *given.src;
        const std::uint8_t* s0 = s.bits;
        const std::uint8_t* s1 = s.bits + std::size_t(s.stride) * std::size_t(s.height);
        const std::uint8_t* d0 = dst.bits;
        const std::uint8_t* d1 = dst.bits + std::size_t(dst.stride) * std::size_t(dst.height);
        // Compares the complete pixel buffers, so any shared memory leads to a copy even if the
        // two rectangles are apart. Otherwise rows already drawn could be read back as source.
        if (s0 < d1 && d0 < s1) {
            if (!InitSurface(copy, s.width, s.height, s.bpp, s.topDown, s.kind, s.palette.data(),
                             int(s.palette.size()))) {
                return;
            }
            // The colour table is copied as well, so the translation built later sees the same
            // colours as with the original.
            std::memcpy(copy.colors, s.colors, sizeof copy.colors);
            // The strides of the two surfaces may differ, so only the shorter length is copied per
            // row.
            const std::size_t row =
                std::min<std::size_t>(std::size_t(s.stride), std::size_t(copy.stride));
            for (int y = 0; y < s.height; ++y) {
                std::memcpy(copy.Row(y), s.Row(y), row);
            }
            job.src = &copy;
        }
    }
    // Two negative extents cancel out; only differing signs mirror the image.
    const bool flipX = (job.dw < 0) != (job.sw < 0);
    const bool flipY = (job.dh < 0) != (job.sh < 0);
    // Extents and origins in range: every sum below stays inside an int.
    job.dx = ClampCoord(job.dx);
    job.dy = ClampCoord(job.dy);
    job.dw = ClampCoord(job.dw);
    job.dh = ClampCoord(job.dh);
    job.sx = ClampCoord(job.sx);
    job.sy = ClampCoord(job.sy);
    job.sw = ClampCoord(job.sw);
    job.sh = ClampCoord(job.sh);
    // With a negative extent the given origin is the last pixel, not the first: dx = 10 and dw =
    // -4 cover columns 7 to 10, so dl is 7.
    const int dl = job.dw < 0 ? job.dx + job.dw + 1 : job.dx;
    const int dt = job.dh < 0 ? job.dy + job.dh + 1 : job.dy;
    const int w = job.dw < 0 ? -job.dw : job.dw;
    const int h = job.dh < 0 ? -job.dh : job.dh;
    const int sl = job.sw < 0 ? job.sx + job.sw + 1 : job.sx;
    const int st = job.sh < 0 ? job.sy + job.sh + 1 : job.sy;
    const int sw = job.sw < 0 ? -job.sw : job.sw;
    const int sh = job.sh < 0 ? -job.sh : job.sh;

    Rect d = Intersect(Rect{dl, dt, dl + w, dt + h}, clip);
    if (d.Empty()) {
        return;
    }
    const bool point = job.mode != HALFTONE && job.mode != BLACKONWHITE && job.mode != WHITEONBLACK;
    // Spans only for the clipped part of the whole mapping.
    std::vector<Span> cols, rows;
    // Indices are relative to the unclipped rectangle, so clipping changes neither the scale nor
    // the sampling positions.
    AxisSpans(w, d.left - dl, d.right - dl, sl, sw, flipX, point, cols);
    AxisSpans(h, d.top - dt, d.bottom - dt, st, sh, flipY, point, rows);
    int c0, c1, r0, r1;
    if (!TrimAxis(cols, c0, c1, job.src->width) || !TrimAxis(rows, r0, r1, job.src->height)) {
        return;
    }
    // After cutting the dropped ends, entry 0 must match the area's left or top edge, which the
    // row sources rely on. With d.left = 100, c0 = 2 and c1 = 8 the area spans columns 102 to 108.
    cols = std::vector<Span>(cols.begin() + c0, cols.begin() + c1);
    rows = std::vector<Span>(rows.begin() + r0, rows.begin() + r1);
    const Rect area{d.left + c0, d.top + r0, d.left + c1, d.top + r1};
    Translation t = MakeTranslation(*job.src, dst, job.text, job.background);
    if (job.xlate && job.src->bpp <= 8) {
        for (int i = 0; i < (1 << job.src->bpp); ++i) {
            // The caller's values replace the computed table, with 0 for entries beyond
            // xlateCount. The mode must then be kTable, since kCopy would bypass the table.
            t.table[i] = i < job.xlateCount ? job.xlate[i] : 0;
        }
        t.mode = Translation::Mode::kTable;
    }
    // At equal size without mirroring each span is a single pixel at a constant offset, so the
    // stretch mode makes no difference and the first spans give the offsets.
    if (w == sw && h == sh && !flipX && !flipY) {
        CopySource copy(*job.src, dst, t, cols.front().a - area.left, rows.front().a - area.top);
        BlitRect(dst, area, job.rop, job.pattern, &copy);
        return;
    }
    StretchSource source(dst, job, t, area.left, area.top, cols, rows);
    BlitRect(dst, area, job.rop, job.pattern, &source);
}

namespace {

template <int kBytes>
void MaskRowCopy(std::uint8_t* row, const std::uint8_t* m, int i0, int i1, int ox,
                 std::uint32_t value) {
    const std::uint8_t b0 = std::uint8_t(value), b1 = std::uint8_t(value >> 8),
                       b2 = std::uint8_t(value >> 16), b3 = std::uint8_t(value >> 24);
    // The loop advances itself, because an empty mask byte skips 8 pixels. The skip is taken only
    // at a byte boundary and may pass i1, which just ends the loop.
    for (int i = i0; i < i1;) {
        const std::uint8_t bits = m[i >> 3];
        if (bits == 0 && (i & 7) == 0) {
            i += 8;
            continue;
        }
        // The leftmost pixel is the high bit: i = 10 tests 0x20 in byte 1.
        if (bits & (0x80 >> (i & 7))) {
            std::uint8_t* p = row + std::size_t(ox + i) * kBytes;
            p[0] = b0;
            if constexpr (kBytes >= 3) {
                p[1] = b1;
                p[2] = b2;
            }
            if constexpr (kBytes == 4) {
                p[3] = b3;
            }
        }
        ++i;
    }
}

}  // namespace

// Clear mask bits leave the destination as it is. A plain pattern copy at 8, 24 or 32 bits need
// not read the destination and uses MaskRowCopy; other codes and 1-bit surfaces combine pixel by
// pixel.
void FillMask(Surface& dst, const Rect& clip, const std::uint8_t* mask, int pitch, int w, int h,
              int ox, int oy, std::uint32_t value, std::uint8_t rop) {
    const Rect r = Intersect(clip, Rect{ox, oy, ox + w, oy + h});
    for (int y = r.top; y < r.bottom; ++y) {
        const std::uint8_t* m = mask + std::size_t(y - oy) * std::size_t(pitch);
        std::uint8_t* row = dst.Row(y);
        // Mask columns count from the mask's own left edge: with ox = -3 and a clip starting at 0,
        // reading starts at mask column 3.
        const int i0 = r.left - ox, i1 = r.right - ox;
        if (rop == 0xF0 && dst.bpp == 24) {
            MaskRowCopy<3>(row, m, i0, i1, ox, value);
            continue;
        }
        if (rop == 0xF0 && dst.bpp == 32) {
            MaskRowCopy<4>(row, m, i0, i1, ox, value);
            continue;
        }
        if (rop == 0xF0 && dst.bpp == 8) {
            MaskRowCopy<1>(row, m, i0, i1, ox, value);
            continue;
        }
        for (int i = i0; i < i1; ++i) {
            if (!(m[i >> 3] & (0x80 >> (i & 7)))) {
                continue;
            }
            const int x = ox + i;
            PutPixelValue(dst.bpp, row, x, RopValue(rop, value, 0, GetPixelValue(dst, row, x)));
        }
    }
}

}  // namespace corvix::gdi
