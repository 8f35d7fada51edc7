// The simulator's own readers: chunk walker, bitmap decoder, fault scripts, profiles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "bitmap.h"
#include "chunks.h"
#include "decrypt.h"
#include "printer_sim/faults.h"
#include "printer_sim/profile.h"
#include "sections.h"
#include "test_client.h"

using namespace printer_sim;
using sim_test::chunk;
using sim_test::u32le;

namespace {

std::filesystem::path temp_dir() {
    std::string t = (std::filesystem::temp_directory_path() / "printer-sim-unit-XXXXXX").string();
    return mkdtemp(t.data());
}

struct WalkCase {
    const char* name;
    std::string data;
    bool complete;
    std::size_t chunks;
    const char* error_part;  // empty: no error
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class SimChunkWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(SimChunkWalk, Walk) {
    const auto& c = GetParam();
    auto walk = walk_chunks(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size());
    EXPECT_EQ(walk.complete, c.complete);
    EXPECT_EQ(walk.chunks.size(), c.chunks);
    if (*c.error_part == '\0') {
        EXPECT_TRUE(walk.error.empty()) << walk.error;
    } else {
        EXPECT_NE(walk.error.find(c.error_part), std::string::npos) << walk.error;
    }
}

const std::string kEnd = chunk("ENJB", 0, 0, "");
const std::string kJob = chunk("BGJB", 0, 1, "<job/>");

INSTANTIATE_TEST_SUITE_P(
    SimWalk, SimChunkWalk,
    ::testing::Values(
        WalkCase{"job_and_end", kJob + kEnd, true, 1, ""},
        WalkCase{"job_image_end", kJob + chunk("BTMP", 0, 1, std::string(300, 'x')) + kEnd, true, 2,
                 ""},
        WalkCase{"empty", "", false, 0, "no end chunk"},
        WalkCase{"no_end", kJob, false, 1, "no end chunk"},
        WalkCase{"truncated_header", kJob + kEnd.substr(0, 10), false, 1, "truncated"},
        WalkCase{"bad_magic", "TRS2" + kJob.substr(4) + kEnd, false, 0, "magic"},
        // A length one byte beyond the data must not be read past.
        WalkCase{"length_beyond", kJob.substr(0, 12) + u32le(7) + "<job/>", false, 0, "claims"},
        WalkCase{"huge_length", kJob.substr(0, 12) + u32le(0xffffffffu) + kEnd, false, 0, "claims"},
        WalkCase{"data_after_end", kJob + kEnd + "x", false, 1, "after the end"},
        WalkCase{"firmware_image", chunk("UPGR", 0, 0, std::string(40, '\x7f')), true, 1, ""},
        WalkCase{"firmware_short", chunk("UPGR", 0, 0, std::string(40, 'f')).substr(0, 50), false,
                 0, "claims"}),
    [](const auto& info) { return std::string(info.param.name); });

std::uint32_t gradient(int x, int y) {
    return std::uint32_t(x * 40) << 16 | std::uint32_t(y * 50) << 8 | 0x11;
}

TEST(SimBitmap, TwentyFourBitBottomUpRowsAndPadding) {
    // Width 3 makes a padded row (9 bytes -> 12).
    std::string bmp = sim_test::bmp24(3, 2, gradient);
    RgbImage img;
    std::string err;
    ASSERT_TRUE(
        decode_bmp(reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size(), &img, &err))
        << err;
    ASSERT_EQ(img.width, 3u);
    ASSERT_EQ(img.height, 2u);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const std::uint8_t* px = &img.rgb[(y * 3 + x) * 3];
            EXPECT_EQ(px[0], x * 40) << x << "," << y;
            EXPECT_EQ(px[1], y * 50) << x << "," << y;
            EXPECT_EQ(px[2], 0x11) << x << "," << y;
        }
    }
}

