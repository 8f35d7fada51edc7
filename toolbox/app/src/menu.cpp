/*
 * Holds the fixed menu table and works out which items are visible and which panel to open.
 * ComputeMenu starts from the previous visibility, adjusts it by printer facts and then by the
 * user's role, and finally checks the requested item. Visibility and permission are decided
 * separately, so an item can be visible while its panel is refused. The state is passed in and
 * returned, with InitialMenu as the starting point for the first call.
 */
#include "toolbox/menu.h"

namespace toolbox {

const std::array<const char16_t*, 7> kMenuGroups = {
    u"Information", u"Configuration",     u"Cleaning",     u"Print Test Card",
    u"Technology",  u"Advanced Security", u"Print Viewer",
};

// Items are found by their second column, so those texts must stay unique; the first column
// repeats a name from kMenuGroups.
const std::array<MenuItem, kMenuItemCount> kMenu = {{
    {u"Information", u"Printer", "groupPrinter", "Fill_PrinterInfo",
     u"::/Informattion_Printer.htm"},
    {u"Information", u"Printer Sensors", "groupSensor", "Fill_Sensors", u"::/Printer_Sensors.htm"},
    {u"Information", u"Media", "groupMedia", "Fill_MediaInfo", u"::/Information_Media.htm"},
    {u"Information", u"Laminator", "groupLaminator", "Fill_Laminator",
     u"::/Information_Laminator.htm"},
    {u"Information", u"Wired Network", "groupWiredNetwork", "Fill_WiredNetwork",
     u"::/Information_Wired_Network.htm"},
    {u"Information", u"Wireless Network", "groupWirelessNetwork", "Fill_WirelessNetwork",
     u"::/Information_Wireless_Network.htm"},
    {u"Configuration", u"Job Log", "groupJoblog", "Fill_JobLog", u"::/Configuration_Job_Log.htm"},
    {u"Configuration", u"Save/Restore", "groupSaveRestore", "Fill_SaveRestore",
     u"::/Configuration_Save_Restore.htm"},
    {u"Configuration", u"Firmware and Lookup Tables", "groupFirmwareAndSetting",
     "Fill_FirmwareSettings", u"::/Configuration_Firmware_and_Settings.htm"},
    {u"Configuration", u"Wireless Settings", "groupWirelessSetting", "Fill_WirelessSettings",
     u"::/Cinfiguration_Wireless_Settings.htm"},
    {u"Configuration", u"Printer Settings", "groupSettings", "Fill_PrinterSettings",
     u"::/Configuration___Printer_Settings.htm"},
    {u"Cleaning", u"Clean Printer", "groupCleanPrinter", "Fill_CleanPrinter",
     u"::/kwx_toolbox_clean.htm"},
    {u"Cleaning", u"Clean Laminator", "groupCleanLaminator", "Fill_CleanLaminator",
     u"::/kwx_toolbox_clean_lam.htm"},
    {u"Print Test Card", u"Print Sample Card", "groupPrintSampleCard", "Fill_PrintSampleCard",
     u"::/kwx_toolbox_pr_test.htm"},
    {u"Technology", u"Magnetic Encoding", "groupMagneticEncode", "Fill_MagneticEncode",
     u"::/kwx_toolbox_tech_mag.htm"},
    {u"Technology", u"Smart Card", "groupSmartCard", "Fill_SmartCard",
     u"::/kwx_toolbox_tech_smart.htm"},
    {u"Advanced Security", u"Configure Security", "groupConfigureSecurity",
     "Fill_ConfigureSecurity", u"::/kwx_toolbox_adv_sec_config.htm"},
    {u"Advanced Security", u"Security Roles", "groupSecurityRoles", "Fill_SecurityRole",
     u"::/kwx_toolbox_adv_sec_roles.htm"},
    {u"Print Viewer", u"Print PRN File", "groupPrintPRNFile", "Fill_PrintPRNFile",
     u"::/kwx_toolbox_pr_view.htm"},
}};

namespace {
// These are row numbers in kMenu. Inserting, removing or moving a row there means updating them,
// or visibility and permission checks would hit the wrong items.
enum Index {
    kPrinter = 0,
    kLaminator = 3,
    kWirelessNetwork = 5,
    kJobLog = 6,
    kSaveRestore = 7,
    kFirmware = 8,
    kWirelessSettings = 9,
    kCleanLaminator = 12,
    kSmartCard = 15,
    kSecurityRoles = 17,
};
}  // namespace

// Compares the whole text exactly, including case, and returns -1 when no item matches.
int MenuIndex(const std::u16string& text) {
    for (int i = 0; i < kMenuItemCount; ++i) {
        if (text == kMenu[static_cast<std::size_t>(i)].text)
            return i;
    }
    return -1;
}

std::u16string HelpTopic(const std::u16string& item) {
    const int i = MenuIndex(item);
    return i >= 0 ? kMenu[static_cast<std::size_t>(i)].topic : u"::/kwx_toolbox.htm";
}

std::array<bool, kMenuItemCount> InitialMenu() {
    std::array<bool, kMenuItemCount> v;
    v.fill(true);
    return v;
}

// The wired address wins when both are equal, so a port that matches both, zero included, does not
// count as wireless.
bool IsWirelessAddress(std::uint32_t portAddress, std::uint32_t wiredAddress,
                       std::uint32_t wirelessAddress) {
    if (portAddress == wiredAddress)
        return false;
    return portAddress == wirelessAddress;
}

// Items not assigned below keep their value from previous. Without a user record this includes Job
// Log, Save/Restore, Firmware and Security Roles, so what an earlier call hid stays hidden until a
// record sets it again.
MenuView ComputeMenu(const MenuFacts& f, const RoleState& roles, const Who& who,
                     const std::u16string& requested, const std::u16string& lastMenu,
                     const std::array<bool, kMenuItemCount>& previous) {
    MenuView view;
    view.visible = previous;
    auto& v = view.visible;
    // Unknown capabilities do not count as a missing laminator: both laminator items stay visible
    // until the printer is known to have none.
    const bool noLaminator = f.capsKnown && !f.laminator;
    v[kLaminator] = !noLaminator;
    v[kCleanLaminator] = !noLaminator;
    v[kWirelessNetwork] = f.hasWirelessAddress();
    // The wireless settings are hidden while the printer is being reached over that same wireless
    // link. If the identity is unknown or the port is not a network port, they are shown at this
    // stage.
    const bool wirelessHidden = f.identityKnown && f.networkPort && f.wirelessReached;
    if (f.identityKnown && f.networkPort)
        v[kWirelessSettings] = !wirelessHidden;
    else
        v[kWirelessSettings] = true;
    // Needs a contact encoder or contactless encoder type 1, and a port that is not a network
    // port.
    v[kSmartCard] = (f.contactEncoding || f.contactlessEncoder == 1) && !f.networkPort;

    // The user's role narrows the menu when the user has a record.
    if (FindUserRecord(roles, who)) {
        const _Security* r = FindUserRecord(roles, who);
        v[kJobLog] = r->flags[kFeatureJobLog] != 0;
        v[kSaveRestore] = r->flags[kFeatureSaveRestore] != 0;
        v[kFirmware] = r->flags[kFeatureFirmware] != 0;
        // Replaces the value set above and is stricter: the role flag and a wireless address are
        // both required, and identityKnown is no longer considered. A local port with a wireless
        // address but a zero flag therefore hides the item.
        v[kWirelessSettings] = r->flags[kFeatureWirelessSettings] != 0 && f.hasWirelessAddress() &&
                               !(f.networkPort && f.wirelessReached);
        v[kSecurityRoles] = roles.administrator;
    }

    view.item = requested;
    // A hidden "Wireless Settings" is never shown: asked for, or left there, it gives way.
    if (!v[kWirelessSettings] &&
        (requested == kMenu[kWirelessSettings].text || lastMenu == kMenu[kWirelessSettings].text))
        view.item = kMenu[kPrinter].text;

    int i = MenuIndex(view.item);
    // An unknown text opens the first panel, but view.item keeps the text that was asked for.
    if (i < 0)
        i = kPrinter;
    bool allowed = true;
    switch (i) {
        case kLaminator:
            // Stricter than the visibility rule above: with unknown capabilities the Laminator
            // item is visible, yet its panel is refused.
            allowed = f.capsKnown && f.laminator;
            break;
        case kJobLog:
            allowed = CheckSecurity(roles, who, kFeatureJobLog);
            break;
        case kSaveRestore:
            allowed = CheckSecurity(roles, who, kFeatureSaveRestore);
            break;
        case kFirmware:
            allowed = CheckSecurity(roles, who, kFeatureFirmware);
            break;
        case kSecurityRoles:
            allowed = roles.administrator;
            break;
        // Items without a case are allowed here even if their visible flag is false; only the ones
        // listed are checked.
        default:
            break;
    }
    // -1 tells the caller that the selected item may not be opened, while view.item still names
    // it.
    view.panel = allowed ? i : -1;
    return view;
}

}  // namespace toolbox
