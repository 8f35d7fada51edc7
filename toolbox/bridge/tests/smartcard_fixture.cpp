/*
 * Gives each smart card test a temporary root folder, five fake readers with a card in each, and
 * sleeps that return at once. SetUp points process-wide settings at them: the CORVIX_ROOT
 * variable, the toolbox folder and the sleep hook. TearDown takes these back after checking that
 * no card or context stayed open. The two Take forms copy a text handed out by an export and then
 * release it, so a test keeps only its own string.
 */
#include "smartcard_fixture.h"

#include <cstdlib>

#include "base/paths.h"
#include "base/time.h"
#include "secrets/secrets.h"

namespace bridge_test {

std::u16string W(const char* s) {
    return std::u16string(s, s + std::char_traits<char>::length(s));
}

void SmartCardTest::SetUp() {
    char tmpl[] = "/tmp/corvix-smartcard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("CORVIX_ROOT", tmpl, 1);
    std::string error;
    ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
    const char* bin = std::getenv("CORVIX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    corvix::SetToolboxFolder(bin);
    corvix::SetSleepHook([](DWORD) {});
    fake_ = std::make_unique<FakeReaders>();
    fake_->AddReader(kAcr38, ReaderKind::Acr38);
    fake_->AddReader(kAcr38Ccid, ReaderKind::Acr38Ccid);
    fake_->AddReader(kContactless, ReaderKind::Pcsc);
    fake_->AddReader(kSdi010, ReaderKind::Pcsc);
    fake_->AddReader(kGemReader, ReaderKind::Pcsc);
    fake_->Insert(kAcr38, MakeCard(CardKind::Sle4442));
    fake_->Insert(kAcr38Ccid, MakeCard(CardKind::Sle4442));
    fake_->Insert(kContactless, MakeCard(CardKind::Mifare1K));
    fake_->Insert(kSdi010, MakeCard(CardKind::Sle4428));
    fake_->Insert(kGemReader, MakeCard(CardKind::GemClub));
}

void SmartCardTest::TearDown() {
    // Disconnecting comes first, so the two counts show handles that even this call did not
    // release. They need fake_, which is therefore reset only afterwards.
    QVWSCDisconnect();
    EXPECT_EQ(fake_->OpenCards(), 0);
    EXPECT_EQ(fake_->OpenContexts(), 0);
    fake_.reset();
    corvix::SetSleepHook({});
    corvix::SetToolboxFolder({});
    unsetenv("CORVIX_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::u16string SmartCardTest::Take(WCHAR*& text) {
    std::u16string out = text ? std::u16string(text) : std::u16string();
    QVWSCDeleteMemory(&text, 0);
    return out;
}

std::u16string SmartCardTest::Take(WCHAR*& text, std::int32_t length) {
    // With a length, zero characters inside the text are kept; the other form stops at the first
    // one. Null gives an empty string.
    std::u16string out = text ? std::u16string(text, static_cast<std::size_t>(length)) : u"";
    QVWSCDeleteMemory(&text, 0);
    return out;
}

std::vector<LogEntry::Kind> SmartCardTest::LogKinds() const {
    std::vector<LogEntry::Kind> out;
    for (const auto& e : fake_->Log())
        out.push_back(e.kind);
    return out;
}

}  // namespace bridge_test
