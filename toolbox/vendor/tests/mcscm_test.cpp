// The memory-card library stand-in on the fake reader's SLE cards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/module.h"
#include "base/paths.h"
#include "mcscm/mcscm.h"
#include "scard_fake/fake_reader.h"

namespace {

using namespace corvix::scard::fake;

// Runs MCSCM.DLL through looked-up entry points against a simulated reader with memory cards. The
// fixture opens a PC/SC context, registers it and the reader with MCardInitialize, and undoes this
// in reverse order. The tests check how connect mode and card type combine, how long transfers are
// split and counted, and which calls are refused as unsupported. The macro uses one name for both
// the declared type and the lookup, so the two cannot drift apart.
#define ENTRY(lib, f) reinterpret_cast<decltype(&f)>(GetProcAddress(lib, #f))

class McscmTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::u16string path =
            corvix::ToWindowsPath(std::getenv("CORVIX_BIN_DIR")) + u"\\MCSCM.DLL";
        lib_ = LoadLibraryW(path.c_str());
        ASSERT_NE(lib_, nullptr);
        fake_.AddReader("SCM Microsystems Inc. SDI010 Smart Card Reader 0", ReaderKind::Pcsc);
        // The test owns this context; the library only stores it, so TearDown has to release it.
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_),
                  SCARD_S_SUCCESS);
        DWORD version = 0;
        // kReader is the UTF-16 form of the name given to AddReader, and the two must stay equal
        // for connecting to work.
        ASSERT_EQ(ENTRY(lib_, MCardInitialize)(ctx_, kReader, &mctx_, &version), MCARD_S_SUCCESS);
        EXPECT_EQ(version, MCARD_VERSION);
    }
    void TearDown() override {
        // Comes before the PC/SC context is released, because the library's context refers to it.
        ENTRY(lib_, MCardShutdown)(mctx_);
        SCardReleaseContext(ctx_);
        FreeLibrary(lib_);
        EXPECT_EQ(fake_.OpenCards(), 0);
    }
    DWORD Attribute(MCARDHANDLE card, DWORD id) {
        // A start value that no row expects, so a call that succeeds without writing is noticed,
        // even where 0 is the right answer.
        DWORD value = 0xDEAD;
        DWORD n = sizeof(value);
        EXPECT_EQ(ENTRY(lib_, MCardGetAttrib)(card, id, reinterpret_cast<BYTE*>(&value), &n),
                  MCARD_S_SUCCESS);
        return value;
    }

    static constexpr WCHAR kReader[] = u"SCM Microsystems Inc. SDI010 Smart Card Reader 0";
    HMODULE lib_ = nullptr;
    FakeReaders fake_;
    SCARDCONTEXT ctx_ = 0;
    MCARDCONTEXT mctx_ = 0;
};

TEST_F(McscmTest, ConnectModesAndCardTypes) {
    // The last two columns are checked only after a successful connect. In mode 0 a wrong type or
    // type 0 is refused; in mode 1 the detected type is reported whatever was asked for, and an
    // unrecognised card gives type 0 and size 0.
    struct Row {
        CardKind card;
        DWORD mode;
        BYTE type;
        LONG result;
        DWORD reported;
        DWORD memory;
    } rows[] = {
        {CardKind::Sle4428, 0, 3, MCARD_S_SUCCESS, 3, 1024},
        {CardKind::Sle4442, 0, 6, MCARD_S_SUCCESS, 6, 256},
        {CardKind::Sle4428, 0, 6, MCARD_E_UNKNOWN_CARD, 0, 0},
        {CardKind::Sle4442, 0, 0, MCARD_E_UNKNOWN_CARD, 0, 0},
        {CardKind::Sle4442, 1, 0, MCARD_S_SUCCESS, 6, 256},
        {CardKind::GemClub, 1, 0, MCARD_S_SUCCESS, 0, 0},
    };
    for (const Row& row : rows) {
        // Packs the row into one number for failure messages: mode 1 with type 0 ends in 10, mode
        // 0 with type 6 in 06.
        SCOPED_TRACE(static_cast<int>(row.card) * 100 + row.mode * 10 + row.type);
        fake_.Insert("SCM Microsystems Inc. SDI010 Smart Card Reader 0", MakeCard(row.card));
        MCARDHANDLE card = 0;
        ASSERT_EQ(ENTRY(lib_, MCardConnect)(mctx_, row.mode, row.type, &card), row.result);
        // A refused connect hands out no handle, so there is nothing to query or disconnect.
        if (row.result != MCARD_S_SUCCESS)
            continue;
        EXPECT_EQ(Attribute(card, MCARD_ATTR_TYPE), row.reported);
        EXPECT_EQ(Attribute(card, MCARD_ATTR_MEMORY_SIZE), row.memory);
        // Not one of the library's own attributes, so this checks that other ids are passed to the
        // reader.
        EXPECT_EQ(Attribute(card, SCARD_ATTR_CURRENT_PROTOCOL_TYPE), SCARD_PROTOCOL_T0);
        EXPECT_EQ(ENTRY(lib_, MCardDisconnect)(card, SCARD_LEAVE_CARD), MCARD_S_SUCCESS);
    }
}

