/*
 * Converts 24-bit surfaces into 1-bit or 8-bit planes by error diffusion, ordered dithering, a
 * near-black test or a grey average, and corrects colours in place through lookup tables. The
 * plane makers hand a fill lambda to BuildPlane, which locks the image, creates the plane and
 * deletes it again on failure; the caller owns the handle returned. Pixels are in blue, green, red
 * order, and a set bit in a 1-bit plane marks a dark pixel. Error diffusion uses the image itself
 * as its workspace, so planes that need the colours have to be built before it runs.
 */
#include "imaging.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "locked.h"
#include "pdev.h"

namespace corvix::render {

namespace {

// Thresholds for OrderedDither, indexed [x % 8][y % 8]. The last four rows repeat the first four
// shifted by four places, so there are 32 distinct levels, 7 to 255 in steps of 8.
constexpr BYTE kMatrix8[8][8] = {
    {151, 167, 159, 135, 111, 95, 103, 127}, {223, 231, 239, 183, 39, 31, 23, 79},
    {215, 255, 247, 175, 47, 7, 15, 87},     {191, 207, 199, 143, 71, 55, 63, 119},
    {111, 95, 103, 127, 151, 167, 159, 135}, {39, 31, 23, 79, 223, 231, 239, 183},
    {47, 7, 15, 87, 215, 255, 247, 175},     {71, 55, 63, 119, 191, 207, 199, 143},
};
// The same layout with a shift of three: 18 distinct levels, 14 to 252 in steps of 14.
constexpr BYTE kMatrix6[6][6] = {
    {140, 168, 154, 126, 112, 98}, {182, 252, 238, 84, 14, 28}, {196, 210, 224, 70, 56, 42},
    {126, 112, 98, 140, 168, 154}, {84, 14, 28, 182, 252, 238}, {70, 56, 42, 196, 210, 224},
};

// Rounds a row up to a multiple of 4 bytes. A 24-bit row of 5 pixels needs 15 bytes and gets 16; a
// 1-bit row of 33 pixels gets 8.
LONG RowBytes(LONG width, ULONG format) {
    switch (format) {
        case BMF_24BPP:
            return (width * 3 + 3) & ~3;
        case BMF_8BPP:
            return (width + 3) & ~3;
        default:
            return ((width + 31) / 8) & ~3;
    }
}

// The cast widens the product before it is formed, and a negative lDelta steps backwards
// correctly.
BYTE* Row(SURFOBJ* so, LONG y) {
    return static_cast<BYTE*>(so->pvScan0) + std::ptrdiff_t(y) * so->lDelta;
}

// Clamps at the top only, so v must not be negative.
inline void AddClamped(BYTE& b, int v) {
    b = BYTE(std::min(255, int(b) + v));
}

// A 1-bit plane of the image's size built by `fill` (plane bits, plane stride).
template <typename Fill>
HSURF BuildPlane(HSURF image, ULONG format, Fill fill) {
    Locked src(image);
    // The fills step through the source 3 bytes at a time, so other formats are refused.
    if (!src || src.so->iBitmapFormat != BMF_24BPP) {
        return nullptr;
    }
    const LONG w = src.so->sizlBitmap.cx, h = src.so->sizlBitmap.cy;
    HSURF plane = NewPlane(w, h, format);
    if (!plane) {
        return nullptr;
    }
    bool ok = false;
    if (SURFOBJ* dst = EngLockSurface(plane)) {
        ok = fill(src.so, dst);
        EngUnlockSurface(dst);
    }
    // Also reached when the new plane could not be locked, since ok is still false then. The plane
    // is already unlocked before it is deleted.
    if (!ok) {
        EngDeleteSurface(plane);
        return nullptr;
    }
    return plane;
}

}  // namespace

HSURF NewPlane(LONG width, LONG height, ULONG format) {
    return reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{width, height}, RowBytes(width, format),
                                                   format, BMF_TOPDOWN, nullptr));
}

int GreyOf(const BYTE* bgr) {
    return int(0.299 * bgr[2] + 0.587 * bgr[1] + 0.114 * bgr[0]);
}

// Integer division truncates toward zero: 64 gives 50, while 1 and -1 give 0.
int MonoScale(int setting) {
    return setting * 100 / 127;
}

// b is a percentage of full scale: v = 100 with b = 50 adds 127 and gives 227.
int MonoBrightness(int v, int b) {
    b = std::clamp(b, -100, 100);
    if (b == 0) {
        return v;
    }
    return std::clamp(v + b * 255 / 100, 0, 255);
}

