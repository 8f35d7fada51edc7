// The ten card exports: the table's signatures, the current card and its texts.
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <type_traits>

#include "base/sysinfo.h"
#include "base/time.h"
#include "bridge/smartcard.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "smartcard_fixture.h"

namespace bridge_test {
namespace {

using std::int32_t;
using std::uint8_t;
// Pins the signatures of the card exports at compile time, then calls them against a fake set of
// readers and compares results, returned texts and the commands that reached the reader. The
// exports share one current card: QVWSCConnect sets it, the read, write, PIN and ATR calls work on
// it, and QVWSCDisconnect ends it. Texts come back through a WCHAR pointer and a length, for many
// failures too. Most tests clear the fake's log after connecting, so that the connect traffic does
// not count.
static_assert(std::is_same_v<decltype(&QVWSCListReaders), bool (*)(WCHAR**, int32_t)>);
static_assert(std::is_same_v<decltype(&QVWSCDeleteMemory), bool (*)(WCHAR**, int32_t)>);
static_assert(
    std::is_same_v<decltype(&QVWSCConnect), bool (*)(const WCHAR*, int32_t, const char*)>);
static_assert(std::is_same_v<decltype(&QVWSCDisconnect), bool (*)()>);
static_assert(
    std::is_same_v<decltype(&QVWSCReadData), bool (*)(int32_t, uint8_t, WCHAR**, int32_t*, bool)>);
static_assert(std::is_same_v<decltype(&QVWSCWriteData),
                             bool (*)(int32_t, const WCHAR*, int32_t, WCHAR**, int32_t*, bool)>);
static_assert(std::is_same_v<decltype(&QVWSCWriteRawData),
                             bool (*)(const uint8_t*, int32_t, WCHAR**, int32_t*, bool)>);
static_assert(std::is_same_v<decltype(&QVWGetSCType), bool (*)(int32_t*)>);
static_assert(std::is_same_v<decltype(&QVWSCGetATR), bool (*)(WCHAR**, int32_t*)>);
static_assert(std::is_same_v<decltype(&QVWSetPIN), bool (*)(const uint8_t*, int32_t)>);
// Callers see the result as a single byte, unlike the four-byte Windows BOOL, so the size is part
// of the binary interface.
static_assert(sizeof(bool) == 1);

class ExportsTest : public SmartCardTest {};

// Every export's row: its result without a card and with a card, and what reaches the reader.
// None of them sends a command to the printer; the reader's log shows what they did.
TEST_F(ExportsTest, ExportTableRows) {
    // The lambdas below capture these variables by reference and share them, which is why both
    // loops free the texts and names after each row.
    WCHAR* text = nullptr;
    int32_t length = 0;
    int32_t type = 0;
    const uint8_t raw[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    const uint8_t pin[] = {0xFF, 0xFF, 0xFF};
    WCHAR* names[2] = {};
    struct Row {
        const char* name;
        std::function<bool()> call;
        bool withoutCard;
        bool withCard;
        std::vector<LogEntry::Kind> log;  // with the SLE4442 card of the ACR38 reader
    };
    using K = LogEntry::Kind;
    // The order matters in the first loop, where no card is connected in between. In the second
    // loop each row gets a connect of its own, so the disconnect row could stand anywhere.
    const Row rows[] = {
        {"QVWSCListReaders",
         [&] { return QVWSCListReaders(names, 2); },
         true,
         true,
         {K::Establish, K::Release}},
        {"QVWSCDeleteMemory", [&] { return QVWSCDeleteMemory(names, 2); }, true, true, {}},
        {"QVWSCReadData",
         [&] { return QVWSCReadData(32, 4, &text, &length, true); },
         false,
         true,
         {K::Transmit, K::Transmit}},
        {"QVWSCWriteData",
         [&] { return QVWSCWriteData(32, u"ab", 2, &text, &length, false); },
         false,
         true,
         {K::Transmit, K::Transmit}},
        {"QVWSCWriteRawData",
         [&] { return QVWSCWriteRawData(raw, 5, &text, &length, true); },
         false,
         false,
         {K::Transmit, K::Transmit}},
        {"QVWGetSCType", [&] { return QVWGetSCType(&type); }, false, false, {}},
        {"QVWSCGetATR", [&] { return QVWSCGetATR(&text, &length); }, false, true, {K::Transmit}},
        {"QVWSetPIN", [&] { return QVWSetPIN(pin, 3); }, false, true, {K::Transmit}},
        {"QVWSCDisconnect",
         [&] { return QVWSCDisconnect(); },
         true,
         true,
         {K::Disconnect, K::Release}},
    };
    // First pass, with no card connected. The calls that need a card must fail before they send a
    // command; listing, freeing and disconnecting still succeed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake_->ClearLog();
        EXPECT_EQ(row.call(), row.withoutCard);
        EXPECT_TRUE(fake_->Commands().empty());
        QVWSCDeleteMemory(&text, 0);
        QVWSCDeleteMemory(names, 2);
    }
    // Second pass. The connect replaces the card left by the row before, and clearing the log
    // afterwards hides both that disconnect and the connect itself. Reads and writes log two
    // transmits because the card's code is presented first; QVWSetPIN logs just the code.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
        fake_->ClearLog();
        EXPECT_EQ(row.call(), row.withCard);
        EXPECT_EQ(LogKinds(), row.log);
        QVWSCDeleteMemory(&text, 0);
        QVWSCDeleteMemory(names, 2);
    }
    // QVWSCConnect itself: the connect sequence, checked byte for byte in the command tests.
    fake_->ClearLog();
    // The last row has disconnected, so this connect has no earlier card to end, and one command
    // is all it sends.
    EXPECT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    EXPECT_EQ(fake_->Commands().size(), 1u);
}

TEST_F(ExportsTest, ReadTextsAndErrors) {
    auto card = MakeCard(CardKind::Sle4442);
    card.memory[0x40] = 0x0A;
    card.memory[0x41] = 0xFF;
    card.memory[0x50] = 'a';
    card.memory[0x51] = '+';
    card.memory[0x52] = '-';
    fake_->Insert(kAcr38, card);
    ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    WCHAR* text = nullptr;
    int32_t length = 0;
    // With the last argument true each byte becomes two hex digits and a space, so two bytes give
    // a length of 6. With false the bytes are decoded as text.
    ASSERT_TRUE(QVWSCReadData(0x40, 2, &text, &length, true));
    EXPECT_EQ(Take(text), u"0A FF ");
    EXPECT_EQ(length, 6);
    ASSERT_TRUE(QVWSCReadData(0x50, 3, &text, &length, false));
    EXPECT_EQ(Take(text), u"a+");  // UTF-7: "+-" is a plus sign
    // The length counts decoded characters, not card bytes: three bytes were read, two characters
    // came out.
    EXPECT_EQ(length, 2);
    ASSERT_TRUE(QVWSCReadData(0x40, 2, &text, &length, false));
    EXPECT_EQ(Take(text), u"\n\u00FF");  // a byte UTF-7 leaves undefined keeps its value

    // A failed answer of two bytes is reported by its status bytes. One too short to hold a status
    // is reported by its size instead.
    struct Fault {
        Bytes answer;
        const char* text;
    } faults[] = {
        {{0x6A, 0x82}, "Failed to read data. Error:0x6a 0x82"},
        {{0x90}, "Failed to read data. dwBytes:1"},
        {{}, "Failed to read data. dwBytes:0"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.text);
        fake_->AnswerTransmits(f.answer, 2);  // to the code and to the read
        EXPECT_FALSE(QVWSCReadData(0x40, 2, &text, &length, true));
        EXPECT_EQ(Take(text), W(f.text));
        // The length of an error text leaves out the terminating null.
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(f.text)));
    }
    // A failure of the transmit itself is printed as a signed decimal: 0x80100013 is 2148532243,
    // and less 2^32 that is -2146435053.
    fake_->FailTransmits(static_cast<std::int32_t>(0x80100013u), 2);
    EXPECT_FALSE(QVWSCReadData(0x40, 2, &text, &length, true));
    EXPECT_EQ(Take(text), W("Failed to read data. Error:-2146435053"));
}

