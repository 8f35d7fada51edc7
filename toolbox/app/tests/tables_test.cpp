// The toolbox's fixed tables: error catalogue, state texts, range texts, hex input, sorting,
// the menu rules and the help topics.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "toolbox/menu.h"
#include "toolbox/messages.h"
#include "toolbox/sorter.h"

namespace toolbox {
namespace {

// Pins down the toolbox's lookup tables and pure rules by comparing them with independent copies
// written out here. The catalogue tests walk the list below and then the codes it leaves out, so a
// text added, dropped or changed on one side only is noticed. The sorting tests check the cell
// comparison by itself and then through the column sorter that orders rows. The menu tests set
// printer facts and roles, run ComputeMenu, and look at which items are visible and which panel is
// open.
struct Listed {
    int code;
    const char16_t* text;
};

// Every listed printer error with its text, as the catalogue documents it.
const Listed kListed[] = {{1, u"Printer Powering Up"},
                          {2, u"Boot Region Integrity Error"},
                          {3, u"Program region integrity error"},
                          {4, u"Watchdog Timer Error"},
                          {5, u"Firmware upgrade incompatibility"},
                          {6, u"EP Diagnostic mode Error"},
                          {1001, u"Invalid QVJ Command"},
                          {1002, u"QVJ Command Processing Error"},
                          {1003, u"Invalid Job Control XML"},
                          {1004, u"Job Already Open"},
                          {1005, u"Unrecognized Job ID"},
                          {1006, u"Invalid QVJ version"},
                          {1007, u"No of copies out of range"},
                          {2001, u"Print area too big"},
                          {2002, u"Print media area too big"},
                          {2003, u"Font rendering error"},
                          {2004, u"Image drawing error"},
                          {2005, u"Invalid IPD data"},
                          {3001, u"Printer offline"},
                          {3002, u"Printer busy"},
                          {3003, u"Invalid Command"},
                          {3004, u"Invalid sub command"},
                          {3005, u"Invalid parameter 1"},
                          {3006, u"Invalid parameter 2"},
                          {3007, u"Invalid parameter 3"},
                          {3008, u"Command Processing Error"},
                          {3009, u"Response Too Large"},
                          {3010, u"Write error"},
                          {3011, u"Read Error"},
                          {3012, u"Less Data"},
                          {3013, u"More Data"},
                          {3014, u"Communication Sync Error"},
                          {3015, u"End action"},
                          {3016, u"Cancel action"},
                          {3017, u"No job in progress"},
                          {3018, u"Job already in progress"},
                          {3019, u"Invalid job data"},
                          {4001, u"Out of cards"},
                          {4002, u"Invalid Card Type"},
                          {4003, u"Card jam"},
                          {4010, u"Out of retransfer media"},
                          {4011, u"Invalid transfer media"},
                          {4012, u"Transfer Film Jam"},
                          {4013, u"Transfer film motion error"},
                          {4014, u"Card not detected"},
                          {4015, u"Card insert timeout"},
                          {4016, u"Out of cards"},
                          {5001, u"Out of ribbon"},
                          {5002, u"Invalid ribbon"},
                          {5003, u"Ribbon Jam"},
                          {5004, u"Ribbon motion error"},
                          {5005, u"Ribbon jam"},
                          {5006, u"Ribbon Jam"},
                          {5007, u"Ribbon Color Detect Error"},
                          {6001, u"General memory error"},
                          {6002, u"General memory error"},
                          {6003, u"General memory error"},
                          {6004, u"EEPROM access failure"},
                          {6005, u"General memory error"},
                          {6006, u"General memory error"},
                          {6007, u"General memory error"},
                          {6008, u"Font delete error"},
                          {6009, u"General memory error"},
                          {6010, u"General memory error"},
                          {6011, u"General memory error"},
                          {6012, u"General memory error"},
                          {6013, u"General memory error"},
                          {6014, u"General memory error"},
                          {7001, u"Card feed error"},
                          {7002, u"Card clean error"},
                          {7003, u"Card flip error"},
                          {7004, u"Card eject error"},
                          {7005, u"High printhead temperature"},
                          {7006, u"Printhead temp error"},
                          {7007, u"Protocol error"},
                          {7008, u"Cover Open"},
                          {7009, u"Invalid EP script"},
                          {7010, u"Print head motion error"},
                          {7011, u"Rollers over temp"},
                          {7012, u"Rollers under temp"},
                          {7013, u"Motor voltage error"},
                          {7014, u"Engine: EP Script processing error"},
                          {7015, u"Engine: Mag retrace error"},
                          {7016, u"Engine: card transfer error"},
                          {7017, u"Engine: card reject error"},
                          {8001, u"OCP no response"},
                          {9001, u"Mag read failure"},
                          {9002, u"Mag write failure"},
                          {9003, u"Mag receive error"},
                          {9004, u"No magnetic flux changes"},
                          {10001, u"Contact smartcard read error"},
                          {10002, u"Contact smartcard write error"},
                          {11001, u"Contactless smartcard read error"},
                          {11002, u"Contactless smartcard write error"},
                          {12001, u"USB locked"},
                          {12002, u"USB open failed"},
                          {12003, u"USB handle error"},
                          {12004, u"Short USB message"},
                          {12005, u"USB message error"},
                          {12006, u"USB payload pending"},
                          {12007, u"USB payload too big"},
                          {12008, u"USB restart failure"},
                          {13001, u"Job creation failure"},
                          {13002, u"Print job queuing failure"},
                          {13003, u"Job not found"},
                          {13004, u"Insufficient memory to accept"},
                          {13005, u"Job EP processing"},
                          {13006, u"Cancelled at OCP"},
                          {13007, u"Job aborted"},
                          {14001, u"HCB Initialization Error"},
                          {14002, u"HCB Bulb Error"},
                          {14003, u"HCB Sensor Error"},
                          {15001, u"RFID Initialization Error"},
                          {17001, u"Laminator missing"},
                          {17002, u"Laminator initialization fail"},
                          {17005, u"Top Laminate feed fail"},
                          {17006, u"Bottom laminate feed fail"},
                          {17007, u"Laminate registration"},
                          {17008, u"Laminator card feed fail"},
                          {17009, u"Laminator early card jam"},
                          {17010, u"Laminator middle card jam"},
                          {17011, u"Laminator late card jam"},
                          {17012, u"Laminator poll timeout"},
                          {17013, u"Laminator top heater fail"},
                          {17014, u"Laminator bottom heater fail"},
                          {17015, u"Laminator top temperature high"},
                          {17016, u"Laminator bottom temperature high"},
                          {17017, u"Laminator top cutter stall"},
                          {17018, u"Bottom cutter stall"},
                          {17019, u"Laminator top cutter fail"},
                          {17020, u"Laminator bottom cutter fail"},
                          {17021, u"Laminator top temp sensor fail"},
                          {17022, u"Laminator bottom temp sensor fail"},
                          {17023, u"Laminator fan fail"},
                          {17024, u"Laminator EEPROM corrupt"},
                          {17026, u"Both laminates out"},
                          {17027, u"Top laminate out"},
                          {17028, u"Bottom laminate out"},
                          {17029, u"Invalid top laminate"},
                          {17030, u"Invalid bottom laminate"},
                          {17038, u"Laminator cover open"},
                          {19002, u"Wifi access point missing"},
                          {19003, u"Wifi link lost"},
                          {19004, u"Wifi incompatible network"},
                          {19005, u"Wifi association failed"},
                          {19006, u"Wifi connection failed"}};

// Checks the catalogue in both directions: listed codes must give their exact text, and codes
// between 1 and 19999 that are not listed must have no string id. A new printer error therefore
// needs a row in kListed as well as its entry in the catalogue.
TEST(Catalogue, EveryListedCodeAndNothingElse) {
    std::map<int, std::u16string> listed;
    for (const Listed& l : kListed) {
        listed[l.code] = l.text;
        EXPECT_EQ(GetErrorString(l.code), l.text) << l.code;
    }
    // The map keeps one entry per code, so a code entered twice in the list makes this count fall
    // short even if both rows have the right text.
    EXPECT_EQ(listed.size(), 146u);
    // Code 0 means no error and gives an empty text, not the unknown text.
    EXPECT_EQ(GetErrorString(0), u"");
    // The probes cover gaps inside bands, the numbers next to a band's ends, values beyond the
    // last band and negatives. -4001 shows that the sign is not dropped, since 4001 is a listed
    // code.
    for (int code : {4004, 4009, 17003, 17025, 17031, 17037, 20000, 19001, 19007, -1, 7, 1008,
                     100000, -4001}) {
        // Guards the probes themselves: if one of these codes is listed later, the test stops here
        // and says so, where the next line would report a misleading text mismatch.
        ASSERT_EQ(listed.count(code), 0u);
        EXPECT_EQ(GetErrorString(code), u"Unknown error") << code;
    }
    // Every code of every band that is not listed is unknown.
    for (int code = 1; code < 20000; ++code) {
        if (!listed.count(code)) {
            ASSERT_EQ(ErrorStringId(code), 0) << code;
        }
    }
    EXPECT_EQ(GetErrorString(11002), u"Contactless smartcard write error");
}

// The same code is looked up through two functions whose texts differ only for 3, 4, 18 and 19, in
// capitals or wording. Small codes are states here and not errors: 1 is Ready, although the
// catalogue lists error 1 as Printer Powering Up. Code 3001 is no state and gets its catalogue
// text from both functions.
TEST(Catalogue, StateTextsInBothForms) {
    struct Row {
        int code;
        const char16_t* fixed;
        const char16_t* panel;
    };
    // The odd capitals and the laminate and laminator wording are part of the expected text.
    // Making the two columns agree would break the test.
    const Row rows[] = {
        {0, u"Printer initializing", u"Printer initializing"},
        {1, u"Ready", u"Ready"},
        {2, u"Printer warming up", u"Printer warming up"},
        {3, u"standby", u"Standby"},
        {4, u"printing progress", u"Printing progress"},
        {5, u"Firmware upgrade incompatibility", u"Firmware upgrade incompatibility"},
        {6, u"Offline", u"Offline"},
        {7, u"Canceling", u"Canceling"},
        {8, u"Temperature out of range", u"Temperature out of range"},
        {9, u"Mag operation", u"Mag operation"},
        {10, u"Contact operation", u"Contact operation"},
        {11, u"Contactless operation", u"Contactless operation"},
        {12, u"Unknown error", u"Unknown error"},
        {13, u"Unknown error", u"Unknown error"},
        {14, u"Diagnostic progress", u"Diagnostic progress"},
        {15, u"Cooling", u"Cooling"},
        {16, u"Insert card", u"Insert card"},
        {17, u"Laminating", u"Laminating"},
        {18, u"Laminate heating", u"laminator heating"},
        {19, u"Unknown Error", u"Unknown error"},
        {20, u"Busy", u"Busy"},
        {21, u"Unknown error", u"Unknown error"},
        {-1, u"Unknown error", u"Unknown error"},
        {3001, u"Printer offline", u"Printer offline"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(GetPrinterStatus(r.code), r.fixed) << r.code;
        EXPECT_EQ(PanelStateText(r.code), r.panel) << r.code;
    }
}

TEST(Messages, RangeTextAndMissingStrings) {
    // The first argument picks the field's sentence, and the two bounds are put into it in the
    // order given, a negative one with its sign.
    EXPECT_EQ(FormatRange(12, -50, 50),
              u"The film print x offset field has an invalid value. The value should be between "
              u"-50 and 50.");
    EXPECT_EQ(LoadText(133), u"KWX Toolbox");
    // The second argument is a buffer size that counts the terminating null, so 4 leaves room for
    // three characters.
    EXPECT_EQ(LoadText(133, 4), u"KWX");
    EXPECT_EQ(LoadText(9999), u"");
    // When the sentence itself is missing the result is empty, so the bounds are not shown without
    // their context.
    EXPECT_EQ(FormatRange(9999, 1, 2), u"");
}

TEST(Messages, IsHex) {
    // Empty input passes, because it holds no character that is not a hex digit. Code that needs
    // at least one digit has to check the length itself.
    for (const char* yes : {"", "0123456789", "abcdef", "ABCDEF", "aF09"})
        EXPECT_TRUE(IsHex(yes)) << yes;
    // The whole text must be digits: a 0x prefix, a sign or a space on either side is refused. The
    // last entry is a byte above 0x7f, which is negative where char is signed.
    for (const char* no : {" ", "0x12", "g", "12 ", "-1", "\xe9"})
        EXPECT_FALSE(IsHex(no)) << no;
}

TEST(Sorting, CompareN) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    // Two numbers compare by value, so 2 comes before 11, and an empty cell counts as 0. As soon
    // as one side is not a number both compare as text without case: 12a comes before 9 because 1
    // comes before 9, and Beta follows alpha although a capital B has the smaller character code.
    const Case cases[] = {
        {u"2", u"11", -1},
        {u"11", u"2", 1},
        {u"abc", u"ABC", 0},
        {u"", u"0", 0},
        {u"", u"5", -1},
        {u"12a", u"12", 1},
        {u"12a", u"9", -1},
        {u"Beta", u"alpha", 1},
        {u"99999999999", u"0", 0},  // beyond 32 bits: counts as 0
        {u"2147483647", u"2147483646", 1},
    };
    // Only the sign of the result is fixed, so any positive or negative size is reduced to 1 or -1
    // before comparing.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(CompareN(std::u16string(c.a), std::u16string(c.b))), c.sign)
            << std::string(c.a, c.a + std::char_traits<char16_t>::length(c.a));
    }
    // A missing cell sorts before a text. That differs from an empty cell, which takes part in the
    // comparison as 0.
    EXPECT_LT(CompareN(std::nullopt, std::u16string(u"a")), 0);
}

TEST(Sorting, ColumnSorterTogglesAndOrders) {
    // The rows are chosen so that each column gives a different order: by image index and name, by
    // number, and by text without case. The first column's names identify the rows in the results.
    std::vector<SortRow> rows = {
        {0, {u"net-b", u"11", u"Beta"}},
        {0, {u"net-a", u"2", u"alpha"}},
        {1, {u"net-0", u"", u"Gamma"}},
    };
    ListViewColumnSorter s;
    // Sorts a fresh copy on each call, so an earlier order cannot influence a later one. The
    // sorter is captured by reference and reflects the clicks made in between; the stable sort
    // keeps rows that compare equal in their original order.
    auto order = [&]() {
        std::vector<SortRow> v = rows;
        std::stable_sort(v.begin(), v.end(),
                         [&](const SortRow& x, const SortRow& y) { return s.Compare(x, y) < 0; });
        std::u16string out;
        for (const auto& r : v)
            out += r.cells[0] + u" ";
        return out;
    };
    // By name alone net-0 would come first. It comes last because its image index is 1 and the
    // other two have 0.
    EXPECT_EQ(order(), u"net-a net-b net-0 ");  // image index first, then the text
    s.ColumnClick(1);
    EXPECT_EQ(s.OrderOfSort, 1);
    EXPECT_EQ(order(), u"net-0 net-a net-b ");  // "" as 0, then 2 before 11
    // A second click on the same column turns order 1, ascending, into 2, descending: 11, then 2,
    // then the empty cell.
    s.ColumnClick(1);
    EXPECT_EQ(s.OrderOfSort, 2);
    EXPECT_EQ(order(), u"net-b net-a net-0 ");
    // Clicking another column starts ascending again, although the previous column was left
    // descending.
    s.ColumnClick(2);
    EXPECT_EQ(s.ColumnToSort, 2);
    EXPECT_EQ(order(), u"net-a net-b net-0 ");  // without case
    // An order that is neither 1 nor 2 becomes ascending at the next click on the same column.
    s.OrderOfSort = 7;
    s.ColumnClick(2);
    EXPECT_EQ(s.OrderOfSort, 1);
    // With order 0 the rows compare as equal although Beta and alpha differ, so sorting leaves
    // them where they are.
    s.OrderOfSort = 0;
    EXPECT_EQ(s.Compare(rows[0], rows[1]), 0);
}

TEST(Menu, HelpTopicsWithTheirSpellings) {
    // The topic names are compared letter by letter, including spellings such as Informattion and
    // Cinfiguration. Correcting them on one side only would break the match.
    EXPECT_EQ(HelpTopic(u"Printer"), u"::/Informattion_Printer.htm");
    EXPECT_EQ(HelpTopic(u"Wireless Settings"), u"::/Cinfiguration_Wireless_Settings.htm");
    EXPECT_EQ(HelpTopic(u"Printer Settings"), u"::/Configuration___Printer_Settings.htm");
    EXPECT_EQ(HelpTopic(u"Print PRN File"), u"::/kwx_toolbox_pr_view.htm");
    // The lookup respects case, so printer in lowercase falls back to the general page just like
    // an empty name.
    EXPECT_EQ(HelpTopic(u"printer"), u"::/kwx_toolbox.htm");
    EXPECT_EQ(HelpTopic(u""), u"::/kwx_toolbox.htm");
    // Fails when an item is added to the menu without a help topic of its own, because it would
    // then get the general page.
    for (const MenuItem& item : kMenu)
        EXPECT_NE(HelpTopic(item.text), u"::/kwx_toolbox.htm");
}

// Holds the inputs of the menu rules with the user, roles and facts at their defaults. The test
// framework builds a new fixture object for each test, so a test changes only what it is about and
// leaves nothing behind for the next.
class MenuRules : public ::testing::Test {
protected:
    Who who{u"operator", u"HOST", u"HOST", false};
    RoleState roles;
    MenuFacts facts;

