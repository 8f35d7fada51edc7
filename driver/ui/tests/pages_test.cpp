// The pages in a real sheet: the card-setup page's lists and Apply, the black-panel options
// page, the About page and the help topics, with the user's actions scripted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "driverui/pages.h"
#include "help/htmlhelp.h"
#include "sheet_runner.h"
#include "ui/commctrl.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

constexpr int kCards = 4083, kLamDestination = 4087, kCopies = 4089, kBackFirst = 4152,
              kPanels = 4162, kDestination = 4085;

// CB_GETLBTEXT is not told the buffer size, so an entry has to fit in 255 characters plus the
// terminator.
std::u16string ItemText(HWND dlg, int id, int index) {
    WCHAR buf[256] = {};
    SendDlgItemMessageW(dlg, id, CB_GETLBTEXT, static_cast<WPARAM>(index),
                        reinterpret_cast<LPARAM>(buf));
    return buf;
}
LRESULT Count(HWND dlg, int id) {
    return SendDlgItemMessageW(dlg, id, CB_GETCOUNT, 0, 0);
}
LRESULT Selection(HWND dlg, int id) {
    return SendDlgItemMessageW(dlg, id, CB_GETCURSEL, 0, 0);
}

// Returns a raw pointer meant to be pushed into the sheet's card list. The record starts zeroed
// and the copy stops one short of the array, so a long description is cut but still terminated.
Corvix::_CardInfo* NewCard(std::int32_t id, const char* description, float thickness,
                           std::uint8_t coercivity, std::uint8_t features = 0) {
    auto* c = new Corvix::_CardInfo{};
    c->type = id;
    std::strncpy(c->description, description, sizeof c->description - 1);
    c->thickness = thickness;
    c->coercivity = coercivity;
    c->card_features = features;
    return c;
}

// Runs the preferences sheet with the card-setup page in front. Anything that shapes the sheet,
// such as tweak, a script or cached printer data, must be set before Open, which starts it.
class PagesTest : public SheetFixture {
protected:
    void SetUp() override {
        SheetFixture::SetUp();
        // Makes the help viewer module findable by its bare name, as the help test loads it.
        corvix::AddModuleSearchFolder(std::filesystem::path(HELP_MODULE).parent_path());
    }
    // Stores a DEVMODE changed by `edit`, runs the preferences with an output DEVMODE.
    void Open(const std::function<void(_tagCorvixDevMode&)>& edit) {
        _tagCorvixDevMode dm = StoredDevMode();
        edit(dm);
        StoreDevMode(dm);
        out_.assign(8387 + 16, 0);
        header_ = Header(nullptr, reinterpret_cast<PDEVMODEW>(out_.data()), 8387, DM_OUT_BUFFER);
        runner_.Start(&header_);
        ASSERT_NE(runner_.sheet, nullptr);
        page_ = runner_.Page(kCardSetupTemplate);
        ASSERT_NE(page_, nullptr);
        SheetRunner::Fence(page_);
    }
    // Refers straight into out_, so it is to be read after Ok and before another Open refills the
    // buffer.
    const _tagCorvixDevMode& Out() { return *reinterpret_cast<_tagCorvixDevMode*>(out_.data()); }
    void Ok() {
        SheetRunner::Fence(page_);
        runner_.Press(PSBTN_OK);
        EXPECT_GT(runner_.status.load(), 0);
    }

    SheetRunner runner_;
    DOCUMENTPROPERTYHEADER header_{};
    std::vector<BYTE> out_;
    HWND page_ = nullptr;
};

// The stored sets 2 and 1 are not simply passed through. The page selects index 2, the third
// entry, and Apply writes that entry's own sets, 1 for the front and 3 for the back.
TEST_F(PagesTest, YmckkBothSidesPicksTheThirdEntryAndApplyWritesItsSets) {
    Open([](_tagCorvixDevMode& dm) {
        dm.dmPublic.dmMediaType = 259;
        dm.PrintSide = 3;
        dm.PrintFrontOnBackSide = 0;
        dm.FrontColor = 2;
        dm.BackColor = 1;
    });
    EXPECT_EQ(Count(page_, kPanels), 3);
    EXPECT_EQ(Selection(page_, kPanels), 2);
    EXPECT_EQ(ItemText(page_, kPanels, 2), ResString(11));
    Ok();
    EXPECT_EQ(runner_.result, CPSUI_OK);
    EXPECT_EQ(+Out().FrontColor, 1u);
    EXPECT_EQ(+Out().BackColor, 3u);
    EXPECT_EQ(+Out().MonoColor, 0);
    EXPECT_EQ(+Out().PrintSide, 3);
}

