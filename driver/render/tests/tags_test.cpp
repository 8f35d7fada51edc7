// Text tags: the runs of a page read back into track texts, the log text, regions, bitmap names
// and consumed lines, in every designator form; the magnetic data check before a card is
// written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hooks.h"
#include "magdata.h"
#include "pdev.h"
#include "tags.h"

namespace {

namespace fs = std::filesystem;
using corvix::render::CDrvPDev;

// One piece of text at a given height on the page; Draw supplies the rest of its box.
struct Run {
    std::u16string text;
    LONG top;
};

// Builds a device with magnetic encoding enabled and the same data format on all three tracks.
// Only type 1 gets sentinels: '%' starts track 1, ';' starts tracks 2 and 3, and '?' ends each.
// The cases that expect sentinels to be stripped depend on these values.
std::unique_ptr<CDrvPDev> Pdev(int type = 1, int format = 0, int custom = 0) {
    auto p = std::make_unique<CDrvPDev>();
    p->dm.FeatureBits = corvix::printer::kFeatureMagEncodeEnabled;
    p->dm.MagData.MagEncodeType = BYTE(type);
    p->dm.MagData.MagEncodeCoercivity = 2;
    p->dm.CustomTrackLayout = custom;
    const BYTE starts[3] = {'%', ';', ';'};
    for (int t = 0; t < 3; ++t) {
        p->dm.MagData.Tracks[t].TrackNum = t + 1;
        p->dm.MagData.Tracks[t].TrackDataFormat = BYTE(format);
        if (type == 1) {
            p->dm.MagData.Tracks[t].SentinelStart = starts[t];
            p->dm.MagData.Tracks[t].SentinelEnd = '?';
        }
    }
    return p;
}

// Each run gets a box from x 10 to 200 and 30 high, so runs with tops 0 and 40 lie on separate
// lines. Nothing paints here, so Drawn is set by hand.
void Draw(CDrvPDev& p, const std::vector<Run>& runs) {
    for (const Run& r : runs) {
        corvix::render::TextInfo* t =
            corvix::render::AddTextInfo(&p, r.text, RECTL{10, r.top, 200, r.top + 30});
        t->Drawn = true;
    }
}

// Gives one flag for each run in list order, so an expected vector also checks how many runs the
// list holds.
std::vector<bool> Consumed(const CDrvPDev& p) {
    std::vector<bool> out;
    for (const auto& t : p.TextList) {
        out.push_back(t->Consumed);
    }
    return out;
}

std::u16string Repeat(char16_t c, std::size_t n) {
    return std::u16string(n, c);
}

// The type, format and custom values go to Pdev. The four texts are what the device must hold
// after collecting, and `consumed` has one flag for each run.
struct TrackCase {
    const char* name;
    int type, format, custom;
    std::vector<Run> runs;
    std::u16string track1, track2, track3, log;
    std::vector<bool> consumed;
};

// Every case starts from a fresh device, so no track text or flag carries over. A stored text and
// a consumed run are separate results: "~2=12A" puts 12A on track 2, yet the run stays unconsumed
// because of the letter.
TEST(TextTags, RunsToTracksLogAndConsumedLines) {
    // Longer than the track 1 limits: of 90 characters, type 1 keeps 76 and type 2 keeps 79.
    const std::u16string a90 = Repeat(u'A', 90);
    // The end sentinel is removed only as the last character: "~1=%B1234?" gives B1234, while a
    // space after the '?' leaves B1234? and an unconsumed run. In hex format, 3B313233 (the bytes
    // of ";123") is accepted on track 2, but 4142 (the letters AB) and the odd-length 313 store
    // nothing. The designator for track 2 may be a digit, a Greek beta, or that letter's two UTF-8
    // bytes as one or two units.
    const TrackCase cases[] = {
        {"sentinels_removed", 1, 0, 0, {{u"~1=%B1234?", 0}}, u"B1234", u"", u"", u"", {true}},
        {"space_after_end_sentinel",
         1,
         0,
         0,
         {{u"~1=%B1234? ", 0}},
         u"B1234?",
         u"",
         u"",
         u"",
         {false}},
        {"three_tags_one_line",
         1,
         0,
         0,
         {{u"~1=ABC~2=123~L=note", 0}},
         u"ABC",
         u"123",
         u"",
         u"note",
         {true}},
        {"iso_track1_cut_76",
         1,
         0,
         0,
         {{u"~1=" + a90, 0}},
         a90.substr(0, 76),
         u"",
         u"",
         u"",
         {true}},
        {"aamva_track1_cut_79",
         2,
         0,
         0,
         {{u"~1=" + a90, 0}},
         a90.substr(0, 79),
         u"",
         u"",
         u"",
         {true}},
        {"track2_digits", 1, 0, 0, {{u"~2=12345=6789", 0}}, u"", u"12345=6789", u"", u"", {true}},
        {"track2_letter_stored_not_consumed",
         1,
         0,
         0,
         {{u"~2=12A", 0}},
         u"",
         u"12A",
         u"",
         u"",
         {false}},
        {"track2_cut_37",
         1,
         0,
         0,
         {{u"~2=" + Repeat(u'5', 50), 0}},
         u"",
         Repeat(u'5', 37),
         u"",
         u"",
         {true}},
        {"hex_track2_valid", 1, 1, 0, {{u"~2=3B313233", 0}}, u"", u"3B313233", u"", u"", {true}},
        {"hex_track2_out_of_range", 1, 1, 0, {{u"~2=4142", 0}}, u"", u"", u"", u"", {false}},
        {"hex_track2_odd", 1, 1, 0, {{u"~2=313", 0}}, u"", u"", u"", u"", {false}},
        {"greek_designator", 1, 0, 0, {{u"~\u03B2=777", 0}}, u"", u"777", u"", u"", {true}},
        {"two_unit_designator",
         1,
         0,
         0,
         {{u"~\u00CE\u00B3=4242", 0}},
         u"",
         u"",
         u"4242",
         u"",
         {true}},
        {"one_unit_designator", 1, 0, 0, {{u"~\uCEB3=99", 0}}, u"", u"", u"99", u"", {true}},
        {"c0_form", 1, 0, 0, {{u"C02123", 0}}, u"", u"123", u"", u"", {true}},
        {"sentinel_tag_over_two_lines",
         1,
         0,
         0,
         {{u"${2", 0}, {u"12345}$", 40}},
         u"",
         u"12345",
         u"",
         u"",
         {true, true}},
        {"sentinel_tag_end_sentinel_inside",
         1,
         0,
         0,
         {{u"${2;12345?", 0}, {u"}$", 40}},
         u"",
         u"12345",
         u"",
         u"",
         {true, false}},
        {"two_fonts_two_lines",
         1,
         0,
         0,
         {{u"~1", 0}, {u"=ABC", 3}},
         u"",
         u"",
         u"",
         u"",
         {false, false}},
        {"custom_type_any_track2", 3, 0, 0, {{u"~2=ab", 0}}, u"", u"ab", u"", u"", {true}},
    };
    for (const TrackCase& c : cases) {
        auto p = Pdev(c.type, c.format, c.custom);
        Draw(*p, c.runs);
        corvix::render::SendCollectedEncoderData(p.get(), nullptr);
        // The conversion stops at the terminator, so whatever lies behind it in the buffer is not
        // compared.
        EXPECT_EQ(std::u16string(p->Track1Text), c.track1) << c.name;
        EXPECT_EQ(std::u16string(p->Track2Text), c.track2) << c.name;
        EXPECT_EQ(std::u16string(p->Track3Text), c.track3) << c.name;
        EXPECT_EQ(std::u16string(p->CustomLogText), c.log) << c.name;
        EXPECT_EQ(Consumed(*p), c.consumed) << c.name;
    }
}

// Consumption of a log tag depends on what the device already holds: the second, equal text leaves
// the log at "note" and its run unconsumed.
TEST(TextTags, SameLogTextOnALaterPageIsNotConsumedAgain) {
    auto p = Pdev();
    Draw(*p, {{u"~L=note", 0}});
    corvix::render::SendCollectedEncoderData(p.get(), nullptr);
    EXPECT_EQ(Consumed(*p), std::vector<bool>{true});
    // Empties the run list as for a new page; otherwise the last check would see two flags instead
    // of one.
    corvix::render::ClearTextInfo(p.get());
    Draw(*p, {{u"~L=note", 0}});
    corvix::render::SendCollectedEncoderData(p.get(), nullptr);
    EXPECT_EQ(std::u16string(p->CustomLogText), u"note");
    EXPECT_EQ(Consumed(*p), std::vector<bool>{false});
}

// The search goes by tag priority: in "xx~2=1~1=2" the ~2 stands at 2, but the ~1 at 6 is
// returned. Likewise ~i at 3 wins over ~UV at 0. Naming a tag as second argument limits the search
// to it, so ~2 is then found at 0.
TEST(TextTags, FirstTagFollowsTheListNotThePosition) {
    EXPECT_EQ(corvix::render::FindFirstTag(u"xx~2=1~1=2"), 6u);
    EXPECT_EQ(corvix::render::FindFirstTag(u"~UV~i"), 3u);
    EXPECT_EQ(corvix::render::FindFirstTag(u"~2=1~1=2", u"~2="), 0u);
    EXPECT_EQ(corvix::render::FindFirstTag(u"plain text"), corvix::render::kNoTag);
    std::size_t length = 0;
    EXPECT_EQ(corvix::render::FindFirstTag(u"a~\u00CE\u00B1=1", {}, &length), 1u);
    // Counts the tilde, both units of the designator and the equals sign.
    EXPECT_EQ(length, 4u);
}

TEST(TextTags, Regions) {
    struct {
        const char16_t* tag;
        // Index of the opening brace within the tag: 2 after "~i" and 3 after "~UV".
        std::size_t brace;
        bool ok;
        // Expected edges, not the numbers in the tag: those are left, top, width and height, so
        // {10,20,100,50} gives right 10+100=110 and bottom 20+50=70. A number too big for LONG is
        // held at 2147483647, and so is a sum that would pass it.
        LONG l, t, r, b;
        // Set by an R straight after the closing brace; another letter, such as S, is ignored and
        // the region still parses.
        bool rounded;
    } const cases[] = {
        {u"~i{10,20,100,50}R", 2, true, 10, 20, 110, 70, true},
        {u"~i{10,20,100,50}", 2, true, 10, 20, 110, 70, false},
        {u"~i{10,20,100,50}S", 2, true, 10, 20, 110, 70, false},
        {u"~i{10,20,x,50}", 2, false, 0, 0, 0, 0, false},
        {u"~i{10,20,50}", 2, false, 0, 0, 0, 0, false},
        {u"~UV{1,2,3,4}", 3, true, 1, 2, 4, 6, false},
        {u"~i{2147483647,0,99999999999,1}", 2, true, 2147483647, 0, 2147483647, 1, false},
    };
    for (const auto& c : cases) {
        corvix::render::TagRegion r{};
        // The message narrows the tag unit by unit, which is enough because these tags are plain
        // ASCII.
        ASSERT_EQ(corvix::render::ParseTagRegion(c.tag, c.brace, r), c.ok)
            << std::string(c.tag, c.tag + std::char_traits<char16_t>::length(c.tag));
        // After a refused tag the contents of the region are left unchecked, so callers should not
        // rely on them.
        if (c.ok) {
            EXPECT_EQ(r.left, c.l);
            EXPECT_EQ(r.top, c.t);
            EXPECT_EQ(r.right, c.r);
            EXPECT_EQ(r.bottom, c.b);
            EXPECT_EQ(r.Rounded, c.rounded);
        }
    }
}

// Gives each test its own root directory with one bitmap in it, so that tags naming a C: path can
// be resolved to a real file.
class TagFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/driver-tags-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(root_ / "drive_c" / "cards");
        // The stream is a temporary, so the file is closed and on disk by the end of the
        // statement. Two bytes will do, as the cases need the file to exist, not to hold a
        // picture.
        std::ofstream(root_ / "drive_c" / "cards" / "mask.bmp") << "BM";
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

// A tag is tried as a region or a file name. "C:\Cards\Mask.BMP" with trailing spaces is found and
// kept trimmed and in lower case. When neither fits, an inhibit tag leaves its run unconsumed with
// nothing stored, while a UV tag turns into a UV text and is consumed.
TEST_F(TagFiles, InhibitAndUvTags) {
    struct {
        const char* name;
        bool uv;
        std::u16string text;
        // Expected sizes of the region list and of the UV text list; the latter must stay empty
        // for inhibit tags.
        std::size_t regions, texts;
        std::u16string file;
        bool consumed;
    } const cases[] = {
        {"inhibit_region", false, u"~i{10,20,100,50}R", 1, 0, u"", true},
        {"inhibit_file", false, u"~i=C:\\Cards\\Mask.BMP  ", 0, 0, u"c:\\cards\\mask.bmp", true},
        {"inhibit_no_bmp", false, u"~i{10,20,x,50}", 0, 0, u"", false},
        {"inhibit_missing_file", false, u"~iC:\\cards\\none.bmp", 0, 0, u"", false},
        {"uv_region", true, u"~UV{1,2,3,4}", 1, 0, u"", true},
        {"uv_file", true, u"~UVc:\\cards\\mask.bmp", 0, 0, u"c:\\cards\\mask.bmp", true},
        {"uv_text", true, u"~UVHello", 0, 1, u"", true},
    };
    for (const auto& c : cases) {
        auto p = Pdev();
        Draw(*p, {{c.text, 5}});
        if (c.uv) {
            corvix::render::ScanUvTags(p.get(), nullptr);
        } else {
            corvix::render::ScanInhibitTags(p.get(), nullptr);
        }
        EXPECT_EQ((c.uv ? p->UvRegions : p->InhibitRegions).size(), c.regions) << c.name;
        EXPECT_EQ(p->UvTexts.size(), c.texts) << c.name;
        EXPECT_EQ(c.uv ? p->UvFileName : p->InhibitFileName, c.file) << c.name;
        EXPECT_EQ(Consumed(*p), std::vector<bool>{c.consumed}) << c.name;
        if (c.texts) {
            // The stored text still carries its "~UV" prefix, and the box is the one Draw gave the
            // run.
            EXPECT_EQ(p->UvTexts[0].Text, c.text);
            EXPECT_EQ(p->UvTexts[0].Box.top, 5);
            EXPECT_EQ(p->UvTexts[0].Box.right, 200);
        }
    }
}

// Storing directly is bounded by capacity, not by the encoding type: 300 characters are cut to
// 104, although collecting runs for type 1 cuts track 1 at 76. In hex the limit doubles to 208, as
// two digits make one byte.
TEST(TextTags, DirectTagsKeepTheTrackCapacity) {
    for (int format : {0, 1}) {
        auto p = Pdev(1, format);
        corvix::render::StoreDirectTags(*p, u"~1=" + Repeat(u'4', 300));
        EXPECT_EQ(std::u16string(p->Track1Text).size(), format ? 208u : 104u);
        EXPECT_TRUE(p->TextSeen);
    }
    auto p = Pdev();
    // The text ends at the closing "}$", so " tail" does not reach track 2.
    corvix::render::StoreDirectTags(*p, u"${\u00CE\u00B2123}$ tail");
    EXPECT_EQ(std::u16string(p->Track2Text), u"123");
    corvix::render::StoreDirectTags(*p, u"~L=for the log");
    EXPECT_EQ(std::u16string(p->CustomLogText), u"for the log");
}

// Starts with every bit of a 64 by 8 plane set, then checks that erasing clears just the part of
// the run's box that lies on the plane. Each pixel is one bit, so byte 1 of a row covers x 8 to
// 15.
TEST(TextTags, ErasedRunsLeaveNoInkOnThePlanes) {
    auto p = Pdev();
    HSURF plane =
        reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{64, 8}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr));
    SURFOBJ* so = EngLockSurface(plane);
    std::memset(so->pvBits, 0xFF, so->cjBits);
    EngUnlockSurface(so);
    // Put in order, the box spans x 8 to 70 and rows 2 to 6. The right edge is cut at the plane's
    // 64, and the bottom edge is exclusive, so rows 2 to 5 are cleared.
    corvix::render::TextInfo* t =
        corvix::render::AddTextInfo(p.get(), u"~1=1", RECTL{70, 6, 8, 2});  // reversed, past
    // No tag scan runs in this test, so both flags are set by hand to mark the run for erasing.
    t->Drawn = t->Consumed = true;
    corvix::render::EraseConsumedText(p.get(), plane);
    so = EngLockSurface(plane);
    auto* bits = static_cast<BYTE*>(so->pvScan0);
    EXPECT_EQ(bits[0], 0xFF);                   // row 0 untouched
    EXPECT_EQ(bits[2 * so->lDelta + 1], 0x00);  // x 8..63 cleared on row 2
    EXPECT_EQ(bits[2 * so->lDelta + 7], 0x00);
    EXPECT_EQ(bits[2 * so->lDelta + 0], 0xFF);  // x 0..7 kept
    EXPECT_EQ(bits[6 * so->lDelta + 1], 0xFF);  // row 6 is outside
    EngUnlockSurface(so);
    EngDeleteSurface(plane);
}

