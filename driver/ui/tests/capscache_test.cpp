/*
 * Checks that a capabilities record and its lists survive being flattened to bytes and read back,
 * and that damaged bytes are refused. The flat form is a fixed 188-byte record followed by the
 * entries of each list, so the counts in the record decide how many bytes must follow. A
 * successful read leaves lists behind that ReleaseCapabilities has to free; a refused one must
 * leave none.
 */
#include "driverui/capscache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using corvix::driverui::ReadCapabilitiesCache;
using corvix::driverui::ReleaseCapabilities;
using corvix::driverui::WriteCapabilitiesCache;

TEST(CapsCacheTest, RoundTripKeepsEveryListBarCodesIncluded) {
    Corvix::_PortCaps ports[2] = {{1, 0}, {2, 2}};
    std::int32_t formats[3] = {1, 2, 9};
    Corvix::_BarCodeCaps codes[2] = {};
    std::strcpy(codes[0].barcode, "code39");
    std::strcpy(codes[1].barcode, "qr");
    Corvix::_TemplateCaps graphic{};
    std::strcpy(graphic.name, "logo");
    Corvix::_Capabilities caps;
    // Zeroes every count and pointer, so lists not filled in below are empty.
    std::memset(&caps, 0, sizeof(caps));
    caps.host_port_count = 2;
    caps.host_ports = ports;
    caps.graphic_format_count = 3;
    caps.graphic_formats = formats;
    caps.barcode_count = 2;
    caps.barcodes = codes;
    caps.graphic_count = 1;
    caps.graphics = &graphic;
    caps.print_resolution = 300;

    const std::vector<std::uint8_t> bytes = WriteCapabilitiesCache(caps);
    // The record, 2 ports of 8 bytes, 3 formats of 4, 2 bar codes of 2176 and 1 graphic of 128.
    ASSERT_EQ(bytes.size(), 188u + 16 + 12 + 4352 + 128);

    Corvix::_Capabilities back;
    ASSERT_TRUE(ReadCapabilitiesCache(bytes.data(), bytes.size(), back));
    EXPECT_EQ(+back.print_resolution, 300);
    ASSERT_EQ(+back.host_port_count, 2);
    EXPECT_EQ(std::memcmp(back.host_ports, ports, sizeof(ports)), 0);
    ASSERT_EQ(+back.graphic_format_count, 3);
    EXPECT_EQ(std::memcmp(back.graphic_formats, formats, sizeof(formats)), 0);
    ASSERT_EQ(+back.barcode_count, 2);
    EXPECT_STREQ(back.barcodes[0].barcode, "code39");
    EXPECT_STREQ(back.barcodes[1].barcode, "qr");
    ASSERT_EQ(+back.graphic_count, 1);
    EXPECT_STREQ(back.graphics[0].name, "logo");
    EXPECT_EQ(+back.fonts, nullptr);
    // Writing the copy again must give the same bytes, which also covers the fields not compared
    // one by one.
    EXPECT_EQ(WriteCapabilitiesCache(back), bytes);
    ReleaseCapabilities(back);
    // Release must reset pointers and counts too, not just free the memory.
    EXPECT_EQ(+back.barcodes, nullptr);
    EXPECT_EQ(+back.barcode_count, 0);
}

TEST(CapsCacheTest, RefusesShortOrOverclaimingValues) {
    Corvix::_Capabilities caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.barcode_count = 1;
    Corvix::_BarCodeCaps code{};
    caps.barcodes = &code;
    // One bar code gives 188 + 2176 = 2364 bytes; each bad value except the empty one is derived
    // from these.
    const std::vector<std::uint8_t> good = WriteCapabilitiesCache(caps);

    struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"record only", std::vector<std::uint8_t>(good.begin(), good.begin() + 188)},
        {"one entry byte short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"empty", {}},
    };
    // Returns a copy of the good bytes with the 32-bit count at offset `at` replaced.
    auto withCount = [&](std::size_t at, std::int32_t n) {
        std::vector<std::uint8_t> b = good;
        std::memcpy(b.data() + at, &n, sizeof(n));
        return b;
    };
    const std::vector<std::uint8_t> more[] = {
        withCount(offsetof(Corvix::_Capabilities, barcode_count), 2),
        withCount(offsetof(Corvix::_Capabilities, font_count), -1),
        withCount(offsetof(Corvix::_Capabilities, graphic_count), 0x7FFFFFFF),
        withCount(offsetof(Corvix::_Capabilities, templates) - 4, 0x7FFFFFFF),
    };
    for (auto& c : cases) {
        Corvix::_Capabilities out;
        EXPECT_FALSE(ReadCapabilitiesCache(c.bytes.data(), c.bytes.size(), out)) << c.name;
        // The test does not fill in out beforehand, so the refused read itself has to leave the
        // pointer null.
        EXPECT_EQ(+out.barcodes, nullptr) << c.name;
    }
    for (const auto& b : more) {
        Corvix::_Capabilities out;
        EXPECT_FALSE(ReadCapabilitiesCache(b.data(), b.size(), out));
        EXPECT_EQ(+out.barcode_count, 0);
    }
    Corvix::_Capabilities out;
    // The unchanged bytes are accepted, so the refusals above come from the alterations alone.
    ASSERT_TRUE(ReadCapabilitiesCache(good.data(), good.size(), out));
    ReleaseCapabilities(out);
}

}  // namespace
