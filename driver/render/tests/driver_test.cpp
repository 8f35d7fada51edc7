// The driver through printer DCs of a FILE: queue: its entry table, the enable step, the
// pages of a card and the card stream the spooler receives.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/winerror.h"
#include "config.h"
#include "driver_fixture.h"
#include "imaging.h"
#include "pdev.h"
#include "planes.h"
#include "qvj/configuration.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace {

using corvix::render::CDrvPDev;
using drvtest::Block;
using drvtest::DriverFixture;

// The fallback is relative to the working directory, unlike the fixture's, which starts from the
// program's own path.
std::string BinPath(const char* file) {
    const char* d = std::getenv("CORVIX_BIN_DIR");
    return std::string(d ? d : "../bin") + "/" + file;
}

// Loads the driver library directly, without a spooler, and calls its exported entry points as the
// graphics engine would.
TEST(DriverEntry, TableAndQueries) {
    void* lib = dlopen(BinPath("CorvixDrv.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto enable = reinterpret_cast<PFN_DrvEnableDriver>(dlsym(lib, "DrvEnableDriver"));
    auto query = reinterpret_cast<PFN_DrvQueryDriverInfo>(dlsym(lib, "DrvQueryDriverInfo"));
    ASSERT_TRUE(enable && query);

    // On a 64-bit system DRVENABLEDATA takes 16 bytes, so 8 is too small. The first case has the
    // right size but too old an engine version, so its error can come only from the version.
    struct {
        ULONG version, size;
        BOOL ok;
        DWORD error;
    } const cases[] = {{0x10000, 16, FALSE, 119},
                       {0x20000, 8, FALSE, ERROR_INVALID_PARAMETER},
                       {0x20000, 16, TRUE, 0}};
    for (const auto& c : cases) {
        DRVENABLEDATA ded{};
        // Cleared so that the 0 expected on success shows that the call left no error behind.
        SetLastError(0);
        EXPECT_EQ(enable(c.version, c.size, &ded), c.ok) << std::hex << c.version;
        EXPECT_EQ(GetLastError(), c.error) << std::hex << c.version;
        if (c.ok) {
            EXPECT_EQ(ded.iDriverVersion, 0x30000u);
            ASSERT_EQ(ded.c, 19u);
            // The table is compared position by position, so moving an entry fails the test just
            // as a missing one does.
            const ULONG order[] = {8,  0,  7,  1,  2,  3,  4,  14, 16, 15,
                                   31, 18, 20, 19, 23, 32, 33, 35, 34};
            for (ULONG i = 0; i < 19; ++i) {
                EXPECT_EQ(ded.pdrvfn[i].iFunc, order[i]) << i;
                EXPECT_NE(ded.pdrvfn[i].pfn, nullptr) << i;
            }
        }
    }
    DWORD out = 0, needed = 0;
    EXPECT_TRUE(query(1, &out, 4, &needed));
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(needed, 4u);
    needed = 0;
    // A buffer that is too small still has to report the 4 bytes needed, which is why `needed` is
    // reset before this call.
    EXPECT_FALSE(query(1, &out, 2, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, 4u);
    EXPECT_FALSE(query(2, &out, 4, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    dlclose(lib);
}

TEST(DriverConfig, RibbonKindsAndStateBits) {
    EXPECT_EQ(corvix::render::MediaTypeOfRibbon(22), 276);
    EXPECT_EQ(corvix::render::MediaTypeOfRibbon(9), 258);
    EXPECT_EQ(corvix::render::MediaTypeOfRibbon(12), 258);
    EXPECT_EQ(corvix::render::MediaTypeOfRibbon(7), 261);
    // In these two cases the first argument fills low bits of the state and the second the high
    // ones: 0xD0 has three bits set and gives 0x07, while 0xFF in second place gives 0xF8.
    EXPECT_EQ(corvix::render::SecurityStateFromFlags(0xD0, 0), 0x07);
    EXPECT_EQ(corvix::render::SecurityStateFromFlags(0x00, 0xFF), 0xF8);
}

// Input is the ribbon's media code with the side settings; `front` and `back` are the panel bits
// expected in FrontColor and BackColor.
struct RibbonCase {
    int code, printSide, frontOnBack;
    std::uint32_t front, back;
};

// The same ribbon gives other panels when fewer sides are printed. Code 263 splits into 0x03 in
// front and 0x41 behind, but with the front alone that side takes both sets, 0x03 | 0x41 = 0x43.
// Code 258 simply drops the back to 0.
TEST(DriverConfig, SetRibbonTypeGivesThePanelSets) {
    const RibbonCase cases[] = {{258, 3, 0, 0x0B, 0x0B}, {258, 1, 0, 0x0B, 0x00},
                                {257, 3, 1, 0x01, 0x02}, {263, 3, 0, 0x03, 0x41},
                                {263, 1, 0, 0x43, 0x00}, {264, 2, 0, 0x00, 0x00},
                                {265, 3, 0, 0x01, 0x00}, {276, 3, 0, 0x01, 0x01}};
    for (const RibbonCase& c : cases) {
        auto p = std::make_unique<CDrvPDev>();
        p->dm.PrintSide = BYTE(c.printSide);
        p->dm.PrintFrontOnBackSide = c.frontOnBack;
        p->SetRibbonType(c.code);
        const DWORD media = p->dm.dmPublic.dmMediaType;
        EXPECT_EQ(media, DWORD(c.code));
        const std::uint32_t front = p->dm.FrontColor, back = p->dm.BackColor;
        EXPECT_EQ(front, c.front) << c.code << " side " << c.printSide;
        EXPECT_EQ(back, c.back) << c.code << " side " << c.printSide;
    }
}

// A destination that needs a laminate which is not installed falls back to another one: 4 with
// only the bottom laminate becomes 5, and 6 with neither becomes 8. Value 0 gives 5 when only the
// bottom one is there and 8 with none or both. Values 1, 2 and 8 stay as they are.
TEST(DriverConfig, AdjustDestinationFollowsTheLaminates) {
    struct {
        int destination;
        bool top, bottom;
        int expected;
    } const cases[] = {{0, false, false, 8}, {0, false, true, 5}, {0, true, true, 8},
                       {4, false, true, 5},  {4, true, false, 4}, {5, true, true, 6},
                       {6, false, false, 8}, {3, true, true, 8},  {7, false, true, 8},
                       {2, false, false, 2}, {1, true, true, 1},  {8, false, false, 8}};
    for (const auto& c : cases) {
        auto cfg = std::make_unique<Corvix::_QVConfiguration>();
        std::memset(static_cast<void*>(cfg.get()), 0, sizeof *cfg);
        // A non-zero initial size is what marks a laminate as installed; the 100 itself has no
        // further meaning here.
        cfg->lamination.top_laminate.laminate_installed.initial_size = c.top ? 100 : 0;
        cfg->lamination.bottom_laminate.laminate_installed.initial_size = c.bottom ? 100 : 0;
        auto p = std::make_unique<CDrvPDev>();
        p->dm.Destination = BYTE(c.destination);
        p->AdjustDestination(*cfg);
        EXPECT_EQ(p->dm.Destination, c.expected)
            << c.destination << " top " << c.top << " bottom " << c.bottom;
    }
}

// In the side lists 0 is the front, 1 the back and 5 the extra UV pass of the back. Back panels
// 0x05 put that pass before the back and 0x06 put it after; with Extract set there is no pass.
// Each entry takes one page, yet an empty list still counts one page per card.
TEST(DriverFlow, SideListsAndPagesPerCard) {
    struct {
        const char* name;
        int printSide;
        std::uint32_t front, back;
        int backUvType, backExtract, frontOnBack;
        std::vector<int> sides;
        int pages;
    } const cases[] = {
        {"both_ymcko", 3, 0x0B, 0x0B, 0, 0, 0, {0, 1}, 2},
        {"back_k_uv_pass_first", 3, 0x0B, 0x05, 2, 0, 0, {0, 5, 1}, 3},
        {"back_colour_uv_pass_after", 3, 0x0B, 0x06, 2, 0, 0, {0, 1, 5}, 3},
        {"uv_extracted_no_pass", 3, 0x0B, 0x05, 2, 1, 0, {0, 1}, 2},
        {"back_first", 3, 0x0B, 0x0B, 0, 0, 1, {1, 0}, 2},
        {"front_only", 1, 0x0B, 0x00, 0, 0, 0, {0}, 1},
        {"none", 0, 0x0B, 0x0B, 0, 0, 0, {}, 1},
    };
    for (const auto& c : cases) {
        auto p = std::make_unique<CDrvPDev>();
        p->dm.PrintSide = BYTE(c.printSide);
        p->dm.FrontColor = c.front;
        p->dm.BackColor = c.back;
        p->dm.UvBack.Type = BYTE(c.backUvType);
        p->dm.UvBack.Extract = BYTE(c.backExtract);
        p->dm.PrintFrontOnBackSide = c.frontOnBack;
        p->BuildSideList();
        EXPECT_EQ(p->SideList, c.sides) << c.name;
        EXPECT_EQ(p->PagesPerCard, c.pages) << c.name;
    }
}

// Adds two ways to look at the driver: Blocks checks a finished stream, and Enable builds a PDEV
// in this process so that its fields can be read directly.
class DriverDoc : public DriverFixture {
protected:
    std::vector<Block> Blocks(const std::string& stream) {
        std::vector<Block> blocks;
        std::string error;
        EXPECT_TRUE(drvtest::ParseStream(stream, blocks, error)) << error;
        // ParseStream accepts a block without a trailer, so its presence is checked here for every
        // stream.
        for (const Block& b : blocks) {
            EXPECT_TRUE(b.trailer);
        }
        return blocks;
    }

    // A PDEV enabled on the queue as GDI enables it, with its device capabilities.
    std::unique_ptr<CDrvPDev> Enable(GDIINFO* gdi = nullptr,
                                     const _tagCorvixDevMode* app = nullptr) {
        std::u16string n = u"Card";
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
        // The handle stays open in printer_ for as long as the PDEV may use it, and TearDown
        // closes it. A test that enables in a loop must close it and set it to null after each
        // pass, or the next open overwrites it.
        EXPECT_TRUE(OpenPrinterW(n.data(), &printer_, &d));
        auto p = std::make_unique<CDrvPDev>();
        GDIINFO local{};
        DEVINFO dev{};
        std::unique_ptr<_tagCorvixDevMode> copy;
        // Enable takes a writable DEVMODE, so it gets a copy and the caller's settings stay
        // untouched for later comparison.
        if (app) {
            copy = std::make_unique<_tagCorvixDevMode>(*app);
        }
        if (!p->Enable(copy ? &copy->dmPublic : nullptr, 0, nullptr, sizeof(GDIINFO),
                       reinterpret_cast<ULONG*>(gdi ? gdi : &local), sizeof dev, &dev,
                       reinterpret_cast<HDEV>(&dev), u"Card", printer_)) {
            // Read before the PDEV is destroyed, since its cleanup may change the last error.
            error_ = GetLastError();
            p.reset();
        }
        return p;
    }

    void TearDown() override {
        // The handle goes back while the service still runs; the base class stops it next.
        if (printer_) {
            ClosePrinter(printer_);
        }
        DriverFixture::TearDown();
    }

    HANDLE printer_ = nullptr;
    DWORD error_ = 0;
};

// Without "Init" 1 the driver refuses the DC even though the queue has a complete DEVMODE.
TEST_F(DriverDoc, QueueNotSetUpIsRefused) {
    SetUpQueue(BaseDevMode(), false);
    EXPECT_EQ(CreateDCW(u"WINSPOOL", u"Card", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_DRIVER_IN_USE));
}

TEST_F(DriverDoc, NoQueueDevModeIsRefused) {
    HANDLE h = nullptr;
    std::u16string n = u"Card";
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(n.data(), &h, &d));
    // The opposite of the case before: "Init" is set but no DEVMODE is stored, so the refusal
    // comes from the DEVMODE check.
    DWORD one = 1;
    SetPrinterDataExW(h, u"CORVIX_SETTING", u"Init", REG_DWORD, reinterpret_cast<LPBYTE>(&one),
                      sizeof one);
    ClosePrinter(h);
    // Whatever the queue holds by default is no driver DEVMODE: nothing to render with.
    EXPECT_EQ(Enable(), nullptr);
    EXPECT_EQ(error_, DWORD(ERROR_INVALID_PARAMETER));
}

// Portrait swaps the two sides of the landscape raster. Sizes in millimetres come from pixels at
// 300 dpi and are cut, not rounded: 1024 * 254 / 3000 is 86.7 and gives 86. The aspect value is
// the diagonal of 300 by 300, 424.26 cut to 424.
TEST_F(DriverDoc, RasterAndDeviceCapabilities) {
    struct {
        short paper, orientation;
        LONG width, height;
    } const cases[] = {
        {257, 2, 952, 578}, {257, 1, 578, 952}, {258, 2, 1024, 648}, {256, 1, 648, 1024}};
    for (const auto& c : cases) {
        _tagCorvixDevMode dm = BaseDevMode();
        dm.dmPublic.dmPaperSize = c.paper;
        dm.dmPublic.dmOrientation = c.orientation;
        SetUpQueue(dm);
        GDIINFO g{};
        auto p = Enable(&g, &dm);
        ASSERT_NE(p, nullptr) << error_;
        EXPECT_EQ(p->Width, c.width) << c.paper << "/" << c.orientation;
        EXPECT_EQ(p->Height, c.height) << c.paper << "/" << c.orientation;
        EXPECT_EQ(g.ulHorzRes, ULONG(c.width));
        EXPECT_EQ(g.ulHorzSize, ULONG(c.width * 254 / 3000));
        EXPECT_EQ(g.ulAspectXY, 424u);
        EXPECT_EQ(g.ulVersion, 0x400u);
        EXPECT_EQ(g.ciDevice.AlignmentWhite.Y, 10000);
        // Closed here because the next pass opens the printer again into the same member.
        ClosePrinter(printer_);
        printer_ = nullptr;
    }
    SetUpQueue(BaseDevMode());
    // The same figures once more through a real DC, so that what an application sees is covered as
    // well.
    HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 86);
    EXPECT_EQ(GetDeviceCaps(dc, VERTSIZE), 54);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1024);
    DeleteDC(dc);
}

// The range ends at 25 either way, so 100 is treated as 25 and scales to 127. The Colors record
// exists only when there is something to adjust: 0 gives none, and neither does dmColor 1, even
// with a brightness of 25.
TEST_F(DriverDoc, ColourAdjustmentsAreClampedAndScaled) {
    struct {
        std::int8_t value;
        short color;
        bool record;
        int scaled;
    } const cases[] = {{25, 2, true, 127},  {-25, 2, true, -127},  {3, 2, true, 15},
                       {100, 2, true, 127}, {-100, 2, true, -127}, {0, 2, false, 0},
                       {25, 1, false, 0}};
    for (const auto& c : cases) {
        _tagCorvixDevMode dm = BaseDevMode();
        dm.Brightness = c.value;
        dm.dmPublic.dmColor = c.color;
        SetUpQueue(dm);
        auto p = Enable(nullptr, &dm);
        ASSERT_NE(p, nullptr) << error_;
        ASSERT_EQ(p->Colors != nullptr, c.record) << int(c.value) << " colour " << c.color;
        if (c.record) {
            EXPECT_EQ(p->Colors->BrightnessValue, c.scaled) << int(c.value);
            EXPECT_EQ(p->Colors->GammaValue, 0);
        }
        ClosePrinter(printer_);
        printer_ = nullptr;
    }
}

TEST_F(DriverDoc, EncryptionFollowsThePrinterNotTheUser) {
    // A printer that cannot be asked (no language monitor on FILE:) gets no encryption.
    _tagCorvixDevMode dm = BaseDevMode();
    // Asks for encryption in the DEVMODE; Enable has to clear the bit in its own copy.
    dm.FeatureBits |= corvix::printer::kFeatureEncryptionEnabled;
    SetUpQueue(dm);
    auto p = Enable(nullptr, &dm);
    ASSERT_NE(p, nullptr) << error_;
    EXPECT_EQ(p->dm.FeatureBits & corvix::printer::kFeatureEncryptionEnabled, 0);
}

// Two pages fill both sides of one card, so the whole stream is a single block with nothing behind
// it. A row of 1024 * 3 = 3072 bytes is already a multiple of four, so the image has no padding
// and comes to 1990710 bytes with its header.
TEST_F(DriverDoc, TwoSidedCardIsOneBlock) {
    SetUpQueue(BaseDevMode());
    const std::string stream = Print(2);
    const auto blocks = Blocks(stream);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].length, stream.size());
    EXPECT_EQ(blocks[0].slots, (std::vector<int>{1, 2}));
    // Each colour side as a 54-byte header and its rows.
    EXPECT_EQ(blocks[0].imageBytes[0], 54u + 1024u * 3u * 648u);
    EXPECT_NE(blocks[0].xml.find("name=\"front\""), std::string::npos);
    EXPECT_NE(blocks[0].xml.find("name=\"back\""), std::string::npos);
    EXPECT_NE(blocks[0].xml.find("type=\"color\""), std::string::npos);
}

