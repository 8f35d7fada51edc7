// The Windows reader calls over a provider: widths, buffer rules, control codes, results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scard/winscard.h"
#include "scard_fake/fake_reader.h"

namespace {

using corvix::scard::fake::Bytes;
using corvix::scard::fake::CardKind;
using corvix::scard::fake::FakeReaders;
using corvix::scard::fake::LogEntry;
using corvix::scard::fake::MakeCard;
using corvix::scard::fake::ReaderKind;

// A C long has 8 bytes on 64-bit Linux, so these types must not be built on it; error codes would
// otherwise turn positive.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(SCARDCONTEXT) == sizeof(void*) && sizeof(SCARDHANDLE) == sizeof(void*));
// The device type 0x31 goes in the upper half and the function is shifted left by 2: 2060 * 4 =
// 0x2030.
static_assert(SCARD_CTL_CODE(2060) == 0x00312030);
static_assert(SCARD_ATTR_ATR_STRING == 0x00090303);
static_assert(SCARD_ATTR_CURRENT_PROTOCOL_TYPE == 0x00080201);
static_assert(SCARD_E_INSUFFICIENT_BUFFER == static_cast<LONG>(0x80100008u));
static_assert(SCARD_E_INSUFFICIENT_BUFFER < 0, "Windows results are 32-bit and negative");

// Gives each test two readers with a card in each and an open context. No test calls SetProvider,
// so they count on fake_ being the current provider by the time SetUp establishes the context.
class WinscardTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.AddReader("ACS ACR38U 0", ReaderKind::Acr38);
        fake_.AddReader("SCM Microsystems Inc. SDI010 Contactless Reader 0", ReaderKind::Pcsc);
        fake_.Insert("ACS ACR38U 0", MakeCard(CardKind::Sle4442));
        fake_.Insert("SCM Microsystems Inc. SDI010 Contactless Reader 0",
                     MakeCard(CardKind::Mifare1K));
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx_),
                  SCARD_S_SUCCESS);
    }
    // Runs after every test, so a test that releases ctx_ itself has to open another. The result
    // is ignored, as a context that never opened is 0 and is just refused.
    void TearDown() override { SCardReleaseContext(ctx_); }
    FakeReaders fake_;
    SCARDCONTEXT ctx_ = 0;
};

TEST_F(WinscardTest, ListReadersGivesSizeThenMultiString) {
    DWORD n = 0;
    ASSERT_EQ(SCardListReadersW(ctx_, nullptr, nullptr, &n), SCARD_S_SUCCESS);
    // The nulls are added as single characters because a literal converted to a string stops at
    // its first null. The total is 12 + 1 + 49 + 1 + 1 = 64.
    const std::u16string want = std::u16string(u"ACS ACR38U 0") + u'\0' +
                                u"SCM Microsystems Inc. SDI010 Contactless Reader 0" + u'\0' +
                                u'\0';
    ASSERT_EQ(n, want.size());
    std::u16string buffer(n, u'x');
    // One character short, 63 for 64, checks the exact boundary and that the needed count is
    // written back on failure.
    DWORD small = n - 1;
    EXPECT_EQ(SCardListReadersW(ctx_, nullptr, buffer.data(), &small), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, n);
    EXPECT_EQ(SCardListReadersW(ctx_, nullptr, buffer.data(), &n), SCARD_S_SUCCESS);
    EXPECT_EQ(buffer, want);
}