// For media type 267 Apply leaves the front and back sets at 9 and 8, values that no other test
// here uses, yet still resets MonoColor from 4 to 0.
TEST_F(PagesTest, KroRibbonKeepsThePanelSets) {
    Open([](_tagCorvixDevMode& dm) {
        dm.dmPublic.dmMediaType = 267;
        dm.PrintSide = 3;
        dm.FrontColor = 9;
        dm.BackColor = 8;
        dm.MonoColor = 4;
    });
    Ok();
    EXPECT_EQ(+Out().FrontColor, 9u);
    EXPECT_EQ(+Out().BackColor, 8u);
    EXPECT_EQ(+Out().MonoColor, 0);
}

TEST_F(PagesTest, CopiesAreKeptInRange) {
    Open([](_tagCorvixDevMode&) {});
    HWND copies = GetDlgItem(page_, kCopies);
    // Copies stay between 1 and 32767, the largest value a signed 16-bit dmCopies can hold. The
    // last row, 12, is the one Ok writes.
    const std::pair<const char16_t*, UINT> cases[] = {{u"0", 1}, {u"40000", 32767}, {u"12", 12}};
    for (auto [typed, want] : cases) {
        ASSERT_TRUE(corvix::ui::UserType(copies, typed));
        SheetRunner::Fence(page_);
        EXPECT_EQ(GetDlgItemInt(page_, kCopies, nullptr, FALSE), want)
            << corvix::Utf16ToUtf8(typed);
    }
    Ok();
    EXPECT_EQ(+Out().dmPublic.dmCopies, 12);
}

TEST_F(PagesTest, PrintingTheBackFirstSwapsThePanelSets) {
    Open([](_tagCorvixDevMode& dm) {
        dm.dmPublic.dmMediaType = 257;
        dm.PrintSide = 3;
        dm.PrintFrontOnBackSide = 0;
        dm.FrontColor = 2;
        dm.BackColor = 1;
    });
    // Entry 1 makes the back print first. The stored 2 and 1 then come out as 1 for the front and
    // 2 for the back, because the set for the first printed side moves with it.
    ASSERT_TRUE(corvix::ui::UserSelect(GetDlgItem(page_, kBackFirst), 1));
    SheetRunner::Fence(page_);
    EXPECT_EQ(ItemText(page_, kPanels, 0), ResString(344));
    Ok();
    EXPECT_EQ(+Out().FrontColor, 1u);
    EXPECT_EQ(+Out().BackColor, 2u);
    EXPECT_EQ(+Out().PrintFrontOnBackSide, 1);
}

// The list depends on the laminator kind: kind 1 offers four entries and kind 2 six. The two extra
// ones sit in the middle, so the same index means different destinations for different kinds.
TEST_F(PagesTest, LaminatorKindGivesTheLaminatingDestinations) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        // kind is captured by value, since the function runs later, while the sheet is being set
        // up.
        runner_.tweak = [kind](DocumentSheetContext* ctx) {
            ctx->Capabilities.laminator_type = static_cast<Corvix::_laminatorType>(kind);
        };
        Open([](_tagCorvixDevMode&) {});
        std::vector<std::u16string> got;
        for (int i = 0; i < Count(page_, kLamDestination); ++i)
            got.push_back(ItemText(page_, kLamDestination, i));
        std::vector<std::u16string> want = {ResString(681), ResString(562)};
        if (kind == 2) {
            want.push_back(ResString(563));
            want.push_back(ResString(564));
        }
        want.push_back(ResString(565));
        want.push_back(ResString(566));
        EXPECT_EQ(got, want);
        // The sheet must be closed and the runner reset before the next kind can start its own.
        runner_.Press(PSBTN_CANCEL);
        runner_.Reset();
    }
}

