// The driver end to end: cards drawn through a printer DC of a queue whose language monitor
// prints them on the simulated printer, which stores each card's job XML and panels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "gdi/wingdi.h"
#include "lm_queue.h"
#include "panel_image.h"
#include "printer/devmode.h"
#include "programs.h"
#include "qvj/configuration.h"
#include "secrets/secrets.h"
#include "security/keys_record.h"
#include "spooler/winspool.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using drvtest::PanelImage;

// The fixture gives every test its own queue and simulated printer. A test changes the simulator
// or the DEVMODE first, then calls SetUpQueue, prints with PrintCard, and calls Cards, which waits
// for the queue to drain before the stored job XML, panels or log are looked at. Reading the
// results before Cards returns would race with the printing.
class DriverE2e : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here skips the test body but TearDown still runs, which is why TearDown
        // checks the printer handle before using it.
        ASSERT_TRUE(q_.Start(lmtest::Link::kUsb, &error)) << error;
        // The real driver in place of the queue's stand-in file, its libraries beside it.
        const fs::path bin = std::getenv("CORVIX_BIN_DIR");
        for (const char* f : {"CorvixDrv.dll", "TVLKAuthenEncDec.dll"}) {
            // Start has already put a file of the driver's name in this folder, and copy_file
            // reports an error for an existing target unless overwriting is asked for.
            fs::copy_file(bin / f, q_.root.DriverFolder() / f,
                          fs::copy_options::overwrite_existing);
        }
    }
    void TearDown() override {
        // A card the printer refused stays queued for the user to act on; it goes with the test.
        if (q_.printer) {
            // The purge needs the open printer handle, so it comes before Stop.
            SetPrinterW(q_.printer, 0, nullptr, PRINTER_CONTROL_PURGE);
        }
        q_.Stop();
    }

    static _tagCorvixDevMode Base() {
        _tagCorvixDevMode dm;
        // Zeroing the whole structure, padding included, leaves each feature that is not set below
        // at 0, so a test turns on just what it names. It also leaves dmDeviceName empty;
        // SetUpQueue and PrintCard fill it in.
        std::memset(static_cast<void*>(&dm), 0, sizeof dm);
        DEVMODEW& p = dm.dmPublic;
        p.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
        p.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
        p.dmSize = corvix::printer::kDevModePublicSize;
        p.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
        // dmFields tells which public members hold a value. The flags match the members set below,
        // so a member added there needs its flag here too.
        p.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR |
                     DM_PRINTQUALITY | DM_YRESOLUTION | DM_MEDIATYPE;
        p.dmOrientation = 2;
        p.dmPaperSize = 258;
        p.dmCopies = 1;
        p.dmDefaultSource = 257;  // the feeder; 256 is the hand-fed slot, which waits for a card
        p.dmColor = 2;
        p.dmPrintQuality = p.dmYResolution = 300;
        p.dmMediaType = 258;
        dm.PrintSide = 1;
        dm.FrontColor = dm.BackColor = 0x0B;
        dm.SharpeningFilter = 1;
        return dm;
    }

    // The queue's set-up: "Init" 1 and its DEVMODE at levels 2 and 8.
    void SetUpQueue(_tagCorvixDevMode dm) {
        const std::u16string name = q_.queue;
        // The copy brings no terminator; the zeroes from Base supply it. The name must therefore
        // be shorter than the 32 characters of dmDeviceName. The parameter is passed by value, so
        // the caller's DEVMODE keeps its empty name.
        std::copy(name.begin(), name.end(), dm.dmPublic.dmDeviceName);
        DWORD one = 1;
        SetPrinterDataExW(q_.printer, u"CORVIX_SETTING", u"Init", REG_DWORD,
                          reinterpret_cast<LPBYTE>(&one), sizeof one);
        SetPrinterDataExW(q_.printer, u"CORVIX_SETTING", u"KillPopup", REG_DWORD,
                          reinterpret_cast<LPBYTE>(&one), sizeof one);
        // The printer information built in the loop only points to this copy, so it has to live
        // until the last SetPrinterW call.
        auto copy = std::make_unique<_tagCorvixDevMode>(dm);
        for (DWORD level : {2u, 8u}) {
            DWORD need = 0;
            // A call without a buffer just reports the size needed; the second call below fetches
            // the data.
            GetPrinterW(q_.printer, level, nullptr, 0, &need);
            // The buffer is never smaller than a PRINTER_INFO_2W, so writing pDevMode stays within
            // it even when nothing was reported. With need 0 it is one structure of zeroes.
            std::vector<BYTE> buf(std::max<std::size_t>(need, sizeof(PRINTER_INFO_2W)));
            if (need) {
                ASSERT_TRUE(GetPrinterW(q_.printer, level, buf.data(), need, &need));
            }
            LPDEVMODEW* slot = level == 2
                                   ? &reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode
                                   : &reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
            *slot = &copy->dmPublic;
            // Apart from pDevMode the structure goes back as it was read, so level 2 keeps the
            // queue's other settings.
            ASSERT_TRUE(SetPrinterW(q_.printer, level, buf.data(), 0)) << GetLastError();
        }
    }

    // The driver takes the ribbon from the cached configuration; a cached ribbon kind it does
    // not know makes it read the printer's (and cache that).
    void RefreshCachedConfiguration() {
        // Call this after changing the simulator's ribbon and before printing. Otherwise the
        // driver could go on using the ribbon kind cached earlier.
        auto cfg = std::make_unique<Corvix::_QVConfiguration>();
        std::memset(static_cast<void*>(cfg.get()), 0, sizeof *cfg);
        cfg->ribbon.ribbon_kind = 30;
        EXPECT_EQ(SetPrinterDataExW(q_.printer, u"CachedPrinterData", u"Configuration", REG_BINARY,
                                    reinterpret_cast<LPBYTE>(cfg.get()), sizeof *cfg),
                  DWORD(ERROR_SUCCESS));
    }

    // One page drawn by `draw`; the EndPage result.
    int PrintCard(const _tagCorvixDevMode& dm, const std::function<void(HDC)>& draw) {
        _tagCorvixDevMode app = dm;
        const std::u16string name = q_.queue;
        std::copy(name.begin(), name.end(), app.dmPublic.dmDeviceName);
        HDC dc = CreateDCW(u"WINSPOOL", q_.queue.c_str(), nullptr, &app.dmPublic);
        EXPECT_NE(dc, nullptr) << GetLastError();
        if (!dc) {
            // The function returns a value, so it cannot use the ASSERT macros and hands back -1
            // instead. That would satisfy a test expecting a result of 0 or less, but the
            // expectation above has already marked the test as failed.
            return -1;
        }
        std::u16string doc = u"E2E card";
        DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), nullptr, nullptr, 0};
        EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
        EXPECT_GT(StartPage(dc), 0);
        draw(dc);
        // The tests judge the page by this result: above 0 the driver accepted it, 0 or less it
        // refused it. It is kept because the document and the DC must be closed in both cases.
        const int page = EndPage(dc);
        EndDoc(dc);
        DeleteDC(dc);
        return page;
    }

    // Waits until the queue is empty; the folders of the cards the printer stored.
    std::vector<fs::path> Cards() {
        // The wait is bounded so that a job stuck in the queue cannot hang the test. After 30
        // seconds the function goes on and returns the cards stored so far.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            DWORD need = 0, count = 0;
            EnumJobsW(q_.printer, 0, 100, 1, nullptr, 0, &need, &count);
            // The 16 extra bytes keep the buffer from being empty when no job is left and the size
            // reported is 0.
            std::vector<BYTE> buf(need + 16);
            EnumJobsW(q_.printer, 0, 100, 1, buf.data(), DWORD(buf.size()), &need, &count);
            if (count == 0) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        std::vector<fs::path> cards;
        std::error_code ec;
        // With an error code a missing folder gives an empty walk instead of an exception, so a
        // test that prints no card gets an empty list.
        for (const auto& e : fs::directory_iterator(q_.root.path() / "printer", ec)) {
            // A search result of 0 means that the name starts with "card-"; other entries in the
            // folder are skipped.
            if (e.is_directory() && e.path().filename().string().rfind("card-", 0) == 0) {
                cards.push_back(e.path());
            }
        }
        // The directory is walked in no fixed order; sorting makes the indexes the tests use
        // repeatable.
        std::sort(cards.begin(), cards.end());
        // The printer found nothing wrong with any card.
        for (const std::string& line : q_.LogSince(0)) {
            EXPECT_EQ(line.find(" check: "), std::string::npos) << line;
        }
        return cards;
    }

    // A file that cannot be opened reads as an empty string, so its absence shows up in the
    // caller's expectation on the content.
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // The slot is the number in the panel's file name. In these tests slot 1 is the colour panel,
    // slot 2 the K or UV panel and slot 3 the inhibit panel.
    static PanelImage Panel(const fs::path& card, int slot) {
        PanelImage img;
        EXPECT_TRUE(img.Parse(Read(card / ("panel-" + std::to_string(slot) + ".bmp"))))
            << card << " slot " << slot;
        return img;
    }

    lmtest::LmQueue q_;
};

