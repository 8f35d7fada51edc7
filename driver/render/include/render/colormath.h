// Colour adjustments of a card's colour image: the seven user settings turned into look-up
// tables once per device, and the saturation transfer through hue, lightness and saturation.
// The driver and its user interface's preview share these routines, so both give the same
// pixels; the library is built with strict IEEE maths for that reason.
#pragma once

#include <cstdint>

namespace corvix::render {

struct ColorAdjustment {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Stride = 0;
    std::uint8_t Mode = 0;
    std::int8_t BrightnessValue = 0;
    std::int8_t ContrastValue = 0;
    std::int8_t SaturationValue = 0;
    std::int8_t GammaValue = 0;  // unscaled, -25..25
    std::int8_t BlueValue = 0;
    std::int8_t GreenValue = 0;
    std::int8_t RedValue = 0;
    std::uint8_t BrightnessTable[256] = {};
    std::uint8_t ContrastTable[256] = {};
    std::uint8_t BlueTable[256] = {};
    std::uint8_t GreenTable[256] = {};
    std::uint8_t RedTable[256] = {};
    std::uint8_t GammaTable[256] = {};
};

// A user setting (-25..25) on the table scale: v * 127 / 25, truncated toward zero.
inline std::int8_t ScaleAdjustment(int v) {
    return static_cast<std::int8_t>(v * 127 / 25);
}

void BuildColorTables(ColorAdjustment& ca);
void BuildGammaTable(ColorAdjustment& ca, int k);
// The saturation transfer over Height rows of Width three-byte pixels, Stride bytes apart.
bool ApplyHueSaturation(const ColorAdjustment& ca, std::uint8_t* pixels);
// The seven user settings (-25..25) onto the record as the printed card takes them (gamma
// unscaled, the others on the table scale), then the tables.
void SetAdjustments(ColorAdjustment& ca, int brightness, int contrast, int saturation, int gamma,
                    int red, int green, int blue);
// Every adjustment in the driver's order over Height rows of Width three-byte pixels (blue,
// green, red), Stride bytes apart; a step runs only for a non-zero setting.
void ApplyAdjustments(const ColorAdjustment& ca, std::uint8_t* pixels);
// One pixel of the transfer back from hue, lightness and saturation (0..255 scales).
void HlsToRgb(double h, double s, double l, int out[3]);

}  // namespace corvix::render
