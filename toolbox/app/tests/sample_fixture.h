// The sample card tests' printer: a USB queue on the real graphics driver and language
// monitor, a library folder of two cards, and the queue's settings as first use leaves them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "gdi/wingdi.h"
#include "harness.h"
#include "printer/devmode.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "toolbox/status_dialog.h"
#include "toolbox/widgets.h"

namespace toolboxtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A bottom-up BMP file of 1024 x 648: 24-bit colour bands or a 1-bit half-black card.
inline void WriteBmp(const fs::path& path, int bits) {
    const int w = 1024, h = 648;
    // BMP rows are padded to whole 4-byte units: 1024 pixels take 3072 bytes at 24 bits and 128
    // bytes at 1 bit.
    const int row = ((w * bits + 31) / 32) * 4;
    const int colours = bits == 1 ? 2 : 0;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = 40;
    ih.biWidth = w;
    // A positive height means bottom-up, so y = 0 in the loop below is the lowest row of the
    // picture.
    ih.biHeight = h;
    ih.biPlanes = 1;
    ih.biBitCount = static_cast<WORD>(bits);
    ih.biSizeImage = static_cast<DWORD>(row * h);
    ih.biClrUsed = static_cast<DWORD>(colours);
    fh.bfType = 0x4D42;
    // The pixels start at 14 + 40 = 54 bytes, or at 62 with the two palette entries. This needs
    // the file header to be packed to 14 bytes.
    fh.bfOffBits = static_cast<DWORD>(sizeof fh + sizeof ih + 4 * colours);
    fh.bfSize = fh.bfOffBits + ih.biSizeImage;
    std::vector<std::uint8_t> pixels(ih.biSizeImage, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = pixels.data() + y * row;
            if (bits == 24) {
                // The bytes go blue, green, red. The divisions keep the ramps within a byte: x / 4
                // ends at 255 and y / 3 at 215.
                p[x * 3] = static_cast<std::uint8_t>(x / 4);
                p[x * 3 + 1] = static_cast<std::uint8_t>(y / 3);
                p[x * 3 + 2] = 200;
            } else if (x < w / 2) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. The right
                // half stays at index 0, white.
                p[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));  // index 1: black
            }
        }
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    f.write(reinterpret_cast<const char*>(&ih), sizeof ih);
    const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    // For 24 bits the length is 0, so no palette is written and the pixels follow the headers
    // directly.
    f.write(reinterpret_cast<const char*>(palette), 4 * colours);
    f.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
}

// Presses OK of the next Status dialog once its worker has decided; its last text.
class StatusCloser {
public:
    // The timer fires in whatever event loop is running, so create the closer before the call that
    // shows the dialog and blocks. It must outlive the dialog's last text, because the connection
    // made below writes into this object.
    StatusCloser() {
        clock_.start();
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* s = qobject_cast<toolbox::Status*>(w);
                if (!s || !s->isVisible())
                    continue;
                // Connects once, on the first visible dialog; connecting on every tick would add
                // each text many times over. Texts shown before that tick are not recorded.
                if (!seen_)
                    QObject::connect(s, &toolbox::Status::textShown,
                                     [this](const QString& t) { texts_ += t.toStdString() + "|"; });
                seen_ = true;
                // A dialog that never decides is closed after a minute, failing the test.
                const bool late = clock_.elapsed() > 60000;
                if (!late && (!s->WorkerEnded() || !s->btnOK->isEnabled()))
                    continue;
                // Handles pending events first, so a text update still in the queue reaches the
                // bar before it is read.
                QApplication::processEvents();
                // Text and result are taken before the click, which may close the dialog.
                text_ = s->barStatus->format().toStdString();
                result_ = s->GetStatus();
                s->btnOK->click();
            }
        });
        timer_.start();
    }
    bool seen() const { return seen_; }
    const std::string& text() const { return text_; }
    int result() const { return result_; }
    // Every text the dialog showed, each followed by "|".
    const std::string& texts() const { return texts_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    bool seen_ = false;
    std::string text_, texts_;
    // Stays -2 until a dialog has been closed.
    int result_ = -2;
};

