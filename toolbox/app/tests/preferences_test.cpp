// The printing preferences: readiness and the queue's set-up come before the driver's sheet.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/paths.h"
#include "gdi/wingdi.h"
#include "harness.h"
#include "printer/devmode.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "toolbox/panel_samplecard.h"
#include "toolbox/preferences.h"
#include "toolbox/samplecard.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

// What FakeStatus reports. The test expects 1 to count as ready, and 0 and 6 as not ready.
int g_state = 1;
// Set to false, the status call itself fails, although it still fills in the state.
bool g_statusOk = true;

bool FakeStatus(const WCHAR*, std::uint32_t* status, QVGeneralStatus*, bool* parsed) {
    *status = static_cast<std::uint32_t>(g_state);
    *parsed = true;
    return g_statusOk;
}

// Always stores the four bytes of `value`, whatever `type` says. That lets the test put the right
// number under the wrong type.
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

// Tells only whether the value exists and fits in four bytes; its type and content are not looked
// at. A queue with Init set to 0 therefore also gives true.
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
    // The form was loaded through the real bridge. Only now is the status call replaced, so the
    // rest of the bridge still works on the real queue.
    toolbox::BridgeApi api = BoundBridge();
    api.QVWGetPrinterStatus = FakeStatus;
    toolbox::SetBridge(api);
    // Every refused attempt must leave the form's settings byte for byte like this copy.
    const std::vector<std::uint8_t> before = form.devmode;

    std::vector<std::string> shown;
    corvix::ui::SetTraceSink([&shown](const std::string& line) {
        if (line.rfind("message box: ", 0) == 0)
            shown.push_back(line.substr(13));
    });
    Script("message *: press 1\n");
    auto expectMessage = [&](const std::string& text) {
        // Emptied before each attempt, so the comparison demands exactly one message. The return
        // value is 0 for a refusal and also for the ready case at the end; only the message tells
        // them apart.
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
    // Absent, 0 as REG_DWORD and 1 as REG_SZ all count as not set up. Only a REG_DWORD of 1 lets
    // the test go on to the printer's state.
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
    // The state still says 1, so the refusal here can come only from the failed call.
    g_statusOk = false;
    expectMessage(notReady);
    g_statusOk = true;

    // Ready and set up: no message; a queue whose driver has no sheet answers 0 and the
    // copy stays.
    shown.clear();
    EXPECT_EQ(toolbox::OpenPrintingPreferences(&form), 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(form.devmode, before);
    // The sink refers to the local `shown`, so it has to be removed before the test returns.
    corvix::ui::SetTraceSink(nullptr);
    Script("");
}

}  // namespace
}  // namespace toolboxtest