// ---- the magnetic data check ----

struct Popup {
    DWORD title, text, number;
};

// `t1` to `t3` are the track texts before the check and `r1` to `r3` those after it, since the
// check rewrites them in place. The result is 1 for data that passes, 0 when all tracks are empty
// and -1 when it is refused.
struct MagCase {
    const char* name;
    int type, format, custom, coercivity;
    std::u16string t1, t2, t3;
    int result;
    // Empty when no popup may appear.
    std::vector<DWORD> popup;  // title, text, number
    std::u16string r1, r2, r3;
};

// A bad track is blanked alone: with 12A45 on track 2, tracks 1 and 3 keep AB and 99. Refusals
// over the type or the coercivity leave the texts as they were. Accepted hex data gains a "0x"
// prefix on every track, even an empty one.
TEST(MagneticData, TrackTextsByEncodingType) {
    const std::u16string a80 = Repeat(u'A', 80);
    // 160 hex digits for 80 bytes; the type 2 case keeps 79 bytes, that is 158 digits, behind the
    // prefix.
    std::u16string h160;
    for (int i = 0; i < 80; ++i) {
        h160 += u"41";
    }
    const MagCase cases[] = {
        {"iso_cut_76", 1, 0, 0, 2, a80, u"", u"", 1, {}, a80.substr(0, 76), u"", u""},
        {"iso_track2_ok", 1, 0, 0, 2, u"", u"12345=67890", u"", 1, {}, u"", u"12345=67890", u""},
        {"iso_track2_bad",
         1,
         0,
         0,
         2,
         u"AB",
         u"12A45",
         u"99",
         -1,
         {473, 474, 474},
         u"AB",
         u"",
         u"99"},
        {"iso_hex", 1, 1, 0, 2, u"41", u"", u"", 1, {}, u"0x41", u"0x", u"0x"},
        {"iso_hex_odd", 1, 1, 0, 2, u"414", u"", u"", -1, {471, 472, 472}, u"", u"", u""},
        {"aamva_hex_track3_cut",
         2,
         1,
         0,
         2,
         u"",
         u"",
         h160,
         1,
         {},
         u"0x",
         u"0x",
         u"0x" + h160.substr(0, 158)},
        {"jis_high", 5, 0, 0, 2, u"X", u"", u"", -1, {458, 459, 457}, u"X", u"", u""},
        {"no_coercivity", 1, 0, 0, 0, u"X", u"", u"", -1, {458, 459, 457}, u"X", u"", u""},
        {"binary_unchecked", 4, 0, 0, 1, u"any text", u"", u"", 1, {}, u"any text", u"", u""},
        {"all_empty", 1, 0, 0, 2, u"", u"", u"", 0, {}, u"", u"", u""},
        {"iso_custom_tracknum",
         1,
         0,
         1,
         2,
         u"ABC",
         u"12",
         u"a",
         -1,
         {475, 476, 476},
         u"ABC",
         u"12",
         u""},
    };
    for (const MagCase& c : cases) {
        auto p = Pdev(c.type, c.format, c.custom);
        // Replaces the 2 that Pdev set, because some cases depend on another value.
        p->dm.MagData.MagEncodeCoercivity = BYTE(c.coercivity);
        corvix::render::StoreText(p->Track1Text, 211, c.t1);
        corvix::render::StoreText(p->Track2Text, 211, c.t2);
        corvix::render::StoreText(p->Track3Text, 211, c.t3);
        // Fresh for each case, so a popup from an earlier case cannot satisfy a later one.
        std::vector<DWORD> shown;
        // Stands in for the message box: it records the three numbers and answers 1, so the test
        // never waits for a user.
        corvix::render::SetMagPopupForTesting(
            [&](DWORD title, DWORD text, const WCHAR*, const WCHAR*, DWORD, DWORD number) {
                shown = {title, text, number};
                return 1;
            });
        EXPECT_EQ(corvix::render::validateMagData(p.get()), c.result) << c.name;
        EXPECT_EQ(shown, c.popup) << c.name;
        EXPECT_EQ(std::u16string(p->Track1Text), c.r1) << c.name;
        EXPECT_EQ(std::u16string(p->Track2Text), c.r2) << c.name;
        EXPECT_EQ(std::u16string(p->Track3Text), c.r3) << c.name;
    }
    // The hook holds a reference to a local of the loop that is gone by now, so it has to be
    // removed before other tests run.
    corvix::render::SetMagPopupForTesting({});
}

