// The magnetic data of a card: the track texts checked once more before the card is written,
// and the card's magnetic element.
#pragma once

#include <functional>

#include "base/wintypes.h"
#include "printer/devmode.h"
#include "qvj/jobxml.h"

namespace corvix::render {

class CDrvPDev;

// 1 valid data to add, 0 no magnetic data, -1 refused (the user told, the track cleared).
int validateMagData(CDrvPDev* pdev);
// The card's magnetic element and its three tracks on `front` (else back); 1.
int AddMagneticElement(CDrvPDev* pdev, bool front);
void FillTrackAttributes(int track, const TrackSettings& settings,
                         Corvix::_TrackAttributesString& out);

// How the job-error popups are shown; tests put their own in.
using MagPopupFn = std::function<int(DWORD titleId, DWORD textId, const WCHAR* printer,
                                     const WCHAR* port, DWORD jobId, DWORD number)>;
void SetMagPopupForTesting(MagPopupFn fn);

}  // namespace corvix::render
