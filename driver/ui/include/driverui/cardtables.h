// The card-setup page's tables as data: the ribbon panel list per media type, its initial
// selection, the side defaults, MonoColor, card kinds, PVC names and the lamination messages.
#pragma once

#include <cstdint>
#include <vector>

#include "base/wintypes.h"

namespace corvix::driverui {

inline constexpr int kUnchanged = -1;

struct PanelEntry {
    UINT text;
    int first;  // kUnchanged keeps both sets
    int other;
};

// The entries of the panel list for a media type, the sides printed and the print order.
std::vector<PanelEntry> PanelList(DWORD mediaType, bool bothSides, bool backFirst);
// The entry selected when the page opens (F, O: the first and other side's panel sets);
// -1 for none.
int InitialPanelSelection(DWORD mediaType, std::uint32_t first, std::uint32_t other, bool backFirst,
                          int count);
// MonoColor written on Apply for the media type and the selected entry's position.
BYTE MonoColorOf(DWORD mediaType, int position);
// Panel sets when the printed sides change.
void SetSideDefaults(DWORD mediaType, bool bothSides, std::uint32_t& first, std::uint32_t& other);

// The card-kind printer-data value of a card description ("SLE4428CardType", ...); null for
// none. `resettable` says whether the value goes back to -1 at each selection.
const WCHAR* CardKindValue(const char* description);
inline constexpr const WCHAR* kResettableCardKinds[3] = {u"SLE4428CardType", u"SignatureCardType",
                                                         u"SLE4442CardType"};
bool IsPvcCard(const char* description);

// The string shown for a destination and the laminates' initial sizes; 0 for none.
UINT LaminationMessage(BYTE destination, std::int32_t top, std::int32_t bottom);

}  // namespace corvix::driverui
