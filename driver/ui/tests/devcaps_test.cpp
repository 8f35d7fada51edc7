/*
 * Checks the answers to device-capability queries and the job attributes, first by calling the
 * core functions directly and then through the exported entry points of the built UI library. The
 * capability tests share a resource module that the fixture loads before each test and frees after
 * it, and hand it to the core with and without a DEVMODE. Output buffers are filled with a guard
 * byte beforehand, so the tests can measure how far a call wrote. The export test instead loads
 * the library by path and looks up each function by name, so a missing or wrongly bound export
 * fails there.
 */
#include "driverui/devcaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/module.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "spooler/winddiui.h"

namespace {

using corvix::driverui::DeviceCapabilities;
using corvix::driverui::QueryJobAttributes;

// Minus one as a DWORD, so that the "no answer" rows compare with the unsigned result without a
// sign mismatch.
constexpr DWORD kNone = static_cast<DWORD>(-1);
// Fill value for output buffers: a byte that still holds it counts as untouched.
constexpr BYTE kGuard = 0xA5;

HMODULE LoadByPath(const char* path) {
    return LoadLibraryW(corvix::ToWindowsPath(std::filesystem::path(path)).c_str());
}

// The fields differ from the answers given without a DEVMODE, so the case table shows which source
// an answer came from: DC_SIZE is 156 from here and 220 without it, DC_DRIVER 0x200 against 5.
DEVMODEW DriverDevMode() {
    DEVMODEW dm{};
    dm.dmSpecVersion = 0x401;
    dm.dmDriverVersion = 0x200;
    dm.dmSize = 156;
    dm.dmFields = 0x4EF13;
    dm.dmTTOption = -2;
    return dm;
}

// Reads one text of an array of fixed-width slots. The width is in 16-bit units, so slot 1 of
// width 24 starts at byte 48. The length runs to the first null, so the slot must hold a
// terminated text.
std::u16string Slot(const std::vector<BYTE>& out, std::size_t index, std::size_t chars) {
    const auto* s = reinterpret_cast<const char16_t*>(out.data()) + index * chars;
    return std::u16string(s, std::char_traits<char16_t>::length(s));
}

class DevCapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The module path comes from the build. A failed load ends SetUp with a fatal failure, and
        // the test body is then skipped.
        res_ = LoadByPath(TEST_RES_MODULE);
        ASSERT_NE(res_, nullptr);
    }
    void TearDown() override { FreeLibrary(res_); }
    HMODULE res_ = nullptr;
};

struct CapCase {
    WORD index;
    DWORD withoutDm;  // result without a DEVMODE
    DWORD withDm;     // result with DriverDevMode()
    // Upper limit of the bytes written, 0 where the result itself is the whole answer.
    std::size_t bytes;
};

