// Printer DCs on the recording driver: the spooler service of a fresh root hosted in the test,
// a queue on FILE: whose driver and driver UI are the recording library. The driver's log says
// which entry points ran with what; its pages reach the output file as the surface's rows.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "gdi/winddi.h"
#include "spooler/service.h"
#include "spooler/winspool.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a spooler service inside the test, prints through DCs from CreateDCW and checks two
// results: the driver's log lines and the bytes that reach out.prn. The fixture prepares a fresh
// root, service, driver and queue, and each test then opens its own DC. Scene pairs drawing calls
// with the log lines they should give, while MemoryPage takes drawing on a memory DC to supply the
// expected pixels. The log and the output file outlive a DC, so loops clear the log between
// rounds. These constants are the landscape page in pixels; portrait swaps them.
constexpr int kWidth = 1024, kHeight = 648;

fs::path BinDir() {
    // CORVIX_BIN_DIR, else the bin folder beside this test's folder.
    const char* d = std::getenv("CORVIX_BIN_DIR");
    // The link resolves to the running test: /b/tests/t goes up two levels to /b and gives /b/bin.
    return d ? fs::path(d) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

// A file that is missing gives an empty string rather than an error, so a log that was never
// written reads as no lines.
std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the newline and still returns a last line that has none.
    for (std::string l; std::getline(in, l);) {
        out.push_back(l);
    }
    return out;
}

// Orientation 2 is landscape and 1 is portrait. The default matches kWidth by kHeight.
DEVMODEW CardDevMode(short orientation = 2) {
    DEVMODEW dm{};
    const std::u16string name = u"Card";
    // Just the four letters are copied; the zeroed structure supplies the terminator.
    std::copy(name.begin(), name.end(), dm.dmDeviceName);
    dm.dmSpecVersion = 0x401;
    dm.dmSize = sizeof dm;
    // dmFields tells which members hold values, so it must name the two that are set below.
    dm.dmFields = DM_ORIENTATION | DM_COPIES;
    dm.dmOrientation = orientation;
    dm.dmCopies = 1;
    return dm;
}

