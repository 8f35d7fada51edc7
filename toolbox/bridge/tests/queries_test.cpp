// Status, sensor, log and table queries against a scripted language monitor.
#include <cstring>

#include "scripted_queue.h"

namespace bridgetest {
namespace {

// Scripts the answers of a language monitor, calls the query exports and compares their results
// and output buffers. Answer sets the reply to a named request, and ThenAnswer arranges for that
// reply to change once it has been used. Where it matters what was asked, ClearCalls empties the
// list of calls and Asked returns it. Status replies are built here as 32 zero bytes with the
// flags at offset 12.
std::string Header(BYTE flags) {
    std::string h(32, '\0');
    h[12] = static_cast<char>(flags);
    return h;
}

class QueriesTest : public ScriptedQueue {
protected:
    // After the next answer of `request`, it is answered with `then`.
    void ThenAnswer(const std::u16string& request, const std::string& then, BOOL result) {
        std::lock_guard lock(testmon::Get().mu);
        // The hook runs after this method has returned, so it captures its values by copy and
        // takes the lock anew.
        testmon::Get().onGetData = [request, then, result] {
            std::lock_guard inner(testmon::Get().mu);
            if (testmon::Get().calls.empty() || testmon::Get().calls.back().name != request)
                return;  // another request, such as "Busy"
            testmon::DataAnswer a;
            a.result = result;
            a.lastError = result ? 0 : ERROR_NOT_READY;
            a.count = static_cast<DWORD>(then.size());
            a.data = then;
            testmon::Get().answers[request] = a;
            // Clearing the hook makes it work once. It comes last because it may destroy the
            // captured values used above.
            testmon::Get().onGetData = nullptr;
        };
    }
};

TEST_F(QueriesTest, PassPhraseFlagAndMemory) {
    std::int32_t v = -1;
    Answer(u"Get Status", Header(0x10));
    ASSERT_TRUE(BRIDGE_FN(QVWGetPrinterPassPhrase)(name_.c_str(), &v));
    EXPECT_EQ(v, 1);
    Answer(u"Get Status", "", FALSE);
    // A failed status request still makes the call succeed, with the flag reported as 0.
    ASSERT_TRUE(BRIDGE_FN(QVWGetPrinterPassPhrase)(name_.c_str(), &v));
    EXPECT_EQ(v, 0);

    const std::string memory = Utf16Bytes(
        u"<?xml version=\"1.0\"?><memory_status><bytes_free>4096</bytes_free></memory_status>");
    Answer(u"Get Status", memory);
    std::int32_t first = -1, second = -1;
    ASSERT_TRUE(BRIDGE_FN(QVWGetMemoryStatus)(name_.c_str(), &first, &second));
    EXPECT_EQ(first, 4096);
    EXPECT_EQ(second, 4096);
    first = second = -1;
    // The first request still gets the memory text and the next one fails. The two outputs come
    // from separate requests, so the first is already 4096 when the call fails and the second
    // keeps its -1.
    ThenAnswer(u"Get Status", "", FALSE);
    EXPECT_FALSE(BRIDGE_FN(QVWGetMemoryStatus)(name_.c_str(), &first, &second));
    EXPECT_EQ(first, 4096);
    EXPECT_EQ(second, -1);
}

TEST_F(QueriesTest, CleaningLogTakesTheLaterOfEqualNumbers) {
    Answer(u"Get log",
           std::string("<?xml version=\"1.0\"?><get_log_cleaning_history>"
                       "<cleaning><number>2</number><cards>10</cards><type>1</type></cleaning>"
                       "<cleaning><number>3</number><cards>20</cards><type>1</type></cleaning>"
                       "<cleaning><number>3</number><cards>30</cards><type>1</type></cleaning>"
                       "<cleaning><number>1</number><cards>40</cards><type>1</type></cleaning>"
                       "<cleaning><number>5</number><cards>50</cards><type>2</type></cleaning>"
                       "</get_log_cleaning_history>") +
               '\0');
    std::int32_t cards = -1;
    ASSERT_TRUE(BRIDGE_FN(QVWGetCleaningLog)(name_.c_str(), 1, &cards));
    // Among the entries of type 1 the highest number is 3, found twice; the later one has 30
    // cards. Number 5 is higher but belongs to type 2.
    EXPECT_EQ(cards, 30);
    cards = -1;
    ASSERT_TRUE(BRIDGE_FN(QVWGetCleaningLog)(name_.c_str(), 4, &cards));
    EXPECT_EQ(cards, -1);  // no entry of the kind
    std::vector<BYTE> sel;
    ASSERT_TRUE(Value(u"CORVIX_SETTING", u"Get log", &sel));
    // The kind asked for is handed over as a DWORD in the queue's "Get log" value, which still
    // holds the 4 of the last call.
    EXPECT_EQ(std::string(sel.begin(), sel.end()), DwordBytes(4));
}

TEST_F(QueriesTest, TextRepliesStayInsideTheCallersBuffers) {
    // A log that fills its whole reply: 66559 characters and a terminator reach the caller.
    std::vector<char> log(66560 + 8, 'G');
    Answer(u"Get log", std::string(66560, 'L'));
    ASSERT_TRUE(BRIDGE_FN(QVWGetPrinterLog)(name_.c_str(), 1, log.data()));
    // The reply has 66560 characters and no terminator, so the last one gives way to it: 66560 - 1
    // = 66559. The eight marker bytes behind must stay.
    EXPECT_EQ(std::strlen(log.data()), 66559u);
    EXPECT_EQ(std::string(log.data() + 66560, 8), "GGGGGGGG");

    std::vector<char> luts(64 + 4, 'G');
    Answer(u"Get LUTs", std::string("<cal_luts/>") + '\0');
    ASSERT_TRUE(BRIDGE_FN(QVWGetLUTs)(name_.c_str(), 3, luts.data(), 64));
    EXPECT_EQ(std::string(luts.data()), "<cal_luts/>");
    // Unlike the log, a table text is not cut: 64 characters leave no room for the terminator, so
    // the call fails and leaves an empty string.
    Answer(u"Get LUTs", std::string(64, 'X'));  // no terminator inside the capacity
    EXPECT_FALSE(BRIDGE_FN(QVWGetLUTs)(name_.c_str(), 3, luts.data(), 64));
    EXPECT_EQ(luts[0], '\0');
    Answer(u"Get LUTs", std::string(1, '\0'));  // an empty text
    EXPECT_FALSE(BRIDGE_FN(QVWGetLUTs)(name_.c_str(), 3, luts.data(), 64));
    EXPECT_EQ(std::string(luts.data() + 64, 4), "GGGG");

    __GETTRACK tracks{};
    Answer(u"Get EIN", "", FALSE);
    EXPECT_FALSE(BRIDGE_FN(QVWGetEIN)(name_.c_str(), 7, &tracks));
}

TEST_F(QueriesTest, BusyPortAnswersStatusSelectorsFromTheCache) {
    Answer(u"Busy", DwordBytes(1));
    Answer(u"Get Status", Header(0x10));
    // Drops the calls made so far, so that the checks below see only those of the two queries.
    ClearCalls();
    MediaStatus media{};
    EXPECT_FALSE(BRIDGE_FN(QVWGetMediaStatus)(name_.c_str(), &media));
    // With the port busy the media query gives up without a status request, while the pass phrase
    // query still sends one and uses its answer.
    EXPECT_TRUE(Asked().empty());
    std::int32_t v = 0;
    ASSERT_TRUE(BRIDGE_FN(QVWGetPrinterPassPhrase)(name_.c_str(), &v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(Asked(), std::vector<std::u16string>{u"Get Status"});
}

}  // namespace
}  // namespace bridgetest