void Photo(HDC dc) {
    // A photo-like band of colours under the text.
    for (int y = 0; y < 648; y += 8) {
        // The 81 bands are neither near black nor white, which the pixel checks rely on. The first
        // is (0, 120, 255) and the last, at y 640, is (213, 200, 42). Red and blue cancel out, so
        // a band's three values add up to 375 + y / 8, while black text adds up to 0.
        HBRUSH b = CreateSolidBrush(RGB(BYTE(y / 3), BYTE(120 + y / 8), BYTE(255 - y / 3)));
        RECT r{0, y, 1024, y + 8};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
}

void Text(HDC dc, int x, int y, const std::u16string& s) {
    // A negative height asks for the character height itself, here 48 pixels, without the internal
    // leading. Antialiasing is off so that the glyphs are pure black, with no grey edge pixels to
    // blur the line between text and photo.
    HFONT f = CreateFontW(-48, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, 0, u"Arial");
    HGDIOBJ old = SelectObject(dc, f);
    SetTextColor(dc, RGB(0, 0, 0));
    // An opaque background would paint a box behind the glyphs and hide the photo there.
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, x, y, s.c_str(), int(s.size()));
    // A font must not be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(f);
}

TEST_F(DriverE2e, BlackTextGoesToTheKPanelAndLeavesTheColourPanel) {
    _tagCorvixDevMode dm = Base();
    // Text to the K panel, "k panel only": the colour panel is white under it.
    dm.KPanelFront.MonoExtraction = 0x02 | 0x08;
    SetUpQueue(dm);
    ASSERT_GT(PrintCard(dm,
                        [](HDC dc) {
                            Photo(dc);
                            Text(dc, 100, 300, u"JANE SAMPLE");
                        }),
              0);
    const auto cards = Cards();
    ASSERT_EQ(cards.size(), 1u);
    const std::string xml = Read(cards[0] / "job.xml");
    EXPECT_NE(xml.find("type=\"monok\""), std::string::npos) << xml;
    const PanelImage colour = Panel(cards[0], 1), k = Panel(cards[0], 2);
    // The bit depth is checked before Ink is used on the panel, and a wrong one ends the test
    // here.
    ASSERT_EQ(k.bpp, 1);
    int kInk = 0, colourDark = 0;
    // The window starts where the text is drawn, at (100, 300), and its 60 rows take in the
    // 48-pixel letters.
    for (int y = 300; y < 360; ++y) {
        for (int x = 100; x < 500; ++x) {
            if (k.Ink(x, y)) {
                ++kInk;
                const unsigned char* p = colour.Pixel(x, y);
                // Wherever the K panel has ink, the colour panel must be pure white; a photo pixel
                // or a black one left under the text counts as dark.
                colourDark += (p[0] == 255 && p[1] == 255 && p[2] == 255) ? 0 : 1;
            }
        }
    }
    // Without this lower bound an empty K panel would pass the next check, since no pixel would be
    // compared. The window holds 60 x 400 = 24000 pixels, so 1000 is about 4 percent of it.
    EXPECT_GT(kInk, 1000);
    EXPECT_EQ(colourDark, 0);
}