// A card is written when its last side ends. Page 3 opens a second card whose back never comes, so
// only EndDoc can write it.
TEST_F(DriverDoc, ThreePagesMakeTwoCards) {
    SetUpQueue(BaseDevMode());
    const auto blocks = Blocks(Print(3));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].slots, (std::vector<int>{1, 2}));
    EXPECT_EQ(blocks[1].slots, (std::vector<int>{1}));  // written at EndDoc
}

// One page is half a card here, so nothing has been sent when the document is aborted and the
// output stays empty.
TEST_F(DriverDoc, AbortAfterTheFrontWritesNothing) {
    SetUpQueue(BaseDevMode());
    EXPECT_EQ(Print(1, nullptr, {}, true), "");
}

TEST_F(DriverDoc, MagneticReadWritesOneBlockAtEndDoc) {
    _tagCorvixDevMode dm = BaseDevMode();
    dm.JobBits |= corvix::printer::kJobMagReadEnabled;
    SetUpQueue(dm);
    // Four pages would otherwise make two cards; with magnetic reading on, they leave one block
    // and no image.
    const auto blocks = Blocks(Print(4, &dm));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].slots.empty());
}

// Looks for pieces of text in the job XML. A sharpening value of 7 gives an empty attribute, where
// 1 gives "normal". Destination 0 on a printer without laminates must name neither a laminate nor
// the hold position.
TEST_F(DriverDoc, CardElementTexts) {
    struct {
        const char* name;
        BYTE sharpening, destination;
        const char* present;
        const char* absent;
    } const cases[] = {
        {"sharpening_7", 7, 2, "sharpness=\"\"", nullptr},
        {"destination_0", 1, 0, "sharpness=\"normal\"", "lam_"},
        {"destination_hold", 1, 2, "\"hold\"", nullptr},
    };
    for (const auto& c : cases) {
        _tagCorvixDevMode dm = BaseDevMode();
        dm.SharpeningFilter = c.sharpening;
        dm.Destination = c.destination;
        SetUpQueue(dm);
        const auto blocks = Blocks(Print(2, &dm));
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        EXPECT_NE(blocks[0].xml.find(c.present), std::string::npos) << c.name << blocks[0].xml;
        if (c.absent) {
            EXPECT_EQ(blocks[0].xml.find(c.absent), std::string::npos) << c.name;
            EXPECT_EQ(blocks[0].xml.find("hold"), std::string::npos) << c.name;
        }
    }
}

