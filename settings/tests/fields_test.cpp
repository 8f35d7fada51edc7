// The settings file's elements and values, written out here from the file format and not taken
// from the library's table: every element's path and Type, and per value the text written and
// the bytes read back.
#include <climits>
#include <cstring>
#include <span>
#include <string>

#include "base/paths.h"
#include "settings_fixture.h"
#include "xml/dom.h"

namespace {

using namespace settings_test;
using corvix::settings::ImportResult;

// Path and Type of every element the writer writes, in file order; "-" for no Type.
const char* const kElements[] = {"dmDeviceName|BCHAR",
                                 "dmSpecVersion|WORD",
                                 "dmDriverVersion|WORD",
                                 "dmSize|WORD",
                                 "dmDriverExtra|WORD",
                                 "dmFields|DWORD",
                                 "dmOrientation|string",
                                 "dmPaperSize|short",
                                 "dmPaperLength|short",
                                 "dmPaperWidth|short",
                                 "dmScale|short",
                                 "dmCopies|short",
                                 "dmDefaultSource|string",
                                 "dmPrintQuality|short",
                                 "dmColor|short",
                                 "dmDuplex|short",
                                 "dmYResolution|short",
                                 "dmTTOption|short",
                                 "dmCollate|short",
                                 "dmFormName|BYTE*",
                                 "dmNup|DWORD",
                                 "dmICMMethod|DWORD",
                                 "dmICMIntent|DWORD",
                                 "dmMediaType|STRING",
                                 "dmDitherType|DWORD",
                                 "MagData|-",
                                 "PrintSide|STRING",
                                 "SmartSide|STRING",
                                 "FrontRotation|STRING",
                                 "BackRotation|STRING",
                                 "CardType|DWORD",
                                 "EncryptionEnabled|STRING",
                                 "AuthenticationEnabled|STRING",
                                 "Diffusion|STRING",
                                 "PureBlackWhite|STRING",
                                 "EraseCardImmediately|STRING",
                                 "SmartCardEncodeEnabled|STRING",
                                 "PrintEnabled|STRING",
                                 "ErrorControl|STRING",
                                 "LaminationSide|STRING",
                                 "LaminationType|INT",
                                 "PrinterType|STRING",
                                 "Overlay|-",
                                 "Uv|-",
                                 "Inhibit|-",
                                 "Brightness|int",
                                 "Contrast|int",
                                 "Saturation|int",
                                 "Gamma|int",
                                 "Red|int",
                                 "Green|int",
                                 "Blue|int",
                                 "Destination|BYTE",
                                 "MagentaDensity|BYTE",
                                 "KIntensity|BYTE",
                                 "CyanDensity|BYTE",
                                 "KPanel|-",
                                 "SharpeningFilter|STRING",
                                 "MonoIPOptions|STRING",
                                 "Thickness|INT",
                                 "FrontColor|STRING",
                                 "BackColor|STRING",
                                 "MonoColor|STRING",
                                 "LogEnabled|STRING",
                                 "CreateEachDay|STRING",
                                 "LogFormat|STRING",
                                 "LogFileName|STRING",
                                 "Seperator|STRING",
                                 "Contact|STRING",
                                 "ContactlessEncoder|STRING",
                                 "PrintFrontOnBackSide|STRING",
                                 "PreheatKFront|INT",
                                 "PreheatKBack|INT",
                                 "PreheatColor|INT",
                                 "NoPrintFlag|STRING",
                                 "CustomTrackLayout|STRING",
                                 "OverrideStretchMode|STRING",
                                 "StretchMode|INT"};

// Children of MagData in the order they must appear. The two entries without a Type,
// MagStripeExtraction and TrackAttributes, are containers whose own children are checked
// separately.
const char* const kMagData[] = {
    "MagEncodeEnabled|STRING",    "MagVerifyRequired|STRING", "MagEncodeCoercivity|STRING",
    "MagReadEnabled|STRING",      "EinRequired|STRING",       "MagStripeLocation|STRING",
    "DisableErrorPolling|STRING", "MagEncodeType|STRING",     "MagEncodeOnly|STRING",
    "MagStripeExtraction|-",      "TrackAttributes|-",        "EINReadBack|STRING"};
// One list for Track_1, Track_2 and Track_3, which have the same children. Type is compared
// exactly, so "INT" and "int" are different expectations.
const char* const kTrack[] = {
    "TrackDataFormat|STRING",  "CharSize|INT",     "SentinelStart|CHAR", "SentinelEnd|CHAR",
    "SentinelStartOffset|int", "TrackDensity|int", "Parity|STRING",      "TrackNum|int"};
// Used for both front and back. Areas is expected on both sides because the test stores a value
// for each; the writer leaves that element out when the store has none.
const char* const kKPanel[] = {"Mode|STRING",
                               "Orientation|STRING",
                               "Unit|STRING",
                               "Areas|-",
                               "Intensity|STRING",
                               "MonoExtraction|STRING",
                               "Overprint|STRING",
                               "Destruction|STRING",
                               "ColorExtraction|STRING",
                               "DisableExtraction|STRING"};
// Area has no Type since it is a container, with the four edges of kRect below it. The mixed case
// of the Type strings is part of what is checked.
const char* const kOverlay[] = {"Type|STRING", "Rotation|BOOL", "GrayScale|string", "Area|-",
                                "FileName|STRING"};
// Used for both sides as well. Areas must be present even on the back, where the test stores an
// empty value.
const char* const kUv[] = {"Type|STRING",
                           "Rotation|STRING",
                           "Orientation|string",
                           "Options|STRING",
                           "DoublePass|STRING",
                           "Extract|BOOL",
                           "Unit|STRING",
                           "SecurityIdEnabled|BOOL",
                           "SubType|INT",
                           "SecurityIDAutoPrint|-",
                           "Areas|-",
                           "Density|BYTE",
                           "FileName|STRING"};
// Here "-" marks leaves that carry text but no Type attribute, not containers.
const char* const kAutoPrint[] = {"location|-", "texttype|-", "invert|-", "customtext|-"};
const char* const kInhibit[] = {"Type|STRING", "FileName|STRING"};
// The same four edges serve two sources: the Area group of an Overlay side, held in the devmode,
// and the Area_n records, held in the stores.
const char* const kRect[] = {"Left|STRING", "Top|STRING", "Right|STRING", "Bottom|STRING"};

// UTF-8 lets names and texts from the DOM be compared with narrow literals and printed in failure
// messages. The import test also uses it to build its input file.
std::string A(const std::u16string& s) {
    return corvix::Utf16ToUtf8(s);
}

// Loads an exported file through the XML DOM and looks elements up by path. Going through the DOM
// here keeps the check apart from the library's own reader, so an error shared by writer and
// reader still shows.
class Doc {
public:
    explicit Doc(const std::string& bytes, const std::filesystem::path& at) {
        // COM must be running on this thread before the DOM object can be created; the destructor
        // holds the matching call.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WriteAll(at, bytes);
        EXPECT_TRUE(SUCCEEDED(doc_.CreateInstance(u"MSXML2.DOMDocument.3.0")));
        // Has to be set before load. Otherwise the parser drops text made of blanks alone, and a
        // field holding a single space would look empty.
        doc_->PutpreserveWhiteSpace(VARIANT_TRUE);
        EXPECT_TRUE(doc_->load(_variant_t(corvix::ToWindowsPath(at).c_str())));
    }
    ~Doc() {
        // Released by hand because members are destroyed after the destructor's body, and the
        // document must be gone before COM is shut down.
        doc_ = nullptr;
        CoUninitialize();
    }
    // The element at a path of names joined by '/'.
    IXMLDOMNodePtr Find(const std::string& path) {
        // Paths start below the root, whose name is not part of them. "MagData/EinRequired" takes
        // two rounds: the first finds MagData and moves start to 8, the second finds the leaf and
        // stops at the missing slash.
        IXMLDOMNodePtr node = doc_->GetdocumentElement();
        std::size_t start = 0;
        while (node && start <= path.size()) {
            std::size_t end = path.find('/', start);
            // For the last name end is npos, and substr then takes the rest of the path.
            std::string name = path.substr(start, end - start);
            IXMLDOMNodePtr child = node->GetfirstChild(), found;
            for (; child; child = child->GetnextSibling())
                if (child->GetnodeType() == NODE_ELEMENT &&
                    A(std::u16string(child->GetnodeName())) == name) {
                    found = child;
                    break;
                }
            // When no child matches, node becomes null, which ends the loop and is what the caller
            // receives.
            node = found;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return node;
    }
    // Lists the children of the node in document order. An unknown path gives an empty list, the
    // same as a node without children.
    std::vector<std::string> ChildNames(const std::string& path) {
        std::vector<std::string> out;
        // The empty path means the root and needs its own branch, since Find would look for a
        // child with an empty name and return null.
        IXMLDOMNodePtr n = path.empty() ? IXMLDOMNodePtr(doc_->GetdocumentElement()) : Find(path);
        // Nodes of other kinds are included, so stray text between elements shows up as "#text"
        // and makes a comparison of names fail.
        for (IXMLDOMNodePtr c = n ? n->GetfirstChild() : nullptr; c; c = c->GetnextSibling())
            out.push_back(A(std::u16string(c->GetnodeName())));
        return out;
    }
    std::string Type(IXMLDOMNodePtr n) {
        // The assignment queries for the element interface, so the node passed in must be an
        // element.
        IXMLDOMElementPtr e = n;
        _variant_t v = e->getAttribute(u"Type");
        // An attribute that is not there comes back as a variant other than a string, which maps
        // to the "-" used in the lists.
        return v.vt == VT_BSTR ? A(std::u16string(_bstr_t(v))) : "-";
    }
    std::u16string Text(const std::string& path) {
        IXMLDOMNodePtr n = Find(path);
        // The marker tells an absent element from an empty one. Some cases expect an empty text,
        // such as Parity with value 2.
        return n ? std::u16string(n->Gettext()) : u"<absent>";
    }

private:
    IXMLDOMDocumentPtr doc_;
};

// Holds what the tests below share: a devmode with its panel colours set, and the comparison of
// one parent's children with a list.
class FieldsTest : public RootTest {
protected:
    // A DEVMODE whose sides are all written from it.
    std::vector<BYTE> AllPanels() {
        auto dm = Filled(0);
        auto* d = reinterpret_cast<_tagCorvixDevMode*>(dm.data());
        // 0x4F sets the five panel bits the file has texts for: 0x40, 0x08, 0x04, 0x02 and 0x01.
        // With a gate bit missing, the writer would take that side's fields from zeros and the
        // values placed by a test would not reach the file.
        d->FrontColor = d->BackColor = 0x4F;
        return dm;
    }
    // Checks the children of one parent in two ways: each listed name must exist with its Type,
    // and the complete sequence of names must match.
    void CheckList(Doc& doc, const std::string& path, std::span<const char* const> list) {
        std::vector<std::string> names;
        for (const char* e : list) {
            std::string s = e;
            // An entry is split at the bar: "dmSize|WORD" gives the name dmSize and the Type WORD.
            std::string name = s.substr(0, s.find('|'));
            names.push_back(name);
            IXMLDOMNodePtr n = doc.Find(path.empty() ? name : path + "/" + name);
            // A fatal assertion leaves this helper only; the calling test goes on with its next
            // list. It is fatal because Type cannot work on a null node.
            ASSERT_TRUE(n) << path << "/" << name;
            EXPECT_EQ(doc.Type(n), s.substr(s.find('|') + 1)) << path << "/" << name;
        }
        // The lookups above would miss an extra, repeated or misplaced element. Comparing the
        // whole sequence catches those.
        EXPECT_EQ(doc.ChildNames(path), names) << path;
    }
};

// Exports one devmode and checks the structure of the tree level by level; the texts are the
// business of the tests further down.
TEST_F(FieldsTest, EveryElementHasItsPathTypeAndOrder) {
    MemoryStores stores;
    // 16 bytes are one area record. The stores must hold values for the four lists, or the writer
    // would leave out the Areas elements that kKPanel and kUv expect.
    stores.data[u"AM_K_PANEL_FRONT"] = std::vector<BYTE>(16, 1);
    stores.data[u"AM_UV_FRONT"] = std::vector<BYTE>(16, 1);
    // 32 bytes make two records, so the two sides differ in length.
    stores.data[u"AM_K_PANEL_BACK"] = std::vector<BYTE>(32, 2);
    stores.data[u"AM_UV_BACK"] = std::vector<BYTE>(0);  // empty: an empty list
    Doc doc(Export(AllPanels(), stores), Native("check.xml"));
    CheckList(doc, "", kElements);
    CheckList(doc, "MagData", kMagData);
    CheckList(doc, "MagData/TrackAttributes",
              std::vector<const char*>{"Track_1|-", "Track_2|-", "Track_3|-"});
    // The three tracks are compared with the same list, so a child that one track lacks is
    // reported with that track's path.
    for (const char* t : {"Track_1", "Track_2", "Track_3"})
        CheckList(doc, std::string("MagData/TrackAttributes/") + t, kTrack);
    std::vector<const char*> chars;
    std::vector<std::string> keep;
    for (int i = 0; i < 5; ++i)
        keep.push_back("MagStripeExtraction_" + std::to_string(i) + "|CHAR");
    // Pointers are taken once the vector of strings has stopped growing, because a reallocation
    // would move the strings they point into. The vector must also outlive the list.
    for (auto& k : keep)
        chars.push_back(k.c_str());
    CheckList(doc, "MagData/MagStripeExtraction", chars);
    // Front and back must have the same structure, although their bytes come from different
    // offsets.
    for (const char* side : {"front", "back"}) {
        std::string s = side;
        CheckList(doc, "KPanel/" + s, kKPanel);
        CheckList(doc, "Overlay/" + s, kOverlay);
        CheckList(doc, "Overlay/" + s + "/Area", kRect);
        CheckList(doc, "Uv/" + s, kUv);
        CheckList(doc, "Uv/" + s + "/SecurityIDAutoPrint", kAutoPrint);
        CheckList(doc, "Inhibit/" + s, kInhibit);
    }
    // The 16 bytes stored for the front must give exactly one area, numbered from 0.
    CheckList(doc, "KPanel/front/Areas", std::vector<const char*>{"Area_0|-"});
    CheckList(doc, "KPanel/front/Areas/Area_0", kRect);
    CheckList(doc, "Uv/front/Areas/Area_0", kRect);
    for (const char* c : {"", "KPanel", "Overlay", "Uv", "Inhibit"})
        EXPECT_EQ(doc.ChildNames(c).size() > 0, true) << c;
}

// One field, the value put into its bytes, the text expected in the file and the value expected
// after reading that text. The two values differ where several values share one text: PrintSide 9
// is written as "front" and comes back as 1.
struct ValueCase {
    const char* path;
    // Offset from the start of the devmode. The table writes nested fields as a sum of block and
    // member, such as 281 + 15 in the second track.
    std::size_t pos;
    // Size in bytes without a sign, unlike the library's width; whether a number is signed shows
    // in the expected text.
    int width;
    std::uint32_t value;
    const char* text;
    std::uint32_t back;      // the value read back
    std::uint32_t mask = 0;  // 0: the whole field
};

// Ordinary values stand next to ones at the edge of a rule. A 16-bit 0xFFFC is written as
// 4294967292 and its low 16 bits are 0xFFFC again. ErrorControl 0x0C has both bits of its mask
// set, takes the text of 0x04 and comes back as 0x04. Uv Orientation 0x00010001 is portrait by its
// low half and comes back as 1.
const ValueCase kValues[] = {
    {"dmPrintQuality", 90, 2, 0xFFFC, "4294967292", 0xFFFC},
    {"dmPaperSize", 78, 2, 0x8000, "4294934528", 0x8000},
    {"dmCopies", 86, 2, 1, "1", 1},
    {"dmNup", 180, 4, 4294967295u, "4294967295", 4294967295u},
    {"dmDitherType", 200, 4, 0x80000000u, "2147483648", 0x80000000u},
    {"dmOrientation", 76, 2, 1, "portrait", 1},
    {"dmOrientation", 76, 2, 5, "landscape", 2},
    {"dmDefaultSource", 88, 2, 256, "single card feed slot", 256},
    {"dmDefaultSource", 88, 2, 258, "already in printer", 258},
    {"dmDefaultSource", 88, 2, 0, "card feeder", 257},
    {"dmMediaType", 196, 4, 256, "YMC", 256},
    {"dmMediaType", 196, 4, 261, "YMCUVK", 261},
    {"dmMediaType", 196, 4, 265, "K", 265},
    {"dmMediaType", 196, 4, 266, "Monochrome", 276},
    {"dmMediaType", 196, 4, 275, "Monochrome Gray", 275},
    {"Brightness", 233, 1, 0x80, "-128", 0x80},
    {"Red", 237, 1, 0x7F, "127", 0x7F},
    {"MagentaDensity", 242, 1, 200, "4294967240", 200},
    {"Thickness", 246, 4, 0x80000000u, "2147483648", 0x80000000u},
    {"PreheatColor", 7117, 4, 0x80000000u, "-2147483648", 0x80000000u},
    {"PreheatKFront", 7109, 4, 0xFFFFFFFCu, "-4", 0xFFFFFFFCu},
    {"LaminationType", 231, 1, 255, "255", 255},
    {"CardType", 222, 1, 7, "7", 7},
    {"PrintSide", 220, 1, 0, "none", 0},
    {"PrintSide", 220, 1, 3, "both", 3},
    {"PrintSide", 220, 1, 9, "front", 1},
    {"ErrorControl", 224, 1, 0x04, "optimized for performance", 0x04, 0x0C},
    {"ErrorControl", 224, 1, 0x08, "optimized for error recovery", 0x08, 0x0C},
    {"ErrorControl", 224, 1, 0x0C, "optimized for performance", 0x04, 0x0C},
    {"ErrorControl", 224, 1, 0x00, "standard performance and error handling", 0, 0x0C},
    {"MagData/EinRequired", 224, 1, 0x10, "magnetic stripe", 0x10, 0x30},
    {"MagData/EinRequired", 224, 1, 0x20, "barcode", 0x20, 0x30},
    {"MagData/EinRequired", 224, 1, 0x30, "none", 0, 0x30},
    {"MagData/MagStripeLocation", 224, 1, 0x40, "front", 0x40, 0x40},
    {"MagData/MagStripeLocation", 224, 1, 0x00, "back", 0, 0x40},
    {"MagData/MagEncodeEnabled", 223, 1, 0x01, "yes", 0x01, 0x01},
    {"EncryptionEnabled", 223, 1, 0x04, "yes", 0x04, 0x04},
    {"SmartCardEncodeEnabled", 223, 1, 0x00, "no", 0x00, 0x80},
    {"BackRotation", 225, 1, 0x02, "yes", 0x02, 0x02},
    {"MagData/MagEncodeCoercivity", 260, 1, 7, "high", 2},
    {"MagData/MagEncodeType", 261, 1, 3, "custom", 3},
    {"MagData/MagEncodeType", 261, 1, 9, "custom", 3},
    {"MagData/MagEncodeType", 261, 1, 5, "jis-ii", 5},
    {"MagData/MagEncodeOnly", 319, 4, 7, "yes", 1},
    {"MagData/TrackAttributes/Track_2/Parity", 281 + 15, 4, 2, "", 0},
    {"MagData/TrackAttributes/Track_2/Parity", 281 + 15, 4, 1, "even", 1},
    {"MagData/TrackAttributes/Track_3/SentinelStartOffset", 300 + 7, 2, 0x8000, "-32768", 0x8000},
    {"MagData/TrackAttributes/Track_1/TrackDataFormat", 262 + 4, 1, 1, "hex", 1},
    {"LaminationSide", 230, 1, 7, "none", 0},
    {"LaminationSide", 230, 1, 2, "bottom", 2},
    {"PrinterType", 232, 1, 0, "direct to card", 0},
    {"PrinterType", 232, 1, 3, "retransfer", 1},
    {"Destination", 240, 1, 2, "don't eject", 2},
    {"Destination", 240, 1, 9, "eject", 0},
    {"SharpeningFilter", 244, 1, 3, "low", 3},
    {"MonoIPOptions", 245, 1, 3, "pure black on white", 3},
    {"MonoColor", 258, 1, 7, "gray", 7},
    {"ContactlessEncoder", 259, 1, 6, "felica", 6},
    {"ContactlessEncoder", 259, 1, 7, "contactless", 0},
    {"FrontColor", 250, 4, 0x4F, "YMCKUvOI", 0x4F},
    {"BackColor", 254, 4, 0x02, "YMC", 0x02},
    {"Contact", 226, 4, 0x04, "contact", 0x04, 0x04},
    {"LogEnabled", 226, 4, 0x01, "yes", 0x01, 0x01},
    {"PrintFrontOnBackSide", 8075, 4, 5, "yes", 1},
    {"NoPrintFlag", 8074, 1, 1, "yes", 1},
    {"CustomTrackLayout", 8375, 4, 1, "yes", 1},
    {"OverrideStretchMode", 8379, 4, 0, "no", 0},
    {"StretchMode", 8383, 4, 0xFFFFFFFFu, "-1", 0xFFFFFFFFu},
    {"KPanel/front/Intensity", 329 + 10, 1, 1, "{3,2,1}", 1},
    {"KPanel/back/MonoExtraction", 1950 + 1, 4, 0x30F,
     "text,graphics,bitmap,k panel onlyprint all blackymc composite", 0x30F},
    {"KPanel/back/MonoExtraction", 1950 + 1, 4, 0x01, "graphics,composite", 0x01},
    {"KPanel/front/ColorExtraction", 329 + 6, 4, 0xD0, "bitmap,near black,defined area", 0xD0},
    {"KPanel/front/ColorExtraction", 329 + 6, 4, 0x20, "undefined area", 0x20},
    {"KPanel/front/ColorExtraction", 329 + 6, 4, 0x00, "full area", 0x00},
    {"KPanel/front/Mode", 329 + 14, 1, 3, "picture", 3},
    {"KPanel/back/Unit", 1950 + 1620, 1, 2, "mm", 2},
    {"KPanel/back/Unit", 1950 + 1620, 1, 0, "inches", 1},
    {"Uv/front/Options", 3596 + 1613, 1, 7, "mono,grayscale,halftone,", 7},
    {"Uv/back/Options", 5365 + 1613, 1, 1, "mono,none", 1},
    {"Uv/front/Orientation", 3596 + 1609, 4, 0x00010001, "portrait", 1},
    {"Uv/back/Orientation", 5365 + 1609, 4, 3, "landscape", 2},
    {"Uv/front/SubType", 3596 + 1625, 1, 2, "uv defined areas", 2},
    {"Uv/front/Density", 3596 + 1620, 1, 0xFF, "4294967295", 0xFF},
    {"Uv/back/SecurityIDAutoPrint/texttype", 5365 + 1630, 4, 3, "none", 1},
    {"Uv/back/SecurityIDAutoPrint/location", 5365 + 1626, 4, 3, "bottom right", 3},
    {"Overlay/front/Type", 3571, 1, 4, "bitmap based overlay", 4},
    {"Overlay/back/Area/Bottom", 5340 + 13, 4, 0x80000000u, "-2147483648", 0x80000000u},
    {"Overlay/back/GrayScale", 5340 + 21, 4, 2, "yes", 1},
    {"Inhibit/back/Type", 7003, 1, 5, "unselected area inhibit", 5},
};

// Takes 1 to 4 bytes, lowest first, and leaves the upper bytes zero, so the result is unsigned
// whatever the field is.
std::uint32_t Load(const std::vector<BYTE>& b, std::size_t pos, int width) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + pos, static_cast<std::size_t>(width));
    return v;
}

