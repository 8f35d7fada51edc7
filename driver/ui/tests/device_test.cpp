// The device page in a printer-properties sheet: the printer's identity and media from its
// answers, a printer without laminator, the animation while printing, and the busy question.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/codepage.h"
#include "driverui/pages.h"
#include "printer/printerdata.h"
#include "qvj/identity.h"
#include "registry/winreg.h"
#include "sheet_runner.h"
#include "ui/commctrl.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

// The buffer starts zeroed, so a control without text gives an empty string; longer texts are cut
// to 255 characters.
std::u16string TextOf(HWND dlg, int id) {
    WCHAR buf[256] = {};
    GetDlgItemTextW(dlg, id, buf, 256);
    return buf;
}

// Puts the identity answer in place before a sheet exists; a test can replace it or add others
// until it calls Open.
class DevicePageTest : public SheetFixture {
protected:
    void SetUp() override {
        SheetFixture::SetUp();
        Answer(
            u"Get Printer ID",
            Utf16Bytes(u"<?xml version=\"1.0\"?><printer_id><printer_model>KWX Q8</printer_model>"
                       u"<printer_serial>104233</printer_serial>"
                       u"<laminator_serial>40124983</laminator_serial>"
                       u"<physical_address>00:1a:2b:3c:4d:5e</physical_address>"
                       u"<firmware_version>D3.17.4-7</firmware_version></printer_id>"));
        // Holds the fixture's printer handle and a pointer into name_, so neither may change while
        // a sheet uses the header.
        header_ = DEVICEPROPERTYHEADER{sizeof(DEVICEPROPERTYHEADER), 0, printer_, name_.data()};
    }
    // Starts the sheet and returns its device page, or null when the page does not appear, which
    // the tests check first. The fence comes before the return, so the first field a test reads is
    // read after it.
    HWND Open() {
        runner_.Start(&header_, true);
        HWND page = runner_.Page(kDeviceTemplate);
        if (page)
            SheetRunner::Fence(page);
        return page;
    }
    SheetRunner runner_;
    DEVICEPROPERTYHEADER header_{};
};

TEST_F(DevicePageTest, IdentityWithoutLaminator) {
    HWND page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TextOf(page, 4143), u"KWX Q8");
    // The page shows the serial in a converted form, while the stored setting checked at the end
    // keeps the plain number 104233.
    EXPECT_EQ(TextOf(page, 4139), u"000001205929");
    // The answer separates the address bytes with colons, the page with dashes.
    EXPECT_EQ(TextOf(page, 4198), u"00-1a-2b-3c-4d-5e");
    EXPECT_EQ(TextOf(page, 4131), u"D3.17.4-7");
    EXPECT_EQ(TextOf(page, 4093), kReleaseIdentifier);
    // These fields stay empty and disabled although the answer carries a laminator serial: the
    // capability decides, not the answer.
    for (int id : {4132, 4135, 4140, 4094}) {
        EXPECT_EQ(TextOf(page, id), u"") << id;
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, id))) << id;
    }
    EXPECT_EQ(TextOf(page, 4095), ResString(292));
    EXPECT_EQ(SettingDword(u"SerialNumber"), 104233u);
    runner_.Press(PSBTN_CANCEL);
    EXPECT_GT(runner_.status.load(), 0);
}

TEST_F(DevicePageTest, LaminatorSerialAndThePrintingAnimationEndWithThePage) {
    // Must be set before Open, because the runner applies it to the sheet it starts.
    runner_.tweakDevice = [](DeviceSheetContext* ctx) { ctx->Capabilities.laminator = 1; };
    // The explicit length keeps the three zero bytes, which a plain C string would lose.
    Answer(u"GetJobStatus", std::string("\x06\0\0\0", 4));
    HWND page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TextOf(page, 4140), u"06A123400567");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 4140)));
    // A refresh that finds the printer printing starts the animation; the sheet then closes
    // while it plays.
    SendMessageW(page, WM_TIMER, 17, 0);
    SheetRunner::Fence(page);
    // Leaves the animation time to be running when Cancel arrives, so that closing the page has to
    // end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runner_.Press(PSBTN_CANCEL);
    EXPECT_GT(runner_.status.load(), 0);
}

TEST_F(DevicePageTest, BusyPrinterAsksAndCancelClosesTheSheet) {
    Answer(u"Busy", std::string("\x01\0\0\0", 4));
    // The message line is matched by the resource text itself, so the script follows the string
    // table. Button 2 is IDCANCEL.
    corvix::ui::SetScript("dialog 0: wait 1\ndialog 1008: wait 1\nmessage " +
                          corvix::Utf16ToUtf8(ResString(375)) + ": press 2");
    // Clears the script on each way out of the test, including a failed ASSERT, so it cannot drive
    // the dialogs of later tests.
    struct ScriptOff {
        ~ScriptOff() { corvix::ui::SetScript(""); }
    } off;
    runner_.Start(&header_, true, false);
    ASSERT_NE(runner_.Page(kDeviceTemplate), nullptr);
    // No button is pressed here: the sheet has to end by itself after the scripted Cancel, and
    // Join waits for that.
    runner_.Join();
    EXPECT_GT(runner_.status.load(), 0);
    EXPECT_EQ(runner_.result, CPSUI_CANCEL);
}

}  // namespace

