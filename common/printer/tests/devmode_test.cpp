// The driver's DEVMODE helpers against a queue of the spooler: what a foreign DEVMODE may bring,
// what a merge takes from it, and the repair of stored DEVMODEs to the current size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/paths.h"
#include "base/winerror.h"
#include "printer/devmode.h"
#include "printer/printerdata.h"
#include "spooler/service.h"
#include "spooler/winspool.h"
#include "test_monitors.h"

namespace {

using namespace corvix::printer;

// Builds a record with the current versions and sizes and all else zero, so dmFields marks nothing
// as set. Each case changes this base, and unchanged it passes ValidateDevMode.
_tagCorvixDevMode Fresh() {
    _tagCorvixDevMode dm;
    std::memset(&dm, 0, sizeof dm);
    dm.dmPublic.dmSpecVersion = kDevModeSpecVersion;
    dm.dmPublic.dmDriverVersion = kDevModeDriverVersion;
    dm.dmPublic.dmSize = kDevModePublicSize;
    dm.dmPublic.dmDriverExtra = kDevModeDriverExtra;
    return dm;
}

// Gives each test its own spooler service in a temporary root, with one monitor, one driver and
// the queue "Card" on port TEST1:. The queue starts with a DEVMODE smaller than the current
// record.
class DevModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/devmode-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        // Must be set before the service starts and before the driver file is written, so that
        // both work in the temporary folder.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        testmon::Get().Reset();
        testmon::Register();
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        // The info structures take pointers to writable text, so the names live in local strings
        // rather than being passed as literals.
        std::u16string pm = u"Test PM", env = u"Windows x64", pmDll = u"testpm.dll";
        MONITOR_INFO_2W m1{pm.data(), env.data(), pmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m1)));
        std::u16string driver = u"Card Driver", file = u"CorvixDrv.dll", none;
        // The files a driver names are in the driver folder.
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = driver.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        d.pConfigFile = none.data();
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)));
        // The queue's own DEVMODE as an older driver stored it: 6000 bytes.
        std::vector<BYTE> old(6000, 0x5A);
        // Only the public part is cleared. The bytes behind it keep 0x5A, which lets the repair
        // test tell stored bytes from newly added ones.
        auto* dm = reinterpret_cast<DEVMODEW*>(old.data());
        std::memset(dm, 0, sizeof *dm);
        dm->dmSpecVersion = kDevModeSpecVersion;
        dm->dmSize = kDevModePublicSize;
        // Makes the two sizes add up to exactly the 6000 bytes of the buffer.
        dm->dmDriverExtra = 6000 - kDevModePublicSize;
        std::u16string name = u"Card", port = u"TEST1:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        p.pDevMode = dm;
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr) << GetLastError();
        printer_ = h;
    }
    // Runs even when an ASSERT ended SetUp early, hence the null checks. The printer handle is
    // closed while the service still runs, and the folder goes last, once nothing uses it.
    void TearDown() override {
        if (printer_)
            ClosePrinter(printer_);
        if (service_)
            service_->Stop();
        service_.reset();
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the teardown.
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path root_;
    std::unique_ptr<corvix::spooler::Service> service_;
    HANDLE printer_ = nullptr;
};

