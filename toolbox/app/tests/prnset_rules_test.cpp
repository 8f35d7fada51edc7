// The rules of the Printer Settings and Configure Security panels that need no window.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/panel_printersettings_rules.h"
#include "toolbox/panel_security_rules.h"

namespace {

using namespace toolbox;

TEST(SecurityRules, KeyStrengthWordsAndColours) {
    const struct {
        std::u16string key;
        std::u16string word;
        std::uint32_t rgb;
    } cases[] = {
        {u"", u"Very weak", kLightGrey},
        {u"Ab1!Ab1", u"Very weak", kLightGrey},  // seven, whatever they are
        {u"aaaaaaa", u"Very weak", kLightGrey},
        {u"aaaaaaaa", u"Weak", kGrey},
        {u"Abcdefgh", u"Better", kLightBlue},
        {u"Abcdefg1", u"Medium", kBlue},
        {u"Abcdef1!", u"Strong", kLightGreen},
        {u"Abcde1!?", u"Strong", kLightGreen},  // two others count twice
        {u"abcdefghijklmn", u"Better", kLightBlue},
        {u"Abcdefghijklmn", u"Medium", kBlue},
        {u"Abcdefghijklm1", u"Strong", kLightGreen},
        {u"Abcdefghijkl1!", u"Very strong", kGreen},
        {u"Ab1!Ab1!Ab1!Ab", u"Very strong", kGreen},
        {u"abcdefghijk1!?", u"Very strong", kGreen},  // lower, digit, two others: 4
        {u"!!!!!!!!", u"Better", kLightBlue},         // only others, two or more: 2
        {u"!aaaaaaa", u"Better", kLightBlue},
    };
    for (const auto& c : cases) {
        const KeyStrength s = RateKey(c.key);
        EXPECT_EQ(std::u16string(s.word), c.word) << std::string(c.key.begin(), c.key.end());
        EXPECT_EQ(s.rgb, c.rgb) << std::string(c.key.begin(), c.key.end());
    }
}

TEST(SecurityRules, OemVariant) {
    const struct {
        const char* oem;
        bool variant;
    } cases[] = {{"XI", true},  {"xi", true}, {"xI", true}, {"Xi...", true},
                 {"IX", false}, {"X", false}, {"", false},  {"US", false}};
    for (const auto& c : cases) {
        char field[8] = {};
        std::memcpy(field, c.oem, std::strlen(c.oem));
        EXPECT_EQ(IsOemLockVariant(field), c.variant) << c.oem;
    }
    EXPECT_FALSE(IsOemLockVariant(nullptr));
}

TEST(SecurityRules, KeysAndGeneratedKeys) {
    EXPECT_TRUE(IsKeyText("00112233445566778899aabbccddeeff"));
    EXPECT_TRUE(IsKeyText("00112233445566778899AABBCCDDEEFF"));
    EXPECT_FALSE(IsKeyText("00112233445566778899aabbccddeefg"));
    EXPECT_FALSE(IsKeyText("00112233445566778899aabbccddeef"));
    EXPECT_FALSE(IsKeyText(""));
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string k = NewKeyText();
        ASSERT_EQ(k.size(), 32u);
        EXPECT_TRUE(IsKeyText(k)) << k;
        EXPECT_EQ(k.find('-'), std::string::npos);
        seen.insert(k);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(SecurityRules, ToolboxPasswordChecks) {
    const struct {
        std::u16string oldText, newText, confirm, stored;
        bool enabled;
        int message;
    } cases[] = {
        {u"", u"abc", u"abc", u"", false, 162},
        {u"", u"abcdefg", u"abcdefg", u"", false, 162},
        {u"", u"abcdefgh", u"abcdefgH", u"", false, 163},
        {u"wrong", u"abcdefgh", u"abcdefgh", u"stored12", true, 136},
        {u"stored12", u"abcdefgh", u"abcdefgh", u"stored12", true, 0},
        {u"anything", u"abcdefgh", u"abcdefgh", u"stored12", false, 0},
        {u"stored12", u"", u"", u"stored12", true, 0},  // switches the login off
        {u"", u"", u"x", u"", false, 163},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckToolboxPassword(c.oldText, c.newText, c.confirm, c.stored, c.enabled),
                  c.message);
}

TEST(SecurityRules, PassPhraseAnsiKeepsAtMost127Bytes) {
    EXPECT_EQ(PassPhraseAnsi(u"Plain phrase 20 chars"), "Plain phrase 20 chars");
    EXPECT_EQ(PassPhraseAnsi(std::u16string(200, u'a')).size(), 127u);
    EXPECT_EQ(PassPhraseAnsi(u"caf\u00e9"), "caf\xe9");
    std::string s = "secret";
    WipeString(&s);
    EXPECT_TRUE(s.empty());
}

TEST(PrinterSettingsRules, ValidateValue) {
    const struct {
        std::u16string text;
        std::int32_t min, max;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {u" -5 ", -10, 10, true, -5},
        {u"+7", 0, 10, true, 7},
        {u"2147483647", 0, 2147483647, true, 2147483647},
        {u"-2147483648", -2147483647 - 1, 0, true, -2147483647 - 1},
        {u"2147483648", -2147483647 - 1, 2147483647, false, 0},
        {u"-2147483649", -2147483647 - 1, 2147483647, false, 0},
        {u"12a", 0, 100, false, 0},
        {u"", 0, 100, false, 0},
        {u"+", 0, 100, false, 0},
        {u"1 2", 0, 100, false, 0},
        {u"abc", 0, 100, false, 0},
        {u"20", 20, 50, true, 20},  // both bounds inclusive
        {u"50", 20, 50, true, 50},
        {u"19", 20, 50, false, 0},
        {u"51", 20, 50, false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(ValidateValue(c.text, c.min, c.max, &v), c.ok)
            << std::string(c.text.begin(), c.text.end());
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(PrinterSettingsRules, PrintHeadSerial) {
    const struct {
        std::u16string text;
        bool ok;
    } cases[] = {
        {u"AB-12345", true},  {u"a1-b2c3d", true},       {u"AB_12345", false}, {u"AB-1234", false},
        {u"AB-1234 ", false}, {u"AB-123456", false},     {u"A--12345", false}, {u"AB-12-45", false},
        {u"", false},         {u"\u00c4B-12345", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPrintHeadSerial(c.text), c.ok) << std::string(c.text.begin(), c.text.end());
}

TEST(PrinterSettingsRules, LcdContrastShown) {
    EXPECT_EQ(ShownLcdContrast(0), 35);
    EXPECT_EQ(ShownLcdContrast(60), 35);
    EXPECT_EQ(ShownLcdContrast(50), 50);
    EXPECT_EQ(ShownLcdContrast(20), 20);
    EXPECT_EQ(ShownLcdContrast(19), 35);
    EXPECT_EQ(ShownLcdContrast(-3), 35);
}

TEST(PrinterSettingsRules, MacAddressAndOffsets) {
    std::uint8_t back[6] = {};
    ParseMacAddressText(u"00-1A-2b-zz-4d", back);
    const std::uint8_t expected[6] = {0x00, 0x1a, 0x2b, 0, 0x4d, 0};
    EXPECT_EQ(std::memcmp(back, expected, 6), 0);
    const unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
    EXPECT_EQ(MacText(mac), u"00-1a-2b-3c-4d-fe");  // what the panel shows, read back whole
    ParseMacAddressText(MacText(mac), back);
    EXPECT_EQ(std::memcmp(back, mac, 6), 0);

    EXPECT_EQ(LooseInt(u"12"), 12);
    EXPECT_EQ(LooseInt(u"-4"), -4);
    EXPECT_EQ(LooseInt(u"x"), 0);
    EXPECT_EQ(LooseInt(u""), 0);
    for (char16_t c : std::u16string(u"0123456789-\b"))
        EXPECT_TRUE(FilmOffsetKeyPasses(c));
    for (char16_t c : std::u16string(u"a+. x"))
        EXPECT_FALSE(FilmOffsetKeyPasses(c));
}

TEST(PrinterSettingsRules, TextsOfThePanels) {
    EXPECT_EQ(LoadText(453), u"None");
    EXPECT_EQ(LoadText(653), u"Failed to update the printer driver password.");
    EXPECT_EQ(LoadText(654), u"Failed to save the settings.");
    EXPECT_EQ(FormatRange(12, -50, 50),
              u"The film print x offset field has an invalid value. The value should be between "
              u"-50 and 50.");
}

}  // namespace