TEST_F(DriverE2e, StripeTagsReachTheJobNotTheImage) {
    _tagCorvixDevMode dm = Base();
    dm.FeatureBits |= corvix::printer::kFeatureMagEncodeEnabled;
    dm.MagData.MagEncodeType = 1;
    dm.MagData.MagEncodeCoercivity = 2;
    SetUpQueue(dm);
    ASSERT_GT(PrintCard(dm,
                        [](HDC dc) {
                            Photo(dc);
                            // One string carries two tags. Track 1 ends where "~2=" begins, and
                            // the second "=" belongs to the data of track 2, so the job must hold
                            // "12345678=0042" unchanged.
                            Text(dc, 100, 100, u"~1=SAMPLE/JANE^0042~2=12345678=0042");
                        }),
              0);
    const auto cards = Cards();
    ASSERT_EQ(cards.size(), 1u);
    const std::string xml = Read(cards[0] / "job.xml");
    EXPECT_NE(xml.find(">SAMPLE/JANE^0042</track>"), std::string::npos) << xml;
    EXPECT_NE(xml.find(">12345678=0042</track>"), std::string::npos) << xml;
    const PanelImage colour = Panel(cards[0], 1);
    int dark = 0;
    for (int y = 100; y < 160; ++y) {
        for (int x = 100; x < 1000; ++x) {
            const unsigned char* p = colour.Pixel(x, y);
            // Black text would add up to 0 and count. The photo cannot: its band at y 96 is (32,
            // 132, 223), which adds up to 387, far above 60.
            dark += p[0] + p[1] + p[2] < 60 ? 1 : 0;
        }
    }
    EXPECT_EQ(dark, 0);
}