// SetUp brings up the rig, the queue and the library. A test then calls SetUpQueue, prints, and
// calls Cards to wait for the queue and collect the output. If an ASSERT in SetUp fails, the test
// body does not run.
class SamplePrint : public ::testing::Test {
protected:
    // Called from SetUp and not from a constructor, so the override of a derived fixture takes
    // effect.
    virtual std::string Profile() const { return {}; }
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        std::string error;
        printer_ = rig_.AddUsbPrinter(u"KWX USB", &error, Profile());
        ASSERT_NE(printer_, nullptr) << error;
        ASSERT_TRUE(rig_.Start(&error)) << error;
        // The real driver in place of the queue's stand-in file, its library beside it.
        const fs::path bin = std::getenv("CORVIX_BIN_DIR");
        // Without overwrite_existing the copy would throw where a file of that name is already in
        // place.
        for (const char* f : {"CorvixDrv.dll", "TVLKAuthenEncDec.dll"})
            fs::copy_file(bin / f, corvix::SpoolerDriverFolder() / f,
                          fs::copy_options::overwrite_existing);
        // The toolbox's own library folder, as the main window finds it.
        library_ = rig_.root() / "drive_c/ProgramData/KWX Series Q/Library";
        fs::create_directories(library_);
        WriteBmp(library_ / "front.bmp", 24);
        WriteBmp(library_ / "back.bmp", 1);
        toolbox::SetBridge(BoundBridge());
        toolbox::SetTimeScale(0.01);
    }

    // The queue set up as its first use leaves it, printing `side`; the settings copy.
    std::vector<std::uint8_t> SetUpQueue(int side, std::u16string queueName = {}) {
        auto dm = std::make_unique<_tagCorvixDevMode>();
        // Zeroing the whole structure, private part included, gives every field not set below a
        // known value in both the stored settings and the returned copy.
        std::memset(static_cast<void*>(dm.get()), 0, sizeof *dm);
        DEVMODEW& p = dm->dmPublic;
        p.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
        p.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
        p.dmSize = corvix::printer::kDevModePublicSize;
        p.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
        // dmFields tells which public members count, so a member newly set below needs its flag
        // here as well.
        p.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR |
                     DM_PRINTQUALITY | DM_YRESOLUTION | DM_MEDIATYPE;
        p.dmOrientation = 2;
        p.dmPaperSize = 258;
        p.dmCopies = 1;
        p.dmDefaultSource = 257;  // the feeder; 256 is the hand-fed slot, which waits for a card
        p.dmColor = 2;
        p.dmPrintQuality = p.dmYResolution = 300;
        p.dmMediaType = 258;
        dm->PrintSide = static_cast<BYTE>(side);
        dm->FrontColor = dm->BackColor = 0x0B;
        dm->SharpeningFilter = 1;
        const std::u16string name = queueName.empty() ? printer_->queue : queueName;
        // The zeroed array supplies the ending zero, so the name must be at most 31 characters
        // long.
        std::copy(name.begin(), name.end(), p.dmDeviceName);
        std::u16string queue = name;
        HANDLE h = nullptr;
        // Writing printer data needs more access than the default that a null pointer would ask
        // for.
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        EXPECT_TRUE(OpenPrinterW(queue.data(), &h, &all));
        DWORD one = 1;
        for (const char16_t* v : {u"Init", u"KillPopup"})
            SetPrinterDataExW(h, u"CORVIX_SETTING", v, REG_DWORD, reinterpret_cast<LPBYTE>(&one),
                              sizeof one);
        ClosePrinter(h);
        EXPECT_TRUE(toolboxtest::StoreQueueDevMode(name, &dm->dmPublic));
        // The bytes are copied into the returned vector before dm is freed.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(dm.get());
        return {bytes, bytes + sizeof *dm};
    }

    // Waits until the queue is empty; the folders of the cards the printer stored.
    std::vector<fs::path> Cards() {
        std::u16string queue = printer_->queue;
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(queue.data(), &h, nullptr));
        // When the 30 seconds run out nothing fails here; the cards stored so far are returned, so
        // the caller has to check their number.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            DWORD need = 0, count = 0;
            // The first call has no buffer and only asks for the size. The extra 16 bytes keep the
            // buffer from being empty when there are no jobs, and the second call's count decides.
            EnumJobsW(h, 0, 100, 1, nullptr, 0, &need, &count);
            std::vector<BYTE> buf(need + 16);
            EnumJobsW(h, 0, 100, 1, buf.data(), DWORD(buf.size()), &need, &count);
            if (count == 0)
                break;
            std::this_thread::sleep_for(20ms);
        }
        ClosePrinter(h);
        std::vector<fs::path> cards;
        std::error_code ec;
        // With the error code a missing folder gives an empty range, so no cards instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(rig_.root() / "printer-usb", ec))
            if (e.is_directory() && e.path().filename().string().rfind("card-", 0) == 0)
                cards.push_back(e.path());
        // Directory order is unspecified. The sort goes by text, so card-10 would come before
        // card-2.
        std::sort(cards.begin(), cards.end());
        return cards;
    }
    std::u16string Win(const std::string& name) const {
        // An empty name stays empty; joined to the library path it would name the folder itself.
        return name.empty() ? std::u16string() : corvix::ToWindowsPath(library_ / name);
    }
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // A stored panel against tests/ref/<name>.png (CORVIX_UPDATE_REFERENCES=1 rewrites it).
    static void ExpectSameImage(const fs::path& png, const std::string& name) {
        const fs::path ref =
            fs::path(std::getenv("CORVIX_SOURCE_DIR")) / "toolbox/app/tests/ref" / (name + ".png");
        const char* update = std::getenv("CORVIX_UPDATE_REFERENCES");
        // The reference is replaced before the comparison, so an update run compares the picture
        // with itself.
        if (update && std::string(update) == "1")
            fs::copy_file(png, ref, fs::copy_options::overwrite_existing);
        const QImage got(QString::fromStdString(png.string()));
        const QImage want(QString::fromStdString(ref.string()));
        // Two unreadable files would give two null images, which compare equal, so each is checked
        // first.
        ASSERT_FALSE(got.isNull()) << png;
        ASSERT_FALSE(want.isNull()) << ref;
        // QImage treats different pixel formats as different pictures, so both sides are brought
        // to one format without alpha.
        EXPECT_TRUE(got.convertToFormat(QImage::Format_RGB32) ==
                    want.convertToFormat(QImage::Format_RGB32))
            << png << " differs from " << ref;
    }

    Rig rig_;
    // Handed out by rig_ and not freed here; it is null until SetUp has added the printer.
    SimPrinter* printer_ = nullptr;
    fs::path library_;
};

}  // namespace toolboxtest
