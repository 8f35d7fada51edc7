// The driver-default DEVMODE and the first-use set-up of a queue.
#include "driverui/setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/sysinfo.h"
#include "driverui/module.h"
#include "driverui/uilog.h"
#include "printer/devmode.h"
#include "printer_sim/devicetree.h"
#include "queue_fixture.h"
#include "spooler/winddiui.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

// Takes queues through their first use and checks the DEVMODE they receive and the settings,
// access rights and log lines that set-up leaves. Most tests call ConvertDevMode with a prefilled
// buffer and then look at both the record and the queue's Init setting, which marks a queue as set
// up. Because that mark persists, a test that wants first use again has to delete it. The
// remaining tests call InitSecurity, StoreReaderUnitNumber and UiLog directly.
class SetupTest : public QueueFixture {
protected:
    // 8387 bytes are the whole record, 220 public and 8167 private, and 16 more catch writes past
    // its end. The 0xA5 filling makes untouched bytes recognizable.
    std::vector<BYTE> Buffer() { return std::vector<BYTE>(8387 + 16, 0xA5); }
    // The result points into the vector, so it is valid only while the buffer lives and is not
    // resized.
    _tagCorvixDevMode* Dm(std::vector<BYTE>& b) {
        return reinterpret_cast<_tagCorvixDevMode*>(b.data());
    }
};

TEST_F(SetupTest, ShortBufferOrNoOutputAsksForTheWholeDevMode) {
    for (bool withBuffer : {true, false}) {
        auto buf = Buffer();
        // One byte less than the record needs. In the second pass the size is just as short and
        // the output pointer is null as well.
        LONG needed = 8386;
        // Cleared so that the error code checked below must come from this call.
        SetLastError(0);
        EXPECT_FALSE(ConvertDevMode(name_.data(), nullptr,
                                    withBuffer ? reinterpret_cast<PDEVMODEW>(buf.data()) : nullptr,
                                    &needed, CDM_DRIVER_DEFAULT));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(needed, 8387);
        EXPECT_EQ(buf[0], 0xA5);
    }
    // Asking for the size does not count as first use, so the queue stays unmarked.
    EXPECT_EQ(SettingDword(u"Init"), 0xFFFFFFFFu);
}

TEST_F(SetupTest, ConvertOnAFreshQueueOnlyMarksIt) {
    auto buf = Buffer();
    // Far too small for the record, yet CDM_CONVERT succeeds and leaves it at 5: this mode neither
    // checks nor reports the size.
    LONG needed = 5;
    EXPECT_TRUE(ConvertDevMode(name_.data(), nullptr, reinterpret_cast<PDEVMODEW>(buf.data()),
                               &needed, CDM_CONVERT));
    EXPECT_EQ(needed, 5);
    // Comparing with a fresh Buffer shows that not a single byte was written, guard bytes
    // included.
    EXPECT_EQ(buf, Buffer());
    EXPECT_EQ(SettingDword(u"Init"), 1u);
}