// Gives each test its own root folder, running service and a queue called Card, and holds the
// helpers that reach the queue, the log and the printed file.
class PrintDcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal. The
        // folder comes with access for its owner alone, which the chmod then widens.
        char tmpl[] = "/tmp/gdi-print-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        // The environment is set before the service starts, as the service runs in this process
        // and shares it.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        log_ = root_ / "driver.log";
        setenv("RECDRV_LOG", log_.c_str(), 1);
        // Drops a failure setting inherited from the shell, so that a test starts with a driver
        // that works.
        unsetenv("RECDRV_FAIL");
        corvix::spooler::ServiceOptions o;
        std::string err;
        service_ = corvix::spooler::Service::Start(o, &err);
        ASSERT_NE(service_, nullptr) << err;
        // The structures below hold plain pointers into these strings, which therefore need to
        // live until the calls that use them have returned.
        std::u16string name = u"Recording", env = u"Windows x64",
                       file = corvix::ToWindowsPath(BinDir() / "RecDrv.dll"), none;
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = name.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pConfigFile = file.data();
        d.pDataFile = none.data();
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
        std::u16string queue = u"Card", port = u"FILE:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = queue.data();
        p.pPortName = port.data();
        p.pDriverName = name.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
        // Documents go to C:\out.prn, which Output looks for in this folder.
        fs::create_directories(root_ / "drive_c");
    }

    // Runs even when an assertion in SetUp failed, so the service may be null here. It is stopped
    // before the root is removed from under it.
    void TearDown() override {
        unsetenv("RECDRV_FAIL");
        unsetenv("RECDRV_LOG");
        if (service_) {
            service_->Stop();
        }
        service_.reset();
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(root_, ec);
    }

    // Returns null when the queue cannot be opened; otherwise the caller closes the handle.
    static HANDLE Queue(ACCESS_MASK access = PRINTER_ACCESS_USE) {
        std::u16string n = u"Card";
        PRINTER_DEFAULTSW d{nullptr, nullptr, access};
        HANDLE h = nullptr;
        return OpenPrinterW(n.data(), &h, &d) ? h : nullptr;
    }

    // Pauses or resumes the queue. Level 0 with no buffer makes SetPrinterW carry out a command
    // instead of storing settings, and that takes more than the access Queue asks for by default.
    static void Control(DWORD command) {
        HANDLE h = Queue(PRINTER_ALL_ACCESS);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(SetPrinterW(h, 0, nullptr, command)) << GetLastError();
        ClosePrinter(h);
    }

    // Any failure of GetJobW reads as no job, so the buffer is made large enough that a short one
    // is not the cause.
    static bool JobExists(DWORD job) {
        HANDLE h = Queue();
        std::vector<BYTE> buf(8192);
        DWORD need = 0;
        const bool ok = GetJobW(h, job, 1, buf.data(), DWORD(buf.size()), &need);
        ClosePrinter(h);
        return ok;
    }

    std::vector<std::string> Log() const { return Lines(Slurp(log_)); }
    // Removing a log that is not there is no error.
    void ClearLog() const { fs::remove(log_); }

    // The output file once the job has gone through the port: its size is known in advance.
    std::string Output(std::size_t size) const {
        const fs::path out = root_ / "drive_c" / "out.prn";
        // The file appears before its last byte is written, so the loop waits for the size and not
        // just for the file. After 20 seconds it returns what there is, and the caller's
        // comparison fails instead of the test hanging.
        const auto end = std::chrono::steady_clock::now() + 20s;
        std::error_code ec;
        while (std::chrono::steady_clock::now() < end &&
               (!fs::exists(out, ec) || fs::file_size(out, ec) < size)) {
            std::this_thread::sleep_for(5ms);
        }
        return Slurp(out);
    }

    // Runs a document of one page: the drawing between StartPage and EndPage.
    DWORD PrintPage(HDC dc, const std::function<void(HDC)>& draw) {
        std::u16string doc = u"Test card", out = u"C:\\out.prn";
        DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), out.c_str(), nullptr, 0};
        const int job = StartDocW(dc, &di);
        // EXPECT is used throughout because the ASSERT macros need a function that returns void; a
        // failed step is reported and the rest still runs.
        EXPECT_GT(job, 0) << GetLastError();
        EXPECT_GT(StartPage(dc), 0) << GetLastError();
        draw(dc);
        EXPECT_GT(EndPage(dc), 0) << GetLastError();
        EXPECT_GT(EndDoc(dc), 0) << GetLastError();
        return DWORD(job);
    }

    // The form in which the driver's page reaches the file: a text line with the size, then the
    // raw rows. For 1024 by 648 that line is 14 bytes with its newline.
    static std::string Page(int w, int h, const std::string& rows) {
        return "PAGE " + std::to_string(w) + " " + std::to_string(h) + "\n" + rows;
    }

    fs::path root_, log_;
    std::unique_ptr<corvix::spooler::Service> service_;
};

