// Pixel operations that turn a 24-bit image into the planes of the K, UV and inhibit panels,
// and the colour adjustments of the colour image.
#pragma once

#include "base/wintypes.h"
#include "gdi/winddi.h"

namespace corvix::render {

class CDrvPDev;

// A new engine plane of `format` (BMF_1BPP, BMF_8BPP, BMF_24BPP), top-down, its rows padded
// to 4 bytes; null when it cannot be made.
HSURF NewPlane(LONG width, LONG height, ULONG format);

bool ApplyColorAdjustments(CDrvPDev* pdev, HSURF page);
HSURF MakeDiffusionPlane(CDrvPDev* pdev, HSURF page);
HSURF MakeHalftonePlane(CDrvPDev* pdev, HSURF page, int type);
HSURF MakeNearBlackPlane(CDrvPDev* pdev, HSURF page);
// From the given image, else the page surface.
HSURF MakeGrayPlane(CDrvPDev* pdev, HSURF image);
HSURF MakeDiffusionPlaneFrom(CDrvPDev* pdev, HSURF image);
HSURF MakeHalftonePlaneFrom(CDrvPDev* pdev, HSURF image);
HSURF MakeNearBlackPlaneFrom(CDrvPDev* pdev, HSURF image);

// `pixels` is the top row; `pixelStride` may be negative (a bottom-up image).
bool ConvertToMono(const CDrvPDev* pdev, BYTE* pixels, LONG pixelStride, LONG width, LONG height,
                   BYTE* plane, LONG planeStride, int type);
void ErrorDiffuse(BYTE* pixels, LONG stride, LONG width, LONG height, int brightness, int contrast);
void OrderedDither(const BYTE* pixels, LONG stride, LONG width, LONG height, BYTE* plane,
                   LONG planeStride, bool eightByEight);

// The grey of a blue, green, red pixel before brightness and contrast.
int GreyOf(const BYTE* bgr);
int MonoBrightness(int v, int b);
int MonoContrast(int v, int c);
int StretchGray(int v, int lo, int hi);
// The mono brightness or contrast of a DEVMODE setting: v * 100 / 127.
int MonoScale(int setting);

}  // namespace corvix::render