TEST_F(ExportsTest, WriteErrorsAndLimits) {
    ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    WCHAR* text = nullptr;
    int32_t length = 0;
    std::u16string big(256, u'x');
    // The command's length byte cannot carry 256 characters: refused before anything is sent.
    fake_->ClearLog();
    EXPECT_FALSE(QVWSCWriteData(0x20, big.c_str(), 256, &text, &length, false));
    // This is 0x80100004, the smart-card API's invalid-parameter code, in the same signed form.
    // The caller sees a refusal by the bridge as if the API had reported it.
    EXPECT_EQ(Take(text), W("Failed to write data. Error:-2146435068"));
    EXPECT_TRUE(fake_->Commands().empty());
    // 255 is the longest write. From address 0 it fills 0 to 254, so byte 255 must keep its 0xFF,
    // and a successful write returns no text.
    EXPECT_TRUE(QVWSCWriteData(0, big.c_str(), 255, &text, &length, false));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(fake_->CardIn(kAcr38).memory[254], 'x');
    EXPECT_EQ(fake_->CardIn(kAcr38).memory[255], 0xFF);
    fake_->AnswerTransmits({0x69, 0x82}, 2);
    EXPECT_FALSE(QVWSCWriteData(0x20, u"a", 1, &text, &length, false));
    EXPECT_EQ(Take(text), W("Failed to write data. Error:0x69 0x82"));
    fake_->AnswerTransmits({0x90}, 2);
    EXPECT_FALSE(QVWSCWriteData(0x20, u"a", 1, &text, &length, false));
    EXPECT_EQ(Take(text), W("Failed to write data. dwBytes:1"));
}

