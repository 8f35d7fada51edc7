// The UV panel and inhibit dialogs end to end: what they choose (a UV bitmap, UV areas, an
// inhibit file) is printed through the graphics driver and reaches the simulated printer as the
// card's panels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/module.h"
#include "base/paths.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "driverui/setup.h"
#include "driverui/sheets.h"
#include "gdi/wingdi.h"
#include "lm_queue.h"
#include "panel_image.h"
#include "printer/devmode.h"
#include "printer_sim/printer.h"
#include "qvj/configuration.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "ui/uihost.h"

namespace {

namespace fs = std::filesystem;
using namespace corvix::driverui;
using namespace std::chrono_literals;
using drvtest::PanelImage;

// Each test opens a panel dialog on its own thread, plays a user's choices into it and then prints
// a card with the DEVMODE the dialog has changed. The fixture starts a queue on a simulated
// printer, copies the real driver into it and keeps one sheet context, whose DevMode links
// RunDialog to Print. The order matters: settings first, then RunDialog, Ribbon, Print and Card,
// which waits for the queue to empty. PanelOf then finds the wanted panel through job.xml, and
// InkIn measures it by column ranges.
constexpr int kUvKind = 4147, kUvBrowse = 4227, kUvDefined = 4051, kUvExtract = 4228;
// 4147 serves both dialogs, since a control id has to be unique only within its own dialog.
constexpr int kInhibitKind = 4147, kInhibitBrowse = 4007;
// The written bitmaps, the page fill and the measured columns share this pixel size, so column x
// of a chosen file is compared with column x of the printed panel.
constexpr LONG kW = 1024, kH = 648;

// Stands in for the property sheet host. No real sheet takes over the pages, so each added page is
// destroyed at once, and every request is answered with 1 to let the setup go on.
struct Host {
    static LONG_PTR Callback(HANDLE, UINT function, LPARAM a, LPARAM) {
        if (function == CPSFUNC_ADD_HPROPSHEETPAGE)
            DestroyPropertySheetPage(reinterpret_cast<HPROPSHEETPAGE>(a));
        return 1;
    }
};

// A landscape card picture, white with black where `black` says, as a 24-bit file.
void WriteCardBmp(const std::string& windowsPath, const std::function<bool(int, int)>& black) {
    const fs::path native = corvix::MapWindowsPath(corvix::Utf8ToUtf16(windowsPath));
    fs::create_directories(native.parent_path());
    // BMP rows are padded to a multiple of four bytes. 1024 * 3 = 3072 already is one, so no
    // padding is written; a width not divisible by four would need it. The whole file is 54 + 3072
    // * 648 = 1990710 bytes.
    const std::uint32_t stride = kW * 3, size = 54 + stride * kH;
    std::string f(size, '\0');
    // Writes the low n bytes of v, lowest first, as BMP headers need: put(18, 1024, 4) stores 00
    // 04 00 00.
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    f[0] = 'B';
    f[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, kW, 4);
    // A positive height means the rows are stored bottom up. The pixel loop therefore asks `black`
    // for kH - 1 - row: file row 0 is picture row 647.
    put(22, kH, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, stride * kH, 4);
    // 11811 pixels per metre is 300 dpi, given for both axes.
    put(38, 11811, 4);
    put(42, 11811, 4);
    for (int row = 0; row < kH; ++row)
        for (int x = 0; x < kW; ++x)
            std::memset(&f[54 + std::size_t(row) * stride + std::size_t(x) * 3],
                        black(x, kH - 1 - row) ? 0 : 255, 3);
    std::ofstream(native, std::ios::binary) << f;
}

// A file that cannot be opened gives an empty string, so a lacking job.xml shows up later as a
// panel that is not found.
std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Ink of a 1-bit panel counted in the columns [x0, x1), over every row.
int InkIn(const PanelImage& img, int x0, int x1) {
    // The range is also cut at the image's width, so a panel narrower than x1 is counted up to its
    // edge and not read beyond it.
    int n = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = x0; x < x1 && x < img.width; ++x)
            n += img.Ink(x, y) ? 1 : 0;
    return n;
}

