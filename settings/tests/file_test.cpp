// Settings files as a whole: round trips, files of other writers, partial and refused files,
// the defaults file and the export's target.
#include <sys/stat.h>

#include <algorithm>

#include "qvj/ddm.h"
#include "settings/defaults.h"
#include "settings_fixture.h"

namespace {

using namespace settings_test;
using corvix::settings::ImportResult;

constexpr char kStart[] =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<CorvixPrinterSettings><dmDeviceName "
    "Type=\"BCHAR\">";

class FileTest : public RootTest {};

// The UTF-16 text at a position of a DEVMODE (the record is packed: texts may be unaligned).
std::u16string TextAt(const std::vector<BYTE>& dm, std::size_t pos) {
    std::u16string s;
    for (std::size_t i = pos; i + 1 < dm.size(); i += 2) {
        char16_t c = static_cast<char16_t>(dm[i] | (dm[i + 1] << 8));
        if (c == 0)
            break;
        s += c;
    }
    return s;
}

TEST_F(FileTest, ExportImportExportGivesTheSameFile) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        MemoryStores stores;
        stores.data[u"AM_K_PANEL_FRONT"] = std::vector<BYTE>(48, 0x81);
        stores.data[u"AM_UV_BACK"] = std::vector<BYTE>(16, 0x7F);
        stores.SetText(u"FrontCustomText", u"S\u00e9curit\u00e9 \u4e2d");
        stores.SetText(u"UVFileNameBack", u"C:\\uv\\back \u20ac.bmp");
        stores.names[{1, true}] = u"C:\\op\\front.bmp";
        std::string first = Export(Random(seed), stores);
        ASSERT_EQ(first.rfind(kStart, 0), 0u) << first.substr(0, 120);
        ImportResult r;
        ASSERT_EQ(Import(first, Filled(0), r), 0);
        auto* d = reinterpret_cast<const _tagCorvixDevMode*>(r.devmode.data());
        EXPECT_EQ(d->dmPublic.dmFields, 0x0781FF5Fu);
        EXPECT_EQ(d->KPanelFront.DisableExtraction, 0);
        EXPECT_EQ(d->KPanelBack.DisableExtraction, 0);

        // The stores the file carries come back as they were.
        MemoryStores again;
        for (auto& w : r.printerData)
            again.data[w.name] = w.data;
        for (auto& w : r.fileNames)
            again.names[{w.kind, w.front}] = w.name;
        EXPECT_EQ(again.data[u"AM_K_PANEL_FRONT"], stores.data[u"AM_K_PANEL_FRONT"]);
        EXPECT_EQ(again.data[u"AM_UV_BACK"], stores.data[u"AM_UV_BACK"]);
        EXPECT_EQ(again.data[u"FrontCustomText"], stores.data[u"FrontCustomText"]);
        EXPECT_EQ(again.data[u"UVFileNameBack"], stores.data[u"UVFileNameBack"]);
        EXPECT_EQ((again.names[{0, false}]), u"C:\\uv\\back \u20ac.bmp");
        std::string second = Export(Bytes(r), again);
        auto diff = std::mismatch(first.begin(), first.end(), second.begin(), second.end());
        EXPECT_TRUE(second == first)
            << "from " << first.substr(diff.first - first.begin(), 200) << "\nto   "
            << second.substr(diff.second - second.begin(), 200);
    }
}

TEST_F(FileTest, UndeclaredAnsiFilesAndTheirUtf8ResavesRead) {
    // A file of the old writer: no declared encoding, the ANSI code page.
    const std::string ansi =
        "<?xml version=\"1.0\"?>\r\n<CorvixPrinterSettings><dmDeviceName Type=\"BCHAR\">Caf\xe9 "
        "\x80</dmDeviceName><PrintSide Type=\"STRING\">front</PrintSide><MagData><EinRequired "
        "Type=\"STRING\">none</EinRequired></MagData><LogFormat Type=\"STRING\">%d \xe9\x80 "
        "</LogFormat></CorvixPrinterSettings>";
    ImportResult plain;
    ASSERT_EQ(Import(ansi, Filled(0), plain), 0);
    auto* d = reinterpret_cast<const _tagCorvixDevMode*>(plain.devmode.data());
    EXPECT_EQ(TextAt(plain.devmode, 0), u"Caf\u00e9 \u20ac");
    EXPECT_EQ(TextAt(plain.devmode, 7125), u"%d \u00e9\u20ac ");  // the blank stays
    EXPECT_EQ(d->PrintSide, 1);

    MemoryStores stores;
    std::string exported = Export(Bytes(plain), stores);
    ImportResult fromExport;
    ASSERT_EQ(Import(exported, Filled(0), fromExport), 0);

    // The message library's settings editor re-saves both with one change each.
    struct Edit {
        std::string source;
        bool side;
        std::vector<BYTE> expected;
    };
    for (auto [source, base] : {std::pair{ansi, Bytes(plain)}, {exported, Bytes(fromExport)}}) {
        for (bool side : {true, false}) {
            SCOPED_TRACE(side ? "SetSide(2)" : "SetEIN(1)");
            std::u16string text =
                source.find("windows-1252") != std::string::npos || !corvix::IsValidUtf8(source)
                    ? corvix::AnsiToUtf16(source)
                    : corvix::Utf8ToUtf16(source);
            Corvix::QVJDDMParser parser(Win("edited.xml").c_str());
            int rc =
                side ? parser.SetSide(*text.c_str(), 0, 2) : parser.SetEIN(*text.c_str(), 0, 1);
            ASSERT_EQ(rc, 1);
            ImportResult edited;
            ASSERT_EQ(Import(ReadAll(Native("edited.xml")), Filled(0), edited), 0);
            auto expected = base;
            auto* e = reinterpret_cast<_tagCorvixDevMode*>(expected.data());
            if (side)
                e->PrintSide = 2;
            else
                e->JobBits = static_cast<BYTE>((e->JobBits & ~0x30) | 0x10);
            EXPECT_EQ(Bytes(edited), expected);
        }
    }
}