TEST_F(WinscardTest, ArgumentsAndHandlesAreChecked) {
    SCARDHANDLE card = 0;
    DWORD proto = 0;
    EXPECT_EQ(SCardConnectW(ctx_, u"nowhere", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &proto),
              SCARD_E_UNKNOWN_READER);
    // Refused by SCardConnectW's own check, before any provider sees it.
    EXPECT_EQ(SCardConnectW(ctx_, u"ACS ACR38U 0", SCARD_SHARE_SHARED, 0, &card, &proto),
              SCARD_E_INVALID_VALUE);
    // T1 is a valid argument, so this refusal comes from the provider, whose card in this reader
    // does not speak it.
    EXPECT_EQ(
        SCardConnectW(ctx_, u"ACS ACR38U 0", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &proto),
        SCARD_E_PROTO_MISMATCH);
    // The scope is rejected before ctx_ is written, so TearDown still has the real context to
    // release.
    EXPECT_EQ(SCardEstablishContext(7, nullptr, nullptr, &ctx_), SCARD_E_INVALID_VALUE);
    BYTE out[4];
    DWORD len = sizeof(out);
    const BYTE cmd[] = {0xFF, 0xB0, 0, 0, 1};
    // Handle 0 is stopped by the argument check, while 0x4242 below passes it and is refused by
    // the provider as unknown.
    EXPECT_EQ(SCardTransmit(0, SCARD_PCI_T0, cmd, sizeof(cmd), nullptr, out, &len),
              SCARD_E_INVALID_HANDLE);
    EXPECT_EQ(SCardTransmit(0x4242, SCARD_PCI_T0, cmd, sizeof(cmd), nullptr, out, &len),
              SCARD_E_INVALID_HANDLE);
    EXPECT_EQ(SCardReleaseContext(0x4242), SCARD_E_INVALID_HANDLE);
}

TEST_F(WinscardTest, ControlCodeReachesTheReaderAsItsFunctionNumber) {
    SCARDHANDLE card = 0;
    DWORD proto = 0;
    // Direct mode is the one mode that may connect with no protocol.
    ASSERT_EQ(SCardConnectW(ctx_, u"ACS ACR38U 0", SCARD_SHARE_DIRECT, 0, &card, &proto),
              SCARD_S_SUCCESS);
    const DWORD type = 0x12;
    BYTE out[262];
    // A nonzero start value proves that the call itself wrote the 0 checked below.
    DWORD got = 99;
    EXPECT_EQ(SCardControl(card, SCARD_CTL_CODE(2060), &type, 4, out, sizeof(out), &got),
              SCARD_S_SUCCESS);
    EXPECT_EQ(got, 0u);
    // Codes of other device types, or another method, never reach the reader.
    EXPECT_EQ(SCardControl(card, 0x42000000 + 2060, &type, 4, out, sizeof(out), &got),
              SCARD_E_UNSUPPORTED_FEATURE);
    // The lowest bit belongs to the transfer method, which the 0xC003 mask requires to be 0.
    EXPECT_EQ(SCardControl(card, SCARD_CTL_CODE(2060) | 1, &type, 4, out, sizeof(out), &got),
              SCARD_E_UNSUPPORTED_FEATURE);
    std::vector<LogEntry> controls;
    for (const auto& e : fake_.Log())
        if (e.kind == LogEntry::Kind::Control)
            controls.push_back(e);
    // Three control calls were made and one was logged, so the two refused ones stopped before the
    // provider.
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].value, 2060u);
    // The DWORD 0x12 travels as its four bytes in memory, lowest first on a little-endian machine.
    EXPECT_EQ(controls[0].in, (Bytes{0x12, 0, 0, 0}));
    EXPECT_EQ(SCardDisconnect(card, SCARD_UNPOWER_CARD), SCARD_S_SUCCESS);
}

