// A machine root with the secrets' set-up values, a fake reader in place of pcsc-lite, the
// memory-card library stand-in in the toolbox folder, and no real waits.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bridge/smartcard_exports.h"
#include "scard_fake/fake_reader.h"

namespace bridge_test {

using corvix::scard::fake::Bytes;
using corvix::scard::fake::Card;
using corvix::scard::fake::CardKind;
using corvix::scard::fake::FakeReaders;
using corvix::scard::fake::LogEntry;
using corvix::scard::fake::MakeCard;
using corvix::scard::fake::ReaderKind;

inline constexpr char kAcr38[] = "ACS ACR38U 0";
inline constexpr char kAcr38Ccid[] = "ACS ACR38U-CCID 0";
inline constexpr char kContactless[] = "SCM Microsystems Inc. SDI010 Contactless Reader 0";
inline constexpr char kSdi010[] = "SCM Microsystems Inc. SDI010 Smart Card Reader 0";
inline constexpr char kGemReader[] = "Generic Smart Card Reader 0";

std::u16string W(const char* s);

class SmartCardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The text an export handed out, freed as the toolbox frees it.
    static std::u16string Take(WCHAR*& text);
    static std::u16string Take(WCHAR*& text, std::int32_t length);
    std::vector<LogEntry::Kind> LogKinds() const;

    std::filesystem::path root_;
    std::unique_ptr<FakeReaders> fake_;
};

}  // namespace bridge_test
