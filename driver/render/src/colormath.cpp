/*
 * Turns seven user settings into byte look-up tables and applies them in place to three-byte
 * pixels. SetAdjustments stores the settings and has the tables built; ApplyAdjustments only reads
 * that record, so it has to come second, with the image's size and stride filled in by the caller.
 * Brightness, contrast, gamma and the colour offsets are look-ups on single bytes. Saturation
 * needs the whole pixel, which is taken to hue, lightness and saturation, scaled through a table
 * and brought back. Hue runs over 0..255 for the full circle, so a sixth of it is 42.5.
 */
#include "render/colormath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace corvix::render {

namespace {

std::uint8_t Clamp255(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

struct HlsTables {
    int hue[256];
    int lightness[256];
    int saturation[256];
};

// Takes h in degrees and l and s in percent. The one caller passes 0 for h and l, which leaves
// those two tables as the identity.
void BuildHlsTable(double h, double l, double s, HlsTables& t) {
    for (int i = 0; i < 256; ++i) {
        int hv = i + static_cast<int>(std::trunc(h * 255 / 360));
        if (hv < 0) {
            hv += 255;
        } else if (hv > 255) {
            hv -= 255;
        }
        t.hue[i] = hv;
        const int a = std::clamp(static_cast<int>(std::trunc(l * 127 / 100)), -255, 255);
        t.lightness[i] = a < 0 ? i * (a + 255) / 255 : i + (255 - i) * a / 255;
        const int sv = std::clamp(static_cast<int>(std::trunc(s * 255 / 100)), -255, 255);
        // Scales by (sv + 255) / 255: -255 gives grey, 0 changes nothing and 255 doubles. With s =
        // 40, sv is 102 and an entry of 100 becomes 100 * 357 / 255 = 140.
        t.saturation[i] = std::clamp(i * (sv + 255) / 255, 0, 255);
    }
}

// One channel's level at hue t: a rise from m1 to m2, a plateau, a fall and then m1. Callers shift
// a hue of 0..255 by at most 85, so a single wrap is enough.
double HueValue(double m1, double m2, double t) {
    if (t > 255) {
        t -= 255;
    } else if (t < 0) {
        t += 255;
    }
    if (t < 42.5) {
        return m1 + (m2 - m1) * t / 42.5;
    }
    if (t < 127.5) {
        return m2;
    }
    if (t < 170) {
        return m1 + (m2 - m1) * (170 - t) / 42.5;
    }
    return m1;
}

}  // namespace

void BuildGammaTable(ColorAdjustment& ca, int k) {
    if (k < -25 || k > 25) {
        k = 0;
    }
    double g = 1;
    if (k > 0) {
        g = 1 + 0.36 * k;
    } else if (k < 0) {
        // The two branches span 0.1 at -25 to 10 at 25, with 0 giving 1. The table uses 1 / g as
        // the exponent, so a positive setting brightens: at 25 an entry of 1 becomes 146.
        g = 0.1 + 0.036 * (k + 25);
    }
    for (int i = 0; i < 256; ++i) {
        ca.GammaTable[i] = Clamp255(static_cast<int>(std::trunc(255 * std::pow(i / 255.0, 1 / g))));
    }
}

void BuildColorTables(ColorAdjustment& ca) {
    std::memset(ca.BrightnessTable, 0, sizeof ca.BrightnessTable);
    std::memset(ca.ContrastTable, 0, sizeof ca.ContrastTable);
    const double fd = (ca.ContrastValue + 100) / 100.0;
    const float f = static_cast<float>(fd * fd);
    for (int i = 0; i < 256; ++i) {
        ca.BrightnessTable[i] = Clamp255(i + ca.BrightnessValue);
        const float x = static_cast<float>(i) / 255.0f;
        // Contrast stretches around the middle, 0.5. A stored value of 25 gives f = 1.5625 and
        // takes 100 to 84. Each rounding to float is part of the result, so merging these steps
        // could change pixels.
        const float centred = static_cast<float>(static_cast<double>(x) - 0.5);
        const float scaled = centred * f;
        const float shifted = static_cast<float>(static_cast<double>(scaled) + 0.5);
        const float y = shifted * 255.0f;
        // Clamped while still a float, because converting an out-of-range float to a byte is
        // undefined.
        ca.ContrastTable[i] = static_cast<std::uint8_t>(std::clamp(y, 0.0f, 255.0f));  // truncates
        ca.BlueTable[i] = Clamp255(i + ca.BlueValue);
        ca.GreenTable[i] = Clamp255(i + ca.GreenValue);
        ca.RedTable[i] = Clamp255(i + ca.RedValue);
    }
    BuildGammaTable(ca, ca.GammaValue);
}

void HlsToRgb(double h, double s, double l, int out[3]) {
    if (s == 0) {
        out[0] = out[1] = out[2] = static_cast<int>(std::trunc(l));
        return;
    }
    // m2 and m1 are the highest and lowest channel on a 0..1 scale. The channels read the same
    // curve a third of the circle (85) apart, with the first one peaking at hue 0.
    const double m2 = l < 128 ? l * (s + 255) / 65025 : (l + s - l * s / 255) / 255;
    const double m1 = l / 127.5 - m2;
    out[0] = static_cast<int>(std::trunc(HueValue(m1, m2, h + 85) * 255 + 0.5));
    out[1] = static_cast<int>(std::trunc(HueValue(m1, m2, h) * 255 + 0.5));
    out[2] = static_cast<int>(std::trunc(HueValue(m1, m2, h - 85) * 255 + 0.5));
}

bool ApplyHueSaturation(const ColorAdjustment& ca, std::uint8_t* pixels) {
    // Only the global saturation offset is set, so the six hue ranges share one set of tables.
    const double gs = static_cast<double>(static_cast<float>(ca.SaturationValue) * 4.0f);
    HlsTables t;
    BuildHlsTable(0, 0, gs, t);
    for (int row = 0; row < ca.Height; ++row) {
        std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(row) * ca.Stride;
        for (int col = 0; col < ca.Width; ++col, p += 3) {
            const int x0 = p[0], x1 = p[1], x2 = p[2];
            const int mx = std::max({x0, x1, x2});
            const int mn = std::min({x0, x1, x2});
            const double L = (mx + mn) * 0.5;
            double H = 0, S = 0;
            // Grey pixels keep hue and saturation at 0, which avoids dividing by d = 0.
            if (mx != mn) {
                const double d = mx - mn;
                // With 511 instead of 510 the divisor stays at 1 or more, even for the lightest
                // pixels.
                S = L < 128 ? d * 255 / (mx + mn) : d * 255 / (511 - mx - mn);
                // The same channel order as in HlsToRgb: the first byte is hue 0, the next two
                // follow at 85 and 170. Changing one side alone would swap colours.
                if (x0 == mx) {
                    H = (x1 - x2) / d;
                } else if (x1 == mx) {
                    H = (x2 - x0) / d + 2;
                } else {
                    H = (x0 - x1) / d + 4;
                }
                H *= 42.5;
                if (H < 0) {
                    H += 255;
                } else if (H > 255) {
                    H -= 255;
                }
            }
            const int hi = std::clamp(static_cast<int>(std::trunc(H + 0.5)), 0, 255);
            const int si = std::clamp(static_cast<int>(std::trunc(S + 0.5)), 0, 255);
            const int li = std::clamp(static_cast<int>(std::trunc(L + 0.5)), 0, 255);
            int rgb[3];
            HlsToRgb(t.hue[hi], t.saturation[si], t.lightness[li], rgb);
            p[0] = Clamp255(rgb[0]);
            p[1] = Clamp255(rgb[1]);
            p[2] = Clamp255(rgb[2]);
        }
    }
    return true;
}

void SetAdjustments(ColorAdjustment& ca, int brightness, int contrast, int saturation, int gamma,
                    int red, int green, int blue) {
    ca.Mode = 0;
    ca.BrightnessValue = ScaleAdjustment(brightness);
    ca.ContrastValue = ScaleAdjustment(contrast);
    ca.SaturationValue = ScaleAdjustment(saturation);
    // Kept unscaled because BuildGammaTable expects -25..25. For the others 25 becomes 127, the
    // top of an int8_t, so larger settings would not fit.
    ca.GammaValue = static_cast<std::int8_t>(gamma);
    ca.BlueValue = ScaleAdjustment(blue);
    ca.GreenValue = ScaleAdjustment(green);
    ca.RedValue = ScaleAdjustment(red);
    BuildColorTables(ca);
}

void ApplyAdjustments(const ColorAdjustment& ca, std::uint8_t* pixels) {
    if (pixels == nullptr || ca.Width <= 0 || ca.Height <= 0)
        return;
    // Steps by Stride but visits only Width pixels, so padding bytes at the end of a row are left
    // alone.
    auto each = [&](auto f) {
        for (std::int32_t y = 0; y < ca.Height; ++y) {
            std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * ca.Stride;
            for (std::int32_t x = 0; x < ca.Width; ++x)
                f(row + x * 3);
        }
    };
    auto all = [&](const std::uint8_t* table) {
        each([&](std::uint8_t* px) {
            px[0] = table[px[0]];
            px[1] = table[px[1]];
            px[2] = table[px[2]];
        });
    };
    if (ca.BrightnessValue)
        all(ca.BrightnessTable);
    if (ca.ContrastValue)
        all(ca.ContrastTable);
    if (ca.GammaValue)
        all(ca.GammaTable);
    if (ca.SaturationValue)
        ApplyHueSaturation(ca, pixels);
    if (ca.RedValue || ca.GreenValue || ca.BlueValue) {
        each([&](std::uint8_t* px) {
            px[0] = ca.BlueTable[px[0]];
            px[1] = ca.GreenTable[px[1]];
            px[2] = ca.RedTable[px[2]];
        });
    }
}

}  // namespace corvix::render