namespace {

// The toolbox button starts "<KWXDir>\KWXToolBox.exe" "<printer>" in that folder and waits for
// it; the case-blind lookup finds KWXToolbox.exe. Without a folder nothing starts.
TEST_F(DevicePageTest, ToolboxStartsFromItsFolderOnly) {
    // drive_c below the test root is what the program sees as C:, so this folder and the registry
    // value further down name the same place.
    const std::filesystem::path folder = root_ / "drive_c/Program Files/KWX Series Q";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "KWXToolbox.exe";
    {
        // The inner block closes the stream before the program is run; until then its text may be
        // unwritten and the file is still open for writing.
        std::ofstream out(program);
        out << "#!/bin/sh\nprintf '%s\\n' \"$CORVIX_COMMAND_LINE\" \"$(pwd)\" > "
               "\"$(pwd)/record\"\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The case without a folder runs first, because the registry value and the record file both
    // outlast a round.
    for (bool withFolder : {false, true}) {
        SCOPED_TRACE(withFolder ? "KWXDir set" : "no KWXDir");
        if (withFolder) {
            HKEY key = nullptr;
            ASSERT_EQ(
                RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer",
                                0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                static_cast<LONG>(ERROR_SUCCESS));
            const std::u16string dir = u"C:\\Program Files\\KWX Series Q";
            // The size is in bytes and includes the terminating null, hence one more character
            // times 2.
            RegSetValueExW(key, u"KWXDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                           static_cast<DWORD>((dir.size() + 1) * 2));
            RegCloseKey(key);
        }
        HWND page = Open();
        ASSERT_NE(page, nullptr);
        corvix::ui::UserClick(GetDlgItem(page, 4080));
        SheetRunner::Fence(page);
        runner_.Press(PSBTN_CANCEL);
        // Makes the runner ready for the second sheet of the loop.
        runner_.Reset();
        // Read after the sheet has closed. The button waits for the program, so the record is
        // complete by then; if nothing ran, the file is missing and both lines stay empty.
        std::ifstream in(folder / "record");
        std::string line, cwd;
        std::getline(in, line);
        std::getline(in, cwd);
        if (!withFolder) {
            EXPECT_TRUE(line.empty());
            continue;
        }
        EXPECT_EQ(line, "\"C:\\Program Files\\KWX Series Q\\KWXToolBox.exe\" \"Card\"");
        EXPECT_EQ(std::filesystem::path(cwd), folder);
    }
}

}  // namespace

namespace {

// Without an answer the page shows the cached identity, its texts at most their field's size;
// the media details show unknown panel counts as a text.
TEST_F(DevicePageTest, CachedIdentityAndUnknownPanels) {
    // A failing query is what sends the page to the cached data.
    Answer(u"Get Printer ID", "", FALSE);
    Corvix::QVPrinterInfo id{};
    // Fills the field to its last byte, so the page has to stop at the field's size: exactly 32
    // letters are expected, with nothing of the following field.
    std::memset(id.printer_model, 'M', sizeof id.printer_model);  // no terminator
    std::memcpy(id.firmware_version, "D9.9", 4);
    id.printer_serial = 104233;
    // Both cache entries must be written before Open, since the page reads them when it is set up.
    ASSERT_TRUE(corvix::printer::SetCachedPrinterData(
        printer_, u"PrinterID", reinterpret_cast<const BYTE*>(&id), sizeof id, FALSE));
    ::MediaStatus media{};
    // Stands for an unknown count: the details show resource text 680 instead of 65535, while the
    // ribbon's 40 appears as a number.
    media.film.panels_remaining = 0xFFFF;
    media.film.initial_size = 100;
    media.ribbon.panels_remaining = 40;
    media.ribbon.initial_size = 200;
    ASSERT_TRUE(corvix::printer::SetCachedPrinterData(
        printer_, u"MediaStatus", reinterpret_cast<const BYTE*>(&media), sizeof media, FALSE));
    HWND page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TextOf(page, 4143), std::u16string(32, u'M'));
    EXPECT_EQ(TextOf(page, 4131), u"D9.9");
    EXPECT_EQ(TextOf(page, 4139), u"000001205929");
    corvix::ui::UserClick(GetDlgItem(page, 4071));
    HWND details = corvix::ui::WaitForDialog(kMediaDetailsTemplate, 10000);
    ASSERT_NE(details, nullptr);
    // A sent message returns after the dialog has handled it, so the fields are read once the
    // dialog is responding.
    SendMessageW(details, WM_NULL, 0, 0);
    EXPECT_EQ(TextOf(details, 4229), ResString(680));
    EXPECT_EQ(TextOf(details, 4228), u"40");
    EXPECT_EQ(SendDlgItemMessageW(details, 4154, PBM_GETPOS, 0, 0), 100);  // 40 of 200
    // The details dialog is closed first, so that Cancel reaches the sheet without a dialog open
    // above it.
    corvix::ui::UserClick(GetDlgItem(details, IDOK));
    runner_.Press(PSBTN_CANCEL);
}

}  // namespace
