// Panel planes leaving the driver as BMP file images, and the routines of the page flow whose
// image processing and tag reading are not built yet: they take their arguments, find no tag
// and make no plane.
#pragma once

#include <cstddef>
#include <vector>

#include "base/wintypes.h"
#include "gdi/winddi.h"

namespace corvix::render {

class CDrvPDev;

// The BMP file header (file and info header, palette) of a plane of `format` (BMF_24BPP,
// BMF_8BPP or BMF_1BPP).
std::vector<BYTE> PanelBmpHeader(ULONG format, LONG width, LONG height, ULONG imageBytes,
                                 int printQuality, int yResolution, BYTE paletteColor);
bool RotatePlane180(CDrvPDev* pdev, HSURF plane);
// Writes a diagnostic file at its Windows path as the root maps it: the owner's alone, never
// through a link.
bool WriteDiagnosticFile(const char16_t* windowsPath, const void* head, std::size_t headBytes,
                         const void* data, std::size_t dataBytes);
// Writes a diagnostic copy of a surface as a BMP file.
bool DumpSurfaceBmp(HSURF surface, const char16_t* windowsPath);

// Tag routines.
void SendCollectedEncoderData(CDrvPDev* pdev, HSURF page);
void ScanInhibitTags(CDrvPDev* pdev, HSURF page);
void ScanUvTags(CDrvPDev* pdev, HSURF page);
void EraseConsumedText(CDrvPDev* pdev, HSURF surface);
void ClearTextInfo(CDrvPDev* pdev);
// 1 valid data to add, 0 no magnetic data, -1 refused.
int validateMagData(CDrvPDev* pdev);

// Image processing and panel builders.
void ApplyColorAdjustments(CDrvPDev* pdev, HSURF page);
HSURF MakeDiffusionPlane(CDrvPDev* pdev, HSURF page);
HSURF MakeHalftonePlane(CDrvPDev* pdev, HSURF page, int cell);
HSURF MakeNearBlackPlane(CDrvPDev* pdev, HSURF page);
HSURF MakeGrayPlane(CDrvPDev* pdev, HSURF page);
void ApplyKPanelAreas(CDrvPDev* pdev, bool front);
void WhitenUnderK(CDrvPDev* pdev);
void MergePlaneInk(CDrvPDev* pdev, HSURF target, HSURF source);
void ApplyUvAreas(CDrvPDev* pdev, HSURF plane, bool front, int subType);
void DrawSecurityText(CDrvPDev* pdev, HSURF plane, bool front);
void FileBasedUv(CDrvPDev* pdev, bool front);
void FileBasedInhibit(CDrvPDev* pdev, bool front);
void RegionInhibit(CDrvPDev* pdev, bool front);

}  // namespace corvix::render