// Every index up to beyond the last: the result, the bytes written and nothing behind them.
TEST_F(DevCapsTest, EveryIndexWithAndWithoutDevMode) {
    // The byte limits follow from count and element size: DC_PAPERSIZE gives 2 papers of two
    // 4-byte LONGs, so 16, and DC_BINNAMES 3 slots of 24 two-byte characters, so 144. Where the
    // two result columns differ, the DEVMODE has to win over the built-in answer.
    const CapCase cases[] = {
        {DC_FIELDS, 0x0784EF1F, 0x4EF13, 0},
        {DC_PAPERS, 2, 2, 4},
        {DC_PAPERSIZE, 2, 2, 16},
        {DC_MINEXTENT, 0x03330204, 0x03330204, 0},
        {DC_MAXEXTENT, 0x03790233, 0x03790233, 0},
        {DC_BINS, 3, 3, 6},
        {DC_DUPLEX, 1, 1, 0},
        {DC_SIZE, 220, 156, 0},
        {DC_EXTRA, 8167, 8167, 0},
        {DC_VERSION, 0x400, 0x401, 0},
        {DC_DRIVER, 5, 0x200, 0},
        {DC_BINNAMES, 3, 3, 3 * 24 * 2},
        {DC_ENUMRESOLUTIONS, 1, 1, 8},
        {DC_FILEDEPENDENCIES, kNone, kNone, 0},
        {DC_TRUETYPE, 1, static_cast<DWORD>(-2), 0},
        {DC_PAPERNAMES, 2, 2, 2 * 64 * 2},
        {DC_ORIENTATION, 90, 90, 0},
        {DC_COPIES, 0x7FFF, 0x7FFF, 0},
        {DC_BINADJUST, kNone, kNone, 0},
        {DC_EMF_COMPLIANT, kNone, kNone, 0},
        {DC_DATATYPE_PRODUCED, kNone, kNone, 0},
        {DC_COLLATE, 0, 0, 0},
        {DC_MANUFACTURER, kNone, kNone, 0},
        {DC_MODEL, kNone, kNone, 0},
        {DC_PERSONALITY, 1, 1, 64},
        {DC_PRINTRATE, 1, 1, 0},
        {DC_PRINTRATEUNIT, 1, 1, 0},
        {DC_PRINTERMEM, 1024, 1024, 0},
        {DC_MEDIAREADY, 6, 6, 6 * 64 * 2},
        {DC_STAPLE, 0, 0, 0},
        {DC_PRINTRATEPPM, 1, 1, 0},
        {DC_COLORDEVICE, 1, 1, 0},
        {DC_NUP, 1, 1, 4},
        {DC_MEDIATYPENAMES, 17, 17, 17 * 64 * 2},
        {DC_MEDIATYPES, 17, 17, 68},
        {36, kNone, kNone, 0},
        {0, kNone, kNone, 0},
        {0xFFFF, kNone, kNone, 0},
    };
    const DEVMODEW dm = DriverDevMode();
    for (const CapCase& c : cases) {
        // The cast gives both list elements the same type; a bare nullptr beside a pointer would
        // not deduce.
        for (const DEVMODEW* given : {static_cast<const DEVMODEW*>(nullptr), &dm}) {
            SCOPED_TRACE(::testing::Message() << "index " << c.index << (given ? " dm" : ""));
            std::vector<BYTE> out(4096, kGuard);
            // A nonzero error is planted first, so the 0 expected below proves that the call
            // cleared it, also for indexes answered with kNone.
            SetLastError(87);
            EXPECT_EQ(DeviceCapabilities(res_, c.index, out.data(), given),
                      given ? c.withDm : c.withoutDm);
            EXPECT_EQ(GetLastError(), 0u);
            // Walks back from the end to the last byte that is no longer the guard; what remains
            // is the length of the written part. For DC_PAPERS the final byte of 258 is 0x01, so
            // the scan stops at 4.
            std::size_t touched = out.size();
            while (touched > 0 && out[touched - 1] == kGuard)
                --touched;
            // A limit rather than an exact size, because a text shorter than its slot need not
            // fill the slot's tail.
            EXPECT_LE(touched, c.bytes);
            // Null buffers: the same answer, nothing written anywhere.
            SetLastError(87);
            EXPECT_EQ(DeviceCapabilities(res_, c.index, nullptr, given),
                      given ? c.withDm : c.withoutDm);
            EXPECT_EQ(GetLastError(), 0u);
        }
    }
}