// Puts a value into an otherwise unchanged devmode, exports it, checks the text, then imports the
// file over a different buffer and checks the bytes. The devmode is built afresh in the loop, so
// no case sees the value of an earlier one.
TEST_F(FieldsTest, EachValueIsWrittenAndReadBack) {
    MemoryStores stores;
    for (const ValueCase& c : kValues) {
        SCOPED_TRACE(std::string(c.path) + " = " + std::to_string(c.value));
        auto dm = AllPanels();
        // Copies the low bytes of the value, as many as the field is wide.
        std::memcpy(dm.data() + c.pos, &c.value, static_cast<std::size_t>(c.width));
        // This field is three bytes, while a case describes one. The others are set here so that
        // the text is "{3,2,1}", with the highest byte first.
        if (std::string(c.path) == "KPanel/front/Intensity") {
            dm[c.pos + 1] = 2;
            dm[c.pos + 2] = 3;
        }
        std::string file = Export(dm, stores);
        {
            // The inner block ends the DOM document and its COM use before the import starts.
            Doc doc(file, Native("v.xml"));
            EXPECT_EQ(A(doc.Text(c.path)), c.text);
        }
        // The fill pattern differs from the exported devmode. A field the import failed to store
        // would keep 0xA5 and not pass for a zero that was read.
        auto other = Filled(0xA5);
        auto* o = reinterpret_cast<_tagCorvixDevMode*>(other.data());
        o->FrontColor = o->BackColor = 0x4F;
        ImportResult r;
        ASSERT_EQ(Import(file, other, r), 0);
        auto got = Bytes(r);
        // Width 4 has its own branch because shifting a 32-bit one by 32 is undefined. Width 2
        // gives 0xFFFF; a case with a mask compares those bits alone, since the rest of the byte
        // belongs to other fields.
        std::uint32_t mask =
            c.mask ? c.mask : (c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1);
        EXPECT_EQ(Load(got, c.pos, c.width) & mask, c.back & mask);
        // Bytes the file does not carry keep the buffer's.
        EXPECT_EQ(got[7902], 0xA5);
        EXPECT_EQ(got[329 + 16], 0xA5);
    }
}

