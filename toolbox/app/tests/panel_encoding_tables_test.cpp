// The encoding panels' rules without windows: track limits and character sets, the hex checks,
// native digits, the card-type table, the hex key filter and the byte groups.
#include <gtest/gtest.h>

#include <cstring>

#include "toolbox/panel_encoding_tables.h"
#include "toolbox/panel_smartcard_tables.h"

namespace {

using namespace toolbox::encoding;
namespace sc = toolbox::smartcard;

const std::u16string kAscii = u"0123456789";

TEST(MagneticRules, CharacterSetsByTypeAndFormat) {
    struct Case {
        int type, track, chooser;
        char16_t c;
        bool allowed;
    };
    const Case cases[] = {
        // ISO1: 0x20-0x5F without "?"; backspace passes.
        {kIso, 1, 0, u'?', false},
        {kIso, 1, 0, u'%', true},
        {kIso, 1, 0, u'\b', true},
        {kIso, 1, 0, u'A', true},
        {kIso, 1, 0, u'a', false},
        {kIso, 1, 0, u'_', true},
        // ISO2/ISO3: 0x30-0x3E, whatever track the chooser sits on.
        {kIso, 2, 1, u'0', true},
        {kIso, 2, 1, u'>', true},
        {kIso, 2, 1, u'?', false},
        {kIso, 2, 1, u'/', false},
        {kIso, 3, 2, u';', true},
        {kIso, 1, 2, u'A', false},
        {kIso, 2, 1, u'\b', false},
        // AAMVA tracks 1 and 3, and 2.
        {kAamva, 1, 0, u'^', true},
        {kAamva, 3, 0, u'$', true},
        {kAamva, 1, 0, u'%', false},
        {kAamva, 3, 0, u'a', false},
        {kAamva, 1, 0, u'\b', true},
        {kAamva, 2, 0, u'=', true},
        {kAamva, 2, 0, u'A', false},
        // Binary: track 1 as AAMVA track 1, the others digits and "=".
        {kBinary, 1, 0, u'Z', true},
        {kBinary, 2, 0, u'9', true},
        {kBinary, 3, 0, u'A', false},
        // Custom and JIS-II take anything.
        {kCustom, 1, 0, u'?', true},
        {kJis2, 2, 0, u'\u00e9', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " track " << c.track << " chooser "
                                        << c.chooser << " char " << int(c.c));
        EXPECT_EQ(CharAllowed(c.type, c.track, c.chooser, c.c, kAscii), c.allowed);
    }
    // A character outside the 8-bit code page is tested on its default character "?".
    EXPECT_FALSE(CharAllowed(kIso, 1, 0, u'\u4e00', kAscii));
    EXPECT_EQ(FirstRefused(kIso, 1, 0, u"%AB?C", kAscii), 3u);
    EXPECT_EQ(FirstRefused(kIso, 1, 0, u"%AB", kAscii), std::u16string::npos);
}

TEST(MagneticRules, LimitsByTypeAndChooser) {
    for (int type : {kIso, kAamva, kCustom, kBinary}) {
        EXPECT_EQ(TrackLimit(type, 1, false), 76);
        EXPECT_EQ(TrackLimit(type, 2, false), 37);
        EXPECT_EQ(TrackLimit(type, 3, false), 104);
        EXPECT_EQ(TrackLimit(type, 1, true), 152);
        EXPECT_EQ(TrackLimit(type, 2, true), 74);
        EXPECT_EQ(TrackLimit(type, 3, true), 208);
    }
    EXPECT_EQ(TrackLimit(kJis2, 1, false), 69);
    EXPECT_EQ(TrackLimit(kJis2, 1, true), 138);
    EXPECT_EQ(ChooserLimit(1, false), 37);
    EXPECT_EQ(ChooserLimit(2, true), 208);
    // Encode's hex pair limits: by track for the standard layout, else by chooser.
    EXPECT_EQ(EncodeHexLimit(false, 1, 2), 154);
    EXPECT_EQ(EncodeHexLimit(false, 2, 0), 42);
    EXPECT_EQ(EncodeHexLimit(false, 3, 1), 210);
    EXPECT_EQ(EncodeHexLimit(true, 1, 2), 210);
    EXPECT_EQ(EncodeHexLimit(true, 3, 1), 42);
}

TEST(MagneticRules, DefaultFormats) {
    EXPECT_EQ(IsoFormat(0).start, u'%');
    EXPECT_EQ(IsoFormat(1).density, 75);
    EXPECT_EQ(IsoFormat(2).charSize, 5);
    const TrackFormat aamva3 = DefaultFormat(kAamva, 3);
    EXPECT_EQ(aamva3.start, u'%');
    EXPECT_EQ(aamva3.charSize, 7);
    EXPECT_EQ(DefaultFormat(kAamva, 2).start, u';');
    const TrackFormat jis = DefaultFormat(kJis2, 1);
    EXPECT_EQ(jis.charSize, 8);
    EXPECT_EQ(jis.parity, 1);
    EXPECT_EQ(jis.offset, 197);
    EXPECT_EQ(jis.start, 0);
    // Unreadable settings: the standard formats with even parity.
    for (int t = 1; t <= 3; ++t) {
        EXPECT_EQ(UnreadFormat(t).parity, 1);
        EXPECT_EQ(UnreadFormat(t).density, IsoFormat(t - 1).density);
    }
}

TEST(MagneticRules, ValidateHex) {
    struct Case {
        const char16_t* text;
        int limit, size;
        bool ok;
    };
    const Case cases[] = {
        {u"", 10, 7, true},    {u"4", 10, 7, false},  {u"2541", 10, 7, true},
        {u"7F", 10, 7, false}, {u"7F", 10, 8, true},  {u"3F", 10, 5, true},
        {u"40", 10, 5, false}, {u"2g", 10, 8, false}, {u"252525", 2, 7, false},
        {u"2525", 2, 7, true}, {u"1f", 10, 8, true},  {u"1F", 10, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text))
                     << " limit " << c.limit << " size " << c.size);
        EXPECT_EQ(ValidateHex(c.text, c.limit, c.size), c.ok);
    }
    EXPECT_EQ(char2Hex(u'2', u'5'), 0x25);
    EXPECT_EQ(char2Hex(u'a', u'F'), 0xAF);
    EXPECT_EQ(char2Hex(u'x', u'0'), -1);
}