// A memory DC over a white 24-bit picture of the page's size, reporting the printer's device.
struct MemoryPage {
    explicit MemoryPage(HDC like) {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = kWidth;
        // Top row first, the order of the printed rows.
        bmi.bmiHeader.biHeight = -kHeight;
        bmi.bmiHeader.biPlanes = 1;
        // A row takes 1024 * 3 = 3072 bytes, already a multiple of 4, so there is no padding and
        // the picture can be filled and copied as one block.
        bmi.bmiHeader.biBitCount = 24;
        dc = CreateCompatibleDC(like);
        bmp = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        SelectObject(dc, bmp);
        // A new DIB section is all zeros, which is black; the page starts as white paper.
        std::memset(bits, 0xFF, std::size_t(kWidth) * kHeight * 3);
    }
    ~MemoryPage() {
        // The DC goes first, because a bitmap still selected into it could not be deleted.
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    std::string Rows() const {
        return std::string(static_cast<const char*>(bits), std::size_t(kWidth) * kHeight * 3);
    }
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    void* bits = nullptr;
};

// Laid out as a BITMAPINFO with a table of two colours, where the real type declares one; Scene
// casts it to that type.
struct Dib {
    BITMAPINFOHEADER h{};
    RGBQUAD colors[2];
};

// Every application call of the hook table with the log line its printer DC gives.
struct Step {
    // Compared as a prefix, so the line may go on with details that are not checked.
    const char* expect;  // the start of the driver's log line
    std::function<void(HDC)> draw;
};

// Builds the steps in the order their lines appear in the log. Order matters for the pixels as
// well, since some steps combine with what is already on the page and DC settings carry over from
// one step to the next. A step should log one line; the last one logs two, which the test allows
// for.
std::vector<Step> Scene() {
    // The pictures are static because the returned steps still use them after Scene has returned.
    static std::vector<std::uint8_t> rgb = [] {
        std::vector<std::uint8_t> v(std::size_t(40) * 30 * 3);
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Values wrap at 256, so pixel 0 is 0, 7, 14 and neighbours differ. A row of 40 * 3 =
            // 120 bytes needs no padding.
            v[i] = std::uint8_t(i * 7);
        }
        return v;
    }();
    static std::vector<std::uint8_t> mono = [] {
        std::vector<std::uint8_t> v(std::size_t(4) * 16);  // 16 rows of 32 pixels
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Rows are four bytes and the pattern repeats every three, so it shifts from row to
            // row: 0F F0 F0 0F, then F0 F0 0F F0. A flipped or misaligned copy would look
            // different.
            v[i] = std::uint8_t(i % 3 ? 0xF0 : 0x0F);
        }
        return v;
    }();
    // The negative height marks this picture as top-down; the one-bit picture below is bottom-up,
    // so both orders are used.
    static Dib rgbInfo{{40, 40, -30, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, {}};
    static Dib monoInfo{{40, 32, 16, 1, 1, BI_RGB, 0, 0, 0, 2, 2},
                        {{255, 255, 255, 0}, {0, 0, 0, 0}}};
    auto bmi = [](Dib& d) { return reinterpret_cast<BITMAPINFO*>(&d); };
    // Draws with a temporary pen. The old pen must be back before the delete, which a selected pen
    // would refuse.
    auto withPen = [](HDC dc, int style, int width, COLORREF c, const std::function<void()>& f) {
        HPEN pen = CreatePen(style, width, c);
        HGDIOBJ old = SelectObject(dc, pen);
        f();
        SelectObject(dc, old);
        DeleteObject(pen);
    };
    // Leaves the brush alone afterwards, as it may be a stock object; callers delete the ones they
    // made.
    auto withBrush = [](HDC dc, HGDIOBJ brush, const std::function<void()>& f) {
        HGDIOBJ old = SelectObject(dc, brush);
        f();
        SelectObject(dc, old);
    };
    // Returns the previous font. The new one is not kept in a variable: a step gets it back by
    // selecting the old font and deletes it then.
    auto font = [](HDC dc, int height, const char16_t* face) {
        return SelectObject(dc, CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                                            NONANTIALIASED_QUALITY, 0, face));
    };
    return {
        {"LineTo 10,10-300,40 pen=000000",
         [](HDC dc) {
             // The default solid black pen is logged as LineTo, while the dotted and the wide pen
             // in the next steps are logged as StrokePath.
             MoveToEx(dc, 10, 10, nullptr);
             LineTo(dc, 300, 40);
         }},
        {"StrokePath pen=0000ff width=cosmetic",
         [=](HDC dc) {
             // The log writes colours with red first, so this blue appears as 0000ff although its
             // COLORREF is 0xFF0000.
             withPen(dc, PS_DOT, 1, RGB(0, 0, 255), [&] {
                 MoveToEx(dc, 10, 60, nullptr);
                 LineTo(dc, 400, 60);
             });
         }},
        {"StrokePath pen=00ff00 width=5",
         [=](HDC dc) {
             withPen(dc, PS_SOLID, 5, RGB(0, 255, 0), [&] {
                 MoveToEx(dc, 20, 80, nullptr);
                 LineTo(dc, 200, 140);
             });
         }},
        {"StrokeAndFillPath pen=000000 width=cosmetic brush=ff0000 first=500,20 points=4",
         [=](HDC dc) {
             HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
             // The default pen is still selected, so outline and inside go to the driver in one
             // call.
             withBrush(dc, red, [&] { Rectangle(dc, 500, 20, 600, 90); });
             DeleteObject(red);
         }},
        {"FillPath brush=00ff00",
         [=](HDC dc) {
             HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
             withBrush(dc, green, [&] {
                 // Without a pen there is no outline and the same shape becomes a plain fill. The
                 // next step does the reverse with the null brush and leaves just the stroke.
                 withPen(dc, PS_NULL, 0, 0, [&] { Rectangle(dc, 620, 20, 700, 90); });
             });
             DeleteObject(green);
         }},
        {"StrokePath pen=ff00ff width=3",
         [=](HDC dc) {
             withBrush(dc, GetStockObject(NULL_BRUSH), [&] {
                 withPen(dc, PS_SOLID, 3, RGB(255, 0, 255),
                         [&] { Rectangle(dc, 720, 20, 800, 90); });
             });
         }},
        {"StrokeAndFillPath pen=000000 width=cosmetic brush=ffff00",
         [=](HDC dc) {
             HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
             withBrush(dc, yellow, [&] { RoundRect(dc, 820, 20, 1000, 120, 40, 30); });
             DeleteObject(yellow);
         }},
        {"BitBlt rop4=f0f0 brush=123456 source=no xlate=none target=30,200,130,260",
         [](HDC dc) {
             HBRUSH b = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
             const RECT r{30, 200, 130, 260};
             // A fill arrives as a BitBlt without a source, with the pattern copy code f0 in both
             // halves of the rop4.
             FillRect(dc, &r, b);
             DeleteObject(b);
         }},
        {"BitBlt rop4=5555 brush=ffffff source=no xlate=none target=60,220,160,240",
         [](HDC dc) { PatBlt(dc, 60, 220, 100, 20, DSTINVERT); }},
        {"CopyBits xlate=none target=200,200,240,230 from=0,0",
         [=](HDC dc) {
             // Equal sizes and a plain copy are logged as CopyBits. The next step differs just in
             // the raster operation, SRCAND, and is logged as BitBlt.
             StretchDIBits(dc, 200, 200, 40, 30, 0, 0, 40, 30, rgb.data(), bmi(rgbInfo),
                           DIB_RGB_COLORS, SRCCOPY);
         }},
        {"BitBlt rop4=8888 brush=ffffff source=yes xlate=none target=250,200,290,230",
         [=](HDC dc) {
             StretchDIBits(dc, 250, 200, 40, 30, 0, 0, 40, 30, rgb.data(), bmi(rgbInfo),
                           DIB_RGB_COLORS, SRCAND);
         }},
        {"CopyBits xlate=2:ffffff,000000 pal=ffffff,000000 target=300,200,332,216 from=0,0",
         [=](HDC dc) {
             // The one-bit source brings a translation of its two palette entries, white for 0 and
             // black for 1.
             SetDIBitsToDevice(dc, 300, 200, 32, 16, 0, 0, 0, 16, mono.data(), bmi(monoInfo),
                               DIB_RGB_COLORS);
         }},
        {"StretchBlt mode=4 xlate=2:ffffff,000000 pal=ffffff,000000 target=350,200,478,264 "
         "source=0,0,32,16",
         [=](HDC dc) {
             // HALFTONE is the mode=4 of the expected line. COLORONCOLOR is set again afterwards
             // because the next step expects mode=3.
             SetStretchBltMode(dc, HALFTONE);
             StretchDIBits(dc, 350, 200, 128, 64, 0, 0, 32, 16, mono.data(), bmi(monoInfo),
                           DIB_RGB_COLORS, SRCCOPY);
             SetStretchBltMode(dc, COLORONCOLOR);
         }},
        {"StretchBlt mode=3 xlate=none target=500,200,580,290 source=0,0,40,30",
         [=](HDC dc) {
             // 40x30 grows to 80x90, twice as wide and three times as high, so mixed-up axes would
             // show.
             StretchDIBits(dc, 500, 200, 80, 90, 0, 0, 40, 30, rgb.data(), bmi(rgbInfo),
                           DIB_RGB_COLORS, SRCCOPY);
         }},
        {"CopyBits xlate=none target=600,200,640,230 from=0,0",
         [](HDC dc) {
             // The source lives for this step alone and is built again for each DC the step is
             // drawn on.
             MemoryPage src(nullptr);
             const RECT r{0, 0, 40, 30};
             HBRUSH b = CreateSolidBrush(RGB(1, 2, 3));
             FillRect(src.dc, &r, b);
             DeleteObject(b);
             BitBlt(dc, 600, 200, 40, 30, src.dc, 0, 0, SRCCOPY);
         }},
        {"TextOut text=~1=Track data glyphs=13 indices=0",
         [=](HDC dc) {
             HGDIOBJ old = font(dc, -40, u"Arial");
             SetBkMode(dc, TRANSPARENT);
             SetTextColor(dc, RGB(0, 0, 0x80));
             TextOutW(dc, 20, 320, u"~1=Track data", 13);
             DeleteObject(SelectObject(dc, old));
         }},
        {"TextOut text=Name glyphs=4 indices=1",
         [=](HDC dc) {
             HGDIOBJ old = font(dc, -40, u"Times New Roman");
             // OPAQUE has the box behind the text painted in the background colour, so this step
             // checks that box in the pixels as well.
             SetBkMode(dc, OPAQUE);
             SetBkColor(dc, RGB(0xEE, 0xEE, 0));
             WORD glyphs[4] = {};
             GetGlyphIndicesW(dc, u"Name", 4, glyphs, 0);
             // The run is given as glyph indices, hence indices=1, and yet the log must show the
             // text Name: the characters have to be found again from the glyphs.
             ExtTextOutW(dc, 400, 320, ETO_GLYPH_INDEX, nullptr, reinterpret_cast<LPCWSTR>(glyphs),
                         4, nullptr);
             DeleteObject(SelectObject(dc, old));
         }},
        {"TextOut text=first glyphs=5 indices=0",
         [=](HDC dc) {
             HGDIOBJ old = font(dc, -30, u"Courier New");
             SetBkMode(dc, TRANSPARENT);
             RECT r{600, 400, 1000, 600};
             // The length of -1 means up to the terminator. The newline splits the text into two
             // runs; this step names the first and the test checks the second.
             DrawTextW(dc, u"first\nsecond", -1, &r, DT_LEFT);
             DeleteObject(SelectObject(dc, old));
         }},
    };
}

