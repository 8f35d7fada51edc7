// The job-stream reader over pieces of every size: blocks and job-log records come out whole
// and in order, a record head cut by a piece is carried, unsound lengths stop the reader.
#include <gtest/gtest.h>

#include <cstring>

#include "jobflow_fixture.h"
#include "printer/cardblock.h"
#include "recording_sink.h"

namespace {

using lmtest::CardBlockOf;
using lmtest::JobLogRecordOf;
using lmtest::RecordingSink;

// The reader puts "TRS1" over the first four bytes of a block, where the masked length stood, and
// passes on the rest unchanged. The block is taken by value, so the caller's copy keeps its
// length.
std::string AsSent(std::string block) {
    std::memcpy(block.data(), "TRS1", 4);
    return block;
}

// Hands over pieces of equal size, the last one possibly shorter, and stops at the first piece the
// reader refuses. piece must be above 0, or the loop would never advance.
bool Feed(RecordingSink& s, const std::string& stream, std::size_t piece) {
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        if (!s.reader.Parse(reinterpret_cast<const BYTE*>(stream.data() + at), n))
            return false;
    }
    return true;
}

TEST(JobStreamReader, EveryPieceSizeGivesTheSameRecords) {
    const std::string a = CardBlockOf("<job a/>", std::string(3000, 'a'));
    const std::string b = CardBlockOf("<job b/>", std::string(200000, 'b'));
    const std::string la = JobLogRecordOf("a"), lb = JobLogRecordOf("b");
    const std::string stream = a + la + b + lb + a;
    // Pieces of 1 to 3 bytes split even the four-byte length, 140000 still cuts the block with
    // 200000 image bytes, and the last size gives the whole stream to one Parse call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                              std::size_t{1000}, std::size_t{2573}, std::size_t{2574},
                              std::size_t{4096}, std::size_t{140000}, stream.size()}) {
        SCOPED_TRACE(piece);
        RecordingSink s;
        ASSERT_TRUE(s.reader.Allocate());
        ASSERT_TRUE(Feed(s, stream, piece));
        ASSERT_EQ(s.blocks.size(), 3u);
        EXPECT_EQ(s.blocks[0], AsSent(a));
        EXPECT_EQ(s.blocks[1], AsSent(b));
        EXPECT_EQ(s.blocks[2], AsSent(a));
        ASSERT_EQ(s.records.size(), 2u);
        EXPECT_EQ(s.records[0], la);
        EXPECT_EQ(s.records[1], lb);
        // Each block ends before the next record begins.
        EXPECT_EQ(s.events, (std::vector<std::string>{"start", "end", "log", "start", "end", "log",
                                                      "start", "end"}));
        // Nothing may be left half read after the last block.
        EXPECT_EQ(s.reader.state(), JobStreamReader::kBoundary);
    }
}

TEST(JobStreamReader, HeadCarriedIntoAPieceLargerThanTheCarrySpace) {
    const std::string record = JobLogRecordOf("big");
    const std::string big = CardBlockOf("<job/>", std::string(300000, 'z'));
    for (std::size_t head : {std::size_t{2}, std::size_t{1000}}) {
        SCOPED_TRACE(head);
        RecordingSink s;
        ASSERT_TRUE(s.reader.Allocate());
        const std::string rest = record.substr(head) + big;
        // Holds the premise of the test: the second piece must be too large to be copied whole
        // behind the carried head. If the carry space grew past it, the case would no longer be
        // covered.
        ASSERT_GT(rest.size(), JobStreamReader::kCarryBufferSize);
        ASSERT_TRUE(s.reader.Parse(reinterpret_cast<const BYTE*>(record.data()), head));
        // The cut head is kept back whole, and the next call has to join it with the front of the
        // new piece.
        EXPECT_EQ(s.reader.CarryLength(), head);
        ASSERT_TRUE(s.reader.Parse(reinterpret_cast<const BYTE*>(rest.data()), rest.size()));
        ASSERT_EQ(s.records.size(), 1u);
        EXPECT_EQ(s.records[0], record);
        ASSERT_EQ(s.blocks.size(), 1u);
        EXPECT_EQ(s.blocks[0], AsSent(big));
    }
}

TEST(JobStreamReader, UnsoundLengthStopsTheReaderBeforeAnythingIsSent) {
    // 8388609 is one above the 8388608 from which the largest sound block below is built, and
    // 0xFFFFFFFF would wrap in 32-bit arithmetic if anything were added to it before the check.
    for (std::uint32_t length : {0u, 1u, 31u, 8388609u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        RecordingSink s;
        ASSERT_TRUE(s.reader.Allocate());
        std::string block = CardBlockOf("<job/>", "x");
        // The length is stored XORed with the mask, so a length of 0 stands in the block as the
        // mask itself.
        const std::uint32_t masked = length ^ corvix::printer::kBlockLengthMask;
        std::memcpy(block.data(), &masked, 4);
        EXPECT_FALSE(s.reader.Parse(reinterpret_cast<const BYTE*>(block.data()), block.size()));
        EXPECT_EQ(s.reader.Result(), 63);
        // A single "bad" without a "start" shows that the length is judged before the sink is told
        // of a block.
        EXPECT_EQ(s.events, std::vector<std::string>{"bad"});
        EXPECT_TRUE(s.blocks.empty());
    }
    // The smallest and the largest sound blocks pass.
    for (std::size_t image : {std::size_t{0}, std::size_t{8388608 - 48}}) {
        RecordingSink s;
        ASSERT_TRUE(s.reader.Allocate());
        const std::string block = CardBlockOf("", std::string(image, 'y'));
        ASSERT_TRUE(s.reader.Parse(reinterpret_cast<const BYTE*>(block.data()), block.size()));
        EXPECT_EQ(s.blocks.size(), 1u);
    }
}

}  // namespace