class PanelDialogsPrint : public ::testing::Test {
protected:
    // A failed ASSERT leaves this method at once and skips the test body, but TearDown still runs,
    // so it has to cope with a setup that is only half done.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(q_.Start(lmtest::Link::kUsb, &error)) << error;
        // Static, so the resource module is loaded once for all tests of the process and stays
        // loaded.
        static HMODULE res = LoadLibraryW(corvix::ToWindowsPath(CORVIX_RES_MODULE).c_str());
        ASSERT_NE(res, nullptr);
        SetResModuleForTest(res);
        std::vector<BYTE> dm(8387);
        LONG needed = 8387;
        ASSERT_TRUE(ConvertDevMode(q_.queue.data(), nullptr, reinterpret_cast<PDEVMODEW>(dm.data()),
                                   &needed, CDM_DRIVER_DEFAULT));
        // Level 8 stores the driver's default DEVMODE as the printer-wide default. The structure
        // only points into dm, which has to live until the call returns.
        PRINTER_INFO_8W p8{reinterpret_cast<LPDEVMODEW>(dm.data())};
        ASSERT_TRUE(SetPrinterW(q_.printer, 8, reinterpret_cast<LPBYTE>(&p8), 0)) << GetLastError();
        DWORD one = 1;
        for (const char16_t* v : {u"Init", u"KillPopup"})
            SetPrinterDataExW(q_.printer, u"CORVIX_SETTING", const_cast<LPWSTR>(v), REG_DWORD,
                              reinterpret_cast<LPBYTE>(&one), sizeof one);
        // The real driver in place of the queue's stand-in, once the queue is set up.
        const fs::path bin = std::getenv("CORVIX_BIN_DIR");
        for (const char* f : {"CorvixDrv.dll", "TVLKAuthenEncDec.dll"})
            fs::copy_file(bin / f, q_.root.DriverFolder() / f,
                          fs::copy_options::overwrite_existing);
        header_.cbSize = sizeof header_;
        header_.hPrinter = q_.printer;
        header_.pszPrinterName = q_.queue.data();
        info_.cbSize = sizeof info_;
        info_.pfnComPropSheet = &Host::Callback;
        // The sheets get a pointer to header_, which is why header_ and info_ are members: both
        // are used again by the DESTROY call in TearDown.
        info_.lParamInit = reinterpret_cast<LPARAM>(&header_);
        info_.Reason = PROPSHEETUI_REASON_INIT;
        ASSERT_EQ(DocumentPropertySheets(&info_, 0), 1);
        // The INIT call leaves its context in UserData. The fixture borrows it and does not free
        // it.
        ctx_ = reinterpret_cast<DocumentSheetContext*>(info_.UserData);
        ASSERT_NE(ctx_, nullptr);
        // A card from the feeder; 256 is the hand-fed slot, which waits for a card.
        _tagCorvixDevMode& d = ctx_->DevMode;
        // 2 is DMORIENT_LANDSCAPE, which fits the 1024 by 648 pictures.
        d.dmPublic.dmOrientation = 2;
        d.dmPublic.dmDefaultSource = 257;
        d.dmPublic.dmCopies = 1;
    }
    // The sheets are destroyed while the printer handle held in header_ is still open, and jobs
    // left by a failed test are purged before the queue stops. Both steps are skipped if SetUp did
    // not get that far.
    void TearDown() override {
        corvix::ui::SetScript("");
        if (info_.UserData) {
            info_.Reason = PROPSHEETUI_REASON_DESTROY;
            DocumentPropertySheets(&info_, 0);
        }
        if (q_.printer)
            SetPrinterW(q_.printer, 0, nullptr, PRINTER_CONTROL_PURGE);
        q_.Stop();
    }

    void RunDialog(bool front, WORD templateId, DLGPROC proc, const std::string& script,
                   const std::function<void(HWND)>& act) {
        // The dialog procedure gets only the context, so the side to edit has to be set there
        // before the dialog opens.
        ctx_->IsFrontSide = front ? 1 : 0;
        corvix::ui::SetScript(script);
        // DialogBoxParamW blocks until the dialog ends, so it runs on a second thread while this
        // one plays the user. Capturing `this` is sound because the thread is joined before the
        // method returns.
        std::thread t([this, templateId, proc] {
            DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(templateId), nullptr, proc,
                            reinterpret_cast<LPARAM>(ctx_));
        });
        HWND dlg = corvix::ui::WaitForDialog(templateId, 10000);
        EXPECT_NE(dlg, nullptr);
        if (dlg) {
            // SendMessageW returns only after the dialog's thread has handled the message, so this
            // empty message is a round trip that shows the thread is answering.
            SendMessageW(dlg, WM_NULL, 0, 0);
            act(dlg);
            SendMessageW(dlg, WM_NULL, 0, 0);
            corvix::ui::UserClick(GetDlgItem(dlg, IDOK));
            // If OK was refused the dialog is still open, and join would wait for ever. Cancelling
            // ends it, and the caller's checks on DevMode then show that nothing was accepted.
            if (IsWindow(dlg))
                PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        }
        t.join();
    }

    // The printer's ribbon, which the driver reads instead of a cached one it does not know.
    void Ribbon(const std::string& description) {
        ASSERT_EQ(q_.sim->control("set ribbon_description " + description), "ok");
        auto cfg = std::make_unique<Corvix::_QVConfiguration>();
        // The structure is stored as raw bytes, so padding is zeroed along with the fields.
        std::memset(static_cast<void*>(cfg.get()), 0, sizeof *cfg);
        cfg->ribbon.ribbon_kind = 30;
        ASSERT_EQ(SetPrinterDataExW(q_.printer, u"CachedPrinterData", u"Configuration", REG_BINARY,
                                    reinterpret_cast<LPBYTE>(cfg.get()), sizeof *cfg),
                  DWORD(ERROR_SUCCESS));
    }

    // One card printed with the dialogs' DEVMODE: the page drawn by `draw`.
    void Print(const std::function<void(HDC)>& draw) {
        // The queue's name goes into a copy, so the DEVMODE in the context stays as the dialog
        // left it.
        _tagCorvixDevMode app = ctx_->DevMode;
        const std::u16string name = q_.queue;
        std::copy(name.begin(), name.end(), app.dmPublic.dmDeviceName);
        HDC dc = CreateDCW(u"WINSPOOL", q_.queue.c_str(), nullptr, &app.dmPublic);
        ASSERT_NE(dc, nullptr) << GetLastError();
        std::u16string doc = u"Panel card";
        DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), nullptr, nullptr, 0};
        EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
        // PrintSide 3 prints both sides and needs two pages, each drawn by the same `draw`; other
        // values print one.
        const int sides = app.PrintSide == 3 ? 2 : 1;
        for (int s = 0; s < sides; ++s) {
            EXPECT_GT(StartPage(dc), 0);
            draw(dc);
            EXPECT_GT(EndPage(dc), 0);
        }
        EndDoc(dc);
        DeleteDC(dc);
    }

    // The one card the printer stored, once the queue is empty.
    fs::path Card() {
        // Polls every 20 ms for at most 30 seconds. When the time runs out the checks below still
        // run and report what is there.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            DWORD need = 0, count = 0;
            EnumJobsW(q_.printer, 0, 100, 1, nullptr, 0, &need, &count);
            // The first EnumJobsW call only asks for the size. The 16 extra bytes keep the buffer
            // from being empty when there are no jobs.
            std::vector<BYTE> buf(need + 16);
            EnumJobsW(q_.printer, 0, 100, 1, buf.data(), DWORD(buf.size()), &need, &count);
            if (count == 0)
                break;
            std::this_thread::sleep_for(20ms);
        }
        // A log line containing " check: " fails the test, even if the panel itself looks right.
        for (const std::string& line : q_.LogSince(0))
            EXPECT_EQ(line.find(" check: "), std::string::npos) << line;
        std::vector<fs::path> cards;
        std::error_code ec;
        // With the error code, a folder that does not exist yields no entries instead of throwing,
        // and the count check below reports it.
        for (const auto& e : fs::directory_iterator(q_.root.path() / "printer", ec))
            if (e.is_directory() && e.path().filename().string().rfind("card-", 0) == 0)
                cards.push_back(e.path());
        EXPECT_EQ(cards.size(), 1u);
        return cards.empty() ? fs::path() : cards.front();
    }

    // The panel the job prints as `type` on `side`; false when the job has none.
    static bool PanelOf(const fs::path& card, const std::string& side, const std::string& type,
                        PanelImage* out) {
        const std::string xml = Read(card / "job.xml");
        // The side element up to the next one, and the print element inside it.
        const std::regex side_re("<side\\b[^>]*\\bname=\"" + side + "\"");
        const std::regex print_re("<print\\b[^>]*type=\"" + type +
                                  "\"[^>]*>\\s*<graphic\\b[^>]*>\\s*(\\d+)\\s*</graphic>");
        std::smatch m;
        if (!std::regex_search(xml, m, side_re))
            return false;
        // One past the match, so the search for the next "<side" does not find this same tag
        // again. Cutting there keeps a print element of the other side from being taken for this
        // one.
        const std::size_t from = std::size_t(m.position(0)) + 1;
        std::string rest = xml.substr(from);
        const std::size_t next = rest.find("<side");
        if (next != std::string::npos)
            rest.resize(next);
        if (!std::regex_search(rest, m, print_re))
            return false;
        // The captured number names the image file: a graphic of 3 is read from panel-3.bmp.
        return out->Parse(Read(card / ("panel-" + m[1].str() + ".bmp")));
    }

    lmtest::LmQueue q_;
    DOCUMENTPROPERTYHEADER header_{};
    PROPSHEETUI_INFO info_{};
    DocumentSheetContext* ctx_ = nullptr;
};

