// The device page in a printer-properties sheet: the printer's identity and media from its
// answers, a printer without laminator, the animation while printing, and the busy question.
#include <gtest/gtest.h>

#include <string>

#include "base/codepage.h"
#include "driverui/pages.h"
#include "sheet_runner.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

std::u16string TextOf(HWND dlg, int id) {
    WCHAR buf[256] = {};
    GetDlgItemTextW(dlg, id, buf, 256);
    return buf;
}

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
        header_ = DEVICEPROPERTYHEADER{sizeof(DEVICEPROPERTYHEADER), 0, printer_, name_.data()};
    }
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
    EXPECT_EQ(TextOf(page, 4139), u"000001205929");
    EXPECT_EQ(TextOf(page, 4198), u"00-1a-2b-3c-4d-5e");
    EXPECT_EQ(TextOf(page, 4131), u"D3.17.4-7");
    EXPECT_EQ(TextOf(page, 4093), kReleaseIdentifier);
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
    runner_.tweakDevice = [](DeviceSheetContext* ctx) { ctx->Capabilities.laminator = 1; };
    Answer(u"GetJobStatus", std::string("\x06\0\0\0", 4));
    HWND page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TextOf(page, 4140), u"06A123400567");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 4140)));
    // A refresh that finds the printer printing starts the animation; the sheet then closes
    // while it plays.
    SendMessageW(page, WM_TIMER, 17, 0);
    SheetRunner::Fence(page);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runner_.Press(PSBTN_CANCEL);
    EXPECT_GT(runner_.status.load(), 0);
}

TEST_F(DevicePageTest, BusyPrinterAsksAndCancelClosesTheSheet) {
    Answer(u"Busy", std::string("\x01\0\0\0", 4));
    corvix::ui::SetScript("dialog 0: wait 1\ndialog 1008: wait 1\nmessage " +
                          corvix::Utf16ToUtf8(ResString(375)) + ": press 2");
    struct ScriptOff {
        ~ScriptOff() { corvix::ui::SetScript(""); }
    } off;
    runner_.Start(&header_, true, false);
    ASSERT_NE(runner_.Page(kDeviceTemplate), nullptr);
    runner_.Join();
    EXPECT_GT(runner_.status.load(), 0);
    EXPECT_EQ(runner_.result, CPSUI_CANCEL);
}

}  // namespace