// Every keyword of the longer lists, value by value from the first.
TEST_F(FieldsTest, EveryKeywordOfTheListsReadsBackAsItsValue) {
    // A run of consecutive values: texts[i] is the expected text for first + i.
    struct List {
        const char* path;
        std::size_t pos;
        int width;
        std::uint32_t first;
        // A null entry skips a value but keeps its place, so the texts after it still line up with
        // their values.
        std::vector<const char*> texts;
    };
    // In the dmMediaType list "K" is at index 9 and stands for 265, and "Monochrome Gray" at index
    // 19 stands for 275. The two nulls are 266 and 267. 266 cannot be in a strict round trip, as
    // kValues shows it coming back as 276.
    const List kLists[] = {
        {"dmMediaType",
         196,
         4,
         256,
         {"YMC",
          "YMCK",
          "YMCKO",
          "YMCKK",
          "YMCKOK",
          "YMCUVK",
          "YMCKI",
          "YMCKKI",
          "YMCKH",
          "K",
          nullptr,
          nullptr,
          "Monochrome Black",
          "Monochrome White",
          "Monochrome Red",
          "Monochrome Green",
          "Monochrome Blue",
          "Monochrome Gold",
          "Monochrome Silver",
          "Monochrome Gray"}},
        {"Destination",
         240,
         1,
         0,
         {"eject", "reject tray", "don't eject", "return to card feeder", "laminate top",
          "laminate bottom", "laminate top and bottom", "laminator passthrough", "laminate any"}},
        {"MonoColor",
         258,
         1,
         0,
         {"black", "white", "red", "green", "blue", "gold", "silver", "gray"}},
        {"ContactlessEncoder",
         259,
         1,
         0,
         {"contactless", "mifare", "iclass", "prox", "uhf", "legic", "felica"}},
        {"MonoIPOptions",
         245,
         1,
         0,
         {"dither error diffusion", "6x6 halftoning", "8x8 halftoning", "pure black on white",
          "grayscale"}},
        {"SharpeningFilter", 244, 1, 0, {"none", "normal", "high", "low"}},
        {"LaminationSide", 230, 1, 0, {"none", "top", "bottom", "both"}},
        {"SmartSide", 221, 1, 0, {"none", "front", "back", "both"}},
        {"Inhibit/front/Type",
         5234,
         1,
         0,
         {"none", "mag stripe", "smart card", "bitmap based inhibit", "selected area inhibit",
          "unselected area inhibit"}},
        {"Overlay/back/Type",
         5340,
         1,
         0,
         {"none", "full", "selected area blank", "selected area overlay", "bitmap based overlay"}},
        {"Uv/back/Type", 5365, 1, 0, {"none", "bitmap based uv", "uv image area extraction"}},
        {"Uv/front/SubType",
         3596 + 1625,
         1,
         0,
         {"full uv extraction", "uv undefined areas", "uv defined areas"}},
        {"Uv/front/SecurityIDAutoPrint/location",
         3596 + 1626,
         4,
         0,
         {"top left", "top right", "bottom left", "bottom right"}},
        {"Uv/front/SecurityIDAutoPrint/texttype",
         3596 + 1630,
         4,
         0,
         {"mac address", "serial number", "custom text"}},
        {"KPanel/front/Mode", 329 + 14, 1, 0, {"mixed", "text", "barcode", "picture"}},
        {"MagData/MagEncodeType", 261, 1, 1, {"iso", "aamva", "custom", "binary", "jis-ii"}},
        {"MagData/MagEncodeCoercivity", 260, 1, 0, {"none", "low", "high"}},
    };
    MemoryStores stores;
    for (const List& l : kLists) {
        for (std::size_t i = 0; i < l.texts.size(); ++i) {
            if (!l.texts[i])
                continue;
            // The value follows from the position, so inserting or removing a text shifts the
            // expectation for the ones after it.
            std::uint32_t value = l.first + static_cast<std::uint32_t>(i);
            SCOPED_TRACE(std::string(l.path) + " " + l.texts[i]);
            // The colours matter here as well, because several lists belong to fields inside a
            // side.
            auto dm = AllPanels();
            std::memcpy(dm.data() + l.pos, &value, static_cast<std::size_t>(l.width));
            std::string file = Export(dm, stores);
            {
                Doc doc(file, Native("k.xml"));
                EXPECT_EQ(A(doc.Text(l.path)), l.texts[i]);
            }
            ImportResult r;
            auto other = Filled(0xA5);
            reinterpret_cast<_tagCorvixDevMode*>(other.data())->FrontColor = 0x4F;
            reinterpret_cast<_tagCorvixDevMode*>(other.data())->BackColor = 0x4F;
            ASSERT_EQ(Import(file, other, r), 0);
            // Compared without a mask: the listed fields fill their bytes, and the value must
            // return unchanged.
            EXPECT_EQ(Load(Bytes(r), l.pos, l.width), value);
        }
    }
}

