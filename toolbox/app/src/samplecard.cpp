/*
 * Tracks which sample card is printed on the front, the back or both sides, and stores that choice
 * by card name. Each card carries a badge, and the previews, check boxes and print button state
 * are kept in step with the badges. Reload restores the badges from the stored names, Select picks
 * the active card, and the set and uncheck calls work mainly on that card. A card used for both
 * sides is stored under its own value name, so moving between one side and two means clearing one
 * value and writing another.
 */
#include "toolbox/samplecard.h"

#include <algorithm>

#include "toolbox/settings.h"

namespace toolbox {

namespace {
constexpr char16_t kFront[] = u"FrontSide";
constexpr char16_t kBack[] = u"BackSide";
constexpr char16_t kFrontBack[] = u"FrontBackSide";
}  // namespace

// A value that cannot be read gives an empty text. The buffer starts zeroed, and its size is
// passed in bytes, not characters.
std::u16string RegistrySideValues::Read(const char16_t* name) {
    WCHAR buffer[256] = {};
    if (!ReadRegistry(name, buffer, sizeof buffer))
        return {};
    return buffer;
}

void RegistrySideValues::Write(const char16_t* name, const std::u16string& text) {
    // The size is in bytes, two for each UTF-16 unit, and leaves out the terminator.
    WriteRegistry(name, text.c_str(), static_cast<DWORD>(text.size() * 2));
}

SampleCardSides::SampleCardSides(SideValues& values,
                                 std::function<bool(const std::u16string&)> loads)
    : values_(values), loads_(std::move(loads)) {}

// Returns null when nothing valid is selected. The pointer refers into cards, so it must not be
// used after the vector changes.
SampleCardSides::Card* SampleCardSides::Active() {
    if (active < 0 || active >= static_cast<int>(cards.size()))
        return nullptr;
    return &cards[static_cast<std::size_t>(active)];
}

// Sides are 1 for front, 2 for back and 3 for both. The tests run in order, so with side 3 a card
// stored as both front and back gets only the front badge. If a card fails to load, it still gets
// its badge but no preview.
void SampleCardSides::Reload(int printSide) {
    side = printSide;
    const std::u16string front = values_.Read(kFront), back = values_.Read(kBack),
                         both = values_.Read(kFrontBack);
    frontPreview.clear();
    backPreview.clear();
    for (Card& c : cards) {
        if (c.name == front && (side == 1 || side == 3)) {
            c.badge = Badge::Front;
            if (loads_(c.name)) {
                frontPreview = c.name;
                frontChecked = true;
                printEnabled = true;
            }
        } else if (c.name == back && (side == 2 || side == 3)) {
            c.badge = Badge::Back;
            if (loads_(c.name)) {
                backPreview = c.name;
                backChecked = true;
                printEnabled = true;
            }
        } else if (c.name == both) {
            // The badge covers both sides whatever the current side is; only the previews are
            // limited to the sides being printed.
            c.badge = Badge::FrontBack;
            if (loads_(c.name)) {
                if (side == 1 || side == 3)
                    frontPreview = c.name;
                if (side == 2 || side == 3)
                    backPreview = c.name;
                printEnabled = true;
            }
        }
    }
}

// An index out of range deselects, which disables the side controls and leaves the check boxes as
// they were.
void SampleCardSides::Select(int index) {
    active = index >= 0 && index < static_cast<int>(cards.size()) ? index : -1;
    sideControlsEnabled = active >= 0;
    const Card* c = Active();
    if (!c)
        return;
    frontChecked = c->badge == Badge::Front || c->badge == Badge::FrontBack;
    backChecked = c->badge == Badge::Back || c->badge == Badge::FrontBack;
    if (c->badge == Badge::Front || c->badge == Badge::Back)
        printEnabled = true;
}

void SampleCardSides::EnableDisablePrintBtn() {
    printEnabled = std::any_of(cards.begin(), cards.end(),
                               [](const Card& c) { return c.badge != Badge::None; });
}

// Takes one side away from whichever card holds it, along with its preview and stored name. A card
// with the FrontBack badge is not touched here; CheckAndRemoveFrontBack handles that case.
void SampleCardSides::RemoveIfAlreadyExists(bool front) {
    const Badge mine = front ? Badge::Front : Badge::Back;
    const Badge other = front ? Badge::Back : Badge::Front;
    // When the active card holds the opposite side, that stored name is cleared but the badge
    // stays. Set relies on the badge to turn the card into a two-sided one.
    if (const Card* c = Active(); c && c->badge == other)
        values_.Write(front ? kBack : kFront, u"");
    for (Card& c : cards)
        if (c.badge == mine)
            c.badge = Badge::None;
    (front ? frontPreview : backPreview).clear();
    EnableDisablePrintBtn();
    values_.Write(front ? kFront : kBack, u"");
}

// Returns true if a two-sided card was found and reduced to one side. The active card is tried
// first.
bool SampleCardSides::CheckAndRemoveFrontBack(bool front) {
    // The card that is both loses the side being taken away and keeps the other one.
    auto keepOther = [&](Card& c) {
        values_.Write(kFrontBack, u"");
        if (front) {
            frontChecked = false;
            frontPreview.clear();
            values_.Write(kBack, c.name);
            c.badge = Badge::Back;
        } else {
            backChecked = false;
            backPreview.clear();
            values_.Write(kFront, c.name);
            c.badge = Badge::Front;
        }
    };
    if (Card* c = Active(); c && c->badge == Badge::FrontBack) {
        keepOther(*c);
        return true;
    }
    // The check boxes describe the active card, so they stay unchanged when another card loses a
    // side.
    for (Card& c : cards) {
        if (c.badge == Badge::FrontBack) {
            c.badge = Badge::None;
            values_.Write(kFrontBack, u"");
            if (front) {
                frontPreview.clear();
                values_.Write(kBack, c.name);
                c.badge = Badge::Back;
            } else {
                backPreview.clear();
                values_.Write(kFront, c.name);
                c.badge = Badge::Front;
            }
            return true;
        }
    }
    return false;
}

// Expects the requested side to have been cleared already, so a badge still on the active card
// means the opposite side, and adding the new one makes it two-sided. Returns false when the card
// has no single-side badge.
bool SampleCardSides::CheckAndSetFrontBack() {
    Card* c = Active();
    if (!c || (c->badge != Badge::Front && c->badge != Badge::Back))
        return false;
    const bool wasFront = c->badge == Badge::Front;
    c->badge = Badge::FrontBack;
    if (loads_(c->name)) {
        (wasFront ? backPreview : frontPreview) = c->name;
        values_.Write(wasFront ? kFront : kBack, u"");
        values_.Write(kFrontBack, c->name);
    }
    return true;
}

// The order matters: free the side, split a two-sided card, then see whether the active card still
// has the other side. Setting the front on a card badged Back clears the stored back name, changes
// the badge to FrontBack and stores the card under that value.
void SampleCardSides::Set(bool front) {
    if (Active()) {
        RemoveIfAlreadyExists(front);
        CheckAndRemoveFrontBack(front);
        if (CheckAndSetFrontBack())
            return;
        Card* c = Active();
        c->badge = front ? Badge::Front : Badge::Back;
        if (loads_(c->name)) {
            (front ? frontPreview : backPreview) = c->name;
            values_.Write(front ? kFront : kBack, c->name);
        }
        printEnabled = true;
        if (!front && side == 2)
            values_.Write(kFrontBack, u"");
    }
    // Runs even with no active card, but not after the early return above, which would otherwise
    // lose the two-sided name just stored.
    if (front && side == 1)
        values_.Write(kFrontBack, u"");
}

void SampleCardSides::SetAsFront() {
    Set(true);
}

void SampleCardSides::SetAsBack() {
    Set(false);
}

// A two-sided card is reduced to its back; only when there is none is the front removed outright.
void SampleCardSides::UncheckFront() {
    if (!CheckAndRemoveFrontBack(true))
        RemoveIfAlreadyExists(true);
}

void SampleCardSides::UncheckBack() {
    if (!CheckAndRemoveFrontBack(false))
        RemoveIfAlreadyExists(false);
}

// A two-sided card passes both badge tests below, so both previews are cleared. Returns false when
// no card is active.
bool SampleCardSides::RemoveActive() {
    Card* c = Active();
    if (!c) {
        EnableDisablePrintBtn();
        return false;
    }
    if (c->badge == Badge::Back || c->badge == Badge::FrontBack) {
        backPreview.clear();
        values_.Write(kBack, u"");
    }
    if (c->badge == Badge::Front || c->badge == Badge::FrontBack) {
        frontPreview.clear();
        values_.Write(kFront, u"");
    }
    // The erase needs the old index, so active is reset afterwards; c is invalid from here on. The
    // print state is computed last, from the cards that remain.
    cards.erase(cards.begin() + active);
    active = -1;
    sideControlsEnabled = false;
    EnableDisablePrintBtn();
    return true;
}

}  // namespace toolbox
