// Printer access of the bridge against a scripted language monitor: the status exports, the
// busy rule with its exempt names, and replies that are not what they should be.
#include <cstring>
#include <filesystem>

#include "scripted_queue.h"

namespace bridgetest {
namespace {

std::u16string General(const char16_t* state, int error = 0) {
    return u"<?xml version=\"1.0\"?><get_general_status><printer_state>" + std::u16string(state) +
           u"</printer_state><error>" + corvix::FormatW(u"%d", error) +
           u"</error><param_chg_counter>7</param_chg_counter></get_general_status>";
}

class AccessTest : public ScriptedQueue {};

// A status record and flags whose every byte is a guard value.
struct StatusOut {
    std::uint32_t status = 0xEEEEEEEE;
    QVGeneralStatus general;
    bool parsed = true;
    StatusOut() { std::memset(&general, 0xEE, sizeof general); }
    bool GeneralUntouched() const {
        const BYTE* b = reinterpret_cast<const BYTE*>(&general);
        for (std::size_t i = 0; i < sizeof general; ++i)
            if (b[i] != 0xEE)
                return false;
        return true;
    }
};

TEST_F(AccessTest, PrinterStatusFromJobStateAndGeneralStatus) {
    auto status = BRIDGE_FN(QVWGetPrinterStatus);
    ASSERT_NE(status, nullptr);
    // A printing job answers before the general status is asked.
    for (DWORD job : {1u, 2u, 5u, 6u}) {
        Answer(u"GetJobStatus", DwordBytes(job));
        Answer(u"GetStatusGeneral", Utf16Bytes(General(u"idle")));
        ClearCalls();
        StatusOut out;
        ASSERT_TRUE(status(name_.c_str(), &out.status, &out.general, &out.parsed)) << job;
        EXPECT_EQ(out.status, 4u);
        EXPECT_FALSE(out.parsed);
        EXPECT_TRUE(out.GeneralUntouched());
        EXPECT_EQ(Asked(), std::vector<std::u16string>{u"GetJobStatus"});
    }
    struct Case {
        std::u16string reply;
        std::uint32_t status;
        bool parsed;
    } cases[] = {
        {General(u"standby"), 3, true},
        {General(u"idle"), 1, true},
        {General(u"alarm_handling", 4001), 4001, true},
        {u"busy", 20, false},
        {u"<get_general_status><printer_state>", 19, false},
    };
    Answer(u"GetJobStatus", DwordBytes(0));
    for (const Case& c : cases) {
        Answer(u"GetStatusGeneral", Utf16Bytes(c.reply));
        StatusOut out;
        ASSERT_TRUE(status(name_.c_str(), &out.status, &out.general, &out.parsed));
        EXPECT_EQ(out.status, c.status) << corvix::Utf16ToUtf8(c.reply);
        EXPECT_EQ(out.parsed, c.parsed);
        if (c.parsed) {
            EXPECT_EQ(out.general.param_chg_counter, 7);
        }
    }
    // No general status at all, or a failed job-status request: false.
    Answer(u"GetStatusGeneral", Utf16Bytes(u""));
    StatusOut empty;
    EXPECT_FALSE(status(name_.c_str(), &empty.status, &empty.general, &empty.parsed));
    Answer(u"GetJobStatus", "", FALSE);
    StatusOut failed;
    EXPECT_FALSE(status(name_.c_str(), &failed.status, &failed.general, &failed.parsed));
    EXPECT_EQ(failed.status, 0xEEEEEEEE);
    EXPECT_FALSE(status(u"No Such Queue", &failed.status, &failed.general, &failed.parsed));
}

TEST_F(AccessTest, WithoutTheMessageLibraryTheStatusIsNotParsed) {
    std::filesystem::remove(corvix::SpoolerDriverFolder() / "CorvixQVJ.dll");
    Answer(u"GetJobStatus", DwordBytes(0));
    Answer(u"GetStatusGeneral", Utf16Bytes(General(u"idle")));
    StatusOut out;
    ASSERT_TRUE(
        BRIDGE_FN(QVWGetPrinterStatus)(name_.c_str(), &out.status, &out.general, &out.parsed));
    EXPECT_EQ(out.status, 19u);
    EXPECT_FALSE(out.parsed);
    QVGeneralStatus g{};
    EXPECT_FALSE(BRIDGE_FN(QVWGetPrinterStatusG)(name_.c_str(), &g));
}

TEST_F(AccessTest, GeneralStatusExport) {
    auto statusG = BRIDGE_FN(QVWGetPrinterStatusG);
    QVGeneralStatus g{};
    Answer(u"GetStatusGeneral", Utf16Bytes(General(u"alarm_handling", 4001)));
    ASSERT_TRUE(statusG(name_.c_str(), &g));
    EXPECT_EQ(g.printer_state, 5);
    EXPECT_EQ(g.error, 4001);
    Answer(u"GetStatusGeneral", Utf16Bytes(u"busy"));
    EXPECT_FALSE(statusG(name_.c_str(), &g));
    // A reply that fills the whole buffer without a terminator is read within it.
    Answer(u"GetStatusGeneral", std::string(20000, 'A'));
    EXPECT_FALSE(statusG(name_.c_str(), &g));
}

TEST_F(AccessTest, BusyPortAnswersFromTheCacheExceptExemptNames) {
    auto ids = BRIDGE_FN(QVWGetIDs);
    Answer(u"Busy", DwordBytes(1));
    for (const char16_t* name :
         {u"Get JobID", u"Get ActionID", u"GetContactStatus", u"GetContactlessStatus",
          u"GetJobStatus", u"Get Printer ID", u"GetNONCE", u"DisablePolling"})
        Answer(name, DwordBytes(41));
    Answer(u"getjobstatus", DwordBytes(41));
    Answer(u"Get Config", DwordBytes(41));
    struct Case {
        const char16_t* name;
        bool reachesMonitor;
    } cases[] = {
        {u"Get JobID", true},        {u"Get ActionID", true},
        {u"GetContactStatus", true}, {u"GetContactlessStatus", true},
        {u"GetJobStatus", true},     {u"Get Printer ID", true},
        {u"GetNONCE", true},         {u"DisablePolling", true},
        {u"getjobstatus", false},  // differs in case only: not exempt
        {u"Get Config", false},
    };
    for (const Case& c : cases) {
        ClearCalls();
        std::int32_t v[2] = {0, 0x5A5A5A5A};
        EXPECT_EQ(ids(name_.c_str(), c.name, &v[0]), c.reachesMonitor)
            << corvix::Utf16ToUtf8(c.name);
        EXPECT_EQ(!Asked().empty(), c.reachesMonitor);
        EXPECT_EQ(v[1], 0x5A5A5A5A);  // never past the caller's value
        if (c.reachesMonitor) {
            EXPECT_EQ(v[0], 41);
        }
    }
    // A cached reply of the request's name answers while busy.
    DWORD cached = 77;
    SetValue(u"CachedPrinterData", u"Get Config", REG_BINARY, &cached, 4);
    ClearCalls();
    std::int32_t v = 0;
    EXPECT_TRUE(ids(name_.c_str(), u"Get Config", &v));
    EXPECT_EQ(v, 77);
    EXPECT_TRUE(Asked().empty());
    // Not busy: the request goes to the monitor; an empty text reply is a failure.
    Answer(u"Busy", DwordBytes(2));
    Answer(u"Get JobID", Utf16Bytes(u""));
    EXPECT_FALSE(ids(name_.c_str(), u"Get JobID", &v));
    Answer(u"Get JobID", DwordBytes(9));
    EXPECT_TRUE(ids(name_.c_str(), u"Get JobID", &v));
    EXPECT_EQ(v, 9);
    // A reply longer than the caller's value: refused, nothing written past it.
    std::int32_t big[2] = {0, 0x5A5A5A5A};
    Answer(u"Get JobID", std::string(8, '\x11'));
    EXPECT_FALSE(ids(name_.c_str(), u"Get JobID", &big[0]));
    EXPECT_EQ(big[1], 0x5A5A5A5A);
}

}  // namespace
}  // namespace bridgetest