TEST_F(SetupTest, FirstUseWithoutSettingsLibraryWritesTheBuiltInDefaults) {
    // With every request refused, no printer fact can mix into the built-in defaults checked
    // below.
    for (const char16_t* request : {u"Get Config", u"Get Caps", u"Get Media", u"Get Printer ID"})
        Answer(request, "", FALSE);
    auto buf = Buffer();
    LONG needed = 8387;
    ASSERT_TRUE(ConvertDevMode(name_.data(), nullptr, reinterpret_cast<PDEVMODEW>(buf.data()),
                               &needed, CDM_DRIVER_DEFAULT));
    EXPECT_EQ(GetLastError(), 0u);
    const _tagCorvixDevMode& dm = *Dm(buf);
    EXPECT_EQ(+dm.dmPublic.dmSpecVersion, 0x400);
    EXPECT_EQ(+dm.dmPublic.dmDriverVersion, 0x200);
    // This size and the 8167 extra bytes below add up to 8387, the length that ConvertDevMode asks
    // for.
    EXPECT_EQ(+dm.dmPublic.dmSize, 220);
    EXPECT_EQ(+dm.dmPublic.dmDriverExtra, 8167);
    EXPECT_EQ(+dm.dmPublic.dmFields, 0x4EF13u);
    EXPECT_EQ(+dm.dmPublic.dmOrientation, 2);
    EXPECT_EQ(+dm.dmPublic.dmDefaultSource, 257);
    EXPECT_EQ(+dm.dmPublic.dmPaperSize, 258);
    EXPECT_EQ(+dm.dmPublic.dmColor, 2);
    EXPECT_EQ(+dm.dmPublic.dmBitsPerPel, 24u);
    const BYTE stripe[5] = {0x7E, 0x3D, 0x25, 0x3B, 0x3F};
    // The next test compares the same five bytes at offset 323 as text, so the two checks must
    // change together.
    EXPECT_EQ(std::memcmp(buf.data() + 323, stripe, 5), 0);
    // No settings library: both halftone copies stay zero.
    const std::vector<BYTE> zero(264, 0);
    // The two copies fill 264 bytes from offset 8111 up to 8375, which lies inside the 8387-byte
    // record.
    EXPECT_EQ(std::memcmp(buf.data() + 8111, zero.data(), 264), 0);
    EXPECT_EQ(buf[8387], 0xA5);  // nothing past the record
    // The mark is set although the printer refused every request, so set-up does not depend on a
    // reachable printer.
    EXPECT_EQ(SettingDword(u"Init"), 1u);
    EXPECT_TRUE(Setting(u"FwVersion").empty());
    EXPECT_TRUE(IsPrinterInitialized(name_.c_str()));
}

TEST_F(SetupTest, FirstUseFoldsThePrinterFactsAndLaterCallsDoNotAsk) {
    Answer(u"Get Config",
           Utf16Bytes(u"<?xml version=\"1.0\"?><configuration><media_info><ribbon>"
                      u"<description>ymck</description></ribbon></media_info></configuration>"));
    Answer(u"Get Printer ID", Utf16Bytes(PrinterId(u"F4.0")));
    auto buf = Buffer();
    LONG needed = 8387;
    ASSERT_TRUE(ConvertDevMode(name_.data(), nullptr, reinterpret_cast<PDEVMODEW>(buf.data()),
                               &needed, CDM_DRIVER_DEFAULT));
    EXPECT_EQ(Dm(buf)->dmPublic.dmMediaType, 257u);
    auto fw = Setting(u"FwVersion");
    ASSERT_EQ(fw.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(fw.data()), "F4.0");

    // Taken after the first call, so an equal count after the second proves that the printer was
    // not asked again.
    const int asked = Asked(u"Get Config");
    auto again = Buffer();
    ASSERT_TRUE(ConvertDevMode(name_.data(), nullptr, reinterpret_cast<PDEVMODEW>(again.data()),
                               &needed, CDM_DRIVER_DEFAULT));
    EXPECT_EQ(Asked(u"Get Config"), asked);
    // The second buffer started as 0xA5 throughout, so these bytes show that a later call still
    // fills in the defaults.
    EXPECT_EQ(std::memcmp(again.data() + 323, "~=%;?", 5), 0);
}