// Follows one page from CreateDCW to DeleteDC, comparing the driver's complete log, then the job
// as the spooler holds it, then the printed bytes.
TEST_F(PrintDcTest, CreateToDeleteRunsTheDriverInOrderAndTheJobHoldsItsPagesAndDevMode) {
    // A paused queue keeps the finished job, so it can still be read after EndDoc.
    Control(PRINTER_CONTROL_PAUSE);
    const DEVMODEW dm = CardDevMode();
    HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm);
    ASSERT_NE(dc, nullptr) << GetLastError();
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), kWidth);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), kHeight);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 300);
    EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), kWidth);
    const RECT r{10, 10, 20, 20};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // Refused because no page is open. The expected log has a single BitBlt, so this attempt must
    // not reach the driver either.
    EXPECT_EQ(FillRect(dc, &r, red), 0) << "drawing outside a page";
    const DWORD job = PrintPage(dc, [&](HDC d) { EXPECT_EQ(FillRect(d, &r, red), 1); });
    // The log is read after this, as its last three lines come from taking the DC down.
    ASSERT_TRUE(DeleteDC(dc));

    const std::string id = std::to_string(job);
    const std::vector<std::string> want = {
        "EnableDriver version=30000 size=16",
        "EnablePDEV device=Card port=FILE: patterns=6 caps=320 devinfo=312 printer=1 dm=Card",
        "CompletePDEV",
        "EnableSurface 1024x648",
        "DocumentEvent 5",
        "StartDoc name=Test card job=" + id,
        "DocumentEvent 13 job=" + id,
        "StartPage",
        "BitBlt rop4=f0f0 brush=ff0000 source=no xlate=none target=10,10,20,20",
        "SendPage",
        "EndDoc flags=0",
        "DisableSurface",
        "DisablePDEV",
        "DisableDriver",
    };
    EXPECT_EQ(Log(), want);

    // The spooler's job: the DC's DEVMODE and the driver's bytes.
    HANDLE h = Queue();
    DWORD need = 0;
    // The first call has no buffer and just reports the size needed for the second.
    GetJobW(h, job, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetJobW(h, job, 2, buf.data(), need, &need)) << GetLastError();
    const auto* info = reinterpret_cast<const JOB_INFO_2W*>(buf.data());
    ASSERT_NE(info->pDevMode, nullptr);
    EXPECT_EQ(std::u16string(info->pDevMode->dmDeviceName), u"Card");
    EXPECT_EQ(info->pDevMode->dmOrientation, 2);
    ClosePrinter(h);
    // The job may leave the queue from here on, so everything read from it comes before.
    Control(PRINTER_CONTROL_RESUME);

    MemoryPage mem(nullptr);
    FillRect(mem.dc, &r, red);
    const std::string page = Page(kWidth, kHeight, mem.Rows());
    const std::string out = Output(page.size());
    EXPECT_EQ(out.size(), page.size());
    // Compared as a bool so that a failure does not print two strings of almost 2 MB each.
    EXPECT_TRUE(out == page) << "the printed page differs from the memory DC's";
    DeleteObject(red);
}