    // Computes one view from the current facts and roles. It starts from InitialMenu each time, so
    // visibility does not carry over between calls; the earlier selection matters only through the
    // last argument.
    MenuView Show(const std::u16string& item, const std::u16string& last = u"Printer") {
        return ComputeMenu(facts, roles, who, item, last, InitialMenu());
    }
    // The position is used as an index directly, so the name must be one of the menu's own texts.
    static bool Visible(const MenuView& v, const char16_t* item) {
        return v.visible[static_cast<std::size_t>(MenuIndex(item))];
    }
};

TEST_F(MenuRules, PrinterFacts) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; they can change
        // only the facts handed to them.
        void (*set)(MenuFacts&);
        const char16_t* item;
        bool visible;
    };
    // Unknown capabilities leave the laminator items visible; only known capabilities without a
    // laminator hide them. The wireless items work the other way round: without a known identity
    // Wireless Network stays hidden. Smart Card needs a contact encoder or contactless encoder 1,
    // and a USB connection.
    const Case cases[] = {
        {"caps unknown", [](MenuFacts&) {}, u"Laminator", true},
        {"caps unknown", [](MenuFacts&) {}, u"Clean Laminator", true},
        {"no laminator", [](MenuFacts& f) { f.capsKnown = true; }, u"Laminator", false},
        {"no laminator", [](MenuFacts& f) { f.capsKnown = true; }, u"Clean Laminator", false},
        {"laminator", [](MenuFacts& f) { f.capsKnown = f.laminator = true; }, u"Laminator", true},
        {"no identity", [](MenuFacts&) {}, u"Wireless Network", false},
        {"no wireless address", [](MenuFacts& f) { f.identityKnown = true; }, u"Wireless Network",
         false},
        {"wireless byte 1",
         [](MenuFacts& f) {
             // Byte 0 of the address stays 0, so a check of the first byte alone would fail this
             // case.
             f.identityKnown = true;
             f.wirelessMac[1] = 0x10;
         },
         u"Wireless Network", true},
        {"contact on USB", [](MenuFacts& f) { f.contactEncoding = true; }, u"Smart Card", true},
        {"MIFARE on USB", [](MenuFacts& f) { f.contactlessEncoder = 1; }, u"Smart Card", true},
        {"FeliCa only", [](MenuFacts& f) { f.contactlessEncoder = 2; }, u"Smart Card", false},
        {"contact on TPRT",
         [](MenuFacts& f) {
             // The encoder is the same as in the USB case above; the network port alone hides the
             // item.
             f.contactEncoding = true;
             f.networkPort = true;
         },
         u"Smart Card", false},
        {"wireless reached on TPRT",
         [](MenuFacts& f) { f.identityKnown = f.networkPort = f.wirelessReached = true; },
         u"Wireless Settings", false},
        {"wired on TPRT", [](MenuFacts& f) { f.identityKnown = f.networkPort = true; },
         u"Wireless Settings", true},
        {"always", [](MenuFacts&) {}, u"Printer Settings", true},
    };
    for (const Case& c : cases) {
        // Starts each case from default facts, so a flag set by one row does not reach the next.
        facts = MenuFacts{};
        c.set(facts);
        EXPECT_EQ(Visible(Show(u"Printer"), c.item), c.visible) << c.what;
    }
}