// With overlay as the only panel there is no picture to send, so the block has no image chunk, yet
// the XML must still describe the side and its graphic.
TEST_F(DriverDoc, OverlayOnlySideUsesItsSlotWithoutImage) {
    _tagCorvixDevMode dm = BaseDevMode();
    dm.PrintSide = 1;
    dm.FrontColor = 0x08;
    SetUpQueue(dm);
    const auto blocks = Blocks(Print(1, &dm));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].slots.empty());
    EXPECT_NE(blocks[0].xml.find("type=\"overlay\""), std::string::npos) << blocks[0].xml;
    EXPECT_NE(blocks[0].xml.find("<graphic"), std::string::npos);
}

TEST_F(DriverDoc, ResetBetweenFrontAndBackKeepsTheCard) {
    SetUpQueue(BaseDevMode());
    _tagCorvixDevMode dm = BaseDevMode();
    // The reset falls between the two sides of one card. If it dropped the stored front or closed
    // the card, the result would be two blocks or a missing slot 1.
    const auto blocks = Blocks(Print(2, &dm, [&](HDC dc, int page) {
        if (page == 1) {
            dm.dmPublic.dmCopies = 1;
            EXPECT_NE(ResetDCW(dc, &dm.dmPublic), nullptr) << GetLastError();
        }
    }));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].slots, (std::vector<int>{1, 2}));
}