// The hook table: each application call reaches the driver as its DDI call, and what the
// engine draws for the driver equals the same calls on a memory DC. A driver that hooks
// nothing gets no drawing call and the same pixels.
TEST_F(PrintDcTest, ApplicationCallsReachTheirHooksAndDrawAsAMemoryDc) {
    // The second round has the driver hook nothing. It must then log no drawing but produce the
    // same pixels. TearDown clears the setting.
    for (const bool hooked : {true, false}) {
        SCOPED_TRACE(hooked ? "hooked" : "no hooks");
        if (!hooked) {
            setenv("RECDRV_FAIL", "NoHooks", 1);
        }
        ClearLog();
        // Both rounds print the same number of bytes, so Output would accept the first round's
        // file if it were left in place.
        fs::remove(root_ / "drive_c" / "out.prn");
        const DEVMODEW dm = CardDevMode();
        HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm);
        ASSERT_NE(dc, nullptr) << GetLastError();
        // Made from the printer DC so that sizes which depend on the device, such as text, come
        // out alike on both.
        MemoryPage mem(dc);
        const std::vector<Step> scene = Scene();
        PrintPage(dc, [&](HDC d) {
            // Each step is drawn on the page and on the memory DC before the next, which keeps
            // their settings the same all the way through.
            for (const Step& s : scene) {
                s.draw(d);
                s.draw(mem.dc);
            }
        });
        DeleteDC(dc);
        const std::vector<std::string> log = Log();
        std::vector<std::string> drawing;
        bool inPage = false;
        for (const std::string& l : log) {
            // The end marker is tested before a line is kept and the start marker after, so
            // neither SendPage nor StartPage is counted as drawing.
            if (l == "SendPage") {
                inPage = false;
            }
            if (inPage) {
                drawing.push_back(l);
            }
            if (l == "StartPage") {
                inPage = true;
            }
        }
        if (hooked) {
            // DrawTextW gives one run a line.
            ASSERT_EQ(drawing.size(), scene.size() + 1);
            for (std::size_t i = 0; i < scene.size(); ++i) {
                // rfind from position 0 returns 0 just when the line begins with the expected
                // text.
                EXPECT_EQ(drawing[i].rfind(scene[i].expect, 0), 0u)
                    << drawing[i] << "\nwanted " << scene[i].expect;
            }
            EXPECT_EQ(drawing.back().rfind("TextOut text=second glyphs=6", 0), 0u);
        } else {
            EXPECT_TRUE(drawing.empty()) << drawing.front();
        }
        const std::string page = Page(kWidth, kHeight, mem.Rows());
        const std::string out = Output(page.size());
        ASSERT_EQ(out.size(), page.size());
        EXPECT_TRUE(out == page) << "the printed page differs from the memory DC's";
    }
}

