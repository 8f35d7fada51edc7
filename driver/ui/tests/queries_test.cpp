// The printer queries against the spooler's test language monitor: the cache decision of the
// readiness test, the firmware check, and cached records that count only at their exact size.
#include "driverui/queries.h"

#include "driverui/capscache.h"
#include "driverui/printerinfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "queue_fixture.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

// Runs the driver's printer queries on a live queue and checks the flags they return and the
// settings they leave behind. A test scripts the printer's replies with Answer, puts stored state
// into the queue with SetSetting or CacheConfiguration, calls the query, and reads the result back
// through Setting or SettingDword. A scripted reply stays until it is replaced or the monitor is
// reset, so later steps of a test still see what earlier ones left. Flags go in with a value other
// than the expected one wherever the test must prove that the call wrote them.
class QueriesTest : public QueueFixture {};

// One row of the readiness table: what the queue has stored, what the printer reports, and what
// the call must decide and store.
struct ReadyCase {
    const char* name;
    DWORD storedCounter;  // 0xFFFFFFFF: none stored
    int reportedCounter;
    // Size in bytes of an all-zero cached record. The rows differ by one byte, 2204 being accepted
    // and 2203 refused with the same counters.
    std::size_t cachedConfig;  // 0: none
    bool busy;
    int wantCache;
    // CfgChange after the call. An idle printer's counter is taken over (17 becomes 18), while a
    // busy one keeps the stored 5 although the script would report 9.
    DWORD wantStored;
};

TEST_F(QueriesTest, ReadyPrinterDecidesOnTheCache) {
    const ReadyCase cases[] = {
        {"equal counters, valid cache", 17, 17, 2204, false, 1, 17},
        {"equal counters, short cache", 17, 17, 2203, false, 0, 17},
        {"equal counters, no cache", 17, 17, 0, false, 0, 17},
        {"both zero", 0, 0, 2204, false, 0, 0},
        {"nothing stored", 0xFFFFFFFF, 0, 2204, false, 0, 0},
        {"changed counter", 17, 18, 2204, false, 0, 18},
        {"busy, valid cache", 5, 9, 2204, true, 1, 5},
        {"busy, no cache", 5, 9, 0, true, 0, 5},
    };
    for (const ReadyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an untouched queue: "nothing stored" would otherwise find the 0 left by
        // "both zero". The framework's own SetUp and TearDown surround this pair, so set-ups and
        // tear-downs stay balanced.
        TearDown();
        SetUp();
        if (c.storedCounter != 0xFFFFFFFF)
            SetSetting(u"CfgChange", REG_DWORD, &c.storedCounter, 4);
        if (c.cachedConfig)
            CacheConfiguration(c.cachedConfig);
        // Scripted for busy cases too, so a request count of 0 below shows that the status was not
        // asked for, not that no reply was ready.
        Answer(u"GetStatusGeneral", Utf16Bytes(GeneralStatus(u"idle", c.reportedCounter)));
        if (c.busy)
            Answer(u"Busy", std::string("\x01\0\0\0", 4));
        // 7 is neither decision, so a call that leaves useCache alone fails the comparison with 0
        // or 1.
        BYTE notReady = 1, useCache = 7;
        EXPECT_EQ(IsPrinterReady(&notReady, name_.c_str(), FALSE, &useCache), 1);
        EXPECT_EQ(useCache, c.wantCache);
        EXPECT_EQ(SettingDword(u"CfgChange"), c.wantStored);
        EXPECT_EQ(Asked(u"GetStatusGeneral"), c.busy ? 0 : 1);
        if (!c.busy) {
            EXPECT_EQ(notReady, 0);
        }
    }
}

struct NotReadyCase {
    const char* name;
    bool pingAnswers;
    std::string status;
};

// The cases share one queue without a rebuild. That works because none of them may store a
// counter, which the CfgChange check confirms after each.
TEST_F(QueriesTest, NotReadyLeavesTheFlags) {
    const NotReadyCase cases[] = {
        {"ping fails", false, Utf16Bytes(GeneralStatus(u"idle", 3))},
        {"two-byte status", true, std::string("\0\0", 2)},
        {"initializing", true, Utf16Bytes(GeneralStatus(u"initializing", 3))},
    };
    for (const NotReadyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Here the ping request itself succeeds and returns a zero value. The status reply in this
        // case is a valid idle one, so only the ping can make the result 0.
        if (!c.pingAnswers)
            Answer(u"Ping", std::string("\0\0\0\0", 4));
        else
            Answer(u"Ping", std::string("\x01\0\0\0", 4));
        Answer(u"GetStatusGeneral", c.status);
        BYTE notReady = 1, useCache = 7;
        EXPECT_EQ(IsPrinterReady(&notReady, name_.c_str(), TRUE, &useCache), 0);
        EXPECT_EQ(notReady, 1);
        EXPECT_EQ(useCache, 7);
        EXPECT_EQ(SettingDword(u"CfgChange"), 0xFFFFFFFFu);
    }
}

