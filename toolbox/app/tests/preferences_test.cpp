// The printing preferences: readiness and the queue's set-up come before the driver's sheet.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "toolbox/preferences.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

int g_state = 1;
bool g_statusOk = true;

bool FakeStatus(const WCHAR*, std::uint32_t* status, QVGeneralStatus*, bool* parsed) {
    *status = static_cast<std::uint32_t>(g_state);
    *parsed = true;
    return g_statusOk;
}

bool SetInit(const std::u16string& queue, DWORD type, DWORD value) {
    std::u16string name = queue;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr))
        return false;
    const DWORD r = SetPrinterDataExW(h, u"CORVIX_SETTING", u"Init", type,
                                      reinterpret_cast<LPBYTE>(&value), sizeof value);
    ClosePrinter(h);
    return r == ERROR_SUCCESS;
}

bool HasInit(const std::u16string& queue) {
    std::u16string name = queue;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr))
        return false;
    DWORD value = 0, type = 0, got = 0;
    const DWORD r = GetPrinterDataExW(h, u"CORVIX_SETTING", u"Init", &type,
                                      reinterpret_cast<LPBYTE>(&value), sizeof value, &got);
    ClosePrinter(h);
    return r == ERROR_SUCCESS;
}

TEST(PrintingPreferences, ReadinessAndSetUpBeforeTheSheet) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    std::string error;
    ASSERT_NE(rig.AddUsbPrinter(u"KWX USB", &error), nullptr) << error;
    ASSERT_TRUE(rig.Start(&error)) << error;
    toolbox::SetBridge(BoundBridge());
    toolbox::SetTimeScale(0.01);
    Script("form SearchPrinter: close\n");
    toolbox::Form1 form(u"");
    ASSERT_TRUE(form.Form1_Load());
    toolbox::BridgeApi api = BoundBridge();
    api.QVWGetPrinterStatus = FakeStatus;
    toolbox::SetBridge(api);
    const std::vector<std::uint8_t> before = form.devmode;

    std::vector<std::string> shown;
    corvix::ui::SetTraceSink([&shown](const std::string& line) {
        if (line.rfind("message box: ", 0) == 0)
            shown.push_back(line.substr(13));
    });
    Script("message *: press 1\n");
    auto expectMessage = [&](const std::string& text) {
        shown.clear();
        EXPECT_EQ(toolbox::OpenPrintingPreferences(&form), 0);
        EXPECT_EQ(shown, std::vector<std::string>{text});
        EXPECT_EQ(form.devmode, before);
    };
    const std::string notReady =
        "Printer is not ready. If the printer has any errors, correct them. Otherwise wait until "
        "the printer becomes ready.";
    const std::string settingUp =
        "Printer installation is in progress. Complete it and then open Printing Preferences.";

    ASSERT_FALSE(HasInit(u"KWX USB"));
    g_state = 1;
    expectMessage(settingUp);
    ASSERT_TRUE(SetInit(u"KWX USB", REG_DWORD, 0));
    expectMessage(settingUp);
    ASSERT_TRUE(SetInit(u"KWX USB", REG_SZ, 1));
    expectMessage(settingUp);
    ASSERT_TRUE(SetInit(u"KWX USB", REG_DWORD, 1));
    for (int state : {0, 6}) {
        SCOPED_TRACE(state);
        g_state = state;
        expectMessage(notReady);
    }
    g_state = 1;
    g_statusOk = false;
    expectMessage(notReady);
    g_statusOk = true;

    // Ready and set up: no message; a queue whose driver has no sheet answers 0 and the
    // copy stays.
    shown.clear();
    EXPECT_EQ(toolbox::OpenPrintingPreferences(&form), 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(form.devmode, before);
    corvix::ui::SetTraceSink(nullptr);
    Script("");
}

}  // namespace
}  // namespace toolboxtest