TEST(MagneticRules, NativeDigitsPassAndGoAsAscii) {
    EXPECT_EQ(NativeDigits(), kAscii);
    const std::u16string arabic = u"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669";
    SetNativeDigitsForTest(arabic);
    const std::u16string digits = NativeDigits();
    EXPECT_EQ(digits, arabic);
    // Digits of that locale pass where digits do, though the code page has no such character.
    EXPECT_TRUE(CharAllowed(kIso, 2, 1, u'\u0663', digits));
    EXPECT_TRUE(CharAllowed(kAamva, 2, 0, u'\u0669', digits));
    std::u16string text = u";\u0661\u0662=\u0669?";
    ConvertToAsciiValue(text, digits);
    EXPECT_EQ(text, u";12=9?");
    SetNativeDigitsForTest(u"");
    EXPECT_EQ(NativeDigits(), kAscii);
}

TEST(SmartCardRules, EveryCardTypeRow) {
    struct Row {
        const char16_t* name;
        const char* word;
        bool contactless;
        int amin, amax, adef, lmax, ldef, pin;
    };
    const Row rows[] = {
        {u"SLE 4428", "SLE4428", false, 30, 1019, 30, 990, 16, 2},
        {u"SLE 4442", "SLE4442", false, 32, 255, 32, 224, 16, 3},
        {u"SLE 5528", "SLE4428", false, 30, 1019, 30, 990, 16, 2},
        {u"SLE 5542", "SLE4442", false, 32, 255, 32, 224, 16, 3},
        {u"Mifare 1K", "MIFARE1K", true, 0, 63, 10, 16, 16, 6},
        {u"Mifare 4K", "MIFARE4K", true, 0, 255, 10, 16, 16, 6},
        {u"Mifare Desfire", "", true, 0, 255, 10, 16, 16, 6},
        {u"Mifare Ultralight", "", true, 0, 15, 10, 4, 4, 6},
    };
    ASSERT_EQ(sc::CardTypes().size(), std::size(rows));
    for (const Row& r : rows) {
        const sc::CardType* t = sc::FindCardType(r.name);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->typeWord, r.word);
        EXPECT_EQ(t->contactless, r.contactless);
        EXPECT_EQ(t->addressMin, r.amin);
        EXPECT_EQ(t->addressMax, r.amax);
        EXPECT_EQ(t->addressDefault, r.adef);
        EXPECT_EQ(t->lengthMax, r.lmax);
        EXPECT_EQ(t->lengthDefault, r.ldef);
        EXPECT_EQ(t->pinBytes, r.pin);
        EXPECT_EQ(std::char_traits<char16_t>::length(t->pinMask), std::size_t(r.pin * 3 - 1));
        char word[512];
        std::memset(word, 'x', sizeof word);
        sc::GetXMLCardType(r.name, word);
        EXPECT_STREQ(word, r.word);
    }
    char word[512];
    sc::GetXMLCardType(u"No Such Card", word);
    EXPECT_STREQ(word, "");
    EXPECT_EQ(sc::TypeNames(false),
              (std::vector<std::u16string>{u"SLE 4428", u"SLE 4442", u"SLE 5528", u"SLE 5542"}));
    EXPECT_EQ(sc::TypeNames(true).size(), 4u);
}

TEST(SmartCardRules, ReadersKeysAndGroups) {
    EXPECT_TRUE(sc::IsContactlessReader(u"SCM Microsystems Inc. SDI010 Contactless Reader 0"));
    EXPECT_TRUE(sc::IsContactlessReader(u"Felica"));
    EXPECT_FALSE(sc::IsContactlessReader(u"ACS ACR38U 0"));
    EXPECT_FALSE(sc::IsContactlessReader(u"contactless"));  // the test is case-sensitive
    for (char16_t c = 0; c < 0x80; ++c) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        EXPECT_EQ(sc::HexKeyPasses(c), hex) << int(c);
    }
    EXPECT_EQ(sc::ParseGroups(u"12 34", 16), (std::vector<std::uint8_t>{0x12, 0x34}));
    EXPECT_EQ(sc::ParseGroups(u"0A FF    ", 16), (std::vector<std::uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(sc::ParseGroups(u"01 02 03 ", 16), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(sc::ParseGroups(u" 1 02", 16), std::vector<std::uint8_t>{});
    EXPECT_EQ(sc::ParseGroups(u"01 02 03", 2), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(sc::GroupHex("FFFFFF"), u"FF FF FF");
    EXPECT_EQ(sc::GroupHex("FFF"), u"");
    EXPECT_EQ(sc::ReadPieces(30, 300), (std::vector<std::pair<int, int>>{{30, 255}, {285, 45}}));
    EXPECT_EQ(sc::ReadPieces(32, 16), (std::vector<std::pair<int, int>>{{32, 16}}));
    EXPECT_TRUE(sc::ReadPieces(0, 0).empty());
    const std::uint8_t block[3] = {0, 10, 255};
    EXPECT_EQ(sc::DecimalBytes(block, 3), u"0 10 255 ");
}

}  // namespace