// A power curve whose exponent comes from c. At c = 50 the exponent is 165 / 255, which lifts 128
// to 163; at c = -50 it is 255 / 128, which lowers 128 to 58.
int MonoContrast(int v, int c) {
    if (c == 0) {
        return v;
    }
    if (c > 0) {
        const double e = double(255 - c * 180 / 100) / 255.0;
        return int(255.0 * std::pow(double(v) / 255.5, e));
    }
    // At -100 the divisor below would be 0.
    if (c == -100) {
        return 0;
    }
    const double e = 255.0 / double(c * 255 / 100 + 255);
    return int(230.0 * std::pow(double(v) / 255.1, e));
}

// Stretches lo..hi to the full range, then averages the result with a curve that lightens the
// midtones. With lo = 50 and hi = 200, v = 100 stretches to 85, the curve gives 142, and the
// result is 113. Values near either end snap to pure black or white first.
int StretchGray(int v, int lo, int hi) {
    if (v > 248) {
        return 255;
    }
    if (v < 7) {
        return 0;
    }
    // Equal bounds would divide by zero.
    if (hi == lo) {
        return v;
    }
    const int f = (v - lo) * 255 / (hi - lo);
    const int r = (255 - (255 - f) * (255 - f) / 255) / 2 + f / 2;
    return std::clamp(r, 0, 255);
}

// Works in two passes because the stretch needs the darkest and lightest grey of the whole image.
// Afterwards byte 0 of a pixel is 0 or 255 and the original colours are gone.
void ErrorDiffuse(BYTE* pixels, LONG stride, LONG width, LONG height, int b, int c) {
    auto px = [&](LONG x, LONG y) { return pixels + std::ptrdiff_t(y) * stride + x * 3; };
    int lo = 255, hi = 0;
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            BYTE* p = px(x, y);
            int g = GreyOf(p);
            g = MonoContrast(MonoBrightness(g, b), c);
            g = std::clamp(g, 0, 255);
            // From here byte 0 holds the grey, byte 1 collects error toward white and byte 2 error
            // toward black. Both collectors must start at zero.
            p[0] = BYTE(g);
            p[1] = p[2] = 0;
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    }
    for (LONG y = 0; y < height; ++y) {
        const bool nextRow = y + 1 < height;
        for (LONG x = 0; x < width; ++x) {
            BYTE* p = px(x, y);
            int g = p[0];
            if (lo != hi) {
                g = StretchGray(g, lo, hi);
                p[0] = BYTE(g);
            }
            // Two unsigned collectors stand in for one signed error, which a byte could not hold.
            const int e = std::clamp(g + p[1] - p[2], 0, 255);
            int out;
            // Near-white and near-black pixels ignore the carried error, which keeps solid areas
            // free of stray dots.
            if (g > 248) {
                out = 255;
            } else if (g < 7) {
                // Keeps the dark side of an edge black when the right neighbour is over 64 levels
                // lighter. That neighbour still holds its unstretched grey, as stretching happens
                // when the scan reaches a pixel.
                out = 0;
            } else if (x + 1 < width && int(px(x + 1, y)[0]) - g > 64) {
                out = 0;
            } else {
                out = e > 127 ? 255 : 0;
            }
            p[0] = BYTE(out);
            p[1] = 0;
            // The error is the distance between the wanted level and the one written. With e = 100
            // the pixel turns black, and 100 * 8 / 32 = 25 goes toward white to the right and
            // again below.
            const int err = out == 255 ? 255 - e : e;
            const int slot = out == 255 ? 2 : 1;  // toward black, else toward white
            auto share = [&](LONG dx, LONG dy, int num) {
                const LONG nx = x + dx, ny = y + dy;
                if (nx < 0 || nx >= width || ny >= height) {
                    return;
                }
                AddClamped(px(nx, ny)[slot], err * num / 32);
            };
            // The weights add up to 30 of 32, so a little of the error is dropped.
            share(1, 0, 8);
            share(2, 0, 4);
            if (nextRow) {
                share(-2, 1, 2);
                share(-1, 1, 4);
                share(0, 1, 8);
                share(1, 1, 4);
            }
            // A black dot pushes its neighbours further toward white, which spreads the dots
            // apart.
            if (out == 0) {
                auto bump = [&](LONG dx, LONG dy, int add) {
                    const LONG nx = x + dx, ny = y + dy;
                    if (nx < 0 || nx >= width || ny >= height) {
                        return;
                    }
                    AddClamped(px(nx, ny)[1], add);
                };
                bump(2, 0, 31);
                if (nextRow) {
                    bump(-2, 1, 15);
                    bump(-1, 1, 31);
                    bump(0, 1, 63);
                    bump(1, 1, 31);
                }
                // Replaces what share and bump left there, so it has to come after them.
                if (x + 1 < width) {
                    px(x + 1, y)[1] = 255;
                }
            }
        }
    }
}

