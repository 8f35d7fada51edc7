// The facts of each card side that the last preview walked, kept for the whole process, and
// the record the toolbox reads them through.
#pragma once

#include <string>

#include "base/wintypes.h"
#include "gdi/wingdi.h"
#include "preview/QVPrintView.h"
#include "preview/previewjob.h"

namespace corvix::preview {

struct GraphicPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int opacity = 0;
    char type[kTextField] = {};
    HBITMAP bitmap = nullptr;  // only while the picture is drawn
};

struct FactSlot {
    int marker = 0;  // the print type of the slot whose picture is drawn, -1 otherwise
    GraphicPlace places[kMaxGraphics];
};

struct SideFacts {
    BYTE portrait = 0;
    std::u16string orientation;  // "Portrait" or "Landscape"
    std::u16string copies;
    std::u16string read;
    std::u16string rotation;
    std::u16string sharpness;
    std::u16string thickness;
    std::u16string cardType;
    char deleteText[kTextField] = {};
    char destination[kTextField] = {};
    int source = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    int panelFlags = 0;
    FactSlot slots[kMaxPrints];
    BYTE frontOnBack = 0;  // kept in the front entry only
};

constexpr int kFrontEntry = 0;
constexpr int kBackEntry = 1;

// Entry 0 the front, entry 1 the back; they live as long as the library.
SideFacts* CurrentSideFacts();

// Every print marker of both entries to -1.
void ResetPrintMarkers(SideFacts* facts);

// The entry a side's facts go to: the back entry for a side named "back".
int EntryOf(const JobSide& side);

// Copies the facts of `side` of `job` into its entry. `firstWalked` tells whether it is the
// first side of this preview.
void RecordSideFacts(SideFacts* facts, const JobRecord& job, const JobSide& side, bool firstWalked);

// Fills the caller's record from the two entries.
void FillCardInfo(const SideFacts* facts, _CardInfo& info);

}  // namespace corvix::preview