// Checks the record by fixed offsets: the log file name at 1534, the job text at 2314 and the
// daily flag in the last four bytes, 2570 to 2573. The flag is all ones when set, not 1. The
// record is 2574 bytes long whatever the texts hold.
TEST_F(DriverDoc, JobLogRecordFollowsItsCard) {
    for (bool daily : {true, false}) {
        _tagCorvixDevMode dm = BaseDevMode();
        dm.LogBits =
            corvix::printer::kLogEnabled | (daily ? corvix::printer::kLogCreateEachDay : 0);
        const std::u16string file = u"C:\\logs\\cards.log";
        std::copy(file.begin(), file.end(), dm.LogFileName);
        SetUpQueue(dm);
        const auto blocks = Blocks(Print(2, &dm));
        ASSERT_EQ(blocks.size(), 1u);
        const std::string& rec = blocks[0].log;
        ASSERT_EQ(rec.size(), 2574u);
        EXPECT_EQ(rec.substr(0, 4), "TLOG");
        EXPECT_EQ(rec.substr(2570), daily ? std::string(4, '\xFF') : std::string(4, '\0'));
        // Reads up to the terminator, so this also shows that the name ends with one inside its
        // field.
        std::u16string logName(reinterpret_cast<const char16_t*>(rec.data() + 1534));
        EXPECT_EQ(logName, file);
        std::u16string job(reinterpret_cast<const char16_t*>(rec.data() + 2314));
        EXPECT_EQ(job.size(), 36u);
    }
}