TEST_F(QueriesTest, FirmwareVersionDecidesAndIsStoredOnlyAfterAQuery) {
    // No stored version: no cache, nothing asked.
    BYTE useCache = 1;
    // The flag goes in as 1, so the 0 afterwards was written by the call.
    CheckFirmwareVersion(name_.c_str(), &useCache);
    EXPECT_EQ(useCache, 0);
    EXPECT_TRUE(Setting(u"FwVersion").empty());

    // The setting is a fixed 32-byte record: the four characters of "F1.2" followed by 28 zero
    // bytes.
    char stored[32] = "F1.2";
    SetSetting(u"FwVersion", REG_BINARY, stored, 32);
    Answer(u"Get Printer ID", Utf16Bytes(PrinterId(u"F1.2")));
    useCache = 0;
    CheckFirmwareVersion(name_.c_str(), &useCache);
    EXPECT_EQ(useCache, 1);

    // New firmware: fresh queries, and the new version kept.
    Answer(u"Get Printer ID", Utf16Bytes(PrinterId(u"F2.0")));
    // useCache is still 1 from the matching version, so this call has to clear it.
    CheckFirmwareVersion(name_.c_str(), &useCache);
    EXPECT_EQ(useCache, 0);
    auto now = Setting(u"FwVersion");
    ASSERT_EQ(now.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(now.data()), "F2.0");

    // A refused query stores no all-zero version and keeps the decision.
    Answer(u"Get Printer ID", "", FALSE);
    useCache = 1;
    CheckFirmwareVersion(name_.c_str(), &useCache);
    EXPECT_EQ(useCache, 1);
    // Compares all 32 bytes with the F2.0 record read before the refused query.
    EXPECT_EQ(Setting(u"FwVersion"), now);
}

TEST_F(QueriesTest, ConfigurationFallsBackToAnExactSizeCache) {
    Answer(u"Get Config", "", FALSE);
    auto config = std::make_unique<Corvix::_QVConfiguration>();
    // One byte below and one above the accepted 2204, so a check for a minimum size alone would
    // fail here.
    for (std::size_t size : {std::size_t{2203}, std::size_t{2205}}) {
        CacheConfiguration(size);
        EXPECT_EQ(QueryConfiguration(printer_, config.get(), false), 0) << size;
        // The cached bytes are all zero, so this -1 cannot have been copied from them.
        EXPECT_EQ(static_cast<int>(config->error_control), -1);
    }
    std::vector<BYTE> record(2204, 0);
    const std::int32_t kind = 5;
    // The kind is written at a raw offset and read back through ribbon_kind, so the test also pins
    // that field to four bytes into the ribbon.
    std::memcpy(record.data() + offsetof(Corvix::_QVConfiguration, ribbon) + 4, &kind, 4);
    ASSERT_TRUE(SetCachedPrinterData(printer_, u"Configuration", record.data(), 2204, FALSE));
    EXPECT_EQ(QueryConfiguration(printer_, config.get(), false), 1);
    EXPECT_EQ(config->ribbon.ribbon_kind, 5);
    // A good record is cached at this point, yet a null printer handle still gives 0.
    EXPECT_EQ(QueryConfiguration(nullptr, config.get(), true), 0);
}

}  // namespace