TEST_F(MenuRules, PanelsShownOnlyWhenAllowed) {
    // Laminator before the capabilities are known: item there, area empty.
    MenuView v = Show(u"Laminator");
    EXPECT_TRUE(Visible(v, u"Laminator"));
    // A panel of -1 means that none is open. An item can be visible while its panel is withheld,
    // so the two are checked separately.
    EXPECT_EQ(v.panel, -1);
    facts.capsKnown = facts.laminator = true;
    EXPECT_EQ(Show(u"Laminator").panel, MenuIndex(u"Laminator"));
    // A name that is not in the menu opens the Printer panel. That differs from a known item that
    // is not allowed, which leaves the area empty.
    EXPECT_EQ(Show(u"nothing like it").panel, MenuIndex(u"Printer"));
    // Security Roles only for administrators.
    EXPECT_EQ(Show(u"Security Roles").panel, -1);
    // Set directly on the role state, without LoadRoles, so that nothing but the administrator
    // flag changes between the two checks.
    roles.administrator = true;
    EXPECT_EQ(Show(u"Security Roles").panel, MenuIndex(u"Security Roles"));
}

TEST_F(MenuRules, WirelessSettingsGivesWayToPrinter) {
    // All three facts together rule out Wireless Settings: the printer is known, sits on a network
    // port and is reached through its wireless address.
    facts.identityKnown = facts.networkPort = facts.wirelessReached = true;
    MenuView v = Show(u"Wireless Settings", u"Media");
    EXPECT_EQ(v.item, u"Printer");
    EXPECT_EQ(v.panel, MenuIndex(u"Printer"));
    // Here the barred item is the previous selection and Media is the one asked for, yet the view
    // still goes to Printer. The rule therefore looks at both arguments.
    v = Show(u"Media", u"Wireless Settings");
    EXPECT_EQ(v.item, u"Printer");
    // With the printer no longer reached over wireless, the same item may be chosen and its panel
    // opens.
    facts.wirelessReached = false;
    v = Show(u"Wireless Settings", u"Wireless Settings");
    EXPECT_EQ(v.panel, MenuIndex(u"Wireless Settings"));
}

