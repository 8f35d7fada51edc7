// Panel planes leaving the driver as BMP file images, their 180-degree turn and the diagnostic
// files.
#pragma once

#include <cstddef>
#include <vector>

#include "base/wintypes.h"
#include "gdi/winddi.h"
#include "tags.h"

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
// Appends to a diagnostic file, created as WriteDiagnosticFile creates it.
bool AppendDiagnosticFile(const char16_t* windowsPath, const void* head, std::size_t headBytes,
                          const void* data, std::size_t dataBytes);
// Writes a diagnostic copy of a surface as a BMP file.
bool DumpSurfaceBmp(HSURF surface, const char16_t* windowsPath);

}  // namespace corvix::render