TEST_F(McscmTest, MemoryInCommandsOfAtMost255Bytes) {
    fake_.Insert("SCM Microsystems Inc. SDI010 Smart Card Reader 0", MakeCard(CardKind::Sle4428));
    MCARDHANDLE card = 0;
    ASSERT_EQ(ENTRY(lib_, MCardConnect)(mctx_, 0, 3, &card), MCARD_S_SUCCESS);
    std::vector<BYTE> data(600);
    // The pattern repeats every 256 bytes while pieces are 255 long, so a piece stored in the
    // wrong place would change the data read back.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i);
    // Set again before each transfer, because the library replaces it with the number of bytes
    // done.
    DWORD n = 600;
    // Bytes 100 to 699 fit in the card's 1024, so the range check passes and the refusal comes
    // from the card.
    EXPECT_EQ(ENTRY(lib_, MCardWriteMemory)(card, 0, 100, data.data(), &n), MCARD_E_CARD_ERROR)
        << "no code presented";
    const BYTE wrong[] = {1, 2};
    EXPECT_EQ(ENTRY(lib_, MCardVerifyPIN)(card, 0, wrong, 2), MCARD_W_PIN_FAILED);
    n = 600;
    EXPECT_EQ(ENTRY(lib_, MCardWriteMemory)(card, 0, 100, data.data(), &n), MCARD_E_CARD_ERROR);
    // The first piece was already refused, so nothing counts as written.
    EXPECT_EQ(n, 0u);
    const BYTE code[] = {0xFF, 0xFF};
    EXPECT_EQ(ENTRY(lib_, MCardVerifyPIN)(card, 0, code, 2), MCARD_S_SUCCESS);
    // Drops the earlier commands, so the count below covers this write alone.
    fake_.ClearLog();
    n = 600;
    ASSERT_EQ(ENTRY(lib_, MCardWriteMemory)(card, 0, 100, data.data(), &n), MCARD_S_SUCCESS);
    EXPECT_EQ(n, 600u);
    const auto commands = fake_.Commands();
    // 600 bytes make pieces of 255, 255 and 90.
    ASSERT_EQ(commands.size(), 3u);
    // The second piece starts at 100 + 255 = 355, which is 0x0163, and carries 0xFF bytes.
    EXPECT_EQ(Bytes(commands[1].begin(), commands[1].begin() + 5),
              (Bytes{0xFF, 0xD6, 0x01, 0x63, 0xFF}));
    std::vector<BYTE> back(600);
    n = 600;
    ASSERT_EQ(ENTRY(lib_, MCardReadMemory)(card, 0, 100, back.data(), &n), MCARD_S_SUCCESS);
    EXPECT_EQ(back, data);
    n = 8;
    // 1020 + 8 is 1028, past the 1024 bytes of this card, so the library refuses.
    EXPECT_EQ(ENTRY(lib_, MCardReadMemory)(card, 0, 1020, back.data(), &n),
              MCARD_E_INVALID_MEMORY_RANGE);
    EXPECT_EQ(ENTRY(lib_, MCardDisconnect)(card, SCARD_LEAVE_CARD), MCARD_S_SUCCESS);
}

TEST_F(McscmTest, CallsTheBridgeDoesNotUseAreNotSupported) {
    BYTE b[4] = {};
    DWORD n = 4;
    // Handle 1 did not come from MCardConnect; the answer is still "not supported" because these
    // calls do not look at the handle.
    EXPECT_EQ(ENTRY(lib_, MCardSetAttrib)(1, 0, b, 4), MCARD_E_NOT_SUPPORTED);
    EXPECT_EQ(ENTRY(lib_, MCardSetMemoryWriteProtection)(1, 0, 0, 1), MCARD_E_NOT_SUPPORTED);
    EXPECT_EQ(ENTRY(lib_, MCardSetMemoryReadProtection)(1, 0, 0, 1), MCARD_E_NOT_SUPPORTED);
    EXPECT_EQ(ENTRY(lib_, MCardReadMemoryStatus)(1, 0, 0, b, &n), MCARD_E_NOT_SUPPORTED);
    EXPECT_EQ(ENTRY(lib_, MCardChangePIN)(1, 0, b, 2, b, 2), MCARD_E_NOT_SUPPORTED);
    EXPECT_EQ(ENTRY(lib_, MCardChallengeResponse)(1, 0, b, 2, b, b), MCARD_E_NOT_SUPPORTED);
    EXPECT_EQ(ENTRY(lib_, MCardDeductCounter)(1, 0, 1), MCARD_E_NOT_SUPPORTED);
    EXPECT_EQ(ENTRY(lib_, MCardWaitForCardState)(mctx_, 0, &n, 0), MCARD_E_NOT_SUPPORTED);
    // Unsupported calls must be exported too, since the table lists them among the names to look
    // up.
    for (const char* name : kMCardEntryPoints)
        EXPECT_NE(GetProcAddress(lib_, name), nullptr) << name;
}

}  // namespace