// Covers three outcomes: the record is accepted as it is, accepted after a field was corrected in
// place, or refused. Each case makes its change to a fresh record.
TEST_F(DevModeTest, ValidateRejectsOrCorrects) {
    struct Case {
        const char* what;
        void (*change)(_tagCorvixDevMode&);
        BOOL usable;
        // Null where only the return value matters.
        void (*check)(const _tagCorvixDevMode&);
    };
    // The size rule for the private part works one way: 9000 bytes is accepted, 8166 is refused. A
    // public size of 156 or a record version of 0x300 is refused as well.
    const Case cases[] = {
        {"as built", [](_tagCorvixDevMode&) {}, TRUE, nullptr},
        {"older public size", [](_tagCorvixDevMode& d) { d.dmPublic.dmSize = 156; }, FALSE,
         nullptr},
        {"larger private part", [](_tagCorvixDevMode& d) { d.dmPublic.dmDriverExtra = 9000; }, TRUE,
         nullptr},
        {"smaller private part", [](_tagCorvixDevMode& d) { d.dmPublic.dmDriverExtra = 8166; },
         FALSE, nullptr},
        {"an older version of the record",
         [](_tagCorvixDevMode& d) { d.dmPublic.dmSpecVersion = 0x300; }, FALSE, nullptr},
        {"orientation 3",
         [](_tagCorvixDevMode& d) {
             // The field flag marks the value as set. Windows defines orientations 1 and 2, and 3
             // is refused rather than corrected.
             d.dmPublic.dmFields = DM_ORIENTATION;
             d.dmPublic.dmOrientation = 3;
         },
         FALSE, nullptr},
        {"paper size 300 becomes 258",
         [](_tagCorvixDevMode& d) {
             // Unlike the orientation, a paper size that is too large is brought down to 258 and
             // the record stays usable.
             d.dmPublic.dmFields = DM_PAPERSIZE;
             d.dmPublic.dmPaperSize = 300;
         },
         TRUE, [](const _tagCorvixDevMode& d) { EXPECT_EQ(+d.dmPublic.dmPaperSize, 258); }},
        {"source below 256",
         [](_tagCorvixDevMode& d) {
             // Windows leaves paper sources from 256 up to the driver. Here 7, one of the
             // predefined sources, is refused.
             d.dmPublic.dmFields = DM_DEFAULTSOURCE;
             d.dmPublic.dmDefaultSource = 7;
         },
         FALSE, nullptr},
        {"colour 3",
         [](_tagCorvixDevMode& d) {
             // Windows defines 1 for monochrome and 2 for colour.
             d.dmPublic.dmFields = DM_COLOR;
             d.dmPublic.dmColor = 3;
         },
         FALSE, nullptr},
        {"preheats out of range",
         [](_tagCorvixDevMode& d) {
             // One step or more outside the range is enough: -51 is corrected just as 80 is.
             d.PreheatColor = 80;
             d.PreheatKFront = 80;
             d.PreheatKBack = -51;
         },
         TRUE,
         [](const _tagCorvixDevMode& d) {
             // The fallbacks differ: the colour preheat goes to -50, both K preheats to 0. The
             // unary plus hands the macro a copy of the value, not a reference into the record.
             EXPECT_EQ(+d.PreheatColor, -50);
             EXPECT_EQ(+d.PreheatKFront, 0);
             EXPECT_EQ(+d.PreheatKBack, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _tagCorvixDevMode dm = Fresh();
        c.change(dm);
        EXPECT_EQ(ValidateDevMode(u"Card", &dm), c.usable);
        if (c.check)
            c.check(dm);
    }
    // An unchanged record, which passes for "Card", fails here, so the result also depends on the
    // queue being found.
    _tagCorvixDevMode dm = Fresh();
    EXPECT_FALSE(ValidateDevMode(u"No such queue", &dm));
}

// Merges a changed source into a prepared target and checks the target. A value that is not taken
// must leave the target's earlier value standing, not a zero or a default.
TEST_F(DevModeTest, MergeTakesOnlyWhatFits) {
    struct Case {
        const char* what;
        void (*source)(_tagCorvixDevMode&);
        void (*check)(const _tagCorvixDevMode&);
    };
    const Case cases[] = {
        {"print side 7 and card type 78 are not taken",
         [](_tagCorvixDevMode& s) {
             // Together with the next case this pins the upper limits: print side 3 and card type
             // 77 are taken, 7 and 78 are not.
             s.PrintSide = 7;
             s.CardType = 78;
         },
         [](const _tagCorvixDevMode& t) {
             EXPECT_EQ(+t.PrintSide, 1);
             EXPECT_EQ(+t.CardType, 5);
         }},
        {"print side 3 and card type 77 are",
         [](_tagCorvixDevMode& s) {
             s.PrintSide = 3;
             s.CardType = 77;
         },
         [](const _tagCorvixDevMode& t) {
             EXPECT_EQ(+t.PrintSide, 3);
             EXPECT_EQ(+t.CardType, 77);
         }},
        {"ein 2 is not taken, error control 2 is",
         [](_tagCorvixDevMode& s) { s.JobBits = (2 << 4) | (2 << 2); },
         [](const _tagCorvixDevMode& t) {
             // The source holds 2 at bit 4 and 2 at bit 2. The first is refused, so the target's
             // own 1 at bit 4 remains; the second is taken. The fields of JobBits are therefore
             // judged one by one.
             EXPECT_EQ(EinRequiredOf(t), 1);
             EXPECT_EQ(ErrorControlOf(t), 2);
             EXPECT_TRUE(t.JobBits & kJobPrintEnabled) << "the target keeps its own";
         }},
        {"no magnetic settings without MagEncodeEnabled",
         [](_tagCorvixDevMode& s) {
             // The source's FeatureBits are zero here, so even values that would fit are ignored
             // and the target keeps type 1 and character size 7.
             s.MagData.MagEncodeType = 2;
             s.MagData.Tracks[0].CharSize = 5;
             s.MagData.MagEncodeOnly = 1;
         },
         [](const _tagCorvixDevMode& t) {
             EXPECT_EQ(+t.MagData.MagEncodeType, 1);
             EXPECT_EQ(+t.MagData.Tracks[0].CharSize, 7);
             EXPECT_EQ(+t.MagData.MagEncodeOnly, 0);
         }},
        {"magnetic settings with it, tracks renumbered",
         [](_tagCorvixDevMode& s) {
             s.FeatureBits = kFeatureMagEncodeEnabled;
             s.MagData.MagEncodeType = 9;  // out of range: not taken
             s.MagData.Tracks[1].TrackNum = 7;
             s.MagData.Tracks[1].CharSize = 5;
             s.MagData.MagEncodeOnly = 1;
         },
         [](const _tagCorvixDevMode& t) {
             // The refused type does not hold back the other magnetic settings of the same source.
             EXPECT_EQ(+t.MagData.MagEncodeType, 1);
             // The number follows the position in the array, index 1 giving track 2; the 7 from
             // the source is dropped.
             EXPECT_EQ(+t.MagData.Tracks[1].TrackNum, 2);
             EXPECT_EQ(+t.MagData.Tracks[1].CharSize, 5);
             EXPECT_EQ(+t.MagData.MagEncodeOnly, 1);
         }},
        {"duplex cleared, nup 1, collate false",
         [](_tagCorvixDevMode& s) {
             s.dmPublic.dmFields = DM_DUPLEX | DM_COLLATE | DM_ORIENTATION;
             s.dmPublic.dmDuplex = 2;
             s.dmPublic.dmCollate = 1;
             s.dmPublic.dmOrientation = 2;
         },
         [](const _tagCorvixDevMode& t) {
             // The duplex value arrives although its flag is cleared, while collate keeps its flag
             // and loses its value. Code reading the result must look at both.
             EXPECT_EQ(+t.dmPublic.dmFields & DM_DUPLEX, 0u);
             EXPECT_EQ(+t.dmPublic.dmDuplex, 2);
             EXPECT_TRUE(t.dmPublic.dmFields & DM_COLLATE);
             EXPECT_EQ(+t.dmPublic.dmCollate, 0);
             // Neither record set this field, so the 1 comes from the merge itself.
             EXPECT_EQ(+t.dmPublic.dmNup, 1u);
             EXPECT_EQ(+t.dmPublic.dmOrientation, 2);
         }},
        {"a log file name without its NUL is not taken",
         [](_tagCorvixDevMode& s) {
             s.LogBits = kLogEnabled | kLogCreateEachDay;
             // Fills the whole array, leaving no room for a terminator.
             std::memset(s.LogFileName, 'x', sizeof s.LogFileName);
         },
         [](const _tagCorvixDevMode& t) {
             EXPECT_EQ(+t.LogBits, kLogEnabled) << "CreateEachDay is not merged";
             // The target's name was empty and must still be, although the enabled bit from the
             // same source was taken.
             EXPECT_EQ(reinterpret_cast<const BYTE*>(t.LogFileName)[0], 0);
         }},
        {"overlays are not merged", [](_tagCorvixDevMode& s) { s.OverlayFront.Type = 1; },
         [](const _tagCorvixDevMode& t) { EXPECT_EQ(+t.OverlayFront.Type, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both records are rebuilt for each case, so nothing merged earlier can carry over.
        _tagCorvixDevMode target = Fresh(), source = Fresh();
        // These starting values differ from the zeros in the source, so an unwanted copy of an
        // untouched field would show up.
        target.PrintSide = 1;
        target.CardType = 5;
        target.JobBits = kJobPrintEnabled | (1 << 4);
        target.MagData.MagEncodeType = 1;
        for (auto& t : target.MagData.Tracks)
            t.CharSize = 7;
        c.source(source);
        // The merge succeeds even when it refuses some of the values.
        EXPECT_TRUE(MergeDevMode(&target, &source));
        c.check(target);
    }
}

// Starts from the 6000-byte DEVMODE stored by SetUp and reads it back through the queue after the
// repair.
TEST_F(DevModeTest, RepairBringsStoredDevModesToTheCurrentSize) {
    ASSERT_TRUE(RepairPrinterDevModes(printer_));
    _tagCorvixDevMode dm;
    // The filler proves that the zeros found later were written by the call and were not there
    // before.
    std::memset(&dm, 0xEE, sizeof dm);
    ASSERT_TRUE(GetPrinterDevMode(u"Card", &dm));
    EXPECT_EQ(+dm.dmPublic.dmSize, kDevModePublicSize);
    EXPECT_EQ(+dm.dmPublic.dmDriverExtra, kDevModeDriverExtra);
    const BYTE* b = reinterpret_cast<const BYTE*>(&dm);
    // Index 5999 is the last byte of the old record; growth begins at 6000.
    EXPECT_EQ(b[5999], 0x5A) << "the stored bytes are kept";
    // The assert stops at the first wrong byte instead of reporting thousands of them.
    for (std::size_t i = 6000; i < sizeof dm; ++i)
        ASSERT_EQ(b[i], 0) << "byte " << i << " of the new private part";
    WCHAR port[256] = {};
    ASSERT_TRUE(GetPrinterPortName(port, printer_));
    EXPECT_EQ(std::u16string(port), u"TEST1:");
    // A queue that cannot be read leaves the output alone.
    std::memset(&dm, 0xEE, sizeof dm);
    // b still points at dm, so its first byte shows whether the failed call wrote to the output.
    EXPECT_FALSE(GetUserDevMode(u"No such queue", &dm));
    EXPECT_EQ(b[0], 0xEE);
}

}  // namespace
