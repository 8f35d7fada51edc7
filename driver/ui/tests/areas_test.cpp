// Card areas in printer data, the confirmed write, and the black-panel area dialog with the
// card area editor inside it.
#include "driverui/areas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "base/codepage.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "sheet_fixture.h"
#include "ui/commctrl.h"
#include "ui/uihost.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

// Fixture for tests that change printer data and run the real dialog. Context supplies the DEVMODE
// to edit, RunDialog plays one session on it, and the tests then compare the block and the stored
// values.
class AreasTest : public SheetFixture {
protected:
    // Stores exactly `bytes` bytes: surplus values are cut and missing ones are zero. Eight values
    // with bytes = 40 give 32 bytes of data and 8 of zeros; an empty list with 0 stores an empty
    // value.
    void SetArea(const WCHAR* name, const std::vector<std::int32_t>& values, std::size_t bytes) {
        std::vector<BYTE> b(bytes, 0);
        if (!values.empty())
            std::memcpy(b.data(), values.data(), std::min(bytes, values.size() * 4));
        SetSetting(name, REG_BINARY, b.data(), static_cast<DWORD>(b.size()));
    }
    std::map<std::u16string, std::vector<BYTE>> AllSettings() {
        std::map<std::u16string, std::vector<BYTE>> all;
        DWORD needed = 0, count = 0;
        // The first call only asks for the size; the second one fills a buffer of that size. If
        // that fails, the map comes back empty.
        EnumPrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"), nullptr, 0, &needed,
                           &count);
        std::vector<BYTE> buf(needed);
        if (EnumPrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"), buf.data(), needed,
                               &needed, &count) != ERROR_SUCCESS)
            return all;
        auto* v = reinterpret_cast<PRINTER_ENUM_VALUESW*>(buf.data());
        for (DWORD i = 0; i < count; ++i)
            all[v[i].pValueName] = std::vector<BYTE>(v[i].pData, v[i].pData + v[i].cbData);
        return all;
    }
    // A preferences context as the sheet makes it.
    DocumentSheetContext* Context() {
        // header_ and info_ are members because TearDown needs info_ again to destroy the context
        // made here.
        header_ = Header(nullptr, nullptr, 0, 0);
        info_ = host_.Info(&header_);
        EXPECT_EQ(DocumentPropertySheets(&info_, 0), 1);
        return reinterpret_cast<DocumentSheetContext*>(info_.UserData);
    }
    // UserData is set only in tests that called Context. The context is destroyed before the base
    // fixture is torn down, and the hooks are reset because their lambdas refer to locals of a
    // finished test.
    void TearDown() override {
        if (info_.UserData) {
            info_.Reason = PROPSHEETUI_REASON_DESTROY;
            DocumentPropertySheets(&info_, 0);
        }
        SetConfirmReader(nullptr);
        SetConfirmSleep(nullptr);
        SheetFixture::TearDown();
    }
    // Runs dialog 1074 for a side; `act` plays the user, then ends it with OK or Cancel.
    void RunDialog(DocumentSheetContext* ctx, bool front, int button,
                   const std::function<void(HWND)>& act = {}) {
        // Set before the thread starts, since the dialog takes its side from the context.
        ctx->IsFrontSide = front ? 1 : 0;
        // DialogBoxParamW returns only when the dialog closes, so it gets its own thread while
        // this one plays the user.
        std::thread t([ctx] {
            DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(kBlackPanelAreaTemplate), nullptr,
                            &BlackPanelAreaDialogProc, reinterpret_cast<LPARAM>(ctx));
        });
        HWND dlg = corvix::ui::WaitForDialog(kBlackPanelAreaTemplate, 10000);
        ASSERT_NE(dlg, nullptr);
        // A message sent to another thread's window returns only once that thread has handled it,
        // so it serves as a fence between the steps.
        SendMessageW(dlg, WM_NULL, 0, 0);
        if (act)
            act(dlg);
        SendMessageW(dlg, WM_NULL, 0, 0);
        corvix::ui::UserClick(GetDlgItem(dlg, button));
        // After the join the dialog's thread is gone, so callers can read ctx without further
        // locking.
        t.join();
    }
    RecordingHost host_;
    DOCUMENTPROPERTYHEADER header_{};
    PROPSHEETUI_INFO info_{};
};

