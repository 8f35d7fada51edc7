// Memory cards through the memory-card library stand-in, loaded from the toolbox folder only.
#include <unistd.h>

#include <cstdlib>

#include "base/paths.h"
#include "smartcard_fixture.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;

// Connects memory cards in the kSdi010 reader, which goes through the card library, and checks
// type codes, default codes, reads, writes and error texts. The library is looked up in the folder
// given to SetToolboxFolder, so the last test moves that folder about and puts it back. A refused
// connection has to leave no open card or context, and where the library cannot be used, no log
// entry either.
class ContactTest : public SmartCardTest {};

TEST_F(ContactTest, MemoryCardsThroughTheLibrary) {
    // The type is the number QVWGetSCType reports after connecting. The row with an empty name
    // expects the same type and code as the SLE4442 row, so the type is found from the card
    // itself.
    struct Row {
        const char* name;
        CardKind card;
        std::int32_t type;
        Bytes verify;
    } rows[] = {
        {"SLE4428", CardKind::Sle4428, 3, {0xFF, 0x20, 0x00, 0x00, 0x02, 0xFF, 0xFF}},
        {"SLE4442", CardKind::Sle4442, 6, {0xFF, 0x20, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF}},
        {"", CardKind::Sle4442, 6, {0xFF, 0x20, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake_->Insert(kSdi010, MakeCard(row.card));
        ASSERT_TRUE(QVWSCConnect(W(kSdi010).c_str(), 1, row.name));
        std::int32_t type = 0;
        ASSERT_TRUE(QVWGetSCType(&type));
        EXPECT_EQ(type, row.type);
        fake_->ClearLog();
        // Without a code the default one is sent, two FF bytes for SLE4428 and three for SLE4442.
        ASSERT_TRUE(QVWSetPIN(nullptr, 0));
        EXPECT_EQ(fake_->Commands(), std::vector<Bytes>{row.verify});
        WCHAR* text = nullptr;
        std::int32_t length = 0;
        ASSERT_TRUE(QVWSCWriteData(0x30, u"card", 4, &text, &length, false));
        // A successful write through this library returns no message, so the pointer is null and
        // there is nothing to take.
        EXPECT_EQ(text, nullptr);
        fake_->ClearLog();
        ASSERT_TRUE(QVWSCReadData(0x30, 4, &text, &length, false));
        EXPECT_EQ(Take(text), u"card");
        // The read presents the code again before it fetches 4 bytes at 0x30.
        EXPECT_EQ(fake_->Commands(),
                  (std::vector<Bytes>{row.verify, {0xFF, 0xB0, 0x00, 0x30, 0x04}}));
        // Raw commands go on the library's card handle.
        const std::uint8_t raw[] = {0xFF, 0xB0, 0x00, 0x30, 0x02};
        ASSERT_TRUE(QVWSCWriteRawData(raw, 5, &text, &length, true));
        // The two bytes read are 'c' and 'a' from the write above, followed by the status 90 00.
        EXPECT_EQ(Take(text), u"63 61 90 00 ");
        ASSERT_TRUE(QVWSCDisconnect());
    }
}

TEST_F(ContactTest, LibraryErrors) {
    // The card in the reader is not of the named type.
    EXPECT_FALSE(QVWSCConnect(W(kSdi010).c_str(), 1, "SLE4442"));
    EXPECT_EQ(fake_->OpenCards(), 0);
    EXPECT_EQ(fake_->OpenContexts(), 0);
    ASSERT_TRUE(QVWSCConnect(W(kSdi010).c_str(), 1, "SLE4428"));
    WCHAR* text = nullptr;
    std::int32_t length = 0;
    // 1020 + 8 = 1028, four bytes beyond the 1024 available.
    EXPECT_FALSE(QVWSCReadData(1020, 8, &text, &length, true));  // past the 1 KiB memory
    // The error is printed as a signed decimal; this one is 0x80200006.
    EXPECT_EQ(Take(text), W("Failed to read data. Error:-2145386490"));
    const std::uint8_t wrong[] = {1, 2};
    EXPECT_FALSE(QVWSetPIN(wrong, 2));
    // With the code just refused, the write fails too and returns its error as text.
    EXPECT_FALSE(QVWSCWriteData(0x30, u"x", 1, &text, &length, false));
    EXPECT_EQ(Take(text), W("Failed to write. Error:-2145386488"));
}

TEST_F(ContactTest, LibraryComesFromTheToolboxFolderOnly) {
    const fs::path bin = std::getenv("CORVIX_BIN_DIR");
    // A copy that lacks one entry point cannot connect, and touches no reader.
    corvix::SetToolboxFolder(bin.parent_path() / "tests" / "mcscm-partial");
    fake_->ClearLog();
    EXPECT_FALSE(QVWSCConnect(W(kSdi010).c_str(), 1, "SLE4428"));
    EXPECT_TRUE(fake_->Log().empty());
    // A library planted in the current folder is not loaded.
    const fs::path planted = root_ / "planted";
    fs::create_directories(planted);
    fs::copy_file(bin / "MCSCM.DLL", planted / "MCSCM.DLL");
    corvix::SetToolboxFolder(root_ / "empty");
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. The check that follows is an EXPECT, which
    // carries on after a failure, so the old folder is restored either way.
    fs::current_path(planted);
    EXPECT_FALSE(QVWSCConnect(W(kSdi010).c_str(), 1, "SLE4428"));
    fs::current_path(before);
    EXPECT_TRUE(fake_->Log().empty());
    corvix::SetToolboxFolder(bin);
    // The same call now succeeds, so the refusals above came from the folder and not from the
    // reader or card.
    EXPECT_TRUE(QVWSCConnect(W(kSdi010).c_str(), 1, "SLE4428"));
}

}  // namespace
}  // namespace bridge_test