TEST_F(DevCapsTest, ArraysAndTextsHoldTheDriversValues) {
    std::vector<BYTE> out(4096, kGuard);
    ASSERT_EQ(DeviceCapabilities(res_, DC_PAPERS, out.data(), nullptr), 2u);
    const WORD papers[] = {257, 258};
    EXPECT_EQ(std::memcmp(out.data(), papers, sizeof(papers)), 0);

    ASSERT_EQ(DeviceCapabilities(res_, DC_PAPERSIZE, out.data(), nullptr), 2u);
    // Two pairs of LONGs. The result counts pairs, hence 2 for four numbers.
    const LONG sizes[] = {489, 806, 548, 866};
    EXPECT_EQ(std::memcmp(out.data(), sizes, sizeof(sizes)), 0);

    ASSERT_EQ(DeviceCapabilities(res_, DC_BINS, out.data(), nullptr), 3u);
    const WORD bins[] = {256, 257, 258};
    EXPECT_EQ(std::memcmp(out.data(), bins, sizeof(bins)), 0);

    ASSERT_EQ(DeviceCapabilities(res_, DC_ENUMRESOLUTIONS, out.data(), nullptr), 1u);
    const LONG dpi[] = {300, 300};
    EXPECT_EQ(std::memcmp(out.data(), dpi, sizeof(dpi)), 0);

    ASSERT_EQ(DeviceCapabilities(res_, DC_MEDIATYPES, out.data(), nullptr), 17u);
    // The ids have gaps (258, 260, 266 and 267 are absent), so the names below are built from the
    // id and not from the position: slot 2 must read "Media 259".
    const DWORD media[] = {256, 257, 259, 261, 262, 263, 264, 265, 268,
                           269, 270, 271, 272, 273, 274, 275, 276};
    EXPECT_EQ(std::memcmp(out.data(), media, sizeof(media)), 0);

    ASSERT_EQ(DeviceCapabilities(res_, DC_MEDIATYPENAMES, out.data(), nullptr), 17u);
    for (std::size_t i = 0; i < 17; ++i) {
        const std::string want = "Media " + std::to_string(media[i]);
        EXPECT_EQ(Slot(out, i, 64), std::u16string(want.begin(), want.end()));
    }

    // A slot holds 24 characters with the terminator, which leaves 23 for the text; the third name
    // is exactly that long after the cut.
    ASSERT_EQ(DeviceCapabilities(res_, DC_BINNAMES, out.data(), nullptr), 3u);
    EXPECT_EQ(Slot(out, 0, 24), u"Bin A");
    EXPECT_EQ(Slot(out, 1, 24), u"Bin B");
    // A longer text is cut to its slot and terminated there.
    EXPECT_EQ(Slot(out, 2, 24), u"A bin name of more than");

    ASSERT_EQ(DeviceCapabilities(res_, DC_PAPERNAMES, out.data(), nullptr), 2u);
    EXPECT_EQ(Slot(out, 0, 64), u"Paper CR80");
    EXPECT_EQ(Slot(out, 1, 64), u"Paper CR79");

    // The first and the last of the six slots are checked, which catches a wrong slot width as
    // well as a wrong order.
    ASSERT_EQ(DeviceCapabilities(res_, DC_MEDIAREADY, out.data(), nullptr), 6u);
    EXPECT_EQ(Slot(out, 0, 64), u"Ready 269");
    EXPECT_EQ(Slot(out, 5, 64), u"Ready 274");

    ASSERT_EQ(DeviceCapabilities(res_, DC_PERSONALITY, out.data(), nullptr), 1u);
    EXPECT_EQ(Slot(out, 0, 32), u"Corvix");

    // Without the resource library the slots are empty, never left as they were.
    std::fill(out.begin(), out.end(), kGuard);
    // The count stays 3 although no text can be loaded. The refill above matters, since earlier
    // calls left their texts in the same buffer.
    ASSERT_EQ(DeviceCapabilities(nullptr, DC_BINNAMES, out.data(), nullptr), 3u);
    EXPECT_EQ(Slot(out, 1, 24), u"");
    // Three slots of 48 bytes end at byte 144, so this is the first byte behind them.
    EXPECT_EQ(out[3 * 48], kGuard);
}

// One DEVMODE setup and the copies expected for the job and for the driver. collateField tells
// whether dmFields announces dmCollate, which is separate from the value in it.
struct AttrCase {
    const char* name;
    bool withDm;
    short copies;
    bool collateField;
    short collate;
    DWORD jobCopies, drvCopies;
};