// A rectangle takes 16 bytes, so 40 bytes hold two and the remaining 8 are dropped. front[1] comes
// from the values 5, 6, 70, 80. Empty values, missing values and the unknown kind 0 all read as no
// areas.
TEST_F(AreasTest, StoredAreasReadAsWholeRectangles) {
    const std::vector<std::int32_t> two = {1, 2, 30, 40, 5, 6, 70, 80};
    SetArea(u"AM_K_PANEL_FRONT", two, 40);  // two and a half
    SetArea(u"AM_K_PANEL_BACK", {}, 0);
    auto front = ReadAreas(printer_, AM_K_PANEL_FRONT);
    ASSERT_EQ(front.size(), 2u);
    EXPECT_EQ(front[1].left, 5);
    EXPECT_EQ(front[1].bottom, 80);
    EXPECT_TRUE(ReadAreas(printer_, AM_K_PANEL_BACK).empty());
    EXPECT_TRUE(ReadAreas(printer_, AM_UV_FRONT).empty());  // missing
    EXPECT_TRUE(ReadAreas(printer_, 0).empty());
}

// The reader hook returns bytes that never match those written, which forces the full retry count.
// There is a pause between reads but none after the last, hence 301 reads and 300 sleeps; the
// sleep hook spares the test 300 real seconds.
TEST_F(AreasTest, ConfirmedWriteGivesUpSilentlyAfter301Reads) {
    std::atomic<int> reads{0}, sleeps{0};
    SetConfirmReader([&](const WCHAR*, const WCHAR*, std::vector<BYTE>& out) {
        ++reads;
        out.assign(16, 0xEE);
        return true;
    });
    SetConfirmSleep([&](DWORD ms) {
        EXPECT_EQ(ms, 1000u);
        ++sleeps;
    });
    const std::int32_t r[4] = {1, 2, 3, 4};
    WriteSettingConfirmed(name_.c_str(), u"AM_K_PANEL_FRONT", REG_BINARY,
                          reinterpret_cast<const BYTE*>(r), 16);
    EXPECT_EQ(reads.load(), 301);
    EXPECT_EQ(sleeps.load(), 300);
    EXPECT_EQ(Setting(u"AM_K_PANEL_FRONT").size(), 16u);  // the write stays

    // Read back equal at once: one read, no pause.
    SetConfirmReader(nullptr);
    // With the reader hook gone nothing counts the reads, so the absence of pauses is what shows
    // the first read matched.
    reads = 0;
    sleeps = 0;
    WriteSettingConfirmed(name_.c_str(), u"AM_K_PANEL_BACK", REG_BINARY,
                          reinterpret_cast<const BYTE*>(r), 16);
    EXPECT_EQ(sleeps.load(), 0);
}

// The back starts with one stored area, so the empty value found afterwards must come from OK. The
// zeros put into the block also have to come out changed: ColorExtraction as 0x10 and Unit as 1.
TEST_F(AreasTest, FullAreaOkStoresAnEmptyValueAndTheBlock) {
    SetArea(u"AM_K_PANEL_BACK", {10, 10, 100, 100}, 16);
    DocumentSheetContext* ctx = Context();
    ASSERT_NE(ctx, nullptr);
    ctx->DevMode.KPanelBack.ColorExtraction = 0;  // full area
    ctx->DevMode.KPanelBack.Unit = 0;
    ctx->DevMode.KPanelBack.Intensity[0] = 0;
    ctx->DevMode.KPanelBack.Intensity[1] = 0;
    ctx->DevMode.KPanelBack.Intensity[2] = 0;
    RunDialog(ctx, false, IDOK, [](HWND dlg) {
        WCHAR title[128] = {};
        GetWindowTextW(dlg, title, 128);
        EXPECT_EQ(std::u16string(title), ResString(462));
    });
    EXPECT_EQ(Setting(u"AM_K_PANEL_BACK").size(), 0u);
    const KPanelSettings& b = ctx->DevMode.KPanelBack;
    // The unary plus hands EXPECT_EQ a promoted copy, not a reference to the field itself.
    EXPECT_EQ(+b.ColorExtraction, 0x10);
    EXPECT_EQ(+b.Orientation, 2);
    EXPECT_EQ(+b.Unit, 1);
    EXPECT_EQ(+b.DisableExtraction, 0);
}

