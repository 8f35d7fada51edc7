// The composed job streams as the port receives them: the block length word, the end trailer
// and the magnetic encode's job-log record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "printer/cardblock.h"
#include "printer/devmode.h"
#include "scripted_queue.h"

namespace bridgetest {
namespace {

// Sends jobs through the bridge's exports and compares the bytes the scripted port collected with
// the expected layout. Received waits for a job's bytes in the shared testmon state, reading it
// under that state's lock. For the magnetic job, DevMode builds a settings image with logging on
// and StoreDevMode puts it on the queue before the job is sent. Field then picks single texts out
// of the log record that follows the block.
class JobStreams : public ScriptedQueue {
protected:
    // The bytes the port received for a job, once its document ended.
    std::string Received(DWORD job) {
        // Polls for up to 300 rounds of 10 ms, about three seconds. The lock is released before
        // each sleep so the port can go on storing; an empty result means the time ran out.
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard lock(testmon::Get().mu);
                if (testmon::Get().endDocs > 0 && testmon::Get().received.count(job))
                    return testmon::Get().received[job];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    std::vector<BYTE> DevMode(std::uint32_t logBits) {
        std::vector<BYTE> image(sizeof(_tagCorvixDevMode), 0);
        auto* d = reinterpret_cast<DEVMODEW*>(image.data());
        d->dmSpecVersion = 0x400;
        d->dmDriverVersion = 0x200;
        d->dmSize = corvix::printer::kDevModePublicSize;
        d->dmDriverExtra = corvix::printer::kDevModeDriverExtra;
        auto* dm = reinterpret_cast<_tagCorvixDevMode*>(image.data());
        dm->LogBits = logBits;
        dm->MagData.MagEncodeType = 2;
        const char16_t name[] = u"C:\\logs\\mag.log", format[] = u"%t1%s%t2", sep[] = u";";
        std::memcpy(dm->LogFileName, name, sizeof name);
        std::memcpy(dm->LogFormat, format, sizeof format);
        std::memcpy(dm->Seperator, sep, sizeof sep);
        return image;
    }
    void StoreDevMode(std::vector<BYTE> image) {
        DWORD need = 0;
        // The first call has no buffer and only yields the size needed; the second fills the
        // buffer. Only pDevMode is then changed, so the other queue settings go back as they were
        // read.
        GetPrinterW(printer_, 2, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        ASSERT_TRUE(GetPrinterW(printer_, 2, buf.data(), need, &need));
        reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode =
            reinterpret_cast<DEVMODEW*>(image.data());
        ASSERT_TRUE(SetPrinterW(printer_, 2, buf.data(), 0)) << GetLastError();
    }
};

// The offset is in bytes but the length in UTF-16 units: Field(r, 4, 211) covers 422 bytes and
// ends at 426, where the next text starts. A text without a terminator comes back at full length.
std::u16string Field(const std::string& bytes, std::size_t offset, std::size_t chars) {
    std::u16string s(chars, u'\0');
    std::memcpy(s.data(), bytes.data() + offset, chars * 2);
    return s.substr(0, s.find(u'\0'));
}

TEST_F(JobStreams, BlockWordAndTrailer) {
    std::int32_t job = 0;
    ASSERT_TRUE(BRIDGE_FN(QVWSendSmartCardJob)(name_.c_str(), 0, &job, true));
    ASSERT_NE(job, 0);
    const std::string got = Received(static_cast<DWORD>(job));
    ASSERT_GT(got.size(), 32u);
    std::uint32_t word = 0;
    std::memcpy(&word, got.data(), 4);
    EXPECT_EQ(word ^ corvix::printer::kBlockLengthMask, got.size())
        << "the word counts the trailer";
    EXPECT_EQ(got.substr(4, 4), "BGJB");
    // The trailer is an ENJB chunk without payload: eight tag bytes, four zero bytes and a payload
    // length of 0.
    EXPECT_EQ(got.substr(got.size() - 16), std::string("TRS1ENJB") + std::string(8, '\0'));
    // The 42-byte block's word as the format gives it.
    const std::uint32_t w42 = 42 ^ corvix::printer::kBlockLengthMask;
    const BYTE* b = reinterpret_cast<const BYTE*>(&w42);
    // 42 is 0x2A and fits in one byte, so the mask alters only the lowest byte: 0x31 ^ 0x2A =
    // 0x1B. The other three are the mask's own bytes, lowest first.
    EXPECT_EQ(b[0], 0x1B);
    EXPECT_EQ(b[1], 0x53);
    EXPECT_EQ(b[2], 0x52);
    EXPECT_EQ(b[3], 0x54);
}

TEST_F(JobStreams, MagneticEncodeCarriesItsLogRecord) {
    std::vector<BYTE> image =
        DevMode(corvix::printer::kLogEnabled | corvix::printer::kLogCreateEachDay);
    StoreDevMode(image);
    auto* dm = reinterpret_cast<_tagCorvixDevMode*>(image.data());
    std::int32_t job = 0;
    ASSERT_TRUE(BRIDGE_FN(QVWSendMagData)(name_.c_str(), 1, u"T1", u"T2", u"T3", &job, false, 1, 0,
                                          false, 30, 0, dm));
    const std::string got = Received(static_cast<DWORD>(job));
    ASSERT_GT(got.size(), corvix::printer::kJobLogRecordSize);
    std::uint32_t word = 0;
    std::memcpy(&word, got.data(), 4);
    const std::size_t block = word ^ corvix::printer::kBlockLengthMask;
    // The word covers the block alone; the record comes after it and is not counted, which is why
    // the block length is also the record's offset.
    ASSERT_EQ(got.size(), block + corvix::printer::kJobLogRecordSize);
    const std::string r = got.substr(block);
    EXPECT_EQ(r.substr(0, 4), "TLOG");
    EXPECT_EQ(Field(r, 4, 211), u"T1");
    EXPECT_EQ(Field(r, 426, 211), u"T2");
    EXPECT_EQ(Field(r, 848, 211), u"T3");
    EXPECT_EQ(Field(r, 1270, 100), u"");
    EXPECT_FALSE(Field(r, 1470, 32).empty()) << "the user name";
    EXPECT_EQ(Field(r, 1534, 260), u"C:\\logs\\mag.log");
    EXPECT_EQ(Field(r, 2054, 128), u"%t1%s%t2");
    EXPECT_EQ(Field(r, 2310, 2), u";");
    EXPECT_EQ(Field(r, 2314, 128).size(), 36u);
    EXPECT_EQ(r.substr(2570, 4), std::string(4, '\xFF'));
    // Read mode never carries a record.
    ASSERT_TRUE(BRIDGE_FN(QVWSendMagData)(name_.c_str(), 1, u"", u"", u"", &job, true, 1, 0, false,
                                          30, 0, dm));
    const std::string read = Received(static_cast<DWORD>(job));
    std::memcpy(&word, read.data(), 4);
    // The length equals the word exactly, so nothing follows the block although the same settings
    // still have logging on.
    EXPECT_EQ(read.size(), word ^ corvix::printer::kBlockLengthMask);
}

}  // namespace
}  // namespace bridgetest
