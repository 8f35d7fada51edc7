// The inhibit and UV security ID dialogs: the side's settings in the DEVMODE blocks, the file
// of a custom inhibit area and the custom security text in the printer data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/codepage.h"
#include "base/paths.h"
#include "driverui/areas.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "sheet_fixture.h"
#include "ui/uihost.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

// These tests drive the inhibit, UV security ID and UV panel dialogs without printing, and check
// what OK, Cancel and the defaults button leave behind. Context creates the sheet context, Run
// opens a dialog on it from a second thread, and the test's callback plays the user and has to
// close the dialog. Results are read from the context's DevMode, from the stored printer settings
// and from the message box texts, which a trace sink collects in messages_. The scripts, set
// before Run, answer the message boxes and file choosers.
constexpr int kKind = 4147, kFile = 4144, kBrowse = 4007;

class PanelDialogsTest : public SheetFixture {
protected:
    void SetUp() override {
        SheetFixture::SetUp();
        // Keeps only the text after the tag, so messages_ can be compared directly with resource
        // strings. The lock is there because dialogs run on another thread than the checks.
        corvix::ui::SetTraceSink([this](const std::string& line) {
            const std::string tag = "message box: ";
            if (line.rfind(tag, 0) == 0) {
                std::lock_guard lock(mu_);
                messages_.push_back(line.substr(tag.size()));
            }
        });
    }
    // The sink goes first because it captures this fixture, and the sheets are destroyed before
    // the base class takes down what they were built on.
    void TearDown() override {
        corvix::ui::SetTraceSink(nullptr);
        corvix::ui::SetScript("");
        if (info_.UserData) {
            info_.Reason = PROPSHEETUI_REASON_DESTROY;
            DocumentPropertySheets(&info_, 0);
        }
        SheetFixture::TearDown();
    }
    // The header and info are members because the sheets point to them and TearDown passes info_
    // again to destroy them. Call this once per test: a second call would overwrite info_, and
    // only the later context would be destroyed.
    DocumentSheetContext* Context() {
        header_ = Header(nullptr, nullptr, 0, 0);
        info_ = host_.Info(&header_);
        EXPECT_EQ(DocumentPropertySheets(&info_, 0), 1);
        return reinterpret_cast<DocumentSheetContext*>(info_.UserData);
    }
    // `act` has to end the dialog with OK or Cancel, as join waits until it closes. Use EXPECT
    // inside it: a failed ASSERT would return before the closing click and leave join waiting.
    void Run(DocumentSheetContext* ctx, bool front, const std::function<void(HWND)>& act,
             WORD templateId = kInhibitTemplate, DLGPROC proc = &InhibitDialogProc) {
        ctx->IsFrontSide = front ? 1 : 0;
        std::thread t([ctx, templateId, proc] {
            DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(templateId), nullptr, proc,
                            reinterpret_cast<LPARAM>(ctx));
        });
        HWND dlg = corvix::ui::WaitForDialog(templateId, 10000);
        EXPECT_NE(dlg, nullptr);
        if (dlg) {
            SendMessageW(dlg, WM_NULL, 0, 0);
            act(dlg);
        }
        t.join();
    }
    std::u16string TextOf(HWND dlg, int id) {
        // Text longer than 599 characters is cut to leave room for the terminator.
        WCHAR t[600] = {};
        GetDlgItemTextW(dlg, id, t, 600);
        return t;
    }
    RecordingHost host_;
    DOCUMENTPROPERTYHEADER header_{};
    PROPSHEETUI_INFO info_{};
    std::mutex mu_;
    std::vector<std::string> messages_;
};