// Files whose reading the file format leaves to the reader or spells out as edge cases.
TEST_F(FileTest, PartialAndUnusualFiles) {
    auto file = [](const std::string& body) {
        return "<?xml version=\"1.0\"?><Other><dmDeviceName>Q</dmDeviceName>" + body + "</Other>";
    };
    auto base = Filled(0xA5);
    auto* b = reinterpret_cast<_tagCorvixDevMode*>(base.data());
    b->FrontColor = 0x4F;
    struct Case {
        const char* what;
        std::string body;
        std::size_t pos;
        int width;
        std::uint32_t value;
    };
    const Case kCases[] = {
        {"-4 as its unsigned form", "<dmPrintQuality>4294967292</dmPrintQuality>", 90, 2, 0xFFFC},
        {"beyond 32 bits saturates", "<dmScale>99999999999</dmScale>", 84, 2, 0xFFFF},
        {"below the range", "<PreheatColor>-99999999999</PreheatColor>", 7117, 4, 0x80000000u},
        {"blanks and a sign", "<dmCopies>  +12abc </dmCopies>", 86, 2, 12},
        {"words in a number", "<dmCopies>many</dmCopies>", 86, 2, 0},
        {"a number in a flag", "<Diffusion>1</Diffusion>", 223, 1, 0xA5 & ~0x10},
        {"a flag keeps its neighbours", "<Diffusion> YES </Diffusion>", 223, 1, 0xA5 | 0x10},
        {"keyword in another case", "<dmMediaType>MONOCHROME GRAY</dmMediaType>", 196, 4, 275},
        {"keyword Portrait", "<dmOrientation>Portrait</dmOrientation>", 76, 2, 1},
        {"Monochrome panels", "<FrontColor>Monochrome</FrontColor>", 250, 4, 0x09},
        {"the stripe of the settings editor",
         "<MagData><EinRequired>magnetic</EinRequired></MagData>", 224, 1, (0xA5 & ~0x30) | 0x10},
        {"first of repeated elements", "<CardType>3</CardType><CardType>4</CardType>", 222, 1, 3},
        {"one separator character", "<Seperator>;,|</Seperator>", 7121, 4, ';'},
        {"an absent element changes nothing", "", 222, 1, 0xA5},
        {"Uv area count at most 6", "<Uv><front><AreaCount>9</AreaCount></front></Uv>", 3596 + 1, 4,
         6},
        {"inhibit fields only read", "<Inhibit><back><Unit>mm</Unit></back></Inhibit>", 7003 + 105,
         1, 2},
        {"KPanel without a back keeps DisableExtraction 0", "<KPanel><front/></KPanel>", 1950, 1,
         0},
        {"Uv Rotation to Unit survive the area clear", "", 3596 + 1605, 4, 0xA5A5A5A5u},
        {"front overlay without bit 3 is not read",
         "<FrontColor>YMCK</FrontColor><Overlay><front><Type>full</Type></front></Overlay>", 3571,
         1, 0xA5},
        {"front overlay with bit 3 is read",
         "<FrontColor>YMCKO</FrontColor><Overlay><front><Type>full</Type></front></Overlay>", 3571,
         1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImportResult r;
        ASSERT_EQ(Import(file(c.body), base, r), 0);
        std::uint32_t got = 0;
        std::memcpy(&got, r.devmode.data() + c.pos, static_cast<std::size_t>(c.width));
        EXPECT_EQ(got, c.value);
    }
    // The area regions are cleared; Area_2 is not reached without Area_1; no Areas, no list.
    ImportResult r;
    ASSERT_EQ(Import(file("<KPanel><front><Areas><Area_0><Left>1.9</Left><Top>-2.9</Top>"
                          "<Right>1e12</Right></Area_0><Area_2><Left>5</Left></Area_2></Areas>"
                          "</front></KPanel><Uv><back/></Uv>"),
                     base, r),
              0);
    for (std::size_t i = 329 + 20; i < 329 + 1620; ++i)
        ASSERT_EQ(r.devmode[i], 0) << i;
    ASSERT_EQ(r.printerData.size(), 1u);
    EXPECT_EQ(r.printerData[0].name, u"AM_K_PANEL_FRONT");
    const std::int32_t rect[4] = {1, -2, 2147483647, 0};
    ASSERT_EQ(r.printerData[0].data.size(), 16u);
    EXPECT_EQ(std::memcmp(r.printerData[0].data.data(), rect, 16), 0);
    EXPECT_TRUE(r.fileNames.empty());
}

TEST_F(FileTest, RefusedFilesChangeNothing) {
    const std::string kValid =
        "<?xml version=\"1.0\"?><CorvixPrinterSettings><dmDeviceName>Q</dmDeviceName>"
        "<CardType>3</CardType></CorvixPrinterSettings>";
    const std::pair<const char*, std::string> kFiles[] = {
        {"not XML", "settings"},
        {"empty", ""},
        {"unknown encoding",
         "<?xml version=\"1.0\" encoding=\"x-none\"?><R><dmDeviceName>Q"
         "</dmDeviceName></R>"},
        {"DTD",
         "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY e \"x\">]><R><dmDeviceName>&e;"
         "</dmDeviceName></R>"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE R SYSTEM \"file:///etc/passwd\">"
         "<R><dmDeviceName>Q</dmDeviceName></R>"},
        {"no root", "<?xml version=\"1.0\"?>"},
        {"no dmDeviceName", "<R><CardType>3</CardType></R>"},
        {"cut short", kValid.substr(0, kValid.size() - 5)},
        {"16 MiB + 1", kValid + std::string((16u << 20) + 1 - kValid.size(), ' ')},
    };
    for (const auto& [what, bytes] : kFiles) {
        SCOPED_TRACE(what);
        ImportResult r;
        auto before = Filled(0x5A);
        EXPECT_EQ(Import(bytes, before, r), -1);
        EXPECT_EQ(Bytes(r), before);
        EXPECT_TRUE(r.printerData.empty());
        EXPECT_TRUE(r.fileNames.empty());
    }
    // 16 MiB exactly is read.
    ImportResult r;
    EXPECT_EQ(Import(kValid + std::string((16u << 20) - kValid.size(), ' '), Filled(0), r), 0);
    EXPECT_EQ(r.devmode[222], 3);
    // A file that is not there.
    EXPECT_EQ(corvix::settings::ReadSettingsFile(u"C:\\nowhere\\x.xml", r), -1);
}

TEST_F(FileTest, ExportTargets) {
    MemoryStores stores;
    auto dm = Random(7);
    // A read-only file stays as it was, even for root.
    WriteAll(Native("ro.xml"), "old");
    ::chmod(Native("ro.xml").c_str(), 0444);
    EXPECT_EQ(corvix::settings::ExportSettingsFile(reinterpret_cast<DEVMODEW*>(dm.data()),
                                                   Win("ro.xml").c_str(), stores),
              -1);
    EXPECT_EQ(ReadAll(Native("ro.xml")), "old");
    // A folder that does not exist.
    EXPECT_EQ(corvix::settings::ExportSettingsFile(reinterpret_cast<DEVMODEW*>(dm.data()),
                                                   u"C:\\missing\\x.xml", stores),
              -1);
    // Another public size is refused; a shorter private part reads as zeros past its end.
    auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
    d->dmSize = 156;
    int rc = 0;
    Export(dm, stores, &rc);
    EXPECT_EQ(rc, -1);
    d->dmSize = 220;
    d->dmDriverExtra = 100;
    std::string shortFile = Export(dm, stores);
    auto zeroed = dm;
    std::fill(zeroed.begin() + 320, zeroed.end(), 0);
    reinterpret_cast<DEVMODEW*>(zeroed.data())->dmDriverExtra = 100;
    EXPECT_EQ(shortFile, Export(zeroed, stores));
}

TEST_F(FileTest, ShippedDefaultsFileIsTheDefaultsExport) {
    MemoryStores none;
    _tagCorvixDevMode dm = corvix::settings::DefaultSettingsDevMode();
    std::vector<BYTE> bytes(reinterpret_cast<BYTE*>(&dm), reinterpret_cast<BYTE*>(&dm) + sizeof dm);
    std::string shipped = ReadAll(std::filesystem::path(SETTINGS_SOURCE_DIR) / "CorvixDDM.xml");
    EXPECT_EQ(Export(bytes, none), shipped)
        << "rewrite the file with settings_defaults settings/CorvixDDM.xml";
    ImportResult r;
    ASSERT_EQ(Import(shipped, Filled(0), r), 0);
    auto* d = reinterpret_cast<const _tagCorvixDevMode*>(r.devmode.data());
    EXPECT_EQ(d->dmPublic.dmPaperSize, 258);
    EXPECT_EQ(d->dmPublic.dmMediaType, 258u);
    EXPECT_EQ(std::string(d->MagData.MagStripeExtraction, 5), "~=%;?");
    EXPECT_EQ(d->MagData.MagEncodeType, 1);
}

}  // namespace
