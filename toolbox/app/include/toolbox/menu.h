// The explorer-bar menu as data, what of it the printer and the user allow, and the help topic
// of each item.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "toolbox/roles.h"

namespace toolbox {

struct MenuItem {
    const char16_t* group;
    const char16_t* text;
    const char* panel;  // the panel group's objectName
    const char* fill;   // its fill operation
    const char16_t* topic;
};

inline constexpr int kMenuItemCount = 19;
extern const std::array<MenuItem, kMenuItemCount> kMenu;
extern const std::array<const char16_t*, 7> kMenuGroups;

// The item's index in kMenu, -1 when none has the text (exact, case-sensitive).
int MenuIndex(const std::u16string& text);

// Help: "::/..." of the item; anything else "::/kwx_toolbox.htm".
std::u16string HelpTopic(const std::u16string& item);

// What decides the menu.
struct MenuFacts {
    bool capsKnown = false;
    bool laminator = false;
    bool identityKnown = false;
    std::uint8_t wirelessMac[2] = {0, 0};  // the first two bytes of its wireless address
    bool networkPort = false;
    bool wirelessReached = false;  // IsWirelessPrinter
    bool contactEncoding = false;
    int contactlessEncoder = 0;  // 1 MIFARE
    bool hasWirelessAddress() const { return identityKnown && (wirelessMac[0] || wirelessMac[1]); }
};

struct MenuView {
    std::array<bool, kMenuItemCount> visible{};
    std::u16string item;  // the item asked for, after "Wireless Settings" gave way
    int panel = -1;       // index of the panel to show; -1: the area stays empty
};

// Visibility from the printer, then from the user's role; `previous` is what the menu showed.
MenuView ComputeMenu(const MenuFacts& facts, const RoleState& roles, const Who& who,
                     const std::u16string& requested, const std::u16string& lastMenu,
                     const std::array<bool, kMenuItemCount>& previous);
// The menu as built, before any rule: every item visible.
std::array<bool, kMenuItemCount> InitialMenu();

// Whether the printer is reached over its wireless address: the port's address against the
// configuration's wired and wireless ones (network byte order).
bool IsWirelessAddress(std::uint32_t portAddress, std::uint32_t wiredAddress,
                       std::uint32_t wirelessAddress);

}  // namespace toolbox