// The ids 7 and 3 deliberately differ from the positions 0 and 1. Stored card 7 must select
// position 0, and choosing position 1 must save id 3.
TEST_F(PagesTest, CardsAreFoundByIdNotPosition) {
    runner_.tweak = [](DocumentSheetContext* ctx) {
        ctx->MediaInfo->cards->push_back(NewCard(7, "PVC,HICO", 30.0f, 2));
        ctx->MediaInfo->cards->push_back(NewCard(3, "PET F", 34.6f, 1));
    };
    // The card's own dialog opens on the choice and is closed.
    corvix::ui::SetScript("dialog 0: wait 1\ndialog 1001: wait 1\ndialog 1003: press 2");
    // A failed ASSERT returns from the test at once; the destructor still clears the global
    // script, so later tests do not inherit it.
    struct ScriptOff {
        ~ScriptOff() { corvix::ui::SetScript(""); }
    } off;
    Open([](_tagCorvixDevMode& dm) { dm.CardType = 7; });
    EXPECT_EQ(Selection(page_, kCards), 0);
    ASSERT_TRUE(corvix::ui::UserSelect(GetDlgItem(page_, kCards), 1));
    SheetRunner::Fence(page_);
    Ok();
    EXPECT_EQ(+Out().CardType, 3);
    // The thickness 34.6 is stored as a whole number by dropping the fraction, not by rounding to
    // 35.
    EXPECT_EQ(+Out().Thickness, 34);
    EXPECT_EQ(+Out().MagData.MagEncodeCoercivity, 1);
    // The setting is named after the description without its space, "PET F" giving PETF, and holds
    // the card's id.
    EXPECT_EQ(SettingDword(u"PETF"), 3u);
    EXPECT_EQ(SettingDword(u"PET"), 0xFFFFFFFFu);  // never written
    EXPECT_EQ(SettingDword(u"SLE4428CardType"), 0xFFFFFFFFu);
}

TEST_F(PagesTest, LaminatingTheBottomWithOnlyATopLaminateStillApplies) {
    runner_.tweak = [](DocumentSheetContext* ctx) {
        ctx->Capabilities.laminator_type = static_cast<Corvix::_laminatorType>(2);
        // The same top laminate is given twice, here in the sheet's configuration and below in the
        // cached MediaStatus, so both sources agree.
        ctx->Configuration.lamination.top_laminate.laminate_installed.initial_size = 200;
    };
    // The sheet and its pages stay; the warning is answered.
    corvix::ui::SetScript("dialog 0: wait 1\ndialog 1001: wait 1\nmessage " +
                          corvix::Utf16ToUtf8(ResString(416)) + ": press 1");
    struct ScriptOff {
        ~ScriptOff() { corvix::ui::SetScript(""); }
    } off;
    // The printer reports a top laminate only.
    ::MediaStatus media{};
    media.top_laminate.initial_size = 200;
    // Has to be in the cache before Open, while the page is not yet running.
    ASSERT_TRUE(corvix::printer::SetCachedPrinterData(
        printer_, u"MediaStatus", reinterpret_cast<const BYTE*>(&media), sizeof media, FALSE));
    Open([](_tagCorvixDevMode& dm) {
        dm.Destination = 0;
        dm.LaminationSide = 0;
    });
    ASSERT_TRUE(corvix::ui::UserSelect(GetDlgItem(page_, kLamDestination), 2));  // bottom
    SheetRunner::Fence(page_);
    Ok();
    // The user's choice wins over the reported laminates: it is saved as destination 5, side 1,
    // after the warning has been answered.
    EXPECT_EQ(+Out().Destination, 5);
    EXPECT_EQ(+Out().LaminationSide, 1);
}