TEST_F(SetupTest, UnknownQueueIsAParameterError) {
    auto buf = Buffer();
    LONG needed = 8387;
    std::u16string other = u"No Such Queue";
    // The buffer and size are sufficient, which leaves the queue name as the only reason to fail.
    EXPECT_FALSE(ConvertDevMode(other.data(), nullptr, reinterpret_cast<PDEVMODEW>(buf.data()),
                                &needed, CDM_DRIVER_DEFAULT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

namespace {

TEST_F(SetupTest, AccessListIsReplacedAndTheQueueStillOpens) {
    ASSERT_EQ(InitSecurity(name_.c_str()), 1);
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(name_.data(), &h, &admin));
    DWORD needed = 0;
    // Called without a buffer only to learn the size; a size above zero shows that the level 3
    // data, the security descriptor, can be asked for.
    GetPrinterW(h, 3, nullptr, 0, &needed);
    ASSERT_GT(needed, 0u);
    ClosePrinter(h);
    std::u16string other = u"No Such Queue";
    EXPECT_EQ(InitSecurity(other.c_str()), 0);
}

// The new access list lets every local account manage the printer and write its data (the
// monitors' requests and the settings need it), but not change who may do so.
TEST_F(SetupTest, LocalAccountAdministersAndWritesDataButCannotChangeTheAccessList) {
    ASSERT_EQ(InitSecurity(name_.c_str()), 1);
    // The account reaches the service through the root, as it does on a machine.
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    const std::u16string name = name_;
    // The child reports through its exit code which step failed: 1 opening, 2 writing data, 3
    // reading the access list, 4 when the change was accepted or failed with another error than
    // access denied.
    const int rc = corvix::spooler::test_support::RunInChild(
        [&name] {
            // The service lives in the parent process, so the child switches to the socket before
            // its first spooler call.
            corvix::spooler::UseSocketTransport();
            HANDLE h = nullptr;
            PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
            if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, &admin))
                return 1;
            DWORD one = 1;
            if (SetPrinterDataExW(h, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                                  const_cast<LPWSTR>(u"ByUser"), REG_DWORD,
                                  reinterpret_cast<LPBYTE>(&one), sizeof one) != ERROR_SUCCESS)
                return 2;
            DWORD needed = 0;
            GetPrinterW(h, 3, nullptr, 0, &needed);
            std::vector<BYTE> info(needed + 8);
            if (needed == 0 ||
                !GetPrinterW(h, 3, info.data(), static_cast<DWORD>(info.size()), &needed))
                return 3;
            SetLastError(0);
            // Writes back exactly the descriptor just read, so the refusal is about the right to
            // change it and not about bad data.
            const BOOL changed = SetPrinterW(h, 3, info.data(), 0);
            const DWORD error = GetLastError();
            ClosePrinter(h);
            return !changed && error == ERROR_ACCESS_DENIED ? 0 : 4;
        },
        1000);
    EXPECT_EQ(rc, 0);
    // Read through the parent's own handle, which shows that the child's write reached this
    // service.
    EXPECT_EQ(SettingDword(u"ByUser"), 1u);
}

}  // namespace

namespace {

// The card reader of a USB printer, found through the simulated printer's USB twin.
TEST_F(SetupTest, ReaderUnitNumberOnUsbPortsOnly) {
    using Place = printer_sim::UsbTwin::ReaderPlace;
    struct Case {
        const char* what;
        const char16_t* port;
        Place place;
        DWORD want;  // 0xFFFFFFFF also for "no value"
        // Tells two outcomes apart that both read as 0xFFFFFFFF: a USB port without a reader
        // stores four bytes, a network port stores nothing.
        bool stored;
    } cases[] = {
        {"the twin's reader", u"USB001", Place::kSecondChild, 0x12345, true},
        {"no reader", u"USB001", Place::kNone, 0xFFFFFFFF, true},
        {"a network port", u"IP_127.0.0.5", Place::kSecondChild, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer_sim::UsbTwin twin;
        // The twin sits on USB001 in every case, so the network case has a reader within reach and
        // must still ignore it.
        twin.port_name = "USB001";
        twin.reader_place = c.place;
        std::string error;
        ASSERT_TRUE(printer_sim::write_usb_twin(root_ / "sys", twin, &error)) << error;
        // Removes the previous case's value; without this the network case would find the four
        // bytes stored by "no reader". The result is not checked, as the first pass has nothing to
        // delete.
        DeletePrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                             const_cast<LPWSTR>(u"ReaderSN"));
        StoreReaderUnitNumber(name_.c_str(), c.port);
        EXPECT_EQ(Setting(u"ReaderSN").size(), c.stored ? 4u : 0u);
        EXPECT_EQ(SettingDword(u"ReaderSN"), c.want);
    }
}

}  // namespace

