// The job-log settings the panel stores, followed through a printed card: the language
// monitor writes the card's line in the composed format into the named log.
#include <QCheckBox>

#include <chrono>
#include <thread>

#include "base/paths.h"
#include "gdi/wingdi.h"
#include "logs_fixture.h"
#include "toolbox/panel_joblog.h"
#include "toolbox/sample_print.h"

namespace toolboxtest {
namespace {

namespace fs = std::filesystem;
using toolbox::LogField;

// A bottom-up 24-bit BMP of a card's size.
void WriteCardBmp(const fs::path& path) {
    // A BMP row must be a multiple of four bytes. 1024 * 3 = 3072 already is, so rows need no
    // padding; another width might. The pixel data comes to 3072 * 648 = 1990656 bytes.
    const int w = 1024, h = 648, row = w * 3;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = 40;
    ih.biWidth = w;
    ih.biHeight = h;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biSizeImage = static_cast<DWORD>(row * h);
    fh.bfType = 0x4D42;
    // The pixels follow the two headers directly: 14 + 40 = 54 bytes.
    fh.bfOffBits = static_cast<DWORD>(sizeof fh + sizeof ih);
    fh.bfSize = fh.bfOffBits + ih.biSizeImage;
    std::vector<std::uint8_t> pixels(ih.biSizeImage, 0x80);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    f.write(reinterpret_cast<const char*>(&ih), sizeof ih);
    f.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
}

class JobLogPrint : public LogsTest {
protected:
    // The queue as its first use leaves it, printing the front from the feeder.
    void SetUpQueue() {
        auto dm = std::make_unique<_tagCorvixDevMode>();
        // Clearing the whole structure gives every field not set below a defined zero, including
        // the driver's own part after the public one.
        std::memset(static_cast<void*>(dm.get()), 0, sizeof *dm);
        DEVMODEW& p = dm->dmPublic;
        p.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
        p.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
        p.dmSize = corvix::printer::kDevModePublicSize;
        p.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
        // These flags tell which public members are valid, so a member set below needs its flag
        // here to count.
        p.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR |
                     DM_PRINTQUALITY | DM_YRESOLUTION | DM_MEDIATYPE;
        p.dmOrientation = 2;
        // Paper, source and media numbers from 256 up are left to the driver by Windows, so 258
        // and 257 mean something only to this one.
        p.dmPaperSize = 258;
        p.dmCopies = 1;
        p.dmDefaultSource = 257;
        p.dmColor = 2;
        p.dmPrintQuality = p.dmYResolution = 300;
        p.dmMediaType = 258;
        dm->PrintSide = 1;
        dm->FrontColor = dm->BackColor = 0x0B;
        dm->SharpeningFilter = 1;
        const std::u16string name = u"KWX";
        // Only the three letters are copied; the zeroed structure supplies the closing null.
        std::copy(name.begin(), name.end(), p.dmDeviceName);
        std::u16string queue = name;
        HANDLE h = nullptr;
        // Writing printer data needs more than the default access, so full access is asked for.
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(queue.data(), &h, &all));
        DWORD one = 1;
        for (const char16_t* v : {u"Init", u"KillPopup"})
            SetPrinterDataExW(h, u"CORVIX_SETTING", v, REG_DWORD, reinterpret_cast<LPBYTE>(&one),
                              sizeof one);
        ClosePrinter(h);
        EXPECT_TRUE(toolboxtest::StoreQueueDevMode(name, &dm->dmPublic));
    }
    static std::u16string ReadUtf16(const fs::path& path) {
        const std::string bytes = ReadFile(path);
        // The size is halved because the text is in two-byte units, and an odd last byte is
        // dropped: 7 bytes give 3 units.
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return text;
    }
};

TEST_F(JobLogPrint, APrintedCardWritesItsLineInTheStoredFormat) {
    SimPrinter* p = Start();
    ASSERT_NE(p, nullptr);
    // CORVIX_BIN_DIR must be set, since a path can't be built from a null pointer.
    const fs::path bin = std::getenv("CORVIX_BIN_DIR");
    for (const char* f : {"CorvixDrv.dll", "TVLKAuthenEncDec.dll"})
        fs::copy_file(bin / f, corvix::SpoolerDriverFolder() / f,
                      fs::copy_options::overwrite_existing);
    // The queue gets its settings before the form loads, so the panel starts from them and saves
    // its changes on top.
    SetUpQueue();
    toolbox::Form1 form(u"KWX");
    ASSERT_TRUE(form.Form1_Load());
    auto* panel = PanelOf<toolbox::JobLogPanel>(form);
    ASSERT_NE(panel, nullptr);
    form.UpdateMenu(u"Job Log");
    panel->chkbtnEnableLog->setChecked(true);
    panel->txtLogFilename->setText("cards");
    panel->Field(LogField::StaticText)->setChecked(true);
    panel->txtStaticText->setText("Shop");
    panel->Field(LogField::SpoolerJob)->setChecked(true);
    Script("message Job Log has been saved successfully.: press 1\n");
    panel->btnSaveJoblog_Click();
    ASSERT_EQ(TakeBoxes(), std::vector<std::string>{"Job Log has been saved successfully."});
    const _tagCorvixDevMode stored = StoredDevMode();
    // Each chosen field adds its code and a bar: %T with the static text behind it, then %J for
    // the job number.
    ASSERT_EQ(Field(stored.LogFormat, 128), u"%TShop|%J| ");

    const fs::path bmp = rig_.root() / "front.bmp";
    WriteCardBmp(bmp);
    // The structure is passed on whole, because the log format lies outside its public part. It is
    // the copy read back from the queue, so the card prints with what the panel really stored.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&stored);
    const int job = toolbox::PrintSampleCardPages(
        u"KWX", std::vector<std::uint8_t>(bytes, bytes + sizeof stored), corvix::ToWindowsPath(bmp),
        u"", 1);
    ASSERT_GT(job, 0) << GetLastError();
    const fs::path log = DataFolder() / "cards.log";
    // The log is written while the job is processed, after the print call has returned, so the
    // test polls for the file for up to 30 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(log) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(log));
    const std::u16string text = ReadUtf16(log);
    // For job 7 the line would begin "Shop|7|". Only the beginning is compared, along with the CR
    // LF at the end.
    const std::u16string want = u"Shop|" + toolbox::U(QString::number(job)) + u"|";
    EXPECT_EQ(text.rfind(want, 0), 0u) << toolbox::Q(text).toStdString();
    EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
}

}  // namespace
}  // namespace toolboxtest