// Two pieces of text are set side by side. Each must reach the driver as a run of its own, with
// bounds that match the extent and height GDI reported for it.
TEST_F(PrintDcTest, TextRunsCarryTheirBackgroundBoxAsBoundsAndTheirText) {
    const DEVMODEW dm = CardDevMode();
    HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm);
    ASSERT_NE(dc, nullptr);
    HFONT f = CreateFontW(-40, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, u"Arial");
    SIZE a{}, b{};
    TEXTMETRICW tm{};
    PrintPage(dc, [&](HDC d) {
        SelectObject(d, f);
        // Measured on the printer DC with the font selected, so the numbers are in the units of
        // the logged bounds.
        GetTextExtentPoint32W(d, u"~2=", 3, &a);
        GetTextExtentPoint32W(d, u"1234", 4, &b);
        GetTextMetricsW(d, &tm);
        TextOutW(d, 100, 50, u"~2=", 3);
        // Starts where the first run ends. With a.cx at 60 and a height of 45, the first box is
        // 100,50,160,95 and the second begins at 160.
        TextOutW(d, 100 + a.cx, 50, u"1234", 4);
    });
    // The font is still selected, so the DC has to go before the font can be deleted.
    DeleteDC(dc);
    DeleteObject(f);
    std::vector<std::string> runs;
    for (const std::string& l : Log()) {
        if (l.rfind("TextOut", 0) == 0) {
            runs.push_back(l);
        }
    }
    ASSERT_EQ(runs.size(), 2u);
    auto box = [](int l, int t, int r, int btm) {
        return std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
               std::to_string(btm);
    };
    EXPECT_NE(runs[0].find("text=~2= glyphs=3"), std::string::npos) << runs[0];
    EXPECT_NE(runs[0].find("bounds=" + box(100, 50, 100 + a.cx, 50 + tm.tmHeight)),
              std::string::npos)
        << runs[0];
    EXPECT_NE(runs[1].find("bounds=" + box(100 + a.cx, 50, 100 + a.cx + b.cx, 50 + tm.tmHeight)),
              std::string::npos)
        << runs[1];
}