// Codes become words, such as format 1 to "hex" and parity 1 to "even", while numbers and
// sentinels are written out as text.
TEST(MagneticData, TrackAttributeTexts) {
    TrackSettings ts{};
    ts.TrackDataFormat = 1;
    ts.CharSize = 5;
    ts.SentinelStart = ';';
    ts.SentinelEnd = '?';
    ts.TrackDensity = 210;
    ts.Parity = 1;
    Corvix::_TrackAttributesString out;
    corvix::render::FillTrackAttributes(2, ts, out);
    EXPECT_EQ(std::u16string(out.number), u"2");
    EXPECT_EQ(std::u16string(out.data_encoding), u"hex");
    EXPECT_EQ(std::u16string(out.bits), u"5");
    EXPECT_EQ(std::u16string(out.sentinel_start), u";");
    EXPECT_EQ(std::u16string(out.sentinel_end), u"?");
    EXPECT_EQ(std::u16string(out.reserved), u"");
    EXPECT_EQ(std::u16string(out.density), u"210");
    EXPECT_EQ(std::u16string(out.parity), u"even");
    // Unknown codes have different fallbacks: an empty text for the format, "none" for the parity.
    // `out` is reused on purpose of the check below: the earlier "hex" must be overwritten.
    ts.TrackDataFormat = 7;
    ts.Parity = 9;
    ts.TrackDensity = 12345;
    corvix::render::FillTrackAttributes(1, ts, out);
    EXPECT_EQ(std::u16string(out.data_encoding), u"");
    EXPECT_EQ(std::u16string(out.parity), u"none");
    // Three digits and the terminator fill the field, so 12345 is cut.
    EXPECT_EQ(std::u16string(out.density), u"123");  // the field's 4 units
}

}  // namespace