std::string bmp_paletted(int bpp, int width, int height, const std::vector<std::uint8_t>& rows,
                         std::uint32_t colours, std::int32_t height_field) {
    std::string s = "BM" + u32le(0) + u32le(0);
    const std::uint32_t off = 54 + colours * 4;
    s += u32le(off) + u32le(40) + u32le(width) + u32le(static_cast<std::uint32_t>(height_field));
    s += std::string{1, 0} + std::string{static_cast<char>(bpp), 0} + u32le(0) + u32le(0) +
         u32le(0) + u32le(0) + u32le(colours) + u32le(0);
    for (std::uint32_t i = 0; i < colours; ++i) {
        s += static_cast<char>(i);        // blue
        s += static_cast<char>(i * 2);    // green
        s += static_cast<char>(255 - i);  // red
        s += '\0';
    }
    s.append(rows.begin(), rows.end());
    (void)height;
    return s;
}

TEST(SimBitmap, PalettedDepthsAndTopDown) {
    RgbImage img;
    std::string err;
    // 1 bit, 10 pixels wide (stride 4), top-down: 1010000011 in the first row.
    std::vector<std::uint8_t> rows = {0xA0, 0xC0, 0, 0, 0xFF, 0xC0, 0, 0};
    std::string b1 = bmp_paletted(1, 10, 2, rows, 2, -2);
    ASSERT_TRUE(decode_bmp(reinterpret_cast<const std::uint8_t*>(b1.data()), b1.size(), &img, &err))
        << err;
    EXPECT_EQ(img.rgb[0 * 3 + 0], 254);  // index 1: red 254
    EXPECT_EQ(img.rgb[1 * 3 + 0], 255);  // index 0: red 255
    EXPECT_EQ(img.rgb[9 * 3 + 0], 254);
    EXPECT_EQ(img.rgb[(10 + 5) * 3 + 0], 254);  // second row, all ones
    // 8 bit, bottom-up: the last stored row is the top.
    std::vector<std::uint8_t> rows8 = {7, 0, 0, 0, 9, 0, 0, 0};
    std::string b8 = bmp_paletted(8, 1, 2, rows8, 16, 2);
    ASSERT_TRUE(decode_bmp(reinterpret_cast<const std::uint8_t*>(b8.data()), b8.size(), &img, &err))
        << err;
    EXPECT_EQ(img.rgb[0], 255 - 9);
    EXPECT_EQ(img.rgb[3], 255 - 7);
    // An index beyond the palette takes colour 0 instead of reading past it.
    std::vector<std::uint8_t> rows_bad = {200, 0, 0, 0};
    std::string bb = bmp_paletted(8, 1, 1, rows_bad, 4, 1);
    ASSERT_TRUE(
        decode_bmp(reinterpret_cast<const std::uint8_t*>(bb.data()), bb.size(), &img, &err));
    EXPECT_EQ(img.rgb[0], 255);
}

// A card panel's first stored row is its top whatever the height's sign; a file keeps the
// bitmap file's order.
TEST(SimBitmap, PanelRowsStandAsStored) {
    const std::vector<std::uint8_t> rows = {7, 0, 0, 0, 9, 0, 0, 0};
    for (std::int32_t heightField : {2, -2}) {
        const std::string b = bmp_paletted(8, 1, 2, rows, 16, heightField);
        RgbImage img;
        std::string err;
        ASSERT_TRUE(decode_bmp(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &img,
                               &err, RowOrder::kFirstRowOnTop))
            << err;
        EXPECT_EQ(img.rgb[0], 255 - 7) << heightField;
        EXPECT_EQ(img.rgb[3], 255 - 9) << heightField;
    }
}

TEST(SimBitmap, MalformedFilesAreRefused) {
    std::string good = sim_test::bmp24(4, 4, gradient);
    struct Case {
        const char* name;
        std::string data;
    };
    std::string huge = good;
    std::memcpy(huge.data() + 18, u32le(100000).data(), 4);
    std::string zero_w = good;
    std::memcpy(zero_w.data() + 18, u32le(0).data(), 4);
    std::string rle = good;
    rle[30] = 1;
    std::string off_past = good;
    std::memcpy(off_past.data() + 10, u32le(0xfffffff0u).data(), 4);
    std::string bpp16 = good;
    bpp16[28] = 16;
    const Case cases[] = {
        {"empty", ""},
        {"not_bm", "XX" + good.substr(2)},
        {"truncated_pixels", good.substr(0, good.size() - 1)},
        {"huge_width", huge},
        {"zero_width", zero_w},
        {"compressed", rle},
        {"offset_past_end", off_past},
        {"16_bit", bpp16},
        {"palette_truncated", bmp_paletted(8, 1, 1, {}, 256, 1).substr(0, 80)},
    };
    for (const auto& c : cases) {
        RgbImage img;
        std::string err;
        EXPECT_FALSE(decode_bmp(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size(),
                                &img, &err))
            << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
    }
}