// Runs the 256 byte values through the single-character fields. A byte XML can hold must return as
// it was; another is left out of the file and returns as 0.
TEST_F(FieldsTest, EveryCharacterByteRoundTripsOrIsLeftOut) {
    MemoryStores stores;
    // Five neighbouring bytes from 323 on, then bytes inside the track blocks, which begin at 262,
    // 281 and 300. Adding an offset here requires a field that is read and written as one
    // character.
    const std::size_t kChars[] = {323, 324, 325, 326, 327, 262 + 6, 262 + 9, 281 + 6, 300 + 9};
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        auto dm = AllPanels();
        for (std::size_t p : kChars)
            dm[p] = static_cast<BYTE>(b);
        int rc = 0;
        std::string file = Export(dm, stores, &rc);
        // The export must succeed for control bytes too, since they are dropped and not treated as
        // an error.
        ASSERT_EQ(rc, 0);
        ImportResult r;
        // Imported over 0xA5, so a 0 afterwards shows that the empty element was stored and not
        // skipped.
        ASSERT_EQ(Import(file, Filled(0xA5), r), 0);
        // The XML 1.0 rule for characters below 0x20, stated again here on purpose apart from the
        // library: tab, line feed and carriage return are allowed.
        bool xmlChar = b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D;
        for (std::size_t p : kChars)
            EXPECT_EQ(r.devmode[p], xmlChar ? b : 0);
    }
}

