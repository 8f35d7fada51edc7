// The process-wide facts of the two card sides and the record the toolbox reads.
#include "preview/sidefacts.h"

#include <cstring>
#include <string>

#include "base/codepage.h"
#include "base/crt.h"

namespace corvix::preview {

namespace {

// Entry kFrontEntry and entry kBackEntry outlive a job: a side that the next job does not walk
// keeps its texts and flags.
SideFacts gSideFacts[2];

std::u16string Decimal(int value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

std::u16string WidenField(const char* text) {
    std::u16string wide;
    // With length -1 the count includes the terminating NUL, so 1 means empty text and 0 a failed
    // conversion; both give an empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 1) {
        return wide;
    }
    wide.resize(std::size_t(n));
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    // Drops the NUL again: "iso" converts to 4 units and is cut to 3. With it left in, comparisons
    // such as read == u"none" would fail.
    wide.resize(std::size_t(n - 1));
    return wide;
}

template <std::size_t N>
void CopyField(char (&out)[N], const char (&in)[N]) {
    std::memcpy(out, in, N);
    // A source that fills the whole array loses its last character here, so readers can rely on a
    // terminator.
    out[N - 1] = '\0';
}

int ToInt(const std::u16string& text) {
    return _wtoi(text.c_str());
}

// The sharpness texts; false for any other text.
bool SharpnessOf(const std::u16string& text, std::int32_t& out) {
    // The position is the value stored in the record ("high" gives 2), so the order must not
    // change. Matching is case-sensitive.
    static constexpr const char16_t* kNames[] = {u"off", u"normal", u"high", u"low"};
    for (int i = 0; i < 4; ++i) {
        if (text == kNames[i]) {
            out = i;
            return true;
        }
    }
    return false;
}

}  // namespace

SideFacts* CurrentSideFacts() {
    return gSideFacts;
}

void ResetPrintMarkers(SideFacts* facts) {
    for (int k = 0; k < 2; ++k) {
        for (FactSlot& slot : facts[k].slots) {
            // Zero is a real print type, so -1 stands for a side that drew nothing. The other
            // facts are left alone.
            slot.marker = -1;
        }
    }
}

int EntryOf(const JobSide& side) {
    return std::strcmp(side.name, "back") == 0 ? kBackEntry : kFrontEntry;
}

void RecordSideFacts(SideFacts* facts, const JobRecord& job, const JobSide& side,
                     bool firstWalked) {
    const int k = EntryOf(side);
    SideFacts& f = facts[k];
    // Cleared first, or the bits of an earlier job would stay mixed in.
    f.panelFlags = 0;
    for (const PrintSlot& slot : side.prints) {
        f.panelFlags |= PanelFlagOf(slot.type);
    }
    f.imageWidth = 0;
    f.imageHeight = 0;

    f.copies = Decimal(job.card.copies);
    f.read = WidenField(job.card.read);
    f.cardType = Decimal(job.card.type);
    f.thickness = Decimal(job.card.thickness);
    f.rotation = WidenField(side.rotation);
    f.sharpness = WidenField(side.sharpness);
    CopyField(f.deleteText, job.card.deleteText);
    f.source = job.card.source;
    CopyField(f.destination, job.card.destination);

    // The flag lives in the front entry whichever side is walked. Back first sets 1, and a front
    // walked second leaves it; front first sets 0.
    if (k == kBackEntry) {
        facts[kFrontEntry].frontOnBack = firstWalked ? 1 : 0;
    } else if (firstWalked) {
        facts[kFrontEntry].frontOnBack = 0;
    }

    // Only the first graphic of the first print slot is ever drawn.
    const PrintSlot& slot = side.prints[0];
    const Graphic& g = slot.graphics[0];
    // Returning here leaves the marker as it was and the image size 0, while the panel flags and
    // texts are already the new ones.
    if (g.type[0] == '\0') {
        return;
    }
    f.slots[0].marker = slot.type;
    if (g.width != 0) {
        f.imageWidth = g.width;
    }
    if (g.height != 0) {
        f.imageHeight = g.height;
    }
    GraphicPlace& place = f.slots[0].places[0];
    place.x = g.x;
    place.y = g.y;
    place.width = g.width;
    place.height = g.height;
    place.opacity = g.opacity;
    CopyField(place.type, g.type);
}

void FillCardInfo(const SideFacts* facts, _CardInfo& info) {
    const SideFacts& front = facts[kFrontEntry];
    const SideFacts& back = facts[kBackEntry];
    const bool frontAbsent = front.slots[0].marker == -1;
    // Card-wide fields are stored with each side, so the back supplies them when the front drew
    // nothing.
    const SideFacts& first = frontAbsent ? back : front;

    info.cardType = ToInt(first.cardType);
    info.copies = ToInt(first.copies);
    info.thickness = ToInt(first.thickness);
    // An empty text also reads as 0 and becomes 30; a negative value passes through.
    if (info.thickness == 0) {
        info.thickness = 30;
    }
    info.frontOrientation = front.orientation == u"Portrait" ? 0 : 1;
    info.backOrientation = back.orientation == u"Portrait" ? 0 : 1;
    // An unknown text leaves the caller's value in place, so the caller must set both sharpness
    // fields beforehand.
    SharpnessOf(first.sharpness, info.sharpness);
    SharpnessOf(back.sharpness, info.backSharpness);
    info.frontPanels = front.panelFlags;
    info.backPanels = back.panelFlags;
    std::memcpy(info.deleteText, first.deleteText, sizeof info.deleteText);
    info.readFlag = first.read.empty() || first.read == u"none" ? 0 : 1;
    info.rotation = first.rotation == u"1" ? 1 : 0;
    info.backRotation = back.rotation == u"1" ? 1 : 0;
    // The test covers the whole || expression: 1 if either side, or both, drew nothing.
    info.oneSided = frontAbsent || back.slots[0].marker == -1 ? 1 : 0;
    info.source = first.source;
    std::memcpy(info.destination, first.destination, sizeof info.destination);
    info.imageWidth = first.imageWidth;
    info.imageHeight = first.imageHeight;
    info.backOnly = frontAbsent ? 1 : 0;
    info.frontOnBack = front.frontOnBack;
}

}  // namespace corvix::preview