TEST(SimBitmap, PngRoundTrip) {
    auto dir = temp_dir();
    RgbImage img;
    img.width = 2;
    img.height = 1;
    img.rgb = {1, 2, 3, 250, 251, 252};
    std::string err;
    ASSERT_TRUE(write_png(dir / "x.png", img, &err)) << err;
    std::ifstream in(dir / "x.png", std::ios::binary);
    char sig[8];
    in.read(sig, 8);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    EXPECT_FALSE(write_png(dir / "missing" / "x.png", img, &err));
    std::filesystem::remove_all(dir);
}

struct FaultCase {
    const char* line;
    bool ok;
    FaultKind kind;
};

TEST(SimFaultScript, LinesAcceptedAndRefused) {
    const FaultCase cases[] = {
        {"error code=4003 card=2 stage=print clear_after=500", true, FaultKind::kError},
        {"error code=7008", true, FaultKind::kError},
        {"door card=1 stage=transfer close_after=20", true, FaultKind::kDoor},
        {"door open", true, FaultKind::kDoor},
        {"drop command=168 selector=10 skip=1", true, FaultKind::kDrop},
        {"slow delay=300 command=171 count=0", true, FaultKind::kSlow},
        {"no_reply command=166", true, FaultKind::kNoReply},
        {"refuse command=160 error=13008 count=4", true, FaultKind::kRefuse},
        {"media_out media=ribbon after=2", true, FaultKind::kMediaOut},
        {"udp_split parts=3  # comment", true, FaultKind::kUdpSplit},
        {"error", false, FaultKind::kError},                        // no code
        {"error code=70000", false, FaultKind::kError},             // beyond 16 bits
        {"error code=4003 card=2", false, FaultKind::kError},       // card without stage
        {"error code=4003 stage=print", false, FaultKind::kError},  // stage without card
        {"error code=4003 card=1 stage=oven", false, FaultKind::kError},
        {"slow command=160", false, FaultKind::kSlow},  // no delay
        {"media_out media=toner", false, FaultKind::kMediaOut},
        {"drop command=300", false, FaultKind::kDrop},
        {"drop command=12x", false, FaultKind::kDrop},
        {"udp_split parts=1", false, FaultKind::kUdpSplit},
        {"explode now", false, FaultKind::kError},
        {"drop colour=red", false, FaultKind::kDrop},
        {"drop 168", false, FaultKind::kDrop},
    };
    for (const auto& c : cases) {
        Fault f;
        std::string err;
        EXPECT_EQ(parse_fault_line(c.line, &f, &err), c.ok) << c.line << ": " << err;
        if (c.ok) {
            EXPECT_EQ(f.kind, c.kind) << c.line;
        } else {
            EXPECT_FALSE(err.empty()) << c.line;
        }
    }
}

TEST(SimFaultScript, BadLineRejectsWholeScriptWithItsNumber) {
    std::vector<Fault> faults;
    std::string err;
    ASSERT_TRUE(parse_fault_script("# faults\n\nerror code=1\r\ndrop\n", &faults, &err)) << err;
    EXPECT_EQ(faults.size(), 2u);
    EXPECT_FALSE(parse_fault_script("drop\nslow\n", &faults, &err));
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    EXPECT_EQ(faults.size(), 2u);
}

TEST(SimDataKey, HexKeyText) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"00112233445566778899aabbccddeeff", true},   {"00112233445566778899AABBCCDDEEFF", true},
        {"00112233445566778899aabbccddeef", false},    // 31 digits
        {"00112233445566778899aabbccddeeff0", false},  // 33 digits
        {"00112233445566778899aabbccddeegg", false},  {"", false},
    };
    for (const auto& c : cases) {
        DataKey key{};
        EXPECT_EQ(parse_hex_key(c.text, &key), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(key[0], 0x00) << c.text;
            EXPECT_EQ(key[10], 0xaa) << c.text;
            EXPECT_EQ(key[15], 0xff) << c.text;
        }
    }
}