namespace toolboxtest {
namespace {

namespace fs = std::filesystem;

// A 24-bit BMP of one colour.
void WriteRedBmp(const fs::path& path, int w, int h) {
    // BMP rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes and gets 16; the
    // 300 used below needs 900 and gets no padding.
    const int row = ((w * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = 40;
    ih.biWidth = w;
    ih.biHeight = h;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biSizeImage = static_cast<DWORD>(row * h);
    fh.bfType = 0x4D42;
    // The pixels follow the two headers directly: 14 + 40 = 54 bytes. For 300 by 200 the whole
    // file has 54 + 900 * 200 = 180054.
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + ih.biSizeImage;
    std::vector<std::uint8_t> pixels(ih.biSizeImage, 0);
    // A pixel is stored as blue, green, red, so offset 2 is its red byte. Everything else, padding
    // included, stays 0.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y * row + 3 * x + 2)] = 255;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    f.write(reinterpret_cast<const char*>(&ih), sizeof ih);
    f.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
}

// Copied with memcpy because a byte vector promises no alignment for a short. `dm` must reach at
// least past dmOrientation.
short OrientationOf(const std::vector<std::uint8_t>& dm) {
    short o = 0;
    std::memcpy(&o, dm.data() + offsetof(DEVMODEW, dmOrientation), sizeof o);
    return o;
}

// The driver's own sheet through the spooler's loader, answered by script: Cancel leaves the
// copy as it was; OK with portrait chosen changes it and the sample-card panel is shown anew
// (its preview turned).
TEST(PrintingPreferences, DriverSheetOkAndCancel) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const fs::path bin = std::getenv("CORVIX_BIN_DIR");
    for (const char* f : {"CorvixUI.dll", "CorvixRes.dll"})
        fs::copy_file(bin / f, corvix::SpoolerDriverFolder() / f,
                      fs::copy_options::overwrite_existing);
    // Set before the printer is added, since the queue is created with this file as its driver UI.
    // The DLLs had to be in the driver folder by then too.
    rig.configFile = u"CorvixUI.dll";
    std::string error;
    ASSERT_NE(rig.AddUsbPrinter(u"KWX USB", &error), nullptr) << error;
    ASSERT_TRUE(rig.Start(&error)) << error;
    // The queue's first use runs in the service through the driver UI and marks it set up.
    QElapsedTimer t;
    t.start();
    // Real time, up to 20 s, because the service works at its own pace and does not follow the
    // toolbox's time scale.
    while (!HasInit(u"KWX USB") && t.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(HasInit(u"KWX USB"));
    toolbox::SetBridge(BoundBridge());
    toolbox::SetTimeScale(0.01);

    const fs::path library = rig.root() / "drive_c/ProgramData/KWX Series Q/Library";
    WriteRedBmp(library / "small.bmp", 300, 200);
    toolbox::RegistrySideValues values;
    values.Write(u"FrontSide", u"small.bmp");
    values.Write(u"FrontBackSide", u"");

    Script("form SearchPrinter: close\n");
    toolbox::Form1 form(u"");
    ASSERT_TRUE(form.Form1_Load());
    form.tmrSensor->stop();
    // Guards the write below, which indexes the raw bytes at an offset within this structure.
    ASSERT_GE(form.devmode.size(), sizeof(_tagCorvixDevMode));
    form.devmode[offsetof(_tagCorvixDevMode, PrintSide)] = 3;
    // In a DEVMODE 2 is landscape and 1 is portrait, so the test starts from landscape.
    ASSERT_EQ(OrientationOf(form.devmode), 2);
    form.Explorer_ItemClick("Print Sample Card");
    auto* panel = form.findChild<toolbox::SampleCardPanel*>("SampleCardPanel");
    ASSERT_NE(panel, nullptr);
    const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);
    // Fetches the pixmap anew on each call, because the panel replaces its preview once the
    // settings change.
    auto previewAt = [panel](int x, int y) {
        return panel->PrintPreviewFront->pixmap().toImage().pixel(x, y);
    };
    ASSERT_EQ(previewAt(5, 5), red);

    const std::vector<std::uint8_t> before = form.devmode;
    // Portrait is selected in the sheet and then dropped with button 2, Cancel. The choice is
    // really made first, so an unchanged copy shows that Cancel discards it.
    Script("dialog 0: wait 100; select 4213 0; wait 50; press 2\ndialog 1001: wait 1\n");
    panel->btnPrintPreferences->click();
    EXPECT_EQ(form.devmode, before);
    EXPECT_EQ(previewAt(5, 5), red);

    // The same steps, ending with button 1, OK, so any difference comes from the way the sheet was
    // closed.
    Script("dialog 0: wait 100; select 4213 0; wait 50; press 1\ndialog 1001: wait 1\n");
    panel->btnPrintPreferences->click();
    EXPECT_EQ(OrientationOf(form.devmode), 1);
    EXPECT_NE(form.devmode, before);
    // Two points show the turn: the corner that was red in landscape is now white, and the red
    // picture is found further down at y = 640.
    EXPECT_EQ(previewAt(5, 5), white);
    EXPECT_EQ(previewAt(5, 640), red);
    Script("");
}

}  // namespace
}  // namespace toolboxtest
