// The card check: panel depths by print type, graphics without images, magnetic tracks.
#include <gtest/gtest.h>

#include "cardcheck.h"

namespace {

std::vector<std::uint8_t> Bmp(int bits) {
    std::vector<std::uint8_t> b(62, 0);
    b[0] = 'B';
    b[1] = 'M';
    b[28] = std::uint8_t(bits);
    return b;
}

std::string Print(const std::string& type, int slot) {
    return "<print type=\"" + type + "\"><graphic type=\"bmp\">" + std::to_string(slot) +
           "</graphic></print>";
}

std::string Mag(const std::string& format, const std::string& t1, const std::string& t2) {
    return "<magdata format=\"" + format +
           "\" coercivity=\"high\" verify=\"no\"><track "
           "number=\"1\">" +
           t1 + "</track><track number=\"2\">" + t2 + "</track><track number=\"3\"/></magdata>";
}

TEST(CardCheck, FindingsByCase) {
    const std::map<int, std::vector<std::uint8_t>> panels = {
        {1, Bmp(24)}, {2, Bmp(1)}, {3, Bmp(8)}};
    struct {
        const char* name;
        std::string xml;
        std::size_t findings;
    } const cases[] = {
        {"sound", Print("color", 1) + Print("monok", 2) + Print("grayuv", 3), 0},
        {"colour_as_one_bit", Print("color", 2), 1},
        {"k_as_colour", Print("monok", 1), 1},
        {"missing_image", Print("inhibit", 5), 1},
        {"overlay_without_image", Print("overlay", 6), 0},
        {"iso_tracks", Mag("iso", "SAMPLE/JANE^0042", "12345=678"), 0},
        {"iso_track2_letter", Mag("iso", "", "12A"), 1},
        {"iso_track1_question_mark", Mag("iso", "AB?", ""), 1},
        {"iso_track1_too_long", Mag("iso", std::string(80, 'A'), ""), 1},
        {"hex_tracks", Mag("iso", "0x41", "0x"), 0},
        {"hex_odd", Mag("iso", "0x414", ""), 1},
        {"custom_unchecked", Mag("custom", "anything at all", "x"), 0},
        {"escaped_text", Mag("iso", "A&amp;B", ""), 0},
    };
    for (const auto& c : cases) {
        const auto found =
            printer_sim::check_card("<qvj_job><card>" + c.xml + "</card></qvj_job>", panels);
        EXPECT_EQ(found.size(), c.findings) << c.name << (found.empty() ? "" : ": " + found[0]);
    }
}

}  // namespace