void OrderedDither(const BYTE* pixels, LONG stride, LONG width, LONG height, BYTE* plane,
                   LONG planeStride, bool eight) {
    for (LONG y = 0; y < height; ++y) {
        const BYTE* s = pixels + std::ptrdiff_t(y) * stride;
        BYTE* d = plane + std::ptrdiff_t(y) * planeStride;
        for (LONG x = 0; x < width; ++x, s += 3) {
            // This is darkness, not brightness: white gives 0 and black 255. A grey of 128 gives
            // 127, which stays blank at x = 0, y = 0 (threshold 151) and inks at x = 4, y = 0
            // (threshold 111).
            const int l = ((255 - s[0]) * 11 + (255 - s[1]) * 59 + (255 - s[2]) * 30) / 100;
            const int t = eight ? kMatrix8[x % 8][y % 8] : kMatrix6[x % 6][y % 6];
            // Pure white never inks and full black always does, whatever the threshold.
            const bool ink = l == 255 || (l != 0 && l >= t);
            const BYTE m = BYTE(0x80 >> (x % 8));
            d[x / 8] = ink ? BYTE(d[x / 8] | m) : BYTE(d[x / 8] & ~m);
        }
    }
}

// Returns false for missing buffers or an unknown type, which makes BuildPlane discard the plane.
// Type 0 overwrites `pixels`; types 1 and 2 only read them.
bool ConvertToMono(const CDrvPDev* p, BYTE* pixels, LONG pixelStride, LONG width, LONG height,
                   BYTE* plane, LONG planeStride, int type) {
    if (!pixels || !plane) {
        return false;
    }
    if (type == 0) {
        const int b = p->dm.Brightness ? MonoScale(p->dm.Brightness) : 0;
        const int c = p->dm.Contrast ? MonoScale(p->dm.Contrast) : 0;
        ErrorDiffuse(pixels, pixelStride, width, height, b, c);
        for (LONG y = 0; y < height; ++y) {
            const BYTE* s = pixels + std::ptrdiff_t(y) * pixelStride;
            BYTE* d = plane + std::ptrdiff_t(y) * planeStride;
            for (LONG x = 0; x < width; ++x) {
                const BYTE m = BYTE(0x80 >> (x % 8));
                d[x / 8] = s[x * 3] == 0 ? BYTE(d[x / 8] | m) : BYTE(d[x / 8] & ~m);
            }
        }
        return true;
    }
    // Both types dither alike; the matrix size follows MonoIPOptions, not the type.
    if (type == 1 || type == 2) {
        OrderedDither(pixels, pixelStride, width, height, plane, planeStride,
                      p->dm.MonoIPOptions == 2);
        return true;
    }
    return false;
}

// Returns false only when the page cannot be locked; having no record or another pixel format
// counts as success with nothing changed.
bool ApplyColorAdjustments(CDrvPDev* p, HSURF page) {
    Locked pg(page);
    if (!pg) {
        return false;
    }
    if (!p->Colors || pg.so->iBitmapFormat != BMF_24BPP) {
        return true;
    }
    const ColorAdjustment& ca = *p->Colors;
    // The overlap of record and page, so neither is overrun; pixels beyond it keep their colours.
    const LONG w = std::min<LONG>(ca.Width, pg.so->sizlBitmap.cx);
    const LONG h = std::min<LONG>(ca.Height, pg.so->sizlBitmap.cy);
    // The page the record was made for: the shared routine the preferences' preview runs too.
    if (pg.so->lDelta == ca.Stride && w == ca.Width && h == ca.Height) {
        ApplyAdjustments(ca, static_cast<BYTE*>(pg.so->pvScan0));
        return true;
    }
    auto each = [&](auto f) {
        for (LONG y = 0; y < h; ++y) {
            BYTE* r = Row(pg.so, y);
            for (LONG x = 0; x < w; ++x) {
                f(r + x * 3);
            }
        }
    };
    auto all = [&](const BYTE* table) {
        each([&](BYTE* px) {
            px[0] = table[px[0]];
            px[1] = table[px[1]];
            px[2] = table[px[2]];
        });
    };
    // The DEVMODE settings only switch the steps on; the values come from the record's tables.
    // Each step reads the output of the one before, so their order affects the result.
    if (p->dm.Brightness) {
        all(ca.BrightnessTable);
    }
    if (p->dm.Contrast) {
        all(ca.ContrastTable);
    }
    if (p->dm.Gamma && ca.GammaValue) {
        all(ca.GammaTable);
    }
    // The saturation transfer needs the whole page it was set up for.
    if (p->dm.Red || p->dm.Green || p->dm.Blue) {
        each([&](BYTE* px) {
            px[0] = ca.BlueTable[px[0]];
            px[1] = ca.GreenTable[px[1]];
            px[2] = ca.RedTable[px[2]];
        });
    }
    return true;
}

