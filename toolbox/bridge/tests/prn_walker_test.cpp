// The saved job-stream walker over files in memory: what it sends, and what its first pass
// refuses before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "printer/cardblock.h"
#include "prn_memory.h"

namespace bridgetest {
namespace {

namespace prn = corvix::bridge::prn;
using corvix::printer::kBlockLengthMask;

std::string Le32(std::uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string Chunk(const char* tag, const std::string& payload) {
    return std::string("TRS1") + tag + std::string(4, '\0') +
           Le32(static_cast<std::uint32_t>(payload.size())) + payload;
}
const std::string kEnd = Chunk("ENJB", "");
std::string Masked(const std::string& block) {
    return Le32(static_cast<std::uint32_t>(block.size()) ^ kBlockLengthMask) + block.substr(4);
}
std::string LogRecord() {
    std::string r(corvix::printer::kJobLogRecordSize, '\0');
    std::memcpy(r.data(), "TLOG", 4);
    r[4] = 'x';
    return r;
}

struct Walked {
    bool accepted;
    std::vector<std::string> pages;
};
Walked Walk(const std::string& file, std::size_t buffer = prn::kBufferSize) {
    MemorySource source(file);
    const prn::Form form = prn::FormOf(source);
    Walked r{prn::Check(source, form, buffer), {}};
    if (r.accepted) {
        RecordingSink sink;
        std::vector<BYTE> scratch;
        prn::Send(source, form, sink, scratch, buffer);
        r.pages = sink.pages;
    }
    return r;
}

TEST(PrnWalker, ChunkedFilesSendEachCompleteBlock) {
    const std::string a = Chunk("BGJB", "<job a/>") + Chunk("IMG1", std::string(40, 'p')) + kEnd;
    const std::string b = Chunk("BGJB", "<job b/>") + kEnd;
    const Walked r = Walk(a + b + Chunk("BGJB", "<cut/>"));
    ASSERT_TRUE(r.accepted);
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(r.pages[0], Masked(a));
    EXPECT_EQ(r.pages[1], Masked(b));
    // A payload cut short ends the file too.
    EXPECT_EQ(Walk(a + Chunk("BGJB", "<job c/>").substr(0, 20)).pages.size(), 1u);
    // A chunk beyond the buffer: refused.
    EXPECT_FALSE(Walk(a, a.size() - 1).accepted);
    EXPECT_TRUE(Walk(a, a.size()).accepted);
}

TEST(PrnWalker, RecordFiles) {
    const std::string block = Masked(Chunk("BGJB", "<job/>") + kEnd);
    const std::string log = LogRecord();
    Walked r = Walk(log + block + block);
    ASSERT_TRUE(r.accepted);
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(r.pages[0], log + block);
    EXPECT_EQ(r.pages[1], block);

    // A block length of 0 sends only its record, or nothing.
    const std::string zero = Le32(kBlockLengthMask);
    r = Walk(log + zero + zero + block);
    ASSERT_TRUE(r.accepted);
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(r.pages[0], log);
    EXPECT_EQ(r.pages[1], block);
    // A cut last block is not sent.
    r = Walk(block + block.substr(0, block.size() - 1));
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.pages.size(), 1u);
}

TEST(PrnWalker, UnsoundLengthsAreRefusedBeforeAnythingIsSent) {
    const std::string block = Masked(Chunk("BGJB", "<job/>") + kEnd);
    for (std::uint32_t length : {1u, 4u, 31u, 8388609u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(
            Walk(block + Le32(length ^ kBlockLengthMask) + std::string(64, '\0')).accepted);
    }
    EXPECT_TRUE(Walk(Le32(32 ^ kBlockLengthMask) + std::string(28, '\0')).accepted);
    // A record with a block that, with it, does not fit the buffer.
    EXPECT_FALSE(Walk(LogRecord() + block, LogRecord().size() + block.size() - 1).accepted);
    // An empty file or one of fewer than four bytes sends nothing.
    EXPECT_TRUE(Walk("").pages.empty());
    EXPECT_TRUE(Walk("TR").pages.empty());
}

}  // namespace
}  // namespace bridgetest