TEST_F(PanelDialogsTest, FileBasedAreaNeedsAFileAndStoresIt) {
    DocumentSheetContext* ctx = Context();
    ctx->DevMode.InhibitBack.Type = 7;  // beyond the list: shown as none
    const std::string path = "C:\\cards\\inhibit back.bmp";
    // The script answers the message box raised by the refused OK and then picks the file when
    // Browse opens the chooser.
    corvix::ui::SetScript("dialog 1099: wait 1\nmessage *: press 1\nfile open: choose " + path +
                          "\n");
    const std::filesystem::path native = corvix::MapWindowsPath(corvix::Utf8ToUtf16(path));
    std::filesystem::create_directories(native.parent_path());
    // One byte is enough for the file to exist; the test looks at the stored path, not at an
    // image.
    std::ofstream(native).put('B');
    Run(ctx, false, [&](HWND dlg) {
        EXPECT_EQ(SendDlgItemMessageW(dlg, kKind, CB_GETCURSEL, 0, 0), 0);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kBrowse)));
        corvix::ui::UserSelect(GetDlgItem(dlg, kKind), 3);
        // Gives the dialog's thread a round trip before the effect of the selection is checked.
        SendMessageW(dlg, WM_NULL, 0, 0);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, kBrowse)));
        corvix::ui::UserClick(GetDlgItem(dlg, IDOK));  // refused: no file
        SendMessageW(dlg, WM_NULL, 0, 0);
        EXPECT_TRUE(IsWindow(dlg));
        corvix::ui::UserClick(GetDlgItem(dlg, kBrowse));
        SendMessageW(dlg, WM_NULL, 0, 0);
        EXPECT_EQ(TextOf(dlg, kFile), corvix::Utf8ToUtf16(path));
        corvix::ui::UserClick(GetDlgItem(dlg, IDOK));
    });
    {
        std::lock_guard lock(mu_);
        // Exactly one message: the first OK was refused for lack of a file, and the second went
        // through silently.
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], corvix::Utf16ToUtf8(ResString(465)));
    }
    EXPECT_EQ(+ctx->DevMode.InhibitBack.Type, 3);
    EXPECT_EQ(ctx->PanelDialogChanged, 1);
    const auto stored = Setting(u"IBFileNameBack");
    const std::u16string want = corvix::Utf8ToUtf16(path);
    // The path is stored as UTF-16 with its terminator: 25 characters make 2 * 26 = 52 bytes. The
    // size is asserted first because the next line reads up to that terminator.
    ASSERT_EQ(stored.size(), 2 * (want.size() + 1));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored.data())), want);
    // Only the edited side is written; the front's setting stays absent.
    EXPECT_TRUE(Setting(u"IBFileNameFront").empty());
}

TEST_F(PanelDialogsTest, DefaultsBySideAndCancelClearsTheFlag) {
    DocumentSheetContext* ctx = Context();
    ctx->DevMode.InhibitFront.Type = 0;
    Run(ctx, true, [&](HWND dlg) {
        // The defaults button depends on the side: it selects 2 for the front here and 1 for the
        // back in the second run.
        corvix::ui::UserClick(GetDlgItem(dlg, 4160));
        SendMessageW(dlg, WM_NULL, 0, 0);
        EXPECT_EQ(SendDlgItemMessageW(dlg, kKind, CB_GETCURSEL, 0, 0), 2);
        corvix::ui::UserClick(GetDlgItem(dlg, IDOK));
    });
    EXPECT_EQ(+ctx->DevMode.InhibitFront.Type, 2);
    // Set by hand so that Cancel has a flag to clear. The default picked in the second run must
    // not reach InhibitBack either.
    ctx->PanelDialogChanged = 1;
    Run(ctx, false, [&](HWND dlg) {
        corvix::ui::UserClick(GetDlgItem(dlg, 4160));
        SendMessageW(dlg, WM_NULL, 0, 0);
        EXPECT_EQ(SendDlgItemMessageW(dlg, kKind, CB_GETCURSEL, 0, 0), 1);
        corvix::ui::UserClick(GetDlgItem(dlg, IDCANCEL));
    });
    EXPECT_EQ(ctx->PanelDialogChanged, 0);
    EXPECT_EQ(+ctx->DevMode.InhibitBack.Type, 0);
}

TEST_F(PanelDialogsTest, SecurityIdCustomTextNeedsEightCharacters) {
    DocumentSheetContext* ctx = Context();
    // The dialog opens twice in this test, so its entry appears twice, with the answer to the
    // message box between them.
    corvix::ui::SetScript("dialog 1127: wait 1\nmessage *: press 1\ndialog 1127: wait 1\n");
    auto run = [&](const std::function<void(HWND)>& act) {
        Run(ctx, true, act, kUvSecurityIdTemplate, &UvSecurityIdDialogProc);
    };
    run([&](HWND dlg) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 4307)));
        corvix::ui::UserClick(GetDlgItem(dlg, 4225));
        SendMessageW(dlg, WM_NULL, 0, 0);
        // This list ends up in texttype and the next one in location, as the values 2 and 3 show
        // below. With them set, the text field becomes editable.
        corvix::ui::UserSelect(GetDlgItem(dlg, 4308), 2);
        corvix::ui::UserSelect(GetDlgItem(dlg, 4307), 3);
        SendMessageW(dlg, WM_NULL, 0, 0);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 4311)));
        // Five characters are too few: OK brings up a message and the dialog stays open. The
        // nine-character text typed next replaces this one and is accepted.
        corvix::ui::UserType(GetDlgItem(dlg, 4311), u"SHORT");
        corvix::ui::UserClick(GetDlgItem(dlg, IDOK));
        SendMessageW(dlg, WM_NULL, 0, 0);
        EXPECT_TRUE(IsWindow(dlg));
        corvix::ui::UserType(GetDlgItem(dlg, 4311), u"ACME 2027");
        corvix::ui::UserClick(GetDlgItem(dlg, IDOK));
    });
    {
        std::lock_guard lock(mu_);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], corvix::Utf16ToUtf8(ResString(690)));
    }
    // The values are copied to locals first, as the gtest macros would otherwise bind references
    // to fields inside the DEVMODE.
    const std::int32_t enabled = ctx->DevMode.UvFront.SecurityIdEnabled;
    const SecurityIdAutoPrint a = ctx->DevMode.UvFront.SecurityIDAutoPrint;
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(a.location, 3);
    EXPECT_EQ(a.texttype, 2);
    auto text = Setting(u"FrontCustomText");
    // Nine characters and the terminator, two bytes each, make 20 bytes.
    ASSERT_EQ(text.size(), 2u * 10);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text.data())), u"ACME 2027");
    // Turned off: the settings and the text are cleared.
    run([&](HWND dlg) {
        WCHAR t[64] = {};
        GetDlgItemTextW(dlg, 4311, t, 64);
        EXPECT_EQ(std::u16string(t), u"ACME 2027");
        // The box was left on by the first run, so the same click now turns it off.
        corvix::ui::UserClick(GetDlgItem(dlg, 4225));
        SendMessageW(dlg, WM_NULL, 0, 0);
        corvix::ui::UserClick(GetDlgItem(dlg, IDOK));
    });
    const std::int32_t off = ctx->DevMode.UvFront.SecurityIdEnabled;
    EXPECT_EQ(off, 0);
    text = Setting(u"FrontCustomText");
    // Two bytes are a lone terminator: the front text is stored as an empty string. The back text
    // was never written and has no bytes at all.
    EXPECT_EQ(text.size(), 2u);
    EXPECT_TRUE(Setting(u"BackCustomText").empty());
}