TEST_F(ExportsTest, RawCommandsAnswerEveryByte) {
    ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    WCHAR* text = nullptr;
    int32_t length = 0;
    const uint8_t read[] = {0xFF, 0xB0, 0x00, 0x20, 0x02};
    ASSERT_TRUE(QVWSCWriteRawData(read, 5, &text, &length, false));
    // Raw answers keep the two status bytes, which QVWSCReadData leaves out: two data bytes plus
    // 90 00 make 4.
    EXPECT_EQ(length, 4);
    // Each byte becomes one character, and the last one is zero. The length has to be passed to
    // Take, because a search for the terminator would stop one character early.
    EXPECT_EQ(Take(text, length), (std::u16string{0xFF, 0xFF, 0x90, 0x00}));
    ASSERT_TRUE(QVWSCWriteRawData(read, 5, &text, &length, true));
    EXPECT_EQ(Take(text), u"FF FF 90 00 ");
    fake_->AnswerTransmits({0x6D}, 2);
    EXPECT_FALSE(QVWSCWriteRawData(read, 5, &text, &length, true));
    EXPECT_EQ(Take(text), W("Failed to send command. dwBytes:1"));
}

TEST_F(ExportsTest, AnswerToReset) {
    ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    WCHAR* text = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(QVWSCGetATR(&text, &length));
    EXPECT_EQ(Take(text), u"A2 13 10 91 ");  // the first four bytes of the SELECT answer
    // Four bytes at three characters each.
    EXPECT_EQ(length, 12);
    // Only two bytes stand before the status here, fewer than the four the ATR is made of, so the
    // call fails although the status is 90 00.
    fake_->AnswerTransmits({0xA2, 0x13, 0x90, 0x00});
    EXPECT_FALSE(QVWSCGetATR(&text, &length));

    ASSERT_TRUE(QVWSCConnect(W(kAcr38Ccid).c_str(), 1, "SLE4442"));
    ASSERT_TRUE(QVWSCGetATR(&text, &length));
    // On this reader the same four bytes follow a 3B 04 prefix, so the text depends on the reader
    // as well as on the card.
    EXPECT_EQ(Take(text), u"3B 04 A2 13 10 91 ");

    ASSERT_TRUE(QVWSCConnect(W(kContactless).c_str(), 0, "MIFARE1K"));
    ASSERT_TRUE(QVWSCGetATR(&text, &length));
    EXPECT_EQ(length, 60);  // 20 bytes, three characters each
    EXPECT_EQ(Take(text).substr(0, 12), u"3B 8F 80 01 ");
    // With the card gone the call fails although the connect before it succeeded; an ATR read
    // earlier is not handed out again.
    fake_->Remove(kContactless);
    EXPECT_FALSE(QVWSCGetATR(&text, &length));
}

