// UV and inhibit panels made from bitmap files, card-type masks and tag regions, composed with
// GDI memory DCs and DIB sections.
#pragma once

#include <string>

#include "base/wintypes.h"
#include "gdi/winddi.h"
#include "printer/devmode.h"

namespace corvix::render {

class CDrvPDev;

bool FileBasedUv(CDrvPDev* pdev, const UvSettings& uv, bool front);
bool FileBasedInhibit(CDrvPDev* pdev, const InhibitSettings& inhibit, bool front);
bool RegionInhibit(CDrvPDev* pdev, bool front);
// The tag's UV bitmap, regions and texts drawn onto a 24-, 8- or 1-bit surface of the raster.
bool PaintUvTagContent(CDrvPDev* pdev, HSURF surface);

// The card-type mask of an inhibit type (1 or 2) for a side, as a name below the driver
// folder ("magstripe.bmp"); empty for other types.
std::u16string InhibitMaskName(int type, int magEncodeType, int cardType, DWORD sle4428Type,
                               DWORD signatureType, bool front, bool portrait);

// Card types in place of the queue's printer data; (0, 0) reads them again.
void SetCardTypesForTesting(DWORD sle4428, DWORD signature);

}  // namespace corvix::render
