// The job facts a preview leaves, as the toolbox reads them: whole 124-byte records built by
// hand against what GetCurrentJobDetails fills in.
#include <gtest/gtest.h>

#include <cstring>

#include "preview_fixture.h"

namespace preview = corvix::preview;
using namespace preview_test;

namespace {

// A record laid out byte by byte, independent of the declaration of _CardInfo.
struct Record {
    std::int32_t cardType = 0, copies = 0, thickness = 0, frontOrientation = 0, backOrientation = 0,
                 sharpness = 0, backSharpness = 0, frontPanels = 0, backPanels = 0;
    // At most 31 characters, to leave a terminator in the 32 bytes from offset 36 to 67. ToBytes
    // does not check the length.
    std::string deleteText;
    std::uint8_t readFlag = 0, rotation = 0, backRotation = 0, oneSided = 0;
    std::int32_t source = 0;
    std::string destination;
    std::int32_t imageWidth = 0, imageHeight = 0, backOnly = 0;
    std::uint8_t frontOnBack = 0;

    Bytes ToBytes(BYTE filler) const {
        // Starting from zeros gives the text fields their terminator and zero tail without further
        // writes.
        Bytes b(124, 0);
        // Copies the four bytes in the machine's own order, as a member of the real structure
        // would hold them.
        auto put = [&](std::size_t at, std::int32_t v) { std::memcpy(&b[at], &v, 4); };
        put(0, cardType);
        put(4, copies);
        put(8, thickness);
        put(12, frontOrientation);
        put(16, backOrientation);
        put(20, sharpness);
        put(24, backSharpness);
        put(28, frontPanels);
        put(32, backPanels);
        std::memcpy(&b[36], deleteText.c_str(), deleteText.size());
        b[68] = readFlag;
        b[69] = rotation;
        b[70] = backRotation;
        b[71] = oneSided;
        put(72, source);
        std::memcpy(&b[76], destination.c_str(), destination.size());
        put(108, imageWidth);
        put(112, imageHeight);
        put(116, backOnly);
        b[120] = frontOnBack;
        // FillCardInfo does not write the three bytes after frontOnBack, so they must still hold
        // what the caller put there.
        b[121] = b[122] = b[123] = filler;
        return b;
    }
};

// The reference picks the picture: 1 is the first one handed to JobFile and 2 the second.
SideSetup Side(const std::string& name, int reference, const std::string& printType,
               const std::string& extra = "") {
    SideSetup s;
    s.name = name;
    s.reference = reference;
    s.printType = printType;
    s.extra = extra;
    return s;
}

const Bytes kPicture = SolidBmp(1012, 638, 24, RGB(1, 2, 3));
// Each attribute has a value that differs from its default or from its neighbours, so a mixed-up
// field shows in the byte comparison.
const std::string kCard =
    "source=\"4\" type=\"2\" copies=\"3\" thickness=\"40\" read=\"iso\" delete=\"yes\" "
    "destination=\"hopper\"";

class CardInfoTest : public PreviewTest {
protected:
    // Shows the job and reads the facts into a record the caller filled with 0x5A bytes
    // (the sharpness fields) and zero elsewhere.
    Bytes Details(const std::vector<SideSetup>& sides, const std::string& card = kCard) {
        Canvas canvas(560, 200);
        // The picture is stored twice so that both reference 1 and reference 2 resolve, whichever
        // sides the job has.
        Show(WriteJob(JobFile(JobXml(sides, card), {kPicture, kPicture})), canvas);
        return Read();
    }
    static Bytes Read() {
        _CardInfo info;
        std::memset(&info, 0, sizeof info);
        // A nonzero filler proves that the tail of the record is left alone; zeros could not tell
        // that from a cleared tail.
        std::memset(info.unused, 0xEE, 3);
        // 0x5A lies outside the valid values 0 to 3, so a field that still holds it was not
        // written.
        info.sharpness = 0x5A;
        info.backSharpness = 0x5A;
        preview::FillCardInfo(preview::CurrentSideFacts(), info);
        // Taking the raw bytes brings the tail into the comparison too, which a check member by
        // member would miss.
        const BYTE* p = reinterpret_cast<const BYTE*>(&info);
        return Bytes(p, p + sizeof info);
    }
};

TEST_F(CardInfoTest, TwoSidedJob) {
    Record want;
    want.cardType = 2;
    want.copies = 3;
    want.thickness = 40;
    want.frontOrientation = 1;
    want.backOrientation = 0;
    want.sharpness = 2;
    want.backSharpness = 3;
    // Color gives 2 and the added overlay print gives 8, so the front reports 10.
    want.frontPanels = 2 | 8;
    want.backPanels = 1;
    want.deleteText = "yes";
    want.readFlag = 1;
    want.rotation = 1;
    want.source = 4;
    want.destination = "hopper";
    // The image size is that of the front; the 320 by 200 set for the back below must not appear
    // in the record.
    want.imageWidth = 1012;
    want.imageHeight = 638;
    SideSetup front = Side("front", 1, "color", "rotation=\"1\" sharpness=\"high\"");
    SideSetup back = Side("back", 2, "mono", "rotation=\"0\" sharpness=\"low\"");
    back.orientation = "portrait";
    back.width = 320;
    back.height = 200;
    // A second print adds its panel bit to the side.
    const std::string xml = JobXml({front, back}, kCard);
    const std::string overlay = "</print><print type=\"overlay\"/></side><side name=\"back\"";
    std::string withOverlay = xml;
    // The search text reaches into the back's opening tag, so the overlay lands in the front side.
    // If JobXml's output changes and the text is not found, replace throws.
    withOverlay.replace(withOverlay.find("</print></side><side name=\"back\""),
                        std::string("</print></side><side name=\"back\"").size(), overlay);
    Canvas canvas(560, 200);
    ASSERT_TRUE(Show(WriteJob(JobFile(withOverlay, {kPicture, kPicture})), canvas));
    // Neither oneSided nor backOnly is set in the expected record, because both sides drew a
    // graphic.
    EXPECT_EQ(Read(), want.ToBytes(0xEE));
}

TEST_F(CardInfoTest, BackOnlyJobReportsTheBack) {
    Record want;
    want.cardType = 2;
    want.copies = 3;
    want.thickness = 40;
    want.frontOrientation = 1;  // the front's orientation text is not "Portrait"
    want.backOrientation = 1;
    // The front drew nothing, so sharpness is taken from the back as well and both fields hold
    // "normal".
    want.sharpness = 1;
    want.backSharpness = 1;
    want.backPanels = 16;
    want.deleteText = "yes";
    want.readFlag = 1;
    want.backRotation = 0;
    want.oneSided = 1;
    want.source = 4;
    want.destination = "hopper";
    want.imageWidth = 1012;
    want.imageHeight = 638;
    want.backOnly = 1;
    // The back is the first side walked in this job, which sets the flag even though no front
    // follows.
    want.frontOnBack = 1;
    // A fresh process state for the front: a job whose front has no picture first.
    Details({Side("front", 1, "color", "sharpness=\"bad\"")}, "type=\"1\"");
    SideSetup back = Side("back", 1, "graydye", "sharpness=\"normal\"");
    // This job resets the markers but does not walk the front, so the front's marker stays -1 and
    // its other facts date from the job before.
    Bytes got = Details({back});
    // The front entry was walked by the first job: its panel flags and orientation stay.
    want.frontPanels = 2;
    want.frontOrientation = 1;
    EXPECT_EQ(got, want.ToBytes(0xEE));
}

TEST_F(CardInfoTest, CardFieldsAndTheirDefaults) {
    struct Case {
        const char* card;
        std::int32_t thickness;
        std::uint8_t readFlag;
    };
    // A thickness of 0, a missing one and "x" all end as 30, while -5 is kept. For read, only the
    // exact "none" and empty text count as off, so "None" gives 1.
    const Case cases[] = {
        {"type=\"1\" thickness=\"0\" read=\"none\"", 30, 0},
        {"type=\"1\"", 30, 0},
        {"type=\"1\" thickness=\"-5\" read=\"\"", -5, 0},
        {"type=\"1\" thickness=\"12\" read=\"None\"", 12, 1},
        {"type=\"1\" thickness=\"x\" read=\"a\"", 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        const Bytes got = Details({Side("front", 1, "color")}, c.card);
        std::int32_t thickness;
        // Offset 8 is thickness and offset 68 is readFlag, as laid out in Record.
        std::memcpy(&thickness, &got[8], 4);
        EXPECT_EQ(thickness, c.thickness);
        EXPECT_EQ(got[68], c.readFlag);
    }
}

TEST_F(CardInfoTest, SharpnessTexts) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // "Low" fails on its capital letter and "sharp" is unknown; both leave the 0x5A that Read put
    // in.
    const Case cases[] = {{"off", 0}, {"normal", 1}, {"high", 2},
                          {"low", 3}, {"Low", 0x5A}, {"sharp", 0x5A}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string extra = std::string("sharpness=\"") + c.text + "\"";
        // Both sides carry the same text, so offset 20, filled from the front, and offset 24,
        // filled from the back, must agree.
        const Bytes got =
            Details({Side("front", 1, "color", extra), Side("back", 2, "color", extra)});
        std::int32_t front, back;
        std::memcpy(&front, &got[20], 4);
        std::memcpy(&back, &got[24], 4);
        EXPECT_EQ(front, c.value);
        EXPECT_EQ(back, c.value);
    }
}

TEST_F(CardInfoTest, MagneticDataAheadOfThePrintDrawsNothing) {
    std::string xml = JobXml({Side("front", 1, "color")}, kCard);
    // Only the first "<print" is replaced, and the replacement ends with the same six characters,
    // so the print itself stays intact behind the magnetic data.
    xml.replace(xml.find("<print"), 6, "<magdata format=\"iso\"/><print");
    Canvas canvas(560, 200);
    ASSERT_TRUE(Show(WriteJob(JobFile(xml, {kPicture})), canvas));
    EXPECT_EQ(CountWrongPixels(canvas, std::nullopt, std::nullopt), 0);
    const preview::SideFacts* facts = preview::CurrentSideFacts();
    // RecordSideFacts looks only at the first entry of prints; when that has no graphic, the
    // marker keeps its reset value.
    EXPECT_EQ(facts[0].slots[0].marker, -1);
    EXPECT_EQ(facts[0].slots[1].marker, -1);
    EXPECT_EQ(facts[0].panelFlags, 2);  // the print still counts for the panels
    const Bytes got = Read();
    // backOnly is 1 although the job has no back: the field only says that the front drew nothing.
    // The first byte is enough for so small a value.
    EXPECT_EQ(got[116], 1);
    EXPECT_EQ(got[71], 1);
}

TEST_F(CardInfoTest, InhibitSetsItsMarkerAndNoPanel) {
    Canvas canvas(560, 200);
    ASSERT_TRUE(Show(WriteJob(JobFile(JobXml({Side("front", 1, "inhibit")}), {kPicture})), canvas));
    const preview::SideFacts* facts = preview::CurrentSideFacts();
    // Marker 7 with panel 0 shows that the two are independent: the side counts as drawn, and its
    // picture is painted, without using a panel.
    EXPECT_EQ(facts[0].slots[0].marker, 7);
    EXPECT_EQ(facts[0].panelFlags, 0);
    EXPECT_EQ(CountWrongPixels(canvas, PixelOf(RGB(1, 2, 3)), std::nullopt), 0);
}

TEST_F(CardInfoTest, PanelFlagsOfEveryPrintType) {
    struct Case {
        const char* type;
        int marker;
        int panel;
    };
    // The marker is the number of the print type, and several types share a panel bit: monok, mono
    // and monok_nopanels all give 1. "COLOR" is not recognised, which leaves -1 and no panel.
    const Case cases[] = {
        {"color", 0, 2},   {"monok", 1, 1},  {"mono", 1, 1},     {"monouv", 2, 4},
        {"overlay", 3, 8}, {"gray", 4, 16},  {"graydye", 5, 16}, {"monok_nopanels", 6, 1},
        {"inhibit", 7, 0}, {"grayuv", 8, 4}, {"COLOR", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The same type on both sides shows that front and back are recorded by the same rules in
        // separate entries.
        const Bytes got = Details({Side("front", 1, c.type), Side("back", 2, c.type)});
        const preview::SideFacts* facts = preview::CurrentSideFacts();
        EXPECT_EQ(facts[0].slots[0].marker, c.marker);
        EXPECT_EQ(facts[1].slots[0].marker, c.marker);
        std::int32_t front, back;
        std::memcpy(&front, &got[28], 4);
        std::memcpy(&back, &got[32], 4);
        EXPECT_EQ(front, c.panel);
        EXPECT_EQ(back, c.panel);
    }
}

TEST_F(CardInfoTest, FactsOfASideNotWalkedStay) {
    SideSetup back = Side("back", 2, "overlay", "rotation=\"1\" sharpness=\"low\"");
    back.orientation = "portrait";
    back.width = 638;
    back.height = 1012;
    Details({Side("front", 1, "color"), back});
    // Only the front is walked here, so whatever the record says about the back comes from the job
    // before.
    const Bytes got = Details({Side("front", 1, "mono")}, "type=\"9\"");
    EXPECT_EQ(got[0], 9);
    EXPECT_EQ(got[16], 0);  // the back is still "Portrait"
    std::int32_t backSharpness, backPanels;
    std::memcpy(&backSharpness, &got[24], 4);
    std::memcpy(&backPanels, &got[32], 4);
    // 3 is "low" and 8 is the overlay panel, both left by the first job.
    EXPECT_EQ(backSharpness, 3);
    EXPECT_EQ(backPanels, 8);
    EXPECT_EQ(got[70], 1);
    EXPECT_EQ(got[71], 1);  // its marker was reset
    // The front drew in this job, so it supplies the card-wide fields, and the new type 9 is
    // reported.
    EXPECT_EQ(got[116], 0);
    EXPECT_EQ(got[120], 0);
}

}  // namespace
