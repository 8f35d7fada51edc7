// What the driver's pages and dialogs look like for a fixed profile (the driver's defaults, a
// printer that reports nothing but its identity), against the pictures kept with the tests
// (CORVIX_UPDATE_REFERENCES=1 writes them anew).
#include <gtest/gtest.h>
#include <QImage>

#include <cstring>
#include <filesystem>
#include <thread>

#include "driverui/module.h"
#include "sheet_runner.h"
#include "ui/uihost.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;
namespace fs = std::filesystem;

// Opens the driver's sheets and dialogs, grabs each window to a PNG and compares it with the
// stored picture. The page tests walk the tabs of a running sheet through SheetRunner, while the
// dialog test makes a sheet context with a recording host and shows each dialog on a thread of its
// own. Every window ends in Check, whose id names both the screenshot and the reference file. The
// profile and the printer's replies are fixed before a sheet opens, since the pictures depend on
// them.
class ReferenceTest : public SheetFixture {
protected:
    // The ASSERTs here end only this helper, so a caller continues after a failure and must still
    // close its windows.
    void Check(HWND window, int id) {
        ASSERT_NE(window, nullptr) << id;
        // SendMessageW returns only after the window's thread has handled the message, so that
        // thread is running by then; the pause leaves time for painting.
        SendMessageW(window, WM_NULL, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // CORVIX_SOURCE_DIR must be set in the environment, because a path cannot be built from a
        // null pointer.
        const fs::path refs =
            fs::path(std::getenv("CORVIX_SOURCE_DIR")) / "driver/ui/tests/reference";
        const std::string shot =
            (fs::temp_directory_path() / ("driverui-" + std::to_string(id) + ".png")).string();
        ASSERT_TRUE(corvix::ui::Grab(window, shot)) << id;
        const fs::path ref = refs / (std::to_string(id) + ".png");
        // Update mode returns before any comparison, so a run with the variable set says nothing
        // about differences.
        if (std::getenv("CORVIX_UPDATE_REFERENCES")) {
            fs::create_directories(refs);
            fs::copy_file(shot, ref, fs::copy_options::overwrite_existing);
            return;
        }
        QImage got(QString::fromStdString(shot)), want(QString::fromStdString(ref.string()));
        ASSERT_FALSE(want.isNull()) << ref;
        // The loop below takes its bounds from got and reads want at the same positions, so the
        // sizes must agree first.
        ASSERT_EQ(got.size(), want.size()) << id;
        // Both pictures get the same pixel format, so that the way a PNG was stored does not count
        // as a difference.
        got = got.convertToFormat(QImage::Format_ARGB32);
        want = want.convertToFormat(QImage::Format_ARGB32);
        int differ = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                differ += got.pixel(x, y) != want.pixel(x, y);
        // Up to one pixel in 200 may differ: a 400 by 300 window has 120000 pixels and passes with
        // 600. A pixel counts fully however small its difference.
        EXPECT_LE(differ, got.width() * got.height() / 200) << id << " differs in " << differ;
        fs::remove(shot);
    }
};

TEST_F(ReferenceTest, PreferencesPages) {
    _tagCorvixDevMode dm = StoredDevMode();
    dm.dmPublic.dmMediaType = 259;
    dm.PrintSide = 3;
    dm.FrontColor = 3;
    dm.BackColor = 3;
    StoreDevMode(dm);
    DOCUMENTPROPERTYHEADER h = Header(nullptr, nullptr, 0, 0);
    SheetRunner runner;
    runner.Start(&h);
    // Looking the page up before each grab makes a missing page fail here and not as a puzzling
    // picture difference.
    ASSERT_NE(runner.Page(kCardSetupTemplate), nullptr);
    Check(runner.sheet, 1001);
    ASSERT_TRUE(corvix::ui::UserSelect(runner.sheet, 1));
    ASSERT_NE(runner.Page(kEncodingTemplate), nullptr);
    Check(runner.sheet, 1002);
    ASSERT_TRUE(corvix::ui::UserSelect(runner.sheet, 2));
    ASSERT_NE(runner.Page(kBlackPanelTemplate), nullptr);
    Check(runner.sheet, 1004);
    ASSERT_TRUE(corvix::ui::UserSelect(runner.sheet, 3));
    ASSERT_NE(runner.Page(kImageTemplate), nullptr);
    Check(runner.sheet, 1100);
    ASSERT_TRUE(corvix::ui::UserSelect(runner.sheet, 4));
    ASSERT_NE(runner.Page(kAboutTemplate), nullptr);
    Check(runner.sheet, 1006);
    // The black-panel area dialog of the front, from the card setup page.
    ASSERT_TRUE(corvix::ui::UserSelect(runner.sheet, 0));
    // Control 4289 sits on the card setup page, hence the return to tab 0 first.
    corvix::ui::UserClick(GetDlgItem(runner.Page(kCardSetupTemplate), 4289));
    HWND areas = corvix::ui::WaitForDialog(kBlackPanelAreaTemplate, 10000);
    Check(areas, 1074);
    // The area dialog is dismissed before the sheet's own Cancel is pressed.
    corvix::ui::UserClick(GetDlgItem(areas, IDCANCEL));
    runner.Press(PSBTN_CANCEL);
}

TEST_F(ReferenceTest, PropertiesPages) {
    Answer(u"Get Printer ID",
           Utf16Bytes(u"<?xml version=\"1.0\"?><printer_id><printer_model>KWX Q8</printer_model>"
                      u"<printer_serial>104233</printer_serial>"
                      u"<physical_address>00:1a:2b:3c:4d:5e</physical_address>"
                      u"<firmware_version>D3.17.4-7</firmware_version></printer_id>"));
    DEVICEPROPERTYHEADER header{sizeof(DEVICEPROPERTYHEADER), 0, printer_, name_.data()};
    SheetRunner runner;
    runner.Start(&header, true);
    HWND page = runner.Page(kDeviceTemplate);
    ASSERT_NE(page, nullptr);
    Check(runner.sheet, 1008);
    corvix::ui::UserClick(GetDlgItem(page, 4071));
    HWND details = corvix::ui::WaitForDialog(kMediaDetailsTemplate, 10000);
    Check(details, 1007);
    corvix::ui::UserClick(GetDlgItem(details, IDOK));
    runner.Press(PSBTN_CANCEL);
}

// The preferences' dialogs on a context as the sheet makes it: each is grabbed and cancelled.
TEST_F(ReferenceTest, PreferencesDialogs) {
    RecordingHost host;
    DOCUMENTPROPERTYHEADER h = Header(nullptr, nullptr, 0, 0);
    PROPSHEETUI_INFO info = host.Info(&h);
    // This call leaves the context in info.UserData. Its counterpart with
    // PROPSHEETUI_REASON_DESTROY comes only after every dialog thread has been joined, since the
    // dialogs work on that context.
    ASSERT_EQ(DocumentPropertySheets(&info, 0), 1);
    auto* ctx = reinterpret_cast<DocumentSheetContext*>(info.UserData);
    ctx->IsFrontSide = 1;
    const std::u16string name = u"Custom 1";
    // Copies the terminating zero too: 8 characters and the zero, 18 bytes.
    std::memcpy(ctx->CardTypeName, name.c_str(), (name.size() + 1) * 2);
    ctx->SelectedCardIndex = 0;
    const struct {
        WORD id;
        DLGPROC proc;
    } dialogs[] = {
        {kCardTypeTemplate, &CardTypeDialogProc},
        {kUvPanelTemplate, &UvPanelDialogProc},
        {kInhibitTemplate, &InhibitDialogProc},
        {kUvSecurityIdTemplate, &UvSecurityIdDialogProc},
    };
    for (const auto& d : dialogs) {
        // DialogBoxParamW blocks until its dialog closes, so it needs its own thread while this
        // one grabs and cancels. The lambda captures by reference, which holds because the thread
        // is joined within the same pass.
        std::thread t([&] {
            DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(d.id), nullptr, d.proc,
                            reinterpret_cast<LPARAM>(ctx));
        });
        HWND dlg = corvix::ui::WaitForDialog(d.id, 10000);
        Check(dlg, d.id);
        // The message is posted, so this thread does not wait for the dialog to handle it; the
        // join below does the waiting.
        if (dlg)
            PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        t.join();
    }
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    DocumentPropertySheets(&info, 0);
}

}  // namespace