// Builds its own header instead of calling Open, because the DM_NOPERMISSION flag has to be in it
// from the start.
TEST_F(PagesTest, ReadOnlySheetDisablesTheControlsAndStillApplies) {
    out_.assign(8387 + 16, 0);
    header_ = Header(nullptr, reinterpret_cast<PDEVMODEW>(out_.data()), 8387,
                     DM_OUT_BUFFER | DM_NOPERMISSION);
    runner_.Start(&header_);
    page_ = runner_.Page(kCardSetupTemplate);
    ASSERT_NE(page_, nullptr);
    SheetRunner::Fence(page_);
    for (int id : {4213, 4085, 4084, 4083, 4089, 4151, 4166, 4152, 4162, 4160, 4252, 4087, 4301,
                   4086, 4289, 4290})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, id))) << id;
    // Disabled controls do not block OK: the sheet still closes with a success result.
    Ok();
    EXPECT_EQ(runner_.result, CPSUI_OK);
}

class BlackPanelPageTest : public PagesTest {
protected:
    HWND OpenBlackPanel(const std::function<void(_tagCorvixDevMode&)>& edit) {
        Open(edit);
        // A failed ASSERT inside Open returns from Open alone, so the caller has to notice the
        // failure through page_.
        if (!page_)
            return nullptr;
        EXPECT_TRUE(corvix::ui::UserSelect(runner_.sheet, 2));
        HWND bp = runner_.Page(kBlackPanelTemplate);
        if (bp)
            SheetRunner::Fence(bp);
        return bp;
    }
};

// Bit 0 of ExtractionBits is overprint and bit 1 destruction. For media type 265 destruction is
// taken away: the front goes from 3 to 1, and the back from 2 to 0.
TEST_F(BlackPanelPageTest, MediaAboveTheColourRibbonsDisablesDestruction) {
    HWND bp = OpenBlackPanel([](_tagCorvixDevMode& dm) {
        dm.dmPublic.dmMediaType = 265;
        dm.KPanelFront.ExtractionBits = 3;
        dm.KPanelBack.ExtractionBits = 2;
        dm.FrontColor = 1;
        dm.BackColor = 1;
    });
    ASSERT_NE(bp, nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(bp, 4040)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(bp, 4041)));
    EXPECT_EQ(IsDlgButtonChecked(bp, 4040), BST_UNCHECKED);
    Ok();
    EXPECT_EQ(+Out().KPanelFront.ExtractionBits, 1);  // Overprint kept
    EXPECT_EQ(+Out().KPanelBack.ExtractionBits, 0);
}

// Unlike the image page, these fields turn a bad entry into level 0 instead of clamping it.
TEST_F(BlackPanelPageTest, LevelFieldsValidateAndMoveTheTrackbars) {
    HWND bp = OpenBlackPanel([](_tagCorvixDevMode& dm) {
        dm.dmPublic.dmMediaType = 259;
        dm.FrontColor = 3;
        dm.BackColor = 3;
        dm.KIntensity = 0;
    });
    ASSERT_NE(bp, nullptr);
    auto pos = [&](int id) { return SendDlgItemMessageW(bp, id, TBM_GETPOS, 0, 0); };
    // The intensity trackbar is offset by 128, so level -128 sits at position 0. The rejected 130
    // becomes level 0, at position 128. The preheat bars use the level directly: "7x" and 51 give
    // 0, while a trailing space after -7 is accepted.
    struct Case {
        int field;
        const char16_t* typed;
        int bar;
        LRESULT want;
    } cases[] = {
        {4358, u"130", 4357, 128}, {4358, u"-128", 4357, 0}, {4360, u"7x", 4359, 0},
        {4360, u"-7 ", 4359, -7},  {4361, u"50", 4362, 50},  {4361, u"51", 4362, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(corvix::ui::UserType(GetDlgItem(bp, c.field), c.typed));
        SheetRunner::Fence(bp);
        EXPECT_EQ(pos(c.bar), c.want) << corvix::Utf16ToUtf8(c.typed);
    }
    ASSERT_TRUE(corvix::ui::UserType(GetDlgItem(bp, 4358), u"-128"));
    SheetRunner::Fence(bp);
    Ok();
    // The cast reads the stored byte as signed, so that 0x80 compares as -128.
    EXPECT_EQ(static_cast<std::int8_t>(+Out().KIntensity), -128);
    EXPECT_EQ(+Out().PreheatKFront, -7);
    EXPECT_EQ(+Out().PreheatKBack, 0);
}

// Two neighbouring cases of the colour rule: Apply changes dmColor from 2 (colour) to 1
// (monochrome) for media type 270 but leaves it for 275. The defaults button clears the modes and
// MonoIPOptions for both.
TEST_F(BlackPanelPageTest, ApplySetsMonochromeForResinRibbonsAndDefaultsSelectMixed) {
    for (DWORD media : {270u, 275u}) {
        SCOPED_TRACE(media);
        HWND bp = OpenBlackPanel([media](_tagCorvixDevMode& dm) {
            dm.dmPublic.dmMediaType = media;
            dm.dmPublic.dmColor = 2;
            dm.KPanelFront.Mode = 2;
            dm.MonoIPOptions = 3;
            dm.FrontColor = 1;
            dm.BackColor = 1;
        });
        ASSERT_NE(bp, nullptr);
        // Confirms that the stored options reached the page before the button resets them.
        EXPECT_EQ(IsDlgButtonChecked(bp, 4268), BST_CHECKED);
        ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(bp, 4160)));
        SheetRunner::Fence(bp);
        Ok();
        EXPECT_EQ(+Out().dmPublic.dmColor, media == 270 ? 1 : 2);
        EXPECT_EQ(+Out().KPanelFront.Mode, 0);
        EXPECT_EQ(+Out().KPanelBack.Mode, 0);
        EXPECT_EQ(+Out().MonoIPOptions, 0);
        runner_.Reset();
    }
}