void Fill(HDC dc, COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    RECT r{0, 0, kW, kH};
    FillRect(dc, &r, b);
    DeleteObject(b);
}

TEST_F(PanelDialogsPrint, UvBitmapReachesTheUvPanel) {
    const std::string uv = "C:\\cards\\uv front.bmp";
    // Black in columns 0 to 399 only, so the panel shows both that the file was used and that it
    // was not shifted or mirrored.
    WriteCardBmp(uv, [](int x, int) { return x < 400; });
    ctx_->DevMode.PrintSide = 1;
    RunDialog(true, kUvPanelTemplate, &UvPanelDialogProc,
              "dialog 1011: wait 1\nfile open: choose " + uv + "\n", [](HWND dlg) {
                  corvix::ui::UserSelect(GetDlgItem(dlg, kUvKind), 1);
                  SendMessageW(dlg, WM_NULL, 0, 0);
                  corvix::ui::UserClick(GetDlgItem(dlg, kUvBrowse));
              });
    // The unary plus makes a temporary copy, as the gtest macros take their arguments by reference
    // and would otherwise bind to the DEVMODE field itself.
    ASSERT_EQ(+ctx_->DevMode.UvFront.Type, 1);
    Ribbon("ymcuvk");
    // The page itself is white: the UV panel holds what the chosen file holds.
    Print([](HDC dc) { Fill(dc, RGB(255, 255, 255)); });
    const fs::path card = Card();
    ASSERT_FALSE(card.empty());
    PanelImage panel;
    ASSERT_TRUE(PanelOf(card, "front", "monouv", &panel)) << Read(card / "job.xml");
    // The black part covers 400 * 648 = 259200 pixels, and half of that has to be inked. The white
    // check starts at 420, leaving 20 columns for a soft edge.
    EXPECT_GT(InkIn(panel, 0, 400), 400 * kH / 2);
    EXPECT_EQ(InkIn(panel, 420, kW), 0);
}