TEST_F(DriverE2e, RefusedTrackPrintsNoCard) {
    _tagCorvixDevMode dm = Base();
    dm.FeatureBits |= corvix::printer::kFeatureMagEncodeEnabled;
    dm.MagData.MagEncodeType = 1;
    dm.MagData.MagEncodeCoercivity = 2;
    SetUpQueue(dm);
    // Track 2 takes digits and a few separators, so the letter A cannot be encoded. The driver
    // must refuse the page at EndPage, before any card is made.
    EXPECT_LE(PrintCard(dm, [](HDC dc) { Text(dc, 100, 100, u"~2=12A45"); }), 0);
    EXPECT_TRUE(Cards().empty());
}

}  // namespace

namespace {

TEST_F(DriverE2e, HeldCardFeedsFromTheHeldSource) {
    _tagCorvixDevMode dm = Base();
    SetUpQueue(dm);
    // The flag is set on the port after the queue's set-up and before the card. The DEVMODE still
    // asks for the feeder, 257, so the source checked below has to come from the held card.
    q_.port->m_bCardHeld = TRUE;
    ASSERT_GT(PrintCard(dm, [](HDC dc) { Text(dc, 100, 100, u"Held"); }), 0);
    const auto cards = Cards();
    ASSERT_EQ(cards.size(), 1u);
    const std::string xml = Read(cards[0] / "job.xml");
    EXPECT_NE(xml.find("<card source=\"2\""), std::string::npos) << xml;
}

}  // namespace