TEST_F(PagesTest, AboutPageAndHelpTopics) {
    // Held here so that what the viewer recorded outlives each page's use of it.
    HMODULE hh = LoadLibraryW(u"hhctrl.ocx");
    ASSERT_NE(hh, nullptr);
    Open([](_tagCorvixDevMode& dm) { dm.dmPublic.dmMediaType = 259; });
    // Selecting the tab comes before looking up its window, here and for the About page.
    ASSERT_TRUE(corvix::ui::UserSelect(runner_.sheet, 2));
    HWND blackPanel = runner_.Page(kBlackPanelTemplate);
    ASSERT_NE(blackPanel, nullptr);
    ASSERT_TRUE(corvix::ui::UserSelect(runner_.sheet, 4));
    HWND about = runner_.Page(kAboutTemplate);
    ASSERT_NE(about, nullptr);
    SheetRunner::Fence(about);
    WCHAR text[256] = {};
    GetDlgItemTextW(about, 4181, text, 256);
    EXPECT_EQ(std::u16string(text), kReleaseIdentifier);
    // SendMessage returns after the page has handled the help request, so the three topics are
    // asked for before Cancel closes the sheet.
    for (HWND page : {about, page_, blackPanel})
        SendMessageW(page, WM_HELP, 0, 0);
    runner_.Press(PSBTN_CANCEL);
    runner_.Reset();
    // The device page belongs to the printer's property sheet, so it needs a second run with a
    // different header, started once the first sheet is closed.
    DEVICEPROPERTYHEADER device{sizeof(DEVICEPROPERTYHEADER), 0, printer_, name_.data()};
    runner_.Start(&device, true);
    HWND devicePage = runner_.Page(kDeviceTemplate);
    ASSERT_NE(devicePage, nullptr);
    SendMessageW(devicePage, WM_HELP, 0, 0);
    runner_.Press(PSBTN_CANCEL);

    // An export of the loaded viewer module that copies the topics it was asked to show into the
    // given buffer.
    auto shown = reinterpret_cast<DWORD (*)(WCHAR*, DWORD)>(GetProcAddress(hh, "CorvixHelpShown"));
    ASSERT_NE(shown, nullptr);
    std::vector<WCHAR> buf(8192);
    shown(buf.data(), 8192);
    const std::u16string all(buf.data());
    const std::u16string file = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KWX_SeriesQ.chm";
    // Searches the recorded text for the help file and topic joined by a bar, so neither the order
    // of the requests nor additional ones matter.
    for (const char16_t* topic : {u"pref_about.htm", u"pref_card_setup.htm",
                                  u"pref_black_panel_opt.htm", u"Properties_dev_info.htm"})
        EXPECT_NE(all.find(file + u"|" + topic), std::u16string::npos)
            << corvix::Utf16ToUtf8(topic);
}

}  // namespace
