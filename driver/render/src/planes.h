// The panel rules that work on whole planes: black extracted by a colour threshold and kept to
// the areas drawn for it, colour removed under it, UV areas and the security text.
#pragma once

#include <string>
#include <vector>

#include "base/wintypes.h"
#include "gdi/winddi.h"
#include "printer/devmode.h"

namespace corvix::render {

class CDrvPDev;

// An area value's rectangles ("AM_K_PANEL_FRONT" and its kin), 16 bytes each.
std::vector<RECTL> ReadAreas(CDrvPDev* pdev, const WCHAR* valueName);
// A stored rectangle on the job's page: x and y exchanged when it was drawn in the other
// orientation, ordered and clipped to `width` x `height` (right and bottom exclusive).
RECTL AreaOnPage(const RECTL& r, bool areaPortrait, bool jobPortrait, LONG width, LONG height);

bool ExtractKByIntensity(CDrvPDev* pdev, bool front);
void ApplyKPanelAreas(CDrvPDev* pdev, bool front);
void WhitenUnderK(CDrvPDev* pdev);
void MergePlaneInk(CDrvPDev* pdev, HSURF target, HSURF source);
void ApplyUvAreas(CDrvPDev* pdev, HSURF plane, bool front, const UvSettings& uv);
void DrawSecurityText(CDrvPDev* pdev, HSURF plane, bool front, const UvSettings& uv);

// The security text of a serial-number word: the printer queries' one formatter.
std::u16string SerialNumberText(DWORD n);

}  // namespace corvix::render
