// The driver UI as a client loads it: the queue's configuration file CorvixUI.dll in the
// driver folder, reached through DocumentPropertiesW, PrinterProperties and DeviceCapabilitiesW.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/paths.h"
#include "driverui/devcaps.h"
#include "printer/devmode.h"
#include "queue_fixture.h"
#include "spooler/winddiui.h"
#include "ui/uihost.h"

namespace {

using namespace driverui_test;
namespace fs = std::filesystem;

// SetUp installs the built UI module as a driver's configuration file and creates a queue on it,
// so that the test reaches the module through the spooler calls alone. Files, driver, printer and
// handle have to come in that order, as each step names what the one before it put in place.
class ClientTest : public QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        // The answers are in place before the queue is created, because its first use may already
        // ask for them.
        for (const char16_t* r : {u"Get Config", u"Get Caps", u"Get Media", u"Get Printer ID"})
            Answer(r, "", FALSE);
        Answer(u"GetStatusGeneral", Utf16Bytes(GeneralStatus(u"idle", 0)));
        const fs::path folder = corvix::SpoolerDriverFolder();
        // Overwrites, so that a copy left by an earlier run is not tested in place of the current
        // build.
        fs::copy_file(CORVIXUI_DLL, folder / "CorvixUI.dll", fs::copy_options::overwrite_existing);
        fs::copy_file(CORVIX_RES_MODULE, folder / "CorvixRes.dll",
                      fs::copy_options::overwrite_existing);
        std::u16string n = u"Card UI Driver", env = u"Windows x64", drv = u"CorvixDrv.dll",
                       cfg = u"CorvixUI.dll", lm = u"Test LM", empty;
        // A placeholder that gives the driver path an existing file; one that is already there is
        // kept.
        if (!fs::exists(folder / "CorvixDrv.dll"))
            std::ofstream(folder / "CorvixDrv.dll") << "driver";
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = n.data();
        d.pEnvironment = env.data();
        d.pDriverPath = drv.data();
        d.pDataFile = empty.data();
        d.pConfigFile = cfg.data();
        d.pMonitorName = lm.data();
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
        std::u16string port = u"TEST1:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = queue_.data();
        p.pPortName = port.data();
        p.pDriverName = n.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr) << GetLastError();
        // The handle from creating the queue is dropped; the test opens its own by name, as a
        // client does.
        ClosePrinter(h);
        ASSERT_TRUE(OpenPrinterW(queue_.data(), &ui_, nullptr));
    }
    void TearDown() override {
        corvix::ui::SetScript("");
        // Still null when SetUp stopped early.
        if (ui_)
            ClosePrinter(ui_);
        QueueFixture::TearDown();
    }
    std::u16string queue_ = u"Card UI";
    HANDLE ui_ = nullptr;
};

TEST_F(ClientTest, PreferencesAndPropertiesThroughTheClientCalls) {
    // The queue's first use ran in the service: it is marked and has the driver's DEVMODE.
    DWORD type = 0, init = 0, got = 0;
    ASSERT_EQ(
        GetPrinterDataExW(ui_, const_cast<LPWSTR>(u"CORVIX_SETTING"), const_cast<LPWSTR>(u"Init"),
                          &type, reinterpret_cast<LPBYTE>(&init), 4, &got),
        static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(init, 1u);

    // With no output buffer and mode 0 the call returns the size needed.
    EXPECT_EQ(DocumentPropertiesW(nullptr, ui_, queue_.data(), nullptr, nullptr, 0), 8387);
    // Eight bytes more than needed, filled with a pattern; the check of out[8387] shows that
    // nothing was written past the DEVMODE.
    std::vector<BYTE> out(8387 + 8, 0xA5);
    // Pressing 1, which is IDOK, makes the prompting call return 1.
    corvix::ui::SetScript("dialog 0: wait 50; press 1\ndialog 1001: wait 1");
    EXPECT_EQ(
        DocumentPropertiesW(nullptr, ui_, queue_.data(), reinterpret_cast<PDEVMODEW>(out.data()),
                            nullptr, DM_IN_PROMPT | DM_OUT_BUFFER),
        1);
    const auto& dm = *reinterpret_cast<const _tagCorvixDevMode*>(out.data());
    // The plus sign passes the field's value, not a reference to it. The two sizes add up to the
    // 8387 above.
    EXPECT_EQ(+dm.dmPublic.dmSize, 220);
    EXPECT_EQ(+dm.dmPublic.dmDriverExtra, 8167);
    EXPECT_EQ(out[8387], 0xA5);

    // This time the sheet is left with 2, which is IDCANCEL; PrinterProperties still reports
    // success.
    corvix::ui::SetScript("dialog 0: wait 50; press 2\ndialog 1008: wait 1");
    EXPECT_TRUE(PrinterProperties(nullptr, ui_));
    corvix::ui::SetScript("");

    EXPECT_EQ(DeviceCapabilitiesW(queue_.c_str(), nullptr, DC_MEDIATYPENAMES, nullptr, nullptr),
              17);
    // Without a buffer the call above gave the count; each name takes a fixed slot of 64
    // characters, so 17 names need 1088.
    std::vector<WCHAR> names(17 * 64, 0);
    EXPECT_EQ(
        DeviceCapabilitiesW(queue_.c_str(), nullptr, DC_MEDIATYPENAMES, names.data(), nullptr), 17);
    // Reads the first slot up to its terminating zero.
    EXPECT_EQ(std::u16string(names.data()), u"YMC");
}

}  // namespace