// The job is deleted after the first card is complete. The driver learns of it only when it next
// writes, so page 3 still succeeds and page 4, which completes the second card, is the one that
// fails.
TEST_F(DriverDoc, DeletedJobFailsTheNextCard) {
    SetUpQueue(BaseDevMode());
    HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    std::u16string doc = u"Two cards", file = u"C:\\out.prn";
    DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), file.c_str(), nullptr, 0};
    const int job = StartDocW(dc, &di);
    ASSERT_GT(job, 0);
    for (int page = 1; page <= 2; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        ASSERT_GT(EndPage(dc), 0);
    }
    std::u16string n = u"Card";
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(n.data(), &h, &d));
    ASSERT_TRUE(SetJobW(h, DWORD(job), 0, nullptr, JOB_CONTROL_DELETE)) << GetLastError();
    ClosePrinter(h);
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_GT(EndPage(dc), 0);  // the front of the second card is not written yet
    ASSERT_GT(StartPage(dc), 0);
    // Cleared so that the error checked below comes from this EndPage and not from an earlier
    // call.
    SetLastError(0);
    EXPECT_LE(EndPage(dc), 0);
    EXPECT_NE(GetLastError(), 0u);
    // The document cannot be finished after the failure, so it is aborted before the DC is
    // deleted.
    AbortDoc(dc);
    DeleteDC(dc);
}