// Fills text fields to their limit and expects them back unchanged, then imports a text twice as
// long and expects it cut to the same content.
TEST_F(FieldsTest, TextsKeepTheirCharactersUpToTheField) {
    struct TextCase {
        const char* path;
        std::size_t pos;
        // Counted in UTF-16 units, so dmDeviceName with 32 holds 31 characters and Seperator with
        // 2 holds one.
        std::size_t chars;  // with the terminator
    };
    const TextCase kTexts[] = {{"dmDeviceName", 0, 32},
                               {"dmFormName", 102, 32},
                               {"LogFormat", 7125, 128},
                               {"LogFileName", 7381, 260},
                               {"Seperator", 7121, 2}};
    // Five of the characters exist in Windows-1252, the encoding the file declares, and the last
    // does not. The fourth and fifth are what the UTF-8 bytes of the first look like when read as
    // Windows-1252, so a mix-up of encodings shows.
    const std::u16string kMix = u"\u00e9\u20ac\u0152\u00c3\u00a9\u4e2d";  // é€Œ Ã© 中
    MemoryStores stores;
    for (const TextCase& t : kTexts) {
        SCOPED_TRACE(t.path);
        std::u16string full;
        // Repeats the mix up to one unit below the field size, leaving room for the terminator.
        while (full.size() < t.chars - 1)
            full += kMix[full.size() % kMix.size()];
        auto dm = AllPanels();
        // Copied as bytes because some of these fields start at odd offsets, such as 7125.
        std::memcpy(dm.data() + t.pos, full.data(), full.size() * 2);
        std::string file = Export(dm, stores);
        {
            Doc doc(file, Native("t.xml"));
            EXPECT_EQ(doc.Text(t.path), full);
        }
        ImportResult r;
        ASSERT_EQ(Import(file, Filled(0xA5), r), 0);
        // Sized for the whole field including the terminator, so the comparison also covers the
        // last unit, which held the fill pattern before the import.
        std::u16string back(t.chars, u'\0');
        std::memcpy(back.data(), r.devmode.data() + t.pos, t.chars * 2);
        EXPECT_EQ(back, full + u'\0');

        // A longer text is cut to the field; the rest of the field is zero.
        std::string name = t.pos == 0 ? "" : "<dmDeviceName>x</dmDeviceName>";
        // The declaration names no encoding, which makes the file UTF-8, and that is what A
        // produces. The root is called R because the reader does not look at the root's name.
        std::string longer = "<?xml version=\"1.0\"?><R>" + name + "<" + std::string(t.path) + ">" +
                             A(full + full) + "</" + t.path + "></R>";
        // A result of its own, since an import appends to the lists of store writes.
        ImportResult r2;
        ASSERT_EQ(Import(longer, Filled(0xA5), r2), 0);
        // The whole of the earlier content is overwritten, so nothing from the first comparison
        // can carry over into this one.
        std::memcpy(back.data(), r2.devmode.data() + t.pos, t.chars * 2);
        EXPECT_EQ(back, full + u'\0');
    }
}

}  // namespace