TEST_F(WinscardTest, AttributesAndResponsesKeepTheBufferRules) {
    SCARDHANDLE card = 0;
    DWORD proto = 0;
    ASSERT_EQ(SCardConnectW(ctx_, u"SCM Microsystems Inc. SDI010 Contactless Reader 0",
                            SCARD_SHARE_SHARED, SCARD_PROTOCOL_Tx, &card, &proto),
              SCARD_S_SUCCESS);
    // Both protocols were offered; the active one is the card's choice, and the transmits below
    // must use it.
    EXPECT_EQ(proto, SCARD_PROTOCOL_T1);
    DWORD len = 0;
    // With a null buffer a length of 0 is fine: the call only reports the size.
    ASSERT_EQ(SCardGetAttrib(card, SCARD_ATTR_ATR_STRING, nullptr, &len), SCARD_S_SUCCESS);
    EXPECT_EQ(len, 20u);
    BYTE atr[32];
    DWORD small = 4;
    EXPECT_EQ(SCardGetAttrib(card, SCARD_ATTR_ATR_STRING, atr, &small),
              SCARD_E_INSUFFICIENT_BUFFER);
    DWORD value = 0;
    // The length is both input and output, so it must be set to the real capacity again before
    // each call.
    len = sizeof(value);
    ASSERT_EQ(SCardGetAttrib(card, SCARD_ATTR_CURRENT_PROTOCOL_TYPE,
                             reinterpret_cast<BYTE*>(&value), &len),
              SCARD_S_SUCCESS);
    EXPECT_EQ(value, SCARD_PROTOCOL_T1);
    const BYTE uid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    BYTE out[6];
    DWORD outLen = 5;  // the 4-byte identifier and its status need 6
    EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, uid, sizeof(uid), nullptr, out, &outLen),
              SCARD_E_INSUFFICIENT_BUFFER);
    outLen = sizeof(out);
    ASSERT_EQ(SCardTransmit(card, SCARD_PCI_T1, uid, sizeof(uid), nullptr, out, &outLen),
              SCARD_S_SUCCESS);
    // outLen now holds the count received: four identifier bytes and the 90 00 status.
    EXPECT_EQ(Bytes(out, out + outLen), (Bytes{0x04, 0xA1, 0xB2, 0xC3, 0x90, 0x00}));
}

TEST_F(WinscardTest, ReleasingTheContextEndsItsCards) {
    SCARDHANDLE card = 0;
    DWORD proto = 0;
    ASSERT_EQ(
        SCardConnectW(ctx_, u"ACS ACR38U 0", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &proto),
        SCARD_S_SUCCESS);
    EXPECT_EQ(fake_.OpenCards(), 1);
    // The card is deliberately left connected, so that the release has to close it.
    ASSERT_EQ(SCardReleaseContext(ctx_), SCARD_S_SUCCESS);
    EXPECT_EQ(fake_.OpenCards(), 0);
    // The handle is not 0 and passes the argument check; the provider refuses it because the card
    // ended with its context.
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_E_INVALID_HANDLE);
    // Gives TearDown a live context in place of the released one.
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_), SCARD_S_SUCCESS);
}

TEST_F(WinscardTest, RemovedCardIsReported) {
    SCARDHANDLE card = 0;
    DWORD proto = 0;
    ASSERT_EQ(
        SCardConnectW(ctx_, u"ACS ACR38U 0", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &proto),
        SCARD_S_SUCCESS);
    // Taken out while the connection is open, so the handle stays known but its card is gone.
    fake_.Remove("ACS ACR38U 0");
    const BYTE cmd[] = {0xFF, 0xB0, 0x00, 0x20, 0x01};
    BYTE out[8];
    DWORD len = sizeof(out);
    EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T0, cmd, sizeof(cmd), nullptr, out, &len),
              SCARD_W_REMOVED_CARD);
    // A card put back is a new card: the old handle stays removed.
    fake_.Insert("ACS ACR38U 0", MakeCard(CardKind::Sle4442));
    // Restores the capacity, so the second result cannot depend on what the first call left in
    // len.
    len = sizeof(out);
    EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T0, cmd, sizeof(cmd), nullptr, out, &len),
              SCARD_W_REMOVED_CARD);
    // The card handle is still held after the removal, so it is given back here; its result is not
    // part of the test.
    SCardDisconnect(card, SCARD_LEAVE_CARD);
}

}  // namespace