namespace {

TEST_F(QueriesTest, PrinterFactsFoldIntoANewDevMode) {
    Answer(u"Get Config",
           Utf16Bytes(u"<?xml version=\"1.0\"?><configuration><media_info><ribbon>"
                      u"<description>ymck</description></ribbon></media_info></configuration>"));
    Answer(u"Get Caps", Utf16Bytes(u"<?xml version=\"1.0\"?><capabilities><print_type>1_side"
                                   u"</print_type><image><print_resolution>300"
                                   u"</print_resolution></image></capabilities>"));
    Answer(u"Get Printer ID", Utf16Bytes(PrinterId(u"F3.1")));
    auto dm = std::make_unique<_tagCorvixDevMode>();
    std::memset(dm.get(), 0, sizeof(*dm));
    // Starts at 3 so that the change to 1, from the reported 1_side, is visible.
    dm->PrintSide = 3;
    // The result is 1 even when the printer refuses every request, as the next test shows, so it
    // does not tell whether any fact was applied.
    ASSERT_EQ(ApplyPrinterInfoToDevMode(printer_, dm.get()), 1);
    EXPECT_EQ(dm->dmPublic.dmMediaType, 257u);
    EXPECT_EQ(dm->dmPublic.dmPrintQuality, 300);
    EXPECT_EQ(dm->PrintSide, 1);
    // The unary plus hands EXPECT_EQ a copy of the value instead of a reference to the field.
    EXPECT_EQ(+dm->FrontColor, 3u);  // ymck on one side
    auto fw = Setting(u"FwVersion");
    ASSERT_EQ(fw.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(fw.data()), "F3.1");

    // The caps reached the cache; a record without lists is its 188 bytes alone, which the
    // reader refuses, so the next opening asks the printer again.
    std::vector<BYTE> cached(512);
    DWORD got = 0;
    ASSERT_TRUE(
        corvix::printer::GetCachedPrinterData(printer_, u"Capabilities", cached.data(), 512, &got));
    EXPECT_EQ(got, 188u);
    Corvix::_Capabilities caps;
    EXPECT_EQ(QueryCapabilities(printer_, &caps, true), 0);
}

TEST_F(QueriesTest, UnansweredPrinterLeavesTheDevModeAndFirmware) {
    for (const char16_t* request : {u"Get Config", u"Get Caps", u"Get Media", u"Get Printer ID"})
        Answer(request, "", FALSE);
    char stored[32] = "F1.0";
    SetSetting(u"FwVersion", REG_BINARY, stored, 32);
    auto dm = std::make_unique<_tagCorvixDevMode>();
    std::memset(dm.get(), 0, sizeof(*dm));
    // Values other than zero, so a default or a cleared field written over them would show in the
    // comparison.
    dm->dmPublic.dmMediaType = 261;
    dm->dmPublic.dmPrintQuality = 150;
    auto before = std::make_unique<_tagCorvixDevMode>(*dm);
    ASSERT_EQ(ApplyPrinterInfoToDevMode(printer_, dm.get()), 1);
    // Compares the whole record, so a stray write to any field fails, not only one to the two set
    // above.
    EXPECT_EQ(std::memcmp(dm.get(), before.get(), sizeof(*dm)), 0);
    auto fw = Setting(u"FwVersion");
    ASSERT_EQ(fw.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(fw.data()), "F1.0");
}

}  // namespace

namespace {

// The callback has no context argument, so the count lives in a global that is zeroed before each
// case.
std::atomic<int> g_notices{0};
void CountNotice(HANDLE, const WCHAR*) {
    ++g_notices;
}

// Outside the spooler the process's notice tells the user, only with show-error and only when
// the printer answered but gave no usable status.
TEST_F(QueriesTest, NotReadyNoticeOnlyForAnUnusableStatusWithShowError) {
    SetNotReadyNotice(&CountNotice);
    struct Case {
        const char* name;
        bool ping;
        std::string status;
        BOOL showError;
        int notices;
    } cases[] = {
        {"two-byte status", true, std::string("\0\0", 2), TRUE, 1},
        {"two-byte status, no show-error", true, std::string("\0\0", 2), FALSE, 0},
        {"status request fails", true, "", TRUE, 1},
        {"ping fails", false, std::string("\0\0", 2), TRUE, 0},
        {"ready", true, Utf16Bytes(GeneralStatus(u"idle", 3)), TRUE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_notices = 0;
        // Unlike the earlier ping case, the request itself is refused here; the four data bytes
        // are the same in both branches.
        Answer(u"Ping", std::string("\x01\0\0\0", 4), c.ping ? TRUE : FALSE);
        Answer(u"GetStatusGeneral", c.status, c.status.empty() ? FALSE : TRUE);
        BYTE notReady = 0, useCache = 0;
        IsPrinterReady(&notReady, name_.c_str(), c.showError, &useCache);
        EXPECT_EQ(g_notices.load(), c.notices);
    }
    // The notice belongs to the process, so it is removed before later tests can call CountNotice.
    SetNotReadyNotice(nullptr);
}

}  // namespace
