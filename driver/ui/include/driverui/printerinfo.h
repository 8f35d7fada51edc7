// The printer's capabilities and media catalogue, and the fold of everything the printer
// reports into a DEVMODE (a new queue's defaults).
#pragma once

#include "base/wintypes.h"
#include "printer/devmode.h"
#include "qvj/caps.h"
#include "qvj/media.h"

namespace corvix::driverui {

// 1 read from the printer (two passes: counts, then the lists) or from the cache; the lists
// are freed with ReleaseCapabilities.
int QueryCapabilities(HANDLE printer, Corvix::_Capabilities* out, bool useCache);
// Appends the catalogue's entries to `media` (already built); 1 when the reply parsed.
int QueryMedia(HANDLE printer, Corvix::_QVMediaInfo* media, bool useCache);
// MagEncodeCoercivity from the catalogue's entry for the DEVMODE's card type.
int ApplyMediaToDevMode(const Corvix::_QVMediaInfo& media, _tagCorvixDevMode& dm);
// 1, or 0 when a failure escaped the queries. Stores "FwVersion" only when the printer's
// identity was read.
int ApplyPrinterInfoToDevMode(HANDLE printer, _tagCorvixDevMode* dm);

}  // namespace corvix::driverui
