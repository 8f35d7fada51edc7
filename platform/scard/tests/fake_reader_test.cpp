// The fake cards answer the commands their kinds know, byte for byte.
#include <gtest/gtest.h>

#include "scard_fake/fake_reader.h"

namespace {

using namespace corvix::scard::fake;

struct Step {
    Bytes command;
    Bytes answer;
};

// The card is taken by value and shared by all steps of one run, so an unlocked code or written
// byte carries over to later steps but not to the next run. A failed step does not stop the loop,
// so later failures may only follow from the first.
void RunSteps(ReaderKind reader, std::uint32_t selected, Card card, const std::vector<Step>& steps,
              const char* what) {
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(Answer(reader, selected, card, steps[i].command), steps[i].answer)
            << what << " step " << i;
}

TEST(FakeCards, MemoryCards) {
    RunSteps(ReaderKind::Acr38, 0, MakeCard(CardKind::Sle4442),
             {{{0xFF, 0xA4, 0, 0, 1, 0x12}, {0x6A, 0x81}}}, "no card-type control call");
    // Order matters: the write is refused until the right three-byte code is given, and the same
    // write then passes. Reading 3 bytes from 0x1F shows one untouched 0xFF before the written 1
    // and 2. A 2-byte read at 0xFF would run past the end, and a length byte of 3 with two data
    // bytes is refused.
    RunSteps(ReaderKind::Acr38, 0x12, MakeCard(CardKind::Sle4442),
             {{{0xFF, 0xA4, 0, 0, 1, 0x12}, {0xA2, 0x13, 0x10, 0x91, 0x90, 0x00}},
              {{0xFF, 0xD0, 0x00, 0x20, 2, 1, 2}, {0x69, 0x82}},
              {{0xFF, 0x20, 0, 0, 2, 0xFF, 0xFF}, {0x67, 0x00}},
              {{0xFF, 0x20, 0, 0, 3, 0xFF, 0xFF, 0xFE}, {0x63, 0x00}},
              {{0xFF, 0x20, 0, 0, 3, 0xFF, 0xFF, 0xFF}, {0x90, 0x00}},
              {{0xFF, 0xD0, 0x00, 0x20, 2, 1, 2}, {0x90, 0x00}},
              {{0xFF, 0xB0, 0x00, 0x1F, 3}, {0xFF, 0x01, 0x02, 0x90, 0x00}},
              {{0xFF, 0xB0, 0x00, 0xFF, 2}, {0x6B, 0x00}},
              {{0xFF, 0xD0, 0x00, 0x20, 3, 1, 2}, {0x67, 0x00}}},
             "SLE4442 in an ACR38");
    // The type asked for must fit the card: 0x10 is accepted, 0x12 is not.
    RunSteps(ReaderKind::Acr38, 0x10, MakeCard(CardKind::Sle4428),
             {{{0xFF, 0xA4, 0, 0, 1, 0x10}, {0x92, 0x23, 0x10, 0x91, 0x90, 0x00}},
              {{0xFF, 0xA4, 0, 0, 1, 0x12}, {0x6A, 0x81}}},
             "SLE4428 in an ACR38");
    // This reader kind accepts the select with nothing chosen beforehand, where the plain Acr38
    // above refuses.
    RunSteps(
        ReaderKind::Acr38Ccid, 0, MakeCard(CardKind::Sle4442),
        {{{0xFF, 0xA4, 0, 0, 1, 0x06}, {0x90, 0x00}}, {{0xFF, 0xA4, 0, 0, 1, 0x05}, {0x6A, 0x81}}},
        "CCID ACR38");
    // Writes need the code first and exactly four bytes. The 5-byte read runs on into the next,
    // unwritten byte, hence the 0xFF.
    RunSteps(ReaderKind::Pcsc, 0, MakeCard(CardKind::GemClub),
             {{{0x80, 0xDE, 0x00, 0x02, 4, 1, 2, 3, 4}, {0x69, 0x82}},
              {{0x00, 0x20, 0x00, 0x07, 4, 0xFF, 0xFF, 0xFF, 0xFF}, {0x90, 0x00}},
              {{0x80, 0xDE, 0x00, 0x02, 4, 1, 2, 3, 4}, {0x90, 0x00}},
              {{0x80, 0xDE, 0x00, 0x02, 3, 1, 2, 3}, {0x67, 0x00}},
              {{0x80, 0xBE, 0x00, 0x02, 5}, {1, 2, 3, 4, 0xFF, 0x90, 0x00}}},
             "GemClub");
}

TEST(FakeCards, MifareKeysPerSector) {
    const Bytes defaultKey = {0xFF, 0x82, 0, 0x60, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes newTrailer = {0xFF, 0xD6, 0, 7, 16, 1, 2, 3, 4, 5, 6, 0xFF, 0x07, 0x80, 0x69};
    // The list above holds the 5 header bytes, the new key A and 4 access bytes; the padding fills
    // the last 6 of the 16 data bytes with key B.
    newTrailer.resize(5 + 16, 0xFF);
    // Writing the trailer in block 7 changes the key of blocks 4 to 7. The old key then fails, and
    // that failure also ends the earlier login, so block 4 is closed again until the new key is
    // loaded. Block 64 is one past the last block of a 1K card.
    RunSteps(ReaderKind::Pcsc, 0, MakeCard(CardKind::Mifare1K),
             {{{0xFF, 0xB0, 0, 4, 0x10}, {0x69, 0x82}},
              {defaultKey, {0x90, 0x00}},
              {{0xFF, 0x86, 0, 0, 5, 1, 0, 4, 0x60, 1}, {0x90, 0x00}},
              {{0xFF, 0xB0, 0, 8, 0x10}, {0x69, 0x82}},  // block 8 is in the next sector
              {newTrailer, {0x90, 0x00}},
              {{0xFF, 0x86, 0, 0, 5, 1, 0, 4, 0x60, 1}, {0x63, 0x00}},
              {{0xFF, 0xB0, 0, 4, 0x10}, {0x69, 0x82}},
              {{0xFF, 0x82, 0, 0x60, 6, 1, 2, 3, 4, 5, 6}, {0x90, 0x00}},
              {{0xFF, 0x86, 0, 0, 5, 1, 0, 5, 0x60, 1}, {0x90, 0x00}},
              {{0xFF, 0x86, 0, 0, 5, 1, 0, 64, 0x60, 1}, {0x6A, 0x86}}},
             "MIFARE 1K");
    // The first 32 sectors have 4 blocks and the later ones 16, so block 255 is in sector 32 +
    // (255 - 128) / 16 = 39.
    EXPECT_EQ(MifareSector(255), 39);
    EXPECT_EQ(MifareTrailer(39), 255);
    EXPECT_EQ(MifareTrailer(31), 127);
}

TEST(FakeCards, ReaderLogsAndFaults) {
    FakeReaders fake;
    fake.AddReader("R 0", ReaderKind::Pcsc);
    fake.Insert("R 0", MakeCard(CardKind::Mifare4K));
    std::uintptr_t ctx = 0, card = 0;
    std::uint32_t active = 0;
    ASSERT_EQ(fake.Establish(0, &ctx), 0);
    ASSERT_EQ(fake.Connect(ctx, "R 0", 2, 3, &card, &active), 0);
    Bytes out;
    const Bytes uid = {0xFF, 0xCA, 0, 0, 0};
    fake.FailTransmits(static_cast<std::int32_t>(0x80100013u));
    EXPECT_EQ(fake.Transmit(card, 2, uid.data(), uid.size(), 258, &out),
              static_cast<std::int32_t>(0x80100013u));
    fake.AnswerTransmits({0x6A, 0x82});
    EXPECT_EQ(fake.Transmit(card, 2, uid.data(), uid.size(), 258, &out), 0);
    EXPECT_EQ(out, (Bytes{0x6A, 0x82}));
    // The prepared answer served one transmit; now the card itself replies with 4 identifier bytes
    // and 2 status bytes.
    EXPECT_EQ(fake.Transmit(card, 2, uid.data(), uid.size(), 258, &out), 0);
    EXPECT_EQ(out.size(), 6u);
    // The failed and the prepared exchanges are logged as well.
    EXPECT_EQ(fake.Commands(), (std::vector<Bytes>{uid, uid, uid}));
    // The card was never disconnected, so the zero card count below shows that releasing the
    // context closes it.
    EXPECT_EQ(fake.Release(ctx), 0);
    EXPECT_EQ(fake.OpenContexts(), 0);
    EXPECT_EQ(fake.OpenCards(), 0);
}

}  // namespace