TEST_F(PanelDialogsPrint, InhibitFileReachesTheBackInhibitPanel) {
    const std::string inhibit = "C:\\cards\\inhibit back.bmp";
    WriteCardBmp(inhibit, [](int x, int) { return x >= 600; });
    // Both sides are printed, so the job has a back side to carry the inhibit panel.
    ctx_->DevMode.PrintSide = 3;
    RunDialog(false, kInhibitTemplate, &InhibitDialogProc,
              "dialog 1099: wait 1\nfile open: choose " + inhibit + "\n", [](HWND dlg) {
                  corvix::ui::UserSelect(GetDlgItem(dlg, kInhibitKind), 3);
                  SendMessageW(dlg, WM_NULL, 0, 0);
                  corvix::ui::UserClick(GetDlgItem(dlg, kInhibitBrowse));
              });
    ASSERT_EQ(+ctx_->DevMode.InhibitBack.Type, 3);
    Ribbon("ymcki");
    Print([](HDC dc) { Fill(dc, RGB(255, 255, 255)); });
    const fs::path card = Card();
    ASSERT_FALSE(card.empty());
    PanelImage panel;
    ASSERT_TRUE(PanelOf(card, "back", "inhibit", &panel)) << Read(card / "job.xml");
    // Columns 600 to 1023 hold 424 * 648 = 274752 black pixels; at least 129601 have to arrive.
    // The empty check stops 20 columns before the edge.
    EXPECT_GT(InkIn(panel, 600, kW), 400 * kH / 2);
    EXPECT_EQ(InkIn(panel, 0, 580), 0);
}