// The driver's log is written at DebugLevel 1 only; this process reads the level once.
TEST_F(DriverDoc, DriverLogAtDebugLevelOne) {
    // The registry value must be in place before InitModule reads the level; a later change would
    // not be seen in this process.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    RegSetValueExW(key, u"DebugLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                   sizeof one);
    RegCloseKey(key);
    // With the variable gone the log goes to ProgramData below the test's root, the folder created
    // here.
    unsetenv("ALLUSERSPROFILE");
    const auto dir = root_ / "drive_c" / "ProgramData" / "KWX Series Q";
    std::filesystem::create_directories(dir);
    corvix::render::InitModule();
    ASSERT_EQ(corvix::render::DebugLevel(), 1u);
    corvix::render::WriteDriverLog("Enable: mag encode type:%d", 1);
    std::ifstream f(dir / "KWXDrv.log");
    std::string line;
    std::getline(f, line);
    // The leading space shows that something stands before the message, and the slash at index 2
    // that the line begins with a two-digit part of a date.
    EXPECT_NE(line.find(" Enable: mag encode type:1"), std::string::npos) << line;
    EXPECT_EQ(line[2], '/');
}

}  // namespace

namespace {

// DebugLevel 16 in a process of its own (the level is read once a process): cardprint draws a
// picture, and the driver leaves its diagnostic copies, the owner's alone.
TEST_F(DriverDoc, DebugLevelSixteenWritesTheDiagnosticCopies) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The level has to be stored before cardprint starts, since that process loads the driver and
    // reads the value itself.
    DWORD sixteen = 16;
    RegSetValueExW(key, u"DebugLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sixteen),
                   sizeof sixteen);
    RegCloseKey(key);
    _tagCorvixDevMode dm = BaseDevMode();
    dm.PrintSide = 1;
    SetUpQueue(dm);
    const std::string cardprint = BinPath("cardprint");
    const auto samples = root_ / "samples";
    const std::string root = "--root " + root_.string() + " ";
    // Writes the sample files first, among them the logo.bmp that the page script below draws.
    ASSERT_EQ(std::system((cardprint + " --samples " + samples.string() + " >/dev/null").c_str()),
              0);
    {
        std::ofstream f(samples / "copy.txt");
        f << "page\nimage 10 10 logo.bmp\n";
    }
    // The second process reaches this test's queue through --root, and its output goes to the
    // usual file.
    ASSERT_EQ(std::system((cardprint + " " + root + "--queue Card --output " +
                           (root_ / "drive_c" / "out.prn").string() + " " +
                           (samples / "copy.txt").string() + " >/dev/null")
                              .c_str()),
              0);
    EXPECT_TRUE(WaitQueueEmpty());
    // "C:\CopyBits.bin" names the same file as "C:\copybits.bin", as on the system it comes
    // from: the source bits and the page records go into one file.
    for (const char* name : {"copybits.bin", "front.bmp", "DevMode.bin"}) {
        const auto path = root_ / "drive_c" / name;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << name;
        // Only the owner may read or write the copies, because they hold the content of the card.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        EXPECT_GT(st.st_size, 0) << name;
    }
    EXPECT_EQ(std::filesystem::file_size(root_ / "drive_c" / "DevMode.bin"), 8387u);
}

}  // namespace

