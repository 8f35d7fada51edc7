// The texts of the information panels: serial numbers, memory, options, media sizes,
// laminator and wireless states, addresses and numbers.
#include <gtest/gtest.h>

#include "toolbox/infotexts.h"

namespace toolbox {
namespace {

std::uint32_t Serial(std::uint32_t prefix, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return prefix << 25 | a << 19 | b << 13 | c;
}

TEST(InfoTexts, SerialNumbers) {
    const struct {
        std::uint32_t serial;
        const char16_t* text;
    } cases[] = {
        {0, u"000000000000"},
        {Serial(1, 9, 12, 345), u"06A091200345"},
        {Serial(2, 0, 0, 1), u"06C000000001"},
        {Serial(3, 1, 2, 3), u"06J010200003"},
        {Serial(4, 1, 2, 3), u"10A010200003"},
        {Serial(5, 1, 2, 3), u"10C010200003"},
        {Serial(6, 63, 63, 8191), u"10J636308191"},
        {Serial(7, 1, 2, 3), u"000010200003"},
        {Serial(127, 63, 63, 8191), u"000636308191"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialNumberToString(c.serial), c.text) << c.serial;
}

TEST(InfoTexts, AvailableMemory) {
    EXPECT_EQ(MemoryText(true, 1024, true, 5), u"0 KB");
    EXPECT_EQ(MemoryText(true, 1025, true, 5), u"1 KB");
    EXPECT_EQ(MemoryText(true, 2048, false, 0), u"2 KB");
    EXPECT_EQ(MemoryText(true, 0, false, 0), u"0 KB");
    EXPECT_EQ(MemoryText(false, 4096, true, 134217728), u"134217728");
    EXPECT_EQ(MemoryText(false, 4096, false, 134217728), u"0");
}

TEST(InfoTexts, Options) {
    const char16_t* mag[] = {u"None", u"ISO", u"AAMVA", u"CUSTOM", u"BINARY", u"JIS-II", u"None"};
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(MagneticEncodingText(true, i), mag[i]) << i;
    EXPECT_EQ(MagneticEncodingText(true, -1), u"None");
    EXPECT_EQ(MagneticEncodingText(false, 1), u"None");
    EXPECT_EQ(ContactlessText(0), u"None");
    EXPECT_EQ(ContactlessText(1), u"Mifare");
    EXPECT_EQ(ContactlessText(2), u"Felica");
    EXPECT_EQ(ContactlessText(3), u"None");
    EXPECT_EQ(LaminatorTypeText(true, 0), u"None");
    EXPECT_EQ(LaminatorTypeText(true, 1), u"Single sided");
    EXPECT_EQ(LaminatorTypeText(true, 2), u"Double sided");
    EXPECT_EQ(LaminatorTypeText(false, 2), u"");
    EXPECT_EQ(TransferTypeText(true, 1), u"Single sided");
    EXPECT_EQ(TransferTypeText(true, 2), u"Double sided");
    EXPECT_EQ(TransferTypeText(true, 0), u"Double sided");
    EXPECT_EQ(TransferTypeText(false, 1), u"");
    EXPECT_TRUE(IsOemLockVariant("XI"));
    EXPECT_TRUE(IsOemLockVariant("xiUS"));
    EXPECT_TRUE(IsOemLockVariant("xI"));
    EXPECT_FALSE(IsOemLockVariant("US"));
    EXPECT_FALSE(IsOemLockVariant("X"));
    EXPECT_FALSE(IsOemLockVariant("IX"));
}

TEST(InfoTexts, RibbonKinds) {
    const struct {
        int kind;
        const char16_t* text;
    } cases[] = {{0, u"YMC"},        {1, u"YMCK"},         {2, u"YMCKK"},       {3, u"YMCUvK"},
                 {4, u"YMCKH"},      {5, u"YMCKI"},        {6, u"YMCKKI"},      {7, u""},
                 {8, u"black mono"}, {17, u"white mono"},  {18, u"red mono"},   {19, u"blue mono"},
                 {20, u"gold mono"}, {21, u"silver mono"}, {22, u"Monochrome"}, {23, u""},
                 {-1, u""}};
    for (const auto& c : cases)
        EXPECT_EQ(RibbonKindText(c.kind), c.text) << c.kind;
    for (int kind = 9; kind <= 16; ++kind)
        EXPECT_EQ(RibbonKindText(kind), u"") << kind;
}

TEST(InfoTexts, MediaSizes) {
    EXPECT_EQ(RemainingPercent(375, 750), 50);
    EXPECT_EQ(RemainingPercent(1, 8), 12);  // 12.5: halves go to the even neighbour
    EXPECT_EQ(RemainingPercent(3, 8), 38);  // 37.5
    EXPECT_EQ(RemainingPercent(10, 0), 0);
    EXPECT_EQ(RemainingPercent(0, 0), 0);
    EXPECT_EQ(InitialSizeText(750), u"750 Images");
    EXPECT_EQ(ImagesRemainingText(375, 750), u"375 Images (50%)");
    EXPECT_EQ(ImagesRemainingText(10, 0), u"10 Images (0%)");
    EXPECT_EQ(ImagesRemainingText(65535, 750), u"N/A");
    EXPECT_EQ(ImagesRemainingText(0, 0), u"0 Images (0%)");
}

TEST(InfoTexts, LaminatorStatesAndUpTimes) {
    const char16_t* states[] = {u"Unknown",
                                u"Uninitialized",
                                u"Initializing",
                                u"Ready",
                                u"Standby",
                                u"Laminating",
                                u"Not ready",
                                u"Not used",
                                u"Initialization error",
                                u"Communication error",
                                u"Fault error",
                                u"Laminator cover open",
                                u"Unknown"};
    for (int i = 0; i <= 12; ++i)
        EXPECT_EQ(LamStateToString(i), states[i]) << i;
    EXPECT_EQ(LamStateToString(-1), u"Unknown");
    EXPECT_EQ(UpTimeText(129600), u"1.50 days");
    EXPECT_EQ(UpTimeText(0), u"0.00 days");
    EXPECT_EQ(UpTimeText(86400 * 10 + 432), u"10.01 days");
}

TEST(InfoTexts, WirelessTexts) {
    const char16_t* states[] = {u"Off",         u"disconnected", u"inactive",  u"scanning",
                                u"associating", u"associated",   u"handshake", u"connected"};
    for (int i = 0; i <= 7; ++i) {
        std::u16string text = u"previous";
        ASSERT_TRUE(WirelessStateText(i, &text)) << i;
        EXPECT_EQ(text, states[i]);
    }
    std::u16string text = u"previous";
    EXPECT_FALSE(WirelessStateText(8, &text));
    EXPECT_FALSE(WirelessStateText(-1, &text));
    EXPECT_EQ(text, u"previous");
    EXPECT_EQ(WirelessSecurityText(5), u"wpa_wpa2");
    EXPECT_EQ(WirelessSecurityText(6), u"none");
    EXPECT_EQ(WirelessCryptoText(4), u"tkip_ccmp");
    EXPECT_EQ(WirelessCryptoText(-2), u"none");
}

TEST(InfoTexts, AddressesAndNumbers) {
    const unsigned char mac[6] = {0x00, 0x1A, 0x2b, 0xC3, 0x04, 0xff};
    EXPECT_EQ(MacText(mac), u"00-1a-2b-c3-04-ff");
    const unsigned char zero[6] = {};
    EXPECT_EQ(MacText(zero), u"00-00-00-00-00-00");
    // Network byte order: the first number is the lowest byte.
    EXPECT_EQ(IpText(0x0100007Fu), u"127.0.0.1");
    EXPECT_EQ(IpText(0x00FFFFFFu), u"255.255.255.0");
    EXPECT_EQ(SingleText(24.242001f), u"24.242");
    EXPECT_EQ(SingleText(1.0f), u"1");
    EXPECT_EQ(SingleText(2.5f), u"2.5");
    EXPECT_EQ(SingleText(0.0f), u"0");
    EXPECT_EQ(SingleText(1234567.0f), u"1234567");
}

}  // namespace
}  // namespace toolbox