TEST_F(MenuRules, RolesNarrowTheMenu) {
    // A non-administrator without a role file: one record with every flag 0, nothing enforced.
    LoadRoles(who, std::nullopt, &roles);
    MenuView v = Show(u"Job Log");
    // These items are hidden when their flag is 0, whereas Printer Settings, checked below, stays
    // visible without any permission. The failure label is the first three characters of the name,
    // copied to a narrow string.
    for (const char16_t* item : {u"Job Log", u"Save/Restore", u"Firmware and Lookup Tables",
                                 u"Wireless Settings", u"Security Roles"})
        EXPECT_FALSE(Visible(v, item)) << std::string(item, item + 3);
    EXPECT_TRUE(Visible(v, u"Printer Settings"));
    EXPECT_EQ(v.panel, MenuIndex(u"Job Log"));  // not enforced without a role file

    // A role that allows the job log and the wireless settings only.
    roles = {};
    // The record carries the same name as the user in who and starts with each flag at 0; the two
    // lines after it switch on single features.
    _Security r = MakeRecord(u"operator", 0);
    r.flags[kFeatureJobLog] = 1;
    r.flags[kFeatureWirelessSettings] = 1;
    LoadRoles(who, std::vector<_Security>{r}, &roles);
    // A known identity and a nonzero wireless address supply the printer's side of the wireless
    // checks, so what stays hidden is due to the role.
    facts.identityKnown = true;
    facts.wirelessMac[0] = 1;
    v = Show(u"Save/Restore");
    EXPECT_TRUE(Visible(v, u"Job Log"));
    EXPECT_FALSE(Visible(v, u"Save/Restore"));
    EXPECT_TRUE(Visible(v, u"Wireless Settings"));
    // Now that a role list was supplied the refusal is enforced: the panel stays closed, unlike
    // Job Log above, which opened although its item was hidden.
    EXPECT_EQ(v.panel, -1);
    EXPECT_EQ(Show(u"Job Log").panel, MenuIndex(u"Job Log"));
    // Reached over the wireless address on a network port: never Wireless Settings.
    facts.networkPort = facts.wirelessReached = true;
    EXPECT_FALSE(Visible(Show(u"Printer"), u"Wireless Settings"));
}

TEST(Menu, WirelessAddress) {
    // The arguments are the address in use, then the wired and the wireless one, as IPv4 numbers
    // whose lowest byte comes first: 0x0100007f is 127.0.0.1. If both interfaces report the
    // address in use, it counts as wired; an address matching neither, as in the last case, is not
    // wireless.
    EXPECT_FALSE(IsWirelessAddress(0x0100007f, 0x0100007f, 0x0100007f));  // wired wins
    EXPECT_TRUE(IsWirelessAddress(0x0200007f, 0x0100007f, 0x0200007f));
    EXPECT_FALSE(IsWirelessAddress(0x0300007f, 0x0100007f, 0x0200007f));
}

}  // namespace
}  // namespace toolbox
