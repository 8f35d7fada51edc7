// Which library card the sample card prints on its front and back: the badges of the card
// list, the previews and the three remembered values, without any window.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace toolbox {

enum class Badge { None, Front, Back, FrontBack };

// The three values that remember the sides ("FrontSide", "BackSide", "FrontBackSide").
class SideValues {
public:
    virtual ~SideValues() = default;
    virtual std::u16string Read(const char16_t* name) = 0;
    virtual void Write(const char16_t* name, const std::u16string& text) = 0;
};

// The values in the toolbox's key of the current user: written with the character count x 2
// as their size and no terminator, read with 512 bytes.
class RegistrySideValues : public SideValues {
public:
    std::u16string Read(const char16_t* name) override;
    void Write(const char16_t* name, const std::u16string& text) override;
};

class SampleCardSides {
public:
    struct Card {
        std::u16string name;
        Badge badge = Badge::None;
    };
    // `loads` says whether a card's file can be made into a picture; a card that cannot keeps
    // its badge without a preview and without its value being written.
    SampleCardSides(SideValues& values, std::function<bool(const std::u16string&)> loads);

    std::vector<Card> cards;
    int active = -1;                           // the list's active card
    std::u16string frontPreview, backPreview;  // the cards the previews show
    bool frontChecked = false, backChecked = false, printEnabled = false;
    bool sideControlsEnabled = false;
    int side = 0;  // the driver settings' print side when the panel was shown

    // The values applied to the badges and previews for the print side.
    void Reload(int printSide);
    // The list's selection moved (-1: none).
    void Select(int index);
    // The user checked or unchecked "Set As Front" / "Set As Back".
    void SetAsFront();
    void SetAsBack();
    void UncheckFront();
    void UncheckBack();
    // Takes the active card out of the list and its sides; false without an active card.
    bool RemoveActive();
    Badge BadgeOf(int index) const { return cards[static_cast<std::size_t>(index)].badge; }

private:
    void Set(bool front);
    void RemoveIfAlreadyExists(bool front);
    bool CheckAndRemoveFrontBack(bool front);
    bool CheckAndSetFrontBack();
    void EnableDisablePrintBtn();
    Card* Active();

    SideValues& values_;
    std::function<bool(const std::u16string&)> loads_;
};

}  // namespace toolbox