// Destroys the colours of `image`, because the diffusion runs in its own pixels.
HSURF MakeDiffusionPlaneFrom(CDrvPDev* p, HSURF image) {
    return BuildPlane(image, BMF_1BPP, [&](SURFOBJ* s, SURFOBJ* d) {
        return ConvertToMono(p, static_cast<BYTE*>(s->pvScan0), s->lDelta, s->sizlBitmap.cx,
                             s->sizlBitmap.cy, static_cast<BYTE*>(d->pvScan0), d->lDelta, 0);
    });
}

HSURF MakeDiffusionPlane(CDrvPDev* p, HSURF page) {
    return MakeDiffusionPlaneFrom(p, page);
}

HSURF MakeHalftonePlane(CDrvPDev* p, HSURF page, int type) {
    return BuildPlane(page, BMF_1BPP, [&](SURFOBJ* s, SURFOBJ* d) {
        return ConvertToMono(p, static_cast<BYTE*>(s->pvScan0), s->lDelta, s->sizlBitmap.cx,
                             s->sizlBitmap.cy, static_cast<BYTE*>(d->pvScan0), d->lDelta,
                             type == 2 ? 2 : 1);
    });
}

HSURF MakeHalftonePlaneFrom(CDrvPDev* p, HSURF image) {
    return BuildPlane(image, BMF_1BPP, [&](SURFOBJ* s, SURFOBJ* d) {
        OrderedDither(static_cast<const BYTE*>(s->pvScan0), s->lDelta, s->sizlBitmap.cx,
                      s->sizlBitmap.cy, static_cast<BYTE*>(d->pvScan0), d->lDelta,
                      p->dm.MonoIPOptions == 2);
        return true;
    });
}

// Takes the root mean square of the three channels, not the weighted grey of GreyOf: pure red
// gives 147 here and 76 there. Dark is 0 in this plane, unlike the 1-bit ones.
HSURF MakeGrayPlane(CDrvPDev* p, HSURF image) {
    return BuildPlane(image ? image : p->PageSurface, BMF_8BPP, [&](SURFOBJ* s, SURFOBJ* d) {
        for (LONG y = 0; y < s->sizlBitmap.cy; ++y) {
            const BYTE* src = Row(s, y);
            BYTE* dst = Row(d, y);
            for (LONG x = 0; x < s->sizlBitmap.cx; ++x, src += 3) {
                const float sum = float(src[0] * src[0] + src[1] * src[1] + src[2] * src[2]);
                dst[x] = BYTE(std::min(255.0f, std::sqrt(sum / 3.0f)));
            }
        }
        return true;
    });
}

HSURF MakeNearBlackPlaneFrom(CDrvPDev*, HSURF image) {
    return BuildPlane(image, BMF_1BPP, [&](SURFOBJ* s, SURFOBJ* d) {
        for (LONG y = 0; y < s->sizlBitmap.cy; ++y) {
            const BYTE* src = Row(s, y);
            BYTE* dst = Row(d, y);
            // The loop only sets bits, so the row has to be cleared first.
            std::memset(dst, 0, std::size_t(RowBytes(s->sizlBitmap.cx, BMF_1BPP)));
            for (LONG x = 0; x < s->sizlBitmap.cx; ++x, src += 3) {
                // Tests the plain channel sum, an average of about 126. Pure red (255) is
                // therefore marked, while a grey of 127 (381) is not.
                if (src[0] + src[1] + src[2] <= 380) {
                    dst[x / 8] = BYTE(dst[x / 8] | (0x80 >> (x % 8)));
                }
            }
        }
        return true;
    });
}

HSURF MakeNearBlackPlane(CDrvPDev* p, HSURF page) {
    return MakeNearBlackPlaneFrom(p, page);
}

}  // namespace corvix::render