// With 3 copies and collation announced and on, the job is sent 3 times and the driver makes 1 of
// each. If collation is off, or dmCollate is set without its bit in dmFields, the driver count is
// 3 as well.
TEST(JobAttributesTest, CopiesAndEveryLevel) {
    const AttrCase cases[] = {
        {"no devmode", false, 0, false, 0, 1, 1},
        {"app collates", true, 3, true, 1, 3, 1},
        {"collate off", true, 3, true, 0, 3, 3},
        {"collate not in fields", true, 3, false, 1, 3, 3},
    };
    // Indexed by level; entry 0 is a filler because levels start at 1.
    const std::size_t sizes[] = {0, sizeof(ATTRIBUTE_INFO_1), sizeof(ATTRIBUTE_INFO_2),
                                 sizeof(ATTRIBUTE_INFO_3), sizeof(ATTRIBUTE_INFO_4)};
    for (const AttrCase& c : cases) {
        DEVMODEW dm = DriverDevMode();
        dm.dmCopies = c.copies;
        dm.dmFields = c.collateField ? DM_COLLATE : 0;
        dm.dmCollate = c.collate;
        dm.dmPrintQuality = 300;
        // Differs from the print quality on purpose, so that a swap of the two resolutions would
        // show.
        dm.dmYResolution = 600;
        for (DWORD level = 1; level <= 5; ++level) {
            SCOPED_TRACE(::testing::Message() << c.name << " level " << level);
            std::vector<BYTE> buf(128, kGuard);
            EXPECT_TRUE(QueryJobAttributes(c.withDm ? &dm : nullptr, level, buf.data()));
            // Level 5 does not exist: the call still returns TRUE but must leave the whole buffer
            // alone.
            const std::size_t written = level <= 4 ? sizes[level] : 0;
            for (std::size_t i = written; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], kGuard) << "byte " << i;
            if (level > 4)
                continue;
            // The levels share their leading fields, so one copy as level 4 serves them all.
            // Fields beyond the requested level hold guard bytes here, which is why the later
            // checks depend on the level.
            ATTRIBUTE_INFO_4 a;
            std::memcpy(&a, buf.data(), sizeof(a));
            EXPECT_EQ(a.dwJobNumberOfPagesPerSide, 1u);
            EXPECT_EQ(a.dwDrvNumberOfPagesPerSide, 1u);
            EXPECT_EQ(a.dwNupBorderFlags, 1u);
            EXPECT_EQ(a.dwJobPageOrderFlags, 0u);
            EXPECT_EQ(a.dwDrvPageOrderFlags, 0u);
            EXPECT_EQ(a.dwJobNumberOfCopies, c.jobCopies);
            EXPECT_EQ(a.dwDrvNumberOfCopies, c.drvCopies);
            if (level >= 2) {
                EXPECT_EQ(a.dwColorOptimization, 0u);
            }
            if (level >= 3) {
                EXPECT_EQ(a.dmPrintQuality, 300);
                // Without a DEVMODE both resolutions fall back to 300.
                EXPECT_EQ(a.dmYResolution, c.withDm ? 600 : 300);
            }
            if (level == 4) {
                EXPECT_EQ(a.dwDuplexFlags, 0u);
                EXPECT_EQ(a.dwNupDirection, 3u);
                EXPECT_EQ(a.dwBookletFlags, 0u);
                EXPECT_EQ(a.dwScalingPercentX, 100u);
                EXPECT_EQ(a.dwScalingPercentY, 100u);
            }
        }
    }
}

// The library's exports, the second names included, answer as the core does.
TEST(CorvixUiExportsTest, ExportsAndTheirSecondNames) {
    HMODULE ui = LoadByPath(CORVIXUI_DLL);
    ASSERT_NE(ui, nullptr);
    auto caps =
        reinterpret_cast<PFN_DrvDeviceCapabilities>(GetProcAddress(ui, "DrvDeviceCapabilities"));
    ASSERT_NE(caps, nullptr);
    SetLastError(5);
    // Null device, port and DEVMODE are enough for a count, and the planted error 5 must be gone
    // afterwards.
    EXPECT_EQ(caps(nullptr, nullptr, DC_MEDIATYPENAMES, nullptr, nullptr), 17u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(caps(nullptr, nullptr, DC_FILEDEPENDENCIES, nullptr, nullptr), kNone);

    // Both names are called through the same function type, so they must stay bound to functions
    // with that signature.
    for (const char* name : {"DevQueryPrintEx", "PrinterProperties"}) {
        auto query = reinterpret_cast<PFN_DevQueryPrintEx>(GetProcAddress(ui, name));
        ASSERT_NE(query, nullptr) << name;
        DEVQUERYPRINT_INFO info{};
        SetLastError(5);
        EXPECT_TRUE(query(&info)) << name;
        EXPECT_EQ(GetLastError(), 0u) << name;
    }
    // DrvSplDeviceCaps is called with the signature of DrvPrinterEvent and must answer like it,
    // whatever its name suggests.
    for (const char* name : {"DrvPrinterEvent", "DrvSplDeviceCaps"}) {
        auto event = reinterpret_cast<PFN_DrvPrinterEvent>(GetProcAddress(ui, name));
        ASSERT_NE(event, nullptr) << name;
        EXPECT_EQ(event(nullptr, PRINTER_EVENT_INITIALIZE, 0, 0), 1) << name;
    }
    using QueryJobAttributesFn = BOOL (*)(HANDLE, PDEVMODEW, DWORD, LPBYTE);
    auto attrs =
        reinterpret_cast<QueryJobAttributesFn>(GetProcAddress(ui, "DrvQueryJobAttributes"));
    ASSERT_NE(attrs, nullptr);
    ATTRIBUTE_INFO_1 info{};
    // The same answer as the "no devmode" row above, this time through the export.
    EXPECT_TRUE(attrs(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(info.dwDrvNumberOfCopies, 1u);
    // The function pointers taken above are invalid from here on.
    FreeLibrary(ui);
}

}  // namespace