TEST(SimProfile, RenderFillsFromVariablesThenSettings) {
    std::map<std::string, std::string> vars = {{"a", "1"}};
    std::map<std::string, std::string> settings = {{"a", "x"}, {"b", "2"}};
    EXPECT_EQ(render_template("<r>{{a}}{{ b }}{{c}}</r>", vars, settings), "<r>12</r>");
    EXPECT_EQ(render_template("{{open", vars, settings), "{{open");
}

TEST(SimProfile, FolderOverridesBuiltinAndBadFileLeavesProfileIntact) {
    auto dir = temp_dir();
    std::filesystem::create_directories(dir / "replies");
    std::ofstream(dir / "printer.conf") << "# mine\nserial = 42\n";
    std::ofstream(dir / "replies" / "nonce.xml") << "<nonce>{{serial}}</nonce>";
    Profile p = Profile::builtin();
    std::string err;
    ASSERT_TRUE(p.load_dir(dir, &err)) << err;
    EXPECT_EQ(p.setting("serial"), "42");
    EXPECT_EQ(p.render("nonce", {}), "<nonce>42</nonce>");
    EXPECT_TRUE(p.has_template("general_status"));  // untouched built-in

    std::ofstream(dir / "printer.conf") << "serial = 43\nthis line has no equals\n";
    EXPECT_FALSE(p.load_dir(dir, &err));
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    EXPECT_EQ(p.setting("serial"), "42");
    EXPECT_FALSE(p.load_dir(dir / "absent", &err));

    // A written profile reads back the same.
    auto out = dir / "written";
    ASSERT_TRUE(Profile::builtin().write_dir(out, &err)) << err;
    Profile q;
    ASSERT_TRUE(q.load_dir(out, &err)) << err;
    EXPECT_EQ(q.settings(), Profile::builtin().settings());
    EXPECT_EQ(q.template_text("job_status"), Profile::builtin().template_text("job_status"));
    std::filesystem::remove_all(dir);
}

struct SectionCase {
    const char* name;
    std::string xml;
    bool ok;
    std::vector<std::string> names;
};

class SimSections : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SimSections, RootChildren) {
    const auto& c = GetParam();
    XmlSections got;
    EXPECT_EQ(root_sections(c.xml, &got), c.ok);
    std::vector<std::string> names;
    for (const auto& s : got)
        names.push_back(s.first);
    EXPECT_EQ(names, c.names);
}

const SectionCase kSectionCases[] = {
    {"declaration_and_comment",
     "<?xml version=\"1.0\"?>\n<!-- c --><configuration>\n<a x=\"1>2\">t</a><!-- <b> -->"
     "<b><b>n</b><c/></b>\n<d/></configuration>",
     true,
     {"a", "b", "d"}},
    {"empty_root", "<media/>", true, {}},
    {"empty_root_pair", "<media></media>", true, {}},
    {"cdata_holds_markup", "<r><a><![CDATA[</a><x>]]></a></r>", true, {"a"}},
    {"unclosed_child", "<r><a><b></a></r>", false, {}},
    {"unclosed_root", "<r><a/>", false, {}},
    {"unclosed_tag", "<r><a x=\"1\"", false, {}},
    {"text_only", "hello", false, {}},
    {"empty", "", false, {}},
};

INSTANTIATE_TEST_SUITE_P(SimSections, SimSections, ::testing::ValuesIn(kSectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimSections, OverlayReplacesByNameAndAppendsTheRest) {
    XmlSections overlay;
    XmlSections set;
    ASSERT_TRUE(root_sections("<r><b>2</b><z>9</z></r>", &set));
    overlay_sections(&overlay, set);
    ASSERT_TRUE(root_sections("<r><b>3</b></r>", &set));
    overlay_sections(&overlay, set);
    EXPECT_EQ(apply_sections("<?xml?>\n<r>\n<a>1</a>\n<b>x</b>\n</r>\n", overlay),
              "<?xml?>\n<r>\n<a>1</a>\n<b>3</b>\n<z>9</z>\n</r>\n");
    // A template that does not parse is sent as it is.
    EXPECT_EQ(apply_sections("<r><a>", overlay), "<r><a>");
}

}  // namespace