namespace {

// The queue's keys as the pass-key exchange stores them: each key's hexadecimal text under the
// key-encryption key of the secrets, the IV first. An empty host key leaves its entry out.
void StoreKeys(HANDLE printer, const std::string& dataKey, const std::string& hostKey = {}) {
    std::string kek;
    // The key-encryption key must already exist, so the tests call WriteSetupValues before
    // StoreKeys.
    ASSERT_TRUE(corvix::secrets::Read(corvix::secrets::kKeyEncryptionKey, &kek));
    std::uint8_t k[16];
    for (int i = 0; i < 16; ++i) {
        // Two hexadecimal digits make one byte, so "1f" becomes 31. The first 32 digits fill the
        // 16 bytes of an AES-128 key.
        k[i] = std::uint8_t(std::stoi(kek.substr(std::size_t(i) * 2, 2), nullptr, 16));
    }
    AESContext ctx{};
    AESInit(&ctx);
    AESExpandKey(&ctx, k);
    auto put = [&](const std::string& keyText, std::uint8_t* entry, std::int32_t* length,
                   std::int32_t* present) {
        std::uint8_t text[64] = {};
        // What gets encrypted is the hexadecimal text, not the bytes it stands for: a key of 16
        // bytes goes in as 32 characters, two AES blocks. The text must fit the 64-byte buffer.
        std::memcpy(text, keyText.data(), keyText.size());
        const std::uint8_t iv[16] = {};
        const int n = AESEncrypt(&ctx, text, entry, int(keyText.size()), iv);
        // A failure leaves the lambda before the two fields are set, so the entry stays marked as
        // absent in the zeroed record.
        ASSERT_GT(n, 0);
        *present = 1;
        *length = n;
    };
    SecurityKeysRecord rec{};
    put(dataKey, rec.dataEncryptionEntry, &rec.dataEncryptionLength, &rec.dataEncryptionPresent);
    if (!hostKey.empty()) {
        put(hostKey, rec.hostAuthEntry, &rec.hostAuthLength, &rec.hostAuthPresent);
    }
    ASSERT_EQ(SetPrinterDataExW(printer, u"CORVIX_SETTING", u"SecurityKeys", REG_BINARY,
                                reinterpret_cast<LPBYTE>(&rec), sizeof rec),
              DWORD(ERROR_SUCCESS));
}

// This is a plain substring search, so the text looked for must match the simulator's log wording
// exactly.
bool LogHas(const std::vector<std::string>& lines, const std::string& what) {
    for (const std::string& line : lines) {
        if (line.find(what) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(DriverE2e, PrinterWithEncryptionGetsAnEncryptedCard) {
    std::string error;
    // This writes the secrets that StoreKeys reads the key-encryption key from, so it has to come
    // first.
    ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
    _tagCorvixDevMode dm = Base();
    SetUpQueue(dm);
    StoreKeys(q_.printer, "00112233445566778899aabbccddeeff");
    // Flags 0x50: encryption on and a pass phrase set; the printer then takes encrypted data
    // only. (The driver's state bits of 0xD0 are tested without a printer.)
    ASSERT_EQ(q_.sim->control("set encryption 1"), "ok");
    ASSERT_EQ(q_.sim->control("set pass_phrase 1"), "ok");
    // The log position is taken before printing, so that only lines about this card are searched.
    const std::size_t from = q_.LogSize();
    ASSERT_GT(PrintCard(dm, [](HDC dc) { Text(dc, 100, 100, u"Secret"); }), 0);
    const auto cards = Cards();
    ASSERT_EQ(cards.size(), 1u);
    bool decrypted = false;
    for (const std::string& line : q_.LogSince(from)) {
        // The simulator's log is the proof here: the stored job XML is readable whether or not the
        // data travelled encrypted.
        decrypted = decrypted || line.find(", decrypted") != std::string::npos;
    }
    EXPECT_TRUE(decrypted);
    EXPECT_NE(Read(cards[0] / "job.xml").find("<card"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(DriverE2e, UvRegionTagOnAUvRibbon) {
    ASSERT_EQ(q_.sim->control("set ribbon_description ymcuvk"), "ok");
    // The ribbon has just been changed in the simulator; the unknown kind in the cache makes the
    // driver ask the printer again and find the new one.
    RefreshCachedConfiguration();
    _tagCorvixDevMode dm = Base();
    dm.UvFront.Type = 1;
    SetUpQueue(dm);
    ASSERT_GT(PrintCard(dm,
                        [](HDC dc) {
                            Photo(dc);
                            // The tag is drawn as ordinary text, and the driver has to turn it
                            // into a region on the UV panel. It stands at (10, 560), away from the
                            // pixels checked below.
                            Text(dc, 10, 560, u"~UV{100,100,300,150}R");
                        }),
              0);
    const auto cards = Cards();
    ASSERT_EQ(cards.size(), 1u);
    const std::string xml = Read(cards[0] / "job.xml");
    EXPECT_NE(xml.find("type=\"monouv\""), std::string::npos) << xml;
    const PanelImage uv = Panel(cards[0], 2);
    EXPECT_EQ(uv.bpp, 1);
    EXPECT_TRUE(uv.Ink(250, 100));  // the rounded outline's top edge
    // This point lies 70 rows below the inked edge. Together the two checks tell an outline from a
    // filled area or a panel that is all ink.
    EXPECT_FALSE(uv.Ink(250, 170));
}

TEST_F(DriverE2e, InhibitRegionTagOnTheBack) {
    ASSERT_EQ(q_.sim->control("set ribbon_description ymcki"), "ok");
    RefreshCachedConfiguration();
    _tagCorvixDevMode dm = Base();
    dm.PrintSide = 3;
    SetUpQueue(dm);
    // PrintCard draws a single page, and this card needs a front and a back in one document, so
    // the same steps are written out here.
    _tagCorvixDevMode app = dm;
    const std::u16string name = q_.queue;
    std::copy(name.begin(), name.end(), app.dmPublic.dmDeviceName);
    HDC dc = CreateDCW(u"WINSPOOL", q_.queue.c_str(), nullptr, &app.dmPublic);
    ASSERT_NE(dc, nullptr) << GetLastError();
    std::u16string doc = u"Inhibit card";
    DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    Photo(dc);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(StartPage(dc), 0);
    // The second page is the back. It holds nothing but the tag, so all the ink on the inhibit
    // panel must come from the region.
    Text(dc, 10, 560, u"~i{10,20,100,50}");
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    const auto cards = Cards();
    ASSERT_EQ(cards.size(), 1u);
    const std::string xml = Read(cards[0] / "job.xml");
    EXPECT_NE(xml.find("type=\"inhibit\""), std::string::npos) << xml;
    const PanelImage inhibit = Panel(cards[0], 3);
    EXPECT_EQ(inhibit.width, 1024);
    EXPECT_EQ(inhibit.height, 648);
    // The tag's last two numbers are a width and a height: 100 x 50 gives 5000 pixels. Taken as a
    // second corner they would give 90 x 30 = 2700. The exact count also rules out ink from the
    // tag's own letters.
    EXPECT_EQ(inhibit.InkCount(), 100 * 50);
}

}  // namespace

namespace {

constexpr char kDataKey[] = "00112233445566778899aabbccddeeff";

fs::path Bin(const char* name) {
    return fs::path(std::getenv("CORVIX_BIN_DIR")) / name;
}

// A card of cardprint's line language, readable by every account.
std::string CardFile(const fs::path& dir, const std::string& text) {
    const fs::path p = dir / "card.txt";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its permissions change and a program reads it.
    std::ofstream(p) << "page\ntext 100 100 Arial 24 bold " << text << "\n";
    fs::permissions(p, fs::perms(0644));
    return p.string();
}

TEST_F(DriverE2e, HostAuthenticationAndEncryptionTogether) {
    std::string error;
    ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
    SetUpQueue(Base());
    // Both keys are stored before the simulator starts to demand them, so the card can be
    // authenticated and encrypted with them.
    StoreKeys(q_.printer, kDataKey, "8f1e2d3c4b5a69788796a5b4c3d2e1f0");
    // Flags 0xD0: every print action needs the host's code, and the data goes encrypted.
    for (const char* c : {"set encryption 1", "set pass_phrase 1", "set host_auth 1"}) {
        ASSERT_EQ(q_.sim->control(c), "ok") << c;
    }
    const std::size_t from = q_.LogSize();
    ASSERT_GT(PrintCard(Base(), [](HDC dc) { Text(dc, 100, 100, u"Secret"); }), 0);
    // Cards also serves as the wait for the queue to empty; the log is read after it so that the
    // card's lines are there.
    ASSERT_EQ(Cards().size(), 1u);
    const auto log = q_.LogSince(from);
    EXPECT_TRUE(LogHas(log, ", decrypted"));
    // A refused code would have the monitor fetch the keys anew; the stored ones must do.
    EXPECT_FALSE(LogHas(log, "host authentication refused"));
}

// The driver runs in the user's process: an account without rights on the queue still learns
// that the printer asks for encryption.
TEST_F(DriverE2e, OrdinaryUserCardIsEncryptedToo) {
    std::string error;
    ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
    SetUpQueue(Base());
    StoreKeys(q_.printer, kDataKey);
    ASSERT_EQ(q_.sim->control("set encryption 1"), "ok");
    ASSERT_EQ(q_.sim->control("set pass_phrase 1"), "ok");
    // The program runs under another account, which has to get through this folder to reach its
    // card file.
    fs::permissions(q_.root.path(), fs::perms(0755));
    const std::size_t from = q_.LogSize();
    const auto r = drvtest::RunProgram(
        {Bin("cardprint").string(), "--queue", "KWX USB", CardFile(q_.root.path(), "Ordinary")},
        1000);
    ASSERT_EQ(r.code, 0) << r.output;
    ASSERT_EQ(Cards().size(), 1u);
    EXPECT_TRUE(LogHas(q_.LogSince(from), ", decrypted"));
}

// A client machine of its own prints through its connection to this spooler's queue, with its
// own copy of the driver; a connection's queue is set up on its server, not by the client.
TEST_F(DriverE2e, CardThroughAPrinterConnection) {
    SetUpQueue(Base());
    // SetUpQueue has just written this value, so deleting it must succeed. The DEVMODE it stored
    // on the queue stays.
    ASSERT_EQ(DeletePrinterDataExW(q_.printer, u"CORVIX_SETTING", u"Init"), DWORD(ERROR_SUCCESS));
    fs::permissions(q_.root.path(), fs::perms(0755));

    char tmpl[] = "/tmp/drv-client-XXXXXX";
    // mkdtemp writes the final name into the array, so the path below must be built from it after
    // this call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The destructor removes the client's folder even when an ASSERT leaves the test early. Locals
    // are destroyed in reverse order, so the daemon declared later goes first.
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } client{tmpl};
    const std::string root = client.path.string();
    const fs::path drivers = client.path / "drive_c/Windows/System32/spool/drivers/x64/3";
    fs::create_directories(drivers);
    for (const char* f : {"CorvixQVJ.dll", "TVLKAuthenEncDec.dll"}) {
        fs::copy_file(Bin(f), drivers / f);
    }
    auto run = [&](std::vector<std::string> args) {
        // The root goes in right after the program's name, ahead of any subcommand, so each tool
        // works on the client's files and not on the server's.
        args.insert(args.begin() + 1, {"--root", root});
        return drvtest::RunProgram(args);
    };
    // This ties the server name SRV to the root of the fixture's queue, which is how "\\\\SRV\\KWX
    // USB" leads there. It is set before the client's spooler starts.
    auto r = run({Bin("regtool").string(), "set",
                  "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Servers\\SRV", "Root", "REG_SZ",
                  q_.root.path().string()});
    ASSERT_EQ(r.code, 0) << r.output;
    drvtest::Daemon spooler;  // stops before the root goes
    ASSERT_TRUE(spooler.Start({Bin("spoolerd").string(), "--root", root}));
    const auto end = std::chrono::steady_clock::now() + 20s;
    // A started process need not be listening yet, so the test waits for the socket file before it
    // runs the spooler tools, for at most 20 seconds.
    while (!fs::exists(client.path / "run/spoolerd.sock") &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    // The driver must be installed on the client before it connects. The two dependent files are
    // named without a path because they were copied to the driver folder above.
    r = run({Bin("splctl").string(), "add-driver", "KWX Series Q Card Printer", "--driver",
             Bin("CorvixDrv.dll").string(), "--dependent", "CorvixQVJ.dll", "--dependent",
             "TVLKAuthenEncDec.dll"});
    ASSERT_EQ(r.code, 0) << r.output;
    r = run({Bin("splctl").string(), "connect", "\\\\SRV\\KWX USB"});
    ASSERT_EQ(r.code, 0) << r.output;

    r = run({Bin("cardprint").string(), "--queue", "\\\\SRV\\KWX USB",
             CardFile(client.path, "Connection")});
    ASSERT_EQ(r.code, 0) << r.output;
    // Cards looks at the server's queue and its printer folder, so finding one card there shows
    // that the job crossed the connection.
    const auto cards = Cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_NE(Read(cards[0] / "job.xml").find("<card"), std::string::npos);
    spooler.Stop();
}

}  // namespace