namespace {

// The settings library of the driver folder gives a new queue its defaults from the shipped
// file; without the file the built-in defaults stand, the halftone copies in either case.
TEST_F(SetupTest, DefaultsFromTheSettingsLibrary) {
    for (const char16_t* r : {u"Get Config", u"Get Caps", u"Get Media", u"Get Printer ID"})
        Answer(r, "", FALSE);
    const std::filesystem::path folder = corvix::SpoolerDriverFolder();
    std::filesystem::copy_file(CORVIXDDM_DLL, folder / "CorvixDDM.dll",
                               std::filesystem::copy_options::overwrite_existing);
    // The order matters: the file copied in the second pass is not removed again, so the pass
    // without it has to come first.
    for (bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "shipped file" : "no file");
        if (withFile)
            std::filesystem::copy_file(CORVIXDDM_XML, folder / "CorvixDDM.xml",
                                       std::filesystem::copy_options::overwrite_existing);
        // Without the mark ConvertDevMode treats the queue as new, so the second pass reads its
        // defaults afresh.
        DeletePrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                             const_cast<LPWSTR>(u"Init"));
        auto buf = Buffer();
        LONG needed = 8387;
        ASSERT_TRUE(ConvertDevMode(name_.data(), nullptr, reinterpret_cast<PDEVMODEW>(buf.data()),
                                   &needed, CDM_DRIVER_DEFAULT));
        const _tagCorvixDevMode& dm = *Dm(buf);
        EXPECT_EQ(
            std::memcmp(&dm.DevHtInfoAdjusted, &dm.DevHtInfoDefault, sizeof dm.DevHtInfoDefault),
            0);
        // Two all-zero copies would pass the equality check above, so this one demands that the
        // first two bytes are not both zero.
        EXPECT_NE(dm.DevHtInfoDefault.bytes[0] | dm.DevHtInfoDefault.bytes[1], 0);
        if (withFile) {
            EXPECT_EQ(+dm.dmPublic.dmPrintQuality, 300);
            EXPECT_EQ(+dm.dmPublic.dmMediaType, 258u);
            EXPECT_EQ(+dm.MagData.MagEncodeCoercivity, 2);
        } else {
            // The same values the built-in defaults give when the settings library is absent.
            EXPECT_EQ(+dm.dmPublic.dmDefaultSource, 257);
            EXPECT_EQ(+dm.dmPublic.dmPaperSize, 258);
        }
        EXPECT_EQ(SettingDword(u"Init"), 1u);
    }
}

}  // namespace

namespace {

// KWXUI.log: one dated line per entry at DebugLevel 1, created owner-only; nothing at 2.
TEST_F(SetupTest, LogLinesOnlyAtDebugLevelOne) {
    WCHAR base[261] = {};
    ASSERT_GT(GetEnvironmentVariableW(u"ALLUSERSPROFILE", base, 261), 0u);
    const std::filesystem::path folder =
        corvix::MapWindowsPath(std::u16string(base) + u"\\KWX Series Q");
    std::filesystem::create_directories(folder);
    const std::filesystem::path log = folder / "KWXUI.log";
    // Clears an older log, so that the first line read below was written by this test.
    std::filesystem::remove(log);
    // The silent level is tried first, while the log does not exist yet, so the file's absence
    // proves that nothing was written.
    SetDebugLevelForTest(2);
    UiLog("Calling IsPrinterReady%d", 2);
    EXPECT_FALSE(std::filesystem::exists(log));
    SetDebugLevelForTest(1);
    UiLog("Calling IsPrinterReady%d", 2);
    // Set back before the checks below, so that a failing ASSERT cannot leave logging switched on
    // for later tests.
    SetDebugLevelForTest(0);
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // "MM/DD/YYYY:hh:mm:ss text"
    ASSERT_EQ(line.size(), 20u + std::strlen("Calling IsPrinterReady2"));
    EXPECT_EQ(line[2], '/');
    EXPECT_EQ(line[5], '/');
    EXPECT_EQ(line[10], ':');
    // The date takes 10 characters, the colon 1, the time 8 and the space 1, so the text begins at
    // index 20.
    EXPECT_EQ(line.substr(20), "Calling IsPrinterReady2");
    // An exact comparison over all permission bits, so a single group or other bit fails it.
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
