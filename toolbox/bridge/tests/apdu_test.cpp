// What each card class sends, byte for byte, per operation.
#include <functional>

#include "smartcard_fixture.h"

namespace bridge_test {
namespace {

// Each test connects a named card in a fake reader, runs an export and compares the logged
// commands with literal bytes. The fixture's fake_ is the shared state: Insert puts a card in a
// reader, ClearLog drops earlier entries, and Log or Commands returns what followed. Clearing
// therefore has to come right before the step under test. Connection is checked first, then the
// operations of the card classes through one table, and last a GemClub write that is read back.
const Bytes kFF6 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The first argument is taken by value, so a braced header can be extended and returned without
// touching the caller's bytes.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ApduTest : public SmartCardTest {};

TEST_F(ApduTest, Acr38ConnectTellsTheReaderTheCardTypeFirst) {
    // The log is indexed from 0 below, so entries left by earlier activity must go first.
    fake_->ClearLog();
    ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    const auto log = fake_->Log();
    // ASSERT stops the test here on a shorter log, which keeps log[0] to log[5] in range.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].kind, LogEntry::Kind::Establish);
    EXPECT_EQ(log[1].kind, LogEntry::Kind::Connect);
    EXPECT_EQ(log[1].value, 3u);  // direct
    EXPECT_EQ(log[2].kind, LogEntry::Kind::Control);
    EXPECT_EQ(log[2].value, 2060u);
    EXPECT_EQ(log[2].in, (Bytes{0x12, 0, 0, 0}));
    EXPECT_EQ(log[3].kind, LogEntry::Kind::Disconnect);
    EXPECT_EQ(log[3].value, 2u);  // unpower
    EXPECT_EQ(log[4].kind, LogEntry::Kind::Connect);
    EXPECT_EQ(log[4].value, 2u);  // shared
    // The last byte is the card type, 0x12, the same value that the control call carried. The
    // answer is four bytes from the card followed by the status 90 00.
    EXPECT_EQ(log[5].in, (Bytes{0xFF, 0xA4, 0x00, 0x00, 0x01, 0x12}));
    EXPECT_EQ(log[5].out, (Bytes{0xA2, 0x13, 0x10, 0x91, 0x90, 0x00}));
}

// A connection that fails halfway must give back what it opened, so the open handles are counted
// after the failures.
TEST_F(ApduTest, Acr38ConnectFailures) {
    // Another answer to SELECT than the card type's, and a failed control call.
    fake_->Insert(kAcr38, MakeCard(CardKind::Sle4428));
    EXPECT_FALSE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    EXPECT_EQ(fake_->OpenCards(), 0);
    fake_->FailControls(static_cast<std::int32_t>(0x80100016u));
    EXPECT_FALSE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4428"));
    EXPECT_EQ(fake_->OpenCards(), 0);
    EXPECT_EQ(fake_->OpenContexts(), 0);
    // SLE5528 is accepted for the SLE4428 card still in the reader, and the failed control call
    // before it leaves nothing behind that blocks a new connection.
    EXPECT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE5528"));
    // A card type the reader cannot select.
    EXPECT_FALSE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4432"));
}

TEST_F(ApduTest, CcidReaderSkipsTheControlCall) {
    fake_->ClearLog();
    ASSERT_TRUE(QVWSCConnect(W(kAcr38Ccid).c_str(), 1, "SLE4442"));
    for (const auto& e : fake_->Log())
        EXPECT_NE(e.kind, LogEntry::Kind::Control);
    // SELECT is the only command here, and it carries 0x06 for the SLE4442 where the other reader
    // is given 0x12.
    EXPECT_EQ(fake_->Commands(), (std::vector<Bytes>{{0xFF, 0xA4, 0x00, 0x00, 0x01, 0x06}}));
}

// One operation on one card. The call runs once the card is connected, and commands lists
// everything it may send, in order, without the connection's own traffic.
struct Row {
    const char* what;
    const char* reader;
    std::int32_t contact;
    const char* cardName;
    CardKind card;
    std::function<bool()> call;
    std::vector<Bytes> commands;
};

TEST_F(ApduTest, CommandsPerClassAndOperation) {
    // The lambdas capture text and length by reference, so both are declared ahead of the table
    // and shared by its rows.
    WCHAR* text = nullptr;
    std::int32_t length = 0;
    const WCHAR abc[] = u"abc";
    // 21 characters, longer than either card takes in one write: MIFARE sends the first 16 and
    // GemClub the first 4.
    const WCHAR block[] = u"0123456789ABCDEFextra";
    Bytes blockBytes(block, block + 16);
    const std::uint8_t pin2[] = {0x12, 0x34};
    // Apart from the raw row, reads and writes present FF bytes first: two for SLE4428, three for
    // SLE4442, four for GemClub, and a six-byte key plus an authentication for MIFARE. The address
    // is split high byte first, so 16 bytes at 0x120 become 01 20 10. For MIFARE the block number
    // appears twice, in the authentication and in the read or write.
    const Row rows[] = {
        {"ACR38 SLE4428 PIN",
         kAcr38,
         1,
         "SLE4428",
         CardKind::Sle4428,
         [&] { return QVWSetPIN(pin2, 2); },
         {{0xFF, 0x20, 0x00, 0x00, 0x02, 0x12, 0x34}}},
        {"ACR38 SLE4442 factory code",
         kAcr38,
         1,
         "SLE4442",
         CardKind::Sle4442,
         [&] { return QVWSetPIN(nullptr, 0); },
         {{0xFF, 0x20, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF}}},
        {"ACR38 read",
         kAcr38,
         1,
         "SLE4428",
         CardKind::Sle4428,
         [&] { return QVWSCReadData(0x120, 16, &text, &length, true); },
         {{0xFF, 0x20, 0x00, 0x00, 0x02, 0xFF, 0xFF}, {0xFF, 0xB0, 0x01, 0x20, 0x10}}},
        {"ACR38 write",
         kAcr38,
         1,
         "SLE4442",
         CardKind::Sle4442,
         [&] { return QVWSCWriteData(0x40, abc, 3, &text, &length, false); },
         {{0xFF, 0x20, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF},
          {0xFF, 0xD0, 0x00, 0x40, 0x03, 'a', 'b', 'c'}}},
        {"MIFARE read block 4",
         kContactless,
         0,
         "MIFARE1K",
         CardKind::Mifare1K,
         [&] { return QVWSCReadData(4, 16, &text, &length, true); },
         {Cat({0xFF, 0x82, 0x00, 0x60, 0x06}, kFF6),
          {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x01},
          {0xFF, 0xB0, 0x00, 0x04, 0x10}}},
        {"MIFARE write block 4, 16 characters at most",
         kContactless,
         0,
         "MIFARE1K",
         CardKind::Mifare1K,
         [&] { return QVWSCWriteData(4, block, 21, &text, &length, false); },
         {Cat({0xFF, 0x82, 0x00, 0x60, 0x06}, kFF6),
          {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x01},
          Cat({0xFF, 0xD6, 0x00, 0x04, 0x10}, blockBytes)}},
        {"MIFARE short write is padded",
         kContactless,
         0,
         "MIFARE1K",
         CardKind::Mifare1K,
         [&] { return QVWSCWriteData(5, abc, 3, &text, &length, false); },
         {Cat({0xFF, 0x82, 0x00, 0x60, 0x06}, kFF6),
          {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x05, 0x60, 0x01},
          Cat({0xFF, 0xD6, 0x00, 0x05, 0x10, 'a', 'b', 'c'}, Bytes(13, 0))}},
        {"MIFARE raw without a key",
         kContactless,
         0,
         "MIFARE1K",
         CardKind::Mifare1K,
         [&] {
             const std::uint8_t uid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
             // Raw bytes go out unchanged, with no key load or authentication ahead of them.
             return QVWSCWriteRawData(uid, 5, &text, &length, true);
         },
         {{0xFF, 0xCA, 0x00, 0x00, 0x00}}},
        {"GemClub read",
         kGemReader,
         1,
         "GemClub",
         CardKind::GemClub,
         [&] { return QVWSCReadData(2, 8, &text, &length, true); },
         {{0x00, 0x20, 0x00, 0x07, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0xBE, 0x00, 0x02, 0x08}}},
        {"GemClub write sends one word",
         kGemReader,
         1,
         "GemClub",
         CardKind::GemClub,
         [&] { return QVWSCWriteData(3, block, 21, &text, &length, false); },
         {{0x00, 0x20, 0x00, 0x07, 0x04, 0xFF, 0xFF, 0xFF, 0xFF},
          {0x80, 0xDE, 0x00, 0x03, 0x04, '0', '1', '2', '3'}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Card card = MakeCard(row.card);
        // The PIN row must match this code. The read row presents FF FF to the same card, which is
        // not its code, and is still expected to succeed.
        if (row.card == CardKind::Sle4428)
            card.code = {0x12, 0x34};  // a personalised card
        fake_->Insert(row.reader, card);
        ASSERT_TRUE(QVWSCConnect(W(row.reader).c_str(), row.contact, row.cardName));
        // Drops the connection's commands, so that only those of row.call() are compared.
        fake_->ClearLog();
        EXPECT_TRUE(row.call());
        EXPECT_EQ(fake_->Commands(), row.commands);
        // The first two rows only set a PIN and are never given the pointer, so it is still null
        // there.
        if (text)
            Take(text);
    }
}

TEST_F(ApduTest, GemClubWriteAnswersInWords) {
    ASSERT_TRUE(QVWSCConnect(W(kGemReader).c_str(), 1, "GemClub"));
    WCHAR* text = nullptr;
    std::int32_t length = 0;
    ASSERT_TRUE(QVWSCWriteData(1, u"WXYZ", 4, &text, &length, false));
    EXPECT_EQ(Take(text), u"Written successfully");
    // The length counts the characters of the message: 7 + 1 + 12 = 20.
    EXPECT_EQ(length, 20);
    ASSERT_TRUE(QVWSCReadData(1, 4, &text, &length, false));
    EXPECT_EQ(Take(text), u"WXYZ");
}

}  // namespace
}  // namespace bridge_test