namespace {

// "Ping" answering 0 (a queue without the language monitor reads back the request's own byte):
// the security state is not known, and no "Get Status" goes to the printer.
TEST_F(DriverDoc, PingZeroAsksNoStatus) {
    SetUpQueue(BaseDevMode());
    std::u16string n = u"Card";
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(n.data(), &printer_, &d));
    // A value chosen beforehand: finding it unchanged shows that a failed query does not write to
    // the caller's state.
    BYTE state = 0x20;
    EXPECT_FALSE(corvix::render::GetPrinterSecurityState(printer_, &state));
    EXPECT_EQ(state, 0x20);
    DWORD type = 0, got = 0;
    BYTE buf[16];
    // A request sent to this queue would be stored as printer data and could be read back. That
    // both reads fail shows that none was sent.
    EXPECT_NE(
        GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Get Status"), &type, buf, sizeof buf, &got),
        DWORD(ERROR_SUCCESS));
    EXPECT_NE(
        GetPrinterDataExW(printer_, u"CORVIX_SETTING", u"Get Status", &type, buf, sizeof buf, &got),
        DWORD(ERROR_SUCCESS));
}

}  // namespace

namespace {

// The security text in a UV plane: the serial number from the queue's printer data, ink in the
// plane's own rows (top left here), in the 48-pixel font of the screen.
TEST_F(DriverDoc, SecurityTextLandsTopLeftInThePlane) {
    SetUpQueue(BaseDevMode());
    std::u16string n = u"Card";
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(n.data(), &printer_, &d));
    DWORD serial = 0x0C2A6001;
    const BYTE mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The serial number and the address are stored before drawing, because the security text is
    // built from the queue's data.
    SetPrinterDataExW(printer_, u"CORVIX_SETTING", u"SerialNumber", REG_DWORD,
                      reinterpret_cast<LPBYTE>(&serial), sizeof serial);
    SetPrinterDataExW(printer_, u"CORVIX_SETTING", u"MacAddress", REG_BINARY,
                      const_cast<LPBYTE>(mac), sizeof mac);
    auto p = std::make_unique<CDrvPDev>();
    // Ten bytes are the four UTF-16 units of the name and its terminator.
    std::memcpy(p->PrinterName, u"Card", 10);
    // Both settings of the last auto-print field must keep to the same limits, so the inverted
    // form may not spill ink over the rest of the plane.
    for (bool invert : {false, true}) {
        HSURF plane = corvix::render::NewPlane(1024, 648, BMF_1BPP);
        UvSettings uv{};
        uv.SecurityIdEnabled = 1;
        uv.SecurityIDAutoPrint = SecurityIdAutoPrint{0, 1, invert ? 1 : 0};
        corvix::render::DrawSecurityText(p.get(), plane, true, uv);
        SURFOBJ* so = EngLockSurface(plane);
        // The bounds start at the wrong ends, so the first ink pixel sets them. On an empty plane
        // `left` would stay 1024 and pass its check; the count in `top` is what catches that case.
        int top = 0, bottom = 0, left = 1024, right = 0, lowest = 0;
        for (LONG y = 0; y < 648; ++y) {
            // Rows are reached through lDelta, the surface's signed distance from one row to the
            // next, and not through a width worked out here.
            const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + y * so->lDelta;
            for (LONG x = 0; x < 1024; ++x) {
                // The leftmost pixel is the highest bit of its byte: x = 9 is byte 1 with the mask
                // 0x40.
                if (row[x / 8] & (0x80 >> (x % 8))) {
                    (y < 80 ? top : bottom)++;
                    left = std::min<int>(left, x);
                    right = std::max<int>(right, x);
                    lowest = std::max<int>(lowest, y);
                }
            }
        }
        // The lock is released before the surface is deleted, and `so` must not be used after
        // that.
        EngUnlockSurface(so);
        EngDeleteSurface(plane);
        const std::string where = std::to_string(left) + ".." + std::to_string(right) + " to " +
                                  std::to_string(lowest) + (invert ? " inverted" : "");
        EXPECT_GT(top, 500) << where;
        // The count covers rows 80 to 647, so a single stray pixel below the text band fails the
        // test.
        EXPECT_EQ(bottom, 0) << where;
        EXPECT_GE(left, 25) << where;
        EXPECT_GT(lowest, 20) << where;  // a 48-pixel font's digits, not a 12-pixel one
        EXPECT_LT(right, 700) << where;  // twelve characters of it, not a 300 dpi one
    }
}

}  // namespace