TEST_F(PanelDialogsPrint, UvAreasKeepTheUvImageInsideThem) {
    // An area of an earlier session, which the editor shows and the dialog keeps.
    const std::int32_t area[4] = {96, 96, 396, 396};  // on the editor's grid
    // Stored before the dialog opens, so the dialog finds it as an existing area.
    ASSERT_EQ(
        SetPrinterDataExW(q_.printer, u"CORVIX_SETTING", u"AM_UV_FRONT", REG_BINARY,
                          reinterpret_cast<LPBYTE>(const_cast<std::int32_t*>(area)), sizeof area),
        DWORD(ERROR_SUCCESS));
    // The earlier session chose defined areas; now the image is taken from the side's own
    // page, not a page of its own.
    _tagCorvixDevMode& d = ctx_->DevMode;
    d.PrintSide = 1;
    d.UvFront.Type = 2;
    d.UvFront.SubType = 2;
    d.UvFront.Extract = 0;
    RunDialog(true, kUvPanelTemplate, &UvPanelDialogProc, "dialog 1011: wait 1\n", [](HWND dlg) {
        EXPECT_EQ(SendDlgItemMessageW(dlg, kUvKind, CB_GETCURSEL, 0, 0), 2);
        EXPECT_TRUE(IsDlgButtonChecked(dlg, kUvDefined));
        // Extract starts at 0, so this one click turns it on, as the check after the dialog
        // confirms.
        corvix::ui::UserClick(GetDlgItem(dlg, kUvExtract));
    });
    ASSERT_EQ(+d.UvFront.Type, 2);
    ASSERT_EQ(+d.UvFront.SubType, 2);
    ASSERT_EQ(+d.UvFront.Extract, 1);
    std::int32_t kept[4] = {};
    DWORD type = 0, need = 0;
    ASSERT_EQ(GetPrinterDataExW(q_.printer, u"CORVIX_SETTING", u"AM_UV_FRONT", &type,
                                reinterpret_cast<LPBYTE>(kept), sizeof kept, &need),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(std::memcmp(kept, area, sizeof area), 0)
        << need << ": " << kept[0] << " " << kept[1] << " " << kept[2] << " " << kept[3];
    Ribbon("ymcuvk");
    // A dark page: without the area the whole UV panel would print.
    Print([](HDC dc) { Fill(dc, RGB(0, 0, 0)); });
    const fs::path card = Card();
    ASSERT_FALSE(card.empty());
    PanelImage uvPanel;
    ASSERT_TRUE(PanelOf(card, "front", "monouv", &uvPanel)) << Read(card / "job.xml");
    // The area is 300 columns by 300 rows, 90000 pixels, and more than half have to be inked. On
    // both sides a margin of 10 columns is left out before the panel has to be empty.
    EXPECT_GT(InkIn(uvPanel, 96, 396), 300 * 300 / 2);
    EXPECT_EQ(InkIn(uvPanel, 0, 86), 0);
    EXPECT_EQ(InkIn(uvPanel, 406, kW), 0);
}

}  // namespace