// Abandons a document with its page still open, first through AbortDoc and then by deleting the
// DC. The queue is paused so that the job cannot leave by being printed.
TEST_F(PrintDcTest, AbortDocAndDeleteDcInADocumentRemoveTheJob) {
    Control(PRINTER_CONTROL_PAUSE);
    const DEVMODEW dm = CardDevMode();
    for (const bool abort : {true, false}) {
        SCOPED_TRACE(abort ? "AbortDoc" : "DeleteDC");
        ClearLog();
        HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm);
        ASSERT_NE(dc, nullptr);
        std::u16string doc = u"gone", out = u"C:\\out.prn";
        DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), out.c_str(), nullptr, 0};
        const int job = StartDocW(dc, &di);
        ASSERT_GT(job, 0);
        ASSERT_GT(StartPage(dc), 0);
        EXPECT_TRUE(JobExists(DWORD(job)));
        if (abort) {
            EXPECT_GT(AbortDoc(dc), 0);
            // The abort closed the document, so there is no page left to end.
            EXPECT_EQ(EndPage(dc), SP_ERROR);
        }
        DeleteDC(dc);
        EXPECT_FALSE(JobExists(DWORD(job)));
        const std::vector<std::string> log = Log();
        // A flag of 1 marks the aborted end, where a normal one logs 0. A count of exactly one
        // also shows that DeleteDC after AbortDoc does not end the document again.
        EXPECT_EQ(std::count(log.begin(), log.end(), "EndDoc flags=1"), 1);
    }
}