TEST_F(PanelDialogsTest, UvPanelBitmapNeedsAFileAndExtractionStoresTheBlock) {
    DocumentSheetContext* ctx = Context();
    // Starting with kind 1 means Browse is enabled from the start and the area choice is disabled,
    // without a selection first.
    ctx->DevMode.UvBack.Type = 1;
    const std::string path = "C:\\cards\\uv back.bmp";
    const std::filesystem::path native = corvix::MapWindowsPath(corvix::Utf8ToUtf16(path));
    std::filesystem::create_directories(native.parent_path());
    std::ofstream(native).put('B');
    corvix::ui::SetScript("dialog 1011: wait 1\nmessage *: press 1\nfile open: choose " + path +
                          "\ndialog 1011: wait 1\n");
    Run(
        ctx, false,
        [&](HWND dlg) {
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 4227)));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 4051)));
            // This click also disables control 4221, which the next check confirms.
            corvix::ui::UserClick(GetDlgItem(dlg, 4222));
            SendMessageW(dlg, WM_NULL, 0, 0);
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 4221)));
            corvix::ui::UserClick(GetDlgItem(dlg, IDOK));  // refused: no file
            SendMessageW(dlg, WM_NULL, 0, 0);
            EXPECT_TRUE(IsWindow(dlg));
            corvix::ui::UserClick(GetDlgItem(dlg, 4227));
            SendMessageW(dlg, WM_NULL, 0, 0);
            corvix::ui::UserClick(GetDlgItem(dlg, IDOK));
        },
        kUvPanelTemplate, &UvPanelDialogProc);
    {
        std::lock_guard lock(mu_);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], corvix::Utf16ToUtf8(ResString(467)));
    }
    const auto stored = Setting(u"UVFileNameBack");
    const std::u16string want = corvix::Utf8ToUtf16(path);
    ASSERT_EQ(stored.size(), 2 * (want.size() + 1));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored.data())), want);
    EXPECT_EQ(+ctx->DevMode.UvBack.Type, 1);
    // Options is 5 after this run and 1 once the defaults have been restored in the next, so the
    // second OK has to replace the whole stored value.
    EXPECT_EQ(+ctx->DevMode.UvBack.Options, 5);
    // Restore defaults: full extraction.
    Run(
        ctx, false,
        [&](HWND dlg) {
            // The defaults replace the bitmap kind with Type 2 and SubType 0, so OK no longer asks
            // for a file. The click on 4228 that follows sets Extract.
            corvix::ui::UserClick(GetDlgItem(dlg, 4160));
            SendMessageW(dlg, WM_NULL, 0, 0);
            corvix::ui::UserClick(GetDlgItem(dlg, 4228));
            SendMessageW(dlg, WM_NULL, 0, 0);
            corvix::ui::UserClick(GetDlgItem(dlg, IDOK));
        },
        kUvPanelTemplate, &UvPanelDialogProc);
    EXPECT_EQ(+ctx->DevMode.UvBack.Type, 2);
    EXPECT_EQ(+ctx->DevMode.UvBack.SubType, 0);
    EXPECT_EQ(+ctx->DevMode.UvBack.Extract, 1);
    EXPECT_EQ(+ctx->DevMode.UvBack.Options, 1);
    EXPECT_EQ(ctx->PanelDialogChanged, 1);
}

}  // namespace