// Types a level above the limit and then clicks 4275 before OK. The stored block must show the
// limited level 25, MonoExtraction 2 with bit 8 added (10), and ColorExtraction moved from 0x50 to
// 0x80.
TEST_F(AreasTest, ExtractionOffAndLevelsAreStored) {
    DocumentSheetContext* ctx = Context();
    ASSERT_NE(ctx, nullptr);
    ctx->DevMode.KPanelFront.MonoExtraction = 2;      // text only, composite
    ctx->DevMode.KPanelFront.ColorExtraction = 0x50;  // defined areas
    // The warning about the level is modal, so a script set up beforehand presses its button.
    corvix::ui::SetScript("dialog 1074: wait 1\nmessage " + corvix::Utf16ToUtf8(ResString(60)) +
                          ": press 1");
    // Clears the script on every way out, including an early return from a failed assertion, so
    // that it cannot answer dialogs of later tests.
    struct ScriptOff {
        ~ScriptOff() { corvix::ui::SetScript(""); }
    } off;
    RunDialog(ctx, true, IDOK, [](HWND dlg) {
        corvix::ui::UserType(GetDlgItem(dlg, 4100), u"30");
        // The warning's own loop serves the fence, so wait for the field to be clamped.
        WCHAR text[16] = {};
        // Gives up after 500 rounds of 10 ms, about five seconds; the check below then fails with
        // the text found.
        for (int i = 0; i < 500; ++i) {
            SendMessageW(dlg, WM_NULL, 0, 0);
            GetDlgItemTextW(dlg, 4100, text, 16);
            if (std::u16string(text) == u"25")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(std::u16string(text), u"25");
        // The slider has to follow the limited value, not the 30 that was typed.
        EXPECT_EQ(SendDlgItemMessageW(dlg, 4171, TBM_GETPOS, 0, 0), 25);
        corvix::ui::UserClick(GetDlgItem(dlg, 4275));
        SendMessageW(dlg, WM_NULL, 0, 0);
    });
    const KPanelSettings& f = ctx->DevMode.KPanelFront;
    EXPECT_EQ(+f.DisableExtraction, 1);
    EXPECT_EQ(+f.MonoExtraction, 8 | 2);
    EXPECT_EQ(+f.ColorExtraction, 0x80);
    EXPECT_EQ(+f.Intensity[2], 25);
    EXPECT_EQ(ctx->AreaDialogChanged, 1);
    EXPECT_EQ(Setting(u"AM_K_PANEL_FRONT").size(), 0u);
}

// The two clicks change the dialog first, so Cancel has something to discard. Both places that OK
// would write are compared with copies taken beforehand: all the stored settings and the bytes of
// the block.
TEST_F(AreasTest, CancelWritesNothing) {
    SetArea(u"AM_K_PANEL_FRONT", {1, 2, 3, 4}, 16);
    DocumentSheetContext* ctx = Context();
    ASSERT_NE(ctx, nullptr);
    const auto before = AllSettings();
    const KPanelSettings block = ctx->DevMode.KPanelFront;
    RunDialog(ctx, true, IDCANCEL, [](HWND dlg) {
        corvix::ui::UserClick(GetDlgItem(dlg, 4018));
        corvix::ui::UserClick(GetDlgItem(dlg, 4160));
    });
    EXPECT_EQ(AllSettings(), before);
    EXPECT_EQ(std::memcmp(&block, &ctx->DevMode.KPanelFront, sizeof block), 0);
}

}  // namespace