// Changes the orientation between two pages of one document. The job must stay the same while the
// driver gets a new device and a surface of the other shape.
TEST_F(PrintDcTest, ResetDcBetweenPagesHandsTheDocumentToANewPdev) {
    const DEVMODEW dm = CardDevMode(2), portrait = CardDevMode(1);
    HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm);
    ASSERT_NE(dc, nullptr);
    std::u16string doc = u"two sides", out = u"C:\\out.prn";
    DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), out.c_str(), nullptr, 0};
    const int job = StartDocW(dc, &di);
    ASSERT_GT(job, 0);
    ASSERT_GT(StartPage(dc), 0);
    // Refused while the page is open; the same call works once EndPage has run.
    EXPECT_EQ(ResetDCW(dc, &portrait), nullptr) << "not inside a page";
    ASSERT_GT(EndPage(dc), 0);
    // From here the log holds just what the reset and the second page cause.
    ClearLog();
    EXPECT_EQ(ResetDCW(dc, &portrait), dc) << GetLastError();
    // Portrait swaps the sides, so the width is now 648.
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), kHeight);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    const std::string id = std::to_string(job);
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 7u);
    // Takes entries 1 to 6, which is why at least 7 lines are required. The old surface and device
    // are released before the new surface is made, and StartDoc comes a second time with the same
    // job number.
    const std::vector<std::string> head(log.begin() + 1, log.begin() + 7);
    EXPECT_EQ(head,
              (std::vector<std::string>{"CompletePDEV", "ResetPDEV job=" + id + " orientation=1",
                                        "DisableSurface", "DisablePDEV", "EnableSurface 648x1024",
                                        "StartDoc name=two sides job=" + id}));
    // Nothing is drawn, so both pages are plain white. A row of 648 * 3 = 1944 bytes needs no
    // padding either.
    const std::string second =
        Page(kHeight, kWidth, std::string(std::size_t(kWidth) * kHeight * 3, '\xFF'));
    // Both pages have the same number of pixels, so the rows are as long as the second page less
    // its 14-byte size line.
    const std::string first = Page(kWidth, kHeight, std::string(second.size() - 14, '\xFF'));
    const std::string printed = Output(first.size() + second.size());
    EXPECT_EQ(printed.size(), first.size() + second.size());
    EXPECT_TRUE(printed == first + second) << "a landscape page, then a portrait one";
}

// Makes the driver fail at a chosen point and checks that the GDI call in progress fails with the
// listed error, and that what was already set up is taken down.
TEST_F(PrintDcTest, DriverFailuresFailTheCallWithTheDriversError) {
    struct Case {
        const char* fail;
        // Tells whether the failure shows in CreateDCW or later, in StartPage.
        bool createFails;
        DWORD error;
    };
    const Case cases[] = {
        {"EnablePDEV", true, 3001},
        {"NoEnablePDEV", true, ERROR_BAD_DRIVER},
        {"StartPage", false, ERROR_NOT_READY},
    };
    const DEVMODEW dm = CardDevMode();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        setenv("RECDRV_FAIL", c.fail, 1);
        ClearLog();
        // Cleared so that the code checked below was set by this round's call.
        SetLastError(0);
        HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm);
        if (c.createFails) {
            EXPECT_EQ(dc, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
            // All undone: no surface was made and the driver was let go.
            const std::vector<std::string> log = Log();
            // The failure comes before a surface exists, and the log must still end with the
            // driver being disabled.
            EXPECT_EQ(std::count(log.begin(), log.end(), "EnableSurface 1024x648"), 0);
            EXPECT_EQ(log.back(), "DisableDriver");
            continue;
        }
        ASSERT_NE(dc, nullptr);
        std::u16string doc = u"x", out = u"C:\\out.prn";
        DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), out.c_str(), nullptr, 0};
        ASSERT_GT(StartDocW(dc, &di), 0);
        EXPECT_EQ(StartPage(dc), SP_ERROR);
        EXPECT_EQ(GetLastError(), c.error);
        // StartDocW had succeeded, so the document is still open after the failed page and can be
        // aborted.
        EXPECT_GT(AbortDoc(dc), 0);
        DeleteDC(dc);
    }
}

}  // namespace