TEST_F(ExportsTest, FailedMifareAuthenticationEndsTheCard) {
    ASSERT_TRUE(QVWSCConnect(W(kContactless).c_str(), 0, "MIFARE1K"));
    WCHAR* text = nullptr;
    int32_t length = 0;
    const uint8_t wrong[] = {1, 2, 3, 4, 5, 6};
    // A refused key does more than fail the call: the card handle and the context are both closed,
    // as the two counters show.
    EXPECT_FALSE(QVWSetPIN(wrong, 6));
    EXPECT_EQ(fake_->OpenCards(), 0);
    EXPECT_EQ(fake_->OpenContexts(), 0);
    const uint8_t right[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(QVWSetPIN(right, 6));  // no card until a new connect
    EXPECT_FALSE(QVWSCReadData(4, 16, &text, &length, true));
    EXPECT_EQ(text, nullptr);
    ASSERT_TRUE(QVWSCConnect(W(kContactless).c_str(), 0, "MIFARE1K"));
    EXPECT_TRUE(QVWSetPIN(right, 6));
    ASSERT_TRUE(QVWSCReadData(4, 16, &text, &length, true));
    // 16 bytes in hex form, three characters each.
    EXPECT_EQ(length, 48);
    Take(text);
    // A transmit failure while presenting the key ends the card the same way.
    fake_->FailTransmits(static_cast<std::int32_t>(0x80100013u));
    EXPECT_FALSE(QVWSCReadData(4, 16, &text, &length, true));
    EXPECT_EQ(fake_->OpenCards(), 0);
    // The MIFARE error texts.
    ASSERT_TRUE(QVWSCConnect(W(kContactless).c_str(), 0, "MIFARE1K"));
    fake_->AnswerTransmits({0x63, 0x00}, 1);
    const uint8_t raw[] = {0xFF, 0xB0, 0x00, 0x04, 0x10};
    EXPECT_FALSE(QVWSCWriteRawData(raw, 5, &text, &length, true));
    // The wording differs from the contact card's "Failed to send command."; callers that compare
    // texts depend on both.
    EXPECT_EQ(Take(text), W("Failed to send. Error:0x63 0x00"));
}

TEST_F(ExportsTest, SetPinKeepsTheGivenLength) {
    ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    std::vector<uint8_t> pin(300, 0xFF);
    // Index 255 is the last byte the store can hold and 256 the first beyond it, so the two marks
    // show where the copy ends.
    pin[255] = 0x11;
    pin[256] = 0x22;
    fake_->ClearLog();
    EXPECT_TRUE(QVWSetPIN(pin.data(), 300));
    // The SLE4442 code is three bytes long, so three of the 300 go into the command.
    EXPECT_EQ(fake_->Commands(), (std::vector<Bytes>{{0xFF, 0x20, 0, 0, 3, 0xFF, 0xFF, 0xFF}}));
    // The store holds 256 bytes and the length as given: a wrong code fails.
    const uint8_t wrong[] = {1, 2, 3};
    EXPECT_FALSE(QVWSetPIN(wrong, 3));

    // Deriving from the card class gives access to its stored PIN members. 0x12 is the type
    // CardTypeOfName gives for "SLE4442".
    struct Probe : corvix::bridge::CQVSCACR38Card {
        Probe() : CQVSCACR38Card(0x12) {}
        int32_t Length() const { return m_pinLength; }
        uint8_t At(std::size_t i) const { return m_pin[i]; }
    } probe;
    probe.SetPIN(pin.data(), 300);
    // m_pinLength keeps the caller's 300 while m_pin has 256 bytes, so the length is not a bound
    // for indexing the store.
    EXPECT_EQ(probe.Length(), 300);
    EXPECT_EQ(probe.At(255), 0x11);
    static_assert(corvix::bridge::CQVSmartCard::kPinStore == 256);
}

TEST_F(ExportsTest, MissingTransportCodeFailsAndIsLoggedByName) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, corvix::secrets::kSecretsKey, 0, KEY_SET_VALUE, &key),
        ERROR_SUCCESS);
    // Connecting below still works without this value. It is needed when QVWSetPIN is called
    // without a PIN, which then has to fail before a command is sent.
    ASSERT_EQ(RegDeleteValueW(key, corvix::secrets::kTransportCodeSLE4442), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    fake_->ClearLog();
    EXPECT_FALSE(QVWSetPIN(nullptr, 0));
    EXPECT_TRUE(fake_->Commands().empty());
    std::ifstream in(corvix::DebugOutputPath(), std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    // The log must name the missing value so that the cause can be found.
    EXPECT_NE(log.str().find("TransportCodeSLE4442"), std::string::npos);
}

TEST_F(ExportsTest, OneCurrentCard) {
    ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
    EXPECT_EQ(fake_->OpenCards(), 1);
    fake_->ClearLog();
    ASSERT_TRUE(QVWSCConnect(W(kContactless).c_str(), 0, "MIFARE1K"));
    const auto log = fake_->Log();
    ASSERT_GE(log.size(), 2u);
    // The old card is disconnected before anything is logged for the new one, so the count of open
    // cards stays at 1.
    EXPECT_EQ(log[0].kind, LogEntry::Kind::Disconnect);
    EXPECT_EQ(log[0].reader, kAcr38);
    EXPECT_EQ(fake_->OpenCards(), 1);
    // A failed connect stays the current card until the next connect or disconnect.
    EXPECT_FALSE(QVWSCConnect(u"No such reader 0", 0, ""));
    WCHAR* text = nullptr;
    int32_t length = 0;
    EXPECT_FALSE(QVWSCReadData(4, 16, &text, &length, true));
    // Disconnecting succeeds after a failed connect, and again when nothing is left to disconnect.
    EXPECT_TRUE(QVWSCDisconnect());
    EXPECT_TRUE(QVWSCDisconnect());
    EXPECT_FALSE(QVWSCConnect(nullptr, 1, "SLE4442"));
}

TEST_F(ExportsTest, ListReadersFillsAtMostTheCapacity) {
    // The third entry holds a marker that is never dereferenced. It must survive a call with
    // capacity 2, which proves that nothing is written past the capacity.
    WCHAR* names[3] = {nullptr, nullptr, reinterpret_cast<WCHAR*>(0x1)};
    ASSERT_TRUE(QVWSCListReaders(names, 2));
    EXPECT_EQ(std::u16string(names[0]), W(kAcr38));
    EXPECT_EQ(std::u16string(names[1]), W(kAcr38Ccid));
    EXPECT_EQ(names[2], reinterpret_cast<WCHAR*>(0x1));
    EXPECT_TRUE(QVWSCDeleteMemory(names, 2));
    EXPECT_EQ(names[0], nullptr);
    EXPECT_EQ(names[1], nullptr);
    // A capacity of zero and a null array are refused, whereas QVWSCDeleteMemory accepts null.
    EXPECT_FALSE(QVWSCListReaders(names, 0));
    EXPECT_FALSE(QVWSCListReaders(nullptr, 2));
    // Count 0 frees the one text the first entry points to.
    WCHAR* one[1] = {};
    ASSERT_TRUE(QVWSCListReaders(one, 1));
    EXPECT_TRUE(QVWSCDeleteMemory(one, 0));
    EXPECT_EQ(one[0], nullptr);
    // The entry was set to null by the first call, so freeing it a second time does no harm.
    EXPECT_TRUE(QVWSCDeleteMemory(one, 0));
    EXPECT_TRUE(QVWSCDeleteMemory(nullptr, 3));
}

TEST_F(ExportsTest, Acr38DisconnectRetriesAndAlwaysEndsTheCard) {
    std::vector<DWORD> sleeps;
    // The hook records the requested waits, so that their number and length can be checked.
    corvix::SetSleepHook([&](DWORD ms) { sleeps.push_back(ms); });
    struct Row {
        int failures;
        // Disconnecting is tried at most five times: 2 failures need 3 attempts, and 7 failures
        // stop after the fifth.
        std::size_t disconnects;
    } rows[] = {{0, 1}, {2, 3}, {7, 5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failures);
        sleeps.clear();
        ASSERT_TRUE(QVWSCConnect(W(kAcr38).c_str(), 1, "SLE4442"));
        fake_->ClearLog();
        fake_->FailDisconnects(static_cast<std::int32_t>(0x80100013u), row.failures);
        // The result is true even when all five attempts failed, and the handles count as closed.
        EXPECT_TRUE(QVWSCDisconnect());
        std::size_t disconnects = 0;
        for (const auto& e : fake_->Log()) {
            if (e.kind == LogEntry::Kind::Disconnect) {
                ++disconnects;
                EXPECT_EQ(e.value, 2u);  // unpowered
            }
        }
        EXPECT_EQ(disconnects, row.disconnects);
        // There is a wait of 500 ms between attempts but none after the last: 2 failures give 2
        // waits, 7 give 4.
        EXPECT_EQ(sleeps, std::vector<DWORD>(std::min(row.failures, 4), 500));
        EXPECT_EQ(fake_->OpenContexts(), 0);
        EXPECT_EQ(fake_->OpenCards(), 0);
        // In the last row 2 of the 7 failures are still pending and would hit a later disconnect.
        fake_->FailDisconnects(0, 0);
    }
    // The recording hook refers to the local vector, so it has to be replaced before that goes out
    // of scope.
    corvix::SetSleepHook([](DWORD) {});
}

TEST(CardTypes, FromTheCardName) {
    struct Row {
        const char* name;
        int32_t type;
    } rows[] = {{"SLE4428", 0x10}, {"SLE5528", 0x10}, {"SLE4442", 0x12},
                {"SLE5542", 0x12}, {"SLE4432", 0x18}, {"", 0x18}};
    for (const Row& r : rows)
        EXPECT_EQ(corvix::bridge::CQVSCACR38Card::CardTypeOfName(r.name), r.type) << r.name;
    // A null name is allowed and gives the type that SLE4432 has.
    EXPECT_EQ(corvix::bridge::CQVSCACR38Card::CardTypeOfName(nullptr), 0x18);
}

TEST_F(ExportsTest, ManyRoundsLeaveNothingBehind) {
    WCHAR* text = nullptr;
    int32_t length = 0;
    for (int i = 0; i < 1000; ++i) {
        // Odd rounds use the contactless reader and even ones the ACR38. Hex output comes every
        // third round, so the four combinations of reader and text form all occur within six
        // rounds.
        const bool mifare = i % 2 == 1;
        const char* reader = mifare ? kContactless : kAcr38;
        ASSERT_TRUE(QVWSCConnect(W(reader).c_str(), mifare ? 0 : 1, "SLE4442"));
        ASSERT_TRUE(QVWSCReadData(mifare ? 4 : 32, 16, &text, &length, i % 3 == 0));
        Take(text);
        // The write goes to the address the read uses, so later rounds on the same reader read
        // back changed contents.
        ASSERT_TRUE(QVWSCWriteData(mifare ? 4 : 32, u"round", 5, &text, &length, false));
        Take(text);
        ASSERT_TRUE(QVWSCGetATR(&text, &length));
        Take(text);
        ASSERT_TRUE(QVWSCDisconnect());
        // Keeps the fake's log from growing over the whole run.
        if (i % 100 == 0)
            fake_->ClearLog();
    }
    EXPECT_EQ(fake_->OpenCards(), 0);
    EXPECT_EQ(fake_->OpenContexts(), 0);
}

}  // namespace
}  // namespace bridge_test
