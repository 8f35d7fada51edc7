// The card preview library: draws both sides of a print-to-file job into a caller's device
// context and reports the job's facts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"
#include "gdi/wingdi.h"

// What GetCurrentJobDetails hands to the toolbox. The layout crosses to the caller, so it is
// fixed; the caller zeroes the record, and the last three bytes are never written.
struct _CardInfo {
    std::int32_t cardType;
    std::int32_t copies;
    std::int32_t thickness;         // 0 reads as 30
    std::int32_t frontOrientation;  // 0 portrait, 1 otherwise
    std::int32_t backOrientation;
    std::int32_t sharpness;  // "off" 0, "normal" 1, "high" 2, "low" 3; else left as it was
    std::int32_t backSharpness;
    std::int32_t frontPanels;
    std::int32_t backPanels;
    char deleteText[32];
    std::uint8_t readFlag;
    std::uint8_t rotation;
    std::uint8_t backRotation;
    std::uint8_t oneSided;
    std::int32_t source;
    char destination[32];
    std::int32_t imageWidth;
    std::int32_t imageHeight;
    std::int32_t backOnly;
    std::uint8_t frontOnBack;
    std::uint8_t unused[3];
};
static_assert(sizeof(_CardInfo) == 124);
static_assert(offsetof(_CardInfo, cardType) == 0);
static_assert(offsetof(_CardInfo, copies) == 4);
static_assert(offsetof(_CardInfo, thickness) == 8);
static_assert(offsetof(_CardInfo, frontOrientation) == 12);
static_assert(offsetof(_CardInfo, backOrientation) == 16);
static_assert(offsetof(_CardInfo, sharpness) == 20);
static_assert(offsetof(_CardInfo, backSharpness) == 24);
static_assert(offsetof(_CardInfo, frontPanels) == 28);
static_assert(offsetof(_CardInfo, backPanels) == 32);
static_assert(offsetof(_CardInfo, deleteText) == 36);
static_assert(offsetof(_CardInfo, readFlag) == 68);
static_assert(offsetof(_CardInfo, rotation) == 69);
static_assert(offsetof(_CardInfo, backRotation) == 70);
static_assert(offsetof(_CardInfo, oneSided) == 71);
static_assert(offsetof(_CardInfo, source) == 72);
static_assert(offsetof(_CardInfo, destination) == 76);
static_assert(offsetof(_CardInfo, imageWidth) == 108);
static_assert(offsetof(_CardInfo, imageHeight) == 112);
static_assert(offsetof(_CardInfo, backOnly) == 116);
static_assert(offsetof(_CardInfo, frontOnBack) == 120);
static_assert(offsetof(_CardInfo, unused) == 121);

extern "C" {
// Reads the job file at `path` and paints its front and back into boxes placed from `left`
// and `top`; `right` and `bottom` are not used. 0 when the job has no job XML chunk, else 1.
BOOL ShowCardPreview(LPCWSTR path, HDC hdc, std::int32_t left, std::int32_t top, std::int32_t right,
                     std::int32_t bottom);
// The facts the last ShowCardPreview left, into the caller's record; always 0.
int GetCurrentJobDetails(_CardInfo* info);
}
