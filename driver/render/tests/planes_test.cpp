// Planes: the builders' pixel rules, the 180-degree turn of real panel widths, the K and UV
// area rules, the security text's serial number, and the file-based UV and inhibit panels as
// the composer receives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "base/paths.h"
#include "com/com.h"
#include "filepanels.h"
#include "gdi/gdi.h"
#include "imaging.h"
#include "panel_image.h"
#include "panels.h"
#include "pdev.h"
#include "planes.h"

namespace {

namespace fs = std::filesystem;
using corvix::render::CDrvPDev;

// The pixel list is repeated row by row until the plane is full, so a single entry gives a flat
// image. Entries are in blue, green, red order. The caller owns the surface and deletes it.
HSURF Image24(LONG w, LONG h, const std::vector<std::array<BYTE, 3>>& pixels) {
    HSURF s = corvix::render::NewPlane(w, h, BMF_24BPP);
    SURFOBJ* so = EngLockSurface(s);
    for (LONG y = 0; y < h; ++y) {
        BYTE* row = static_cast<BYTE*>(so->pvScan0) + y * so->lDelta;
        for (LONG x = 0; x < w; ++x) {
            const auto& p = pixels[std::size_t(y * w + x) % pixels.size()];
            std::memcpy(row + x * 3, p.data(), 3);
        }
    }
    EngUnlockSurface(so);
    return s;
}

// Tells ink for both plane formats: any byte below 255 in an 8-bit plane, a set bit in a 1-bit
// one. The surface must be locked by the caller.
bool Bit(SURFOBJ* so, LONG x, LONG y) {
    const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + y * so->lDelta;
    return so->iBitmapFormat == BMF_8BPP ? row[x] != 255 : (row[x / 8] & (0x80 >> (x % 8))) != 0;
}

TEST(Imaging, GreyStretchAndMonoSettings) {
    // The bytes are blue, green, red. With the usual luma weights, pure red gives 0.299 x 255 = 76
    // and pure blue 0.114 x 255 = 29.
    const BYTE red[3] = {0, 0, 255}, blue[3] = {255, 0, 0};
    EXPECT_EQ(corvix::render::GreyOf(red), 76);
    EXPECT_EQ(corvix::render::GreyOf(blue), 29);
    EXPECT_EQ(corvix::render::StretchGray(40, 40, 200), 0);
    // The upper bound itself maps to 254; only values above it reach 255.
    EXPECT_EQ(corvix::render::StretchGray(200, 40, 200), 254);
    EXPECT_EQ(corvix::render::StretchGray(250, 40, 200), 255);
    // A straight line from 0 to 254 would give about 6 here, but very dark input is expected to
    // come out as full black.
    EXPECT_EQ(corvix::render::StretchGray(5, 0, 200), 0);
    EXPECT_EQ(corvix::render::MonoScale(25), 19);
    EXPECT_EQ(corvix::render::MonoScale(-25), -19);
    // The result saturates instead of wrapping round, and a setting of 0 leaves the value
    // unchanged, as the next check shows.
    EXPECT_EQ(corvix::render::MonoBrightness(250, 100), 255);
    EXPECT_EQ(corvix::render::MonoBrightness(100, 0), 100);
    EXPECT_EQ(corvix::render::MonoContrast(200, -100), 0);
    EXPECT_EQ(corvix::render::MonoContrast(200, 0), 200);
}

TEST(Imaging, DiffusionHonoursTheExtremes) {
    // Near-white never gets ink and near-black always does, whatever the carried error.
    auto p = std::make_unique<CDrvPDev>();
    const LONG w = 16, h = 4;
    // The width is a multiple of 4, so each of the four greys fills whole columns. The two middle
    // greys are there to create error that is carried on to their neighbours.
    HSURF img = Image24(w, h, {{252, 252, 252}, {3, 3, 3}, {128, 128, 128}, {140, 140, 140}});
    HSURF plane = corvix::render::MakeDiffusionPlaneFrom(p.get(), img);
    ASSERT_NE(plane, nullptr);
    SURFOBJ* so = EngLockSurface(plane);
    for (LONG y = 0; y < h; ++y) {
        for (LONG x = 0; x < w; ++x) {
            // Kind 0 is the value 252 and kind 1 the value 3. The middle greys are left unchecked,
            // since their ink depends on the carried error.
            const int kind = int((y * w + x) % 4);
            if (kind == 0) {
                EXPECT_FALSE(Bit(so, x, y)) << x << "," << y;
            } else if (kind == 1) {
                EXPECT_TRUE(Bit(so, x, y)) << x << "," << y;
            }
        }
    }
    EngUnlockSurface(so);
    EngDeleteSurface(plane);
    EngDeleteSurface(img);
}

TEST(Imaging, OrderedDitherAndNearBlack) {
    auto p = std::make_unique<CDrvPDev>();
    p->dm.MonoIPOptions = 2;
    // A flat 8 x 8 image has 64 pixels, so the ink count shows the dither level directly: middle
    // grey inks half of them, black all, white none.
    struct {
        BYTE v;
        int ink;
    } const cases[] = {{127, 32}, {0, 64}, {255, 0}};
    for (const auto& c : cases) {
        HSURF img = Image24(8, 8, {{c.v, c.v, c.v}});
        HSURF plane = corvix::render::MakeHalftonePlaneFrom(p.get(), img);
        ASSERT_NE(plane, nullptr);
        SURFOBJ* so = EngLockSurface(plane);
        int n = 0;
        for (LONG y = 0; y < 8; ++y) {
            for (LONG x = 0; x < 8; ++x) {
                n += Bit(so, x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(n, c.ink) << int(c.v);
        EngUnlockSurface(so);
        EngDeleteSurface(plane);
        EngDeleteSurface(img);
    }
    // The two pixels differ by one step in the red byte, which is stored last. That step decides:
    // the first pixel counts as near black, plain 127 does not.
    HSURF img = Image24(2, 1, {{127, 127, 126}, {127, 127, 127}});
    HSURF plane = corvix::render::MakeNearBlackPlaneFrom(p.get(), img);
    SURFOBJ* so = EngLockSurface(plane);
    EXPECT_TRUE(Bit(so, 0, 0));
    EXPECT_FALSE(Bit(so, 1, 0));
    EngUnlockSurface(so);
    EngDeleteSurface(plane);
    EngDeleteSurface(img);
}

TEST(Planes, TurnOfPanelWidthsMatchesAReference) {
    // 578 is 72 x 8 + 2, so in a 1-bit plane the turned bits have to shift across byte borders.
    // 648 is 81 x 8 and needs no shift, yet its 81 bytes are padded to 84. The padding must not
    // end up in the picture.
    for (LONG w : {578L, 648L}) {
        for (ULONG format : {BMF_8BPP, BMF_1BPP}) {
            const LONG h = 7;
            HSURF s = corvix::render::NewPlane(w, h, format);
            SURFOBJ* so = EngLockSurface(s);
            std::vector<std::vector<bool>> ref(std::size_t(h),
                                               std::vector<bool>(std::size_t(w), false));
            for (LONG y = 0; y < h; ++y) {
                BYTE* row = static_cast<BYTE*>(so->pvScan0) + y * so->lDelta;
                for (LONG x = 0; x < w; ++x) {
                    // The pattern does not survive a half turn, so a plane left untouched fails.
                    // At width 648, (0, 0) has ink, while its opposite (647, 6) gives 4607, which
                    // leaves 2 when divided by 5.
                    const bool ink = (x * 7 + y * 13) % 5 == 0;
                    ref[std::size_t(y)][std::size_t(x)] = ink;
                    if (format == BMF_8BPP) {
                        row[x] = ink ? 0 : 255;
                    } else if (ink) {
                        // Only set bits are written for the 1-bit format, so the new plane has to
                        // start out clear.
                        row[x / 8] = BYTE(row[x / 8] | (0x80 >> (x % 8)));
                    }
                }
            }
            EngUnlockSurface(so);
            ASSERT_TRUE(corvix::render::RotatePlane180(nullptr, s));
            so = EngLockSurface(s);
            for (LONG y = 0; y < h; ++y) {
                for (LONG x = 0; x < w; ++x) {
                    ASSERT_EQ(Bit(so, x, y), ref[std::size_t(h - 1 - y)][std::size_t(w - 1 - x)])
                        << w << " " << format << " " << x << "," << y;
                }
            }
            EngUnlockSurface(so);
            EngDeleteSurface(s);
        }
    }
}

TEST(Planes, AreasAndMerges) {
    // The first flag swaps the axes: left and top trade places, as do right and bottom, so {10,
    // 20, 110, 70} becomes {20, 10, 70, 110}.
    const RECTL r = corvix::render::AreaOnPage(RECTL{10, 20, 110, 70}, true, false, 1024, 648);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 70);
    EXPECT_EQ(r.bottom, 110);
    // This area is given with left beyond right and reaches outside the page. It is put in order
    // and clipped to 1024 by 648, so 2000 becomes the right edge 1024 and -5 the top edge 0.
    const RECTL c = corvix::render::AreaOnPage(RECTL{2000, -5, 900, 700}, false, false, 1024, 648);
    EXPECT_EQ(c.left, 900);
    EXPECT_EQ(c.right, 1024);
    EXPECT_EQ(c.top, 0);
    EXPECT_EQ(c.bottom, 648);

    // "Defined area" without areas leaves no K at all.
    auto p = std::make_unique<CDrvPDev>();
    p->Width = 16;
    p->Height = 4;
    p->dm.KPanelFront.ColorExtraction = 0x40;
    p->KSurface = corvix::render::NewPlane(16, 4, BMF_1BPP);
    SURFOBJ* so = EngLockSurface(p->KSurface);
    // The plane starts fully inked, so the clear bit found afterwards can only come from the area
    // rule.
    std::memset(so->pvBits, 0xFF, so->cjBits);
    EngUnlockSurface(so);
    corvix::render::ApplyKPanelAreas(p.get(), true);
    so = EngLockSurface(p->KSurface);
    EXPECT_FALSE(Bit(so, 3, 2));
    EngUnlockSurface(so);

    // Ink of every format pair.
    HSURF one = corvix::render::NewPlane(16, 4, BMF_1BPP),
          grey = corvix::render::NewPlane(16, 4, BMF_8BPP);
    so = EngLockSurface(grey);
    // 0xFF in each byte means no ink in an 8-bit plane. The single value 10 below then counts as
    // ink, although it is not full black.
    std::memset(so->pvBits, 0xFF, so->cjBits);
    static_cast<BYTE*>(so->pvScan0)[5] = 10;
    EngUnlockSurface(so);
    // The first plane receives the ink of the second: grey pixel 5 sets bit 5 of the 1-bit plane,
    // while its neighbour stays clear.
    corvix::render::MergePlaneInk(p.get(), one, grey);
    so = EngLockSurface(one);
    EXPECT_TRUE(Bit(so, 5, 0));
    EXPECT_FALSE(Bit(so, 4, 0));
    // Indexing by lDelta reaches the start of the second row, and 0x80 is its leftmost pixel.
    static_cast<BYTE*>(so->pvScan0)[so->lDelta] = 0x80;  // (0, 1)
    EngUnlockSurface(so);
    // In the other direction a set bit becomes the full black value 0. Pixel 5 therefore goes from
    // 10 to 0.
    corvix::render::MergePlaneInk(p.get(), grey, one);
    so = EngLockSurface(grey);
    EXPECT_EQ(static_cast<BYTE*>(so->pvScan0)[so->lDelta], 0);
    EXPECT_EQ(static_cast<BYTE*>(so->pvScan0)[5], 0);  // the 1-bit ink, merged back
    EngUnlockSurface(so);
    EngDeleteSurface(one);
    EngDeleteSurface(grey);
}

// The bits from 25 up choose the leading three characters: 1 gives 06A and 6, as in 0x0C2A6001,
// gives 10J. With 7 there is no such group and the low bits appear in a text that is otherwise
// zeros. Every result has twelve characters.
TEST(Planes, SerialNumberText) {
    EXPECT_EQ(corvix::render::SerialNumberText(0x0C2A6001), u"10J051900001");
    EXPECT_EQ(corvix::render::SerialNumberText((7u << 25) | 1), u"000000000001");
    EXPECT_EQ(corvix::render::SerialNumberText(1u << 25), u"06A000000000");
}

TEST(Planes, BmpHeaderOfAPortraitColourPanel) {
    const ULONG bytes = 1944u * 1024u;
    const auto h = corvix::render::PanelBmpHeader(BMF_24BPP, 648, 1024, bytes, 300, 300, 0);
    drvtest::PanelImage img;
    std::string file(h.begin(), h.end());
    // The pixel bytes have to be present, because Parse refuses a file shorter than stride times
    // height. The file then has 54 + 1,990,656 = 1,990,710 bytes.
    file.append(bytes, '\xFF');
    ASSERT_TRUE(img.Parse(file));
    EXPECT_EQ(img.fileSize, 1990710u);
    EXPECT_EQ(img.pixelsPerMetre, 11811u);
    EXPECT_EQ(img.width, 648);
    EXPECT_EQ(img.height, 1024);
}

// Each row gives the inhibit type, the stripe encoding, the card type, the side and the
// orientation, with the expected file name. The calls pass 7 and 9 as the two special card types.
// Card 9 has names of its own for front and back, card 7 under type 2 picks the 4428 mask, and
// type 3 yields an empty name.
TEST(FilePanels, MaskTable) {
    struct {
        int type, mag, card;
        bool front, portrait;
        const char16_t* name;
    } const cases[] = {
        {1, 1, 3, true, true, u"magstripe_portrait.bmp"},
        {1, 5, 3, true, false, u"JIS-II Mag Inhibit.bmp"},
        {1, 1, 9, true, false, u"front_hologram_inhibit.bmp"},
        {1, 1, 9, false, false, u"mag_signature_inhibit.bmp"},
        {2, 1, 7, true, false, u"smartcard_4428.bmp"},
        {2, 1, 7, false, true, u"smartcard_4428_portrait.bmp"},
        {2, 1, 9, false, false, u"mag_signature_inhibit.bmp"},
        {2, 1, 3, true, false, u"smartcard_4442.bmp"},
        {3, 1, 3, true, false, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(corvix::render::InhibitMaskName(c.type, c.mag, c.card, 7, 9, c.front, c.portrait),
                  c.name);
    }
}

// A PDEV with a composer, as a card's page flow has it, over a root of its own.
class FilePanelsFixture : public ::testing::Test {
protected:
    // The order matters: the root is set before the driver folder is asked for, and COM is started
    // before the composer is created. The card, side and print attributes are added next, so that
    // the tests can attach images to a print element.
    void SetUp() override {
        char tmpl[] = "/tmp/driver-panels-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(corvix::SpoolerDriverFolder());
        fs::create_directories(root_ / "drive_c" / "cards");
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        p_ = std::make_unique<CDrvPDev>();
        p_->Composer = std::make_unique<CQVJXML>();
        GUID g{};
        ASSERT_EQ(p_->Composer->CreateXMLDoc(g), 1) << std::hex << hr;
        p_->Composer->AddCardAttributes(0, u"0", 1, u"no", 0, 0, nullptr);
        p_->Composer->AddSideAttributes(u"front", u"picture", u"landscape", 0, u"off");
        p_->Composer->AddPrintAttributes(u"front", u"inhibit", nullptr, -51, false, false);
        p_->dm.dmPublic.dmOrientation = 2;
        p_->dm.dmPublic.dmPrintQuality = p_->dm.dmPublic.dmYResolution = 300;
    }
    void TearDown() override {
        // The composer goes away while COM is still running.
        p_.reset();
        CoUninitialize();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The image of a slot as the card stream carries it.
    bool Slot(int slot, drvtest::PanelImage& out) {
        // Reads one image slot until a call delivers no more bytes, then parses it. A slot that
        // cannot be opened, or holds nothing beyond its first 16 bytes, gives false.
        if (!p_->Composer->OpenImageData(slot)) {
            return false;
        }
        std::string chunk;
        unsigned char buf[65536];
        for (;;) {
            // Reset on each round, so a call that leaves it untouched ends the loop instead of
            // repeating the last count.
            ULONG got = 0;
            p_->Composer->GetImageData(slot, buf, sizeof buf, &got);
            if (got == 0) {
                break;
            }
            chunk.append(reinterpret_cast<char*>(buf), got);
        }
        p_->Composer->CloseImageData(slot);
        // The BMP file begins after 16 leading bytes of the slot's data.
        return chunk.size() > 16 && out.Parse(chunk.substr(16));
    }

    // A 24-bit BMP file of w x h, black inside `ink`, white elsewhere, rows bottom-up.
    void WriteBmp(const fs::path& path, int w, int h, RECT ink) {
        // The edges of ink on the right and bottom are exclusive. Rows are padded to 4 bytes, so
        // 1024 pixels take exactly 3072.
        const int stride = (w * 3 + 3) & ~3;
        std::string f(54 + std::size_t(stride) * h, '\0');
        auto put = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                // Writes the value low byte first, as BMP headers need, whatever the machine's own
                // byte order.
                f[at + i] = char(v >> (8 * i));
            }
        };
        f[0] = 'B';
        f[1] = 'M';
        put(2, std::uint32_t(f.size()));
        put(10, 54);
        put(14, 40);
        put(18, std::uint32_t(w));
        put(22, std::uint32_t(h));
        f[26] = 1;
        f[28] = 24;
        for (int y = 0; y < h; ++y) {
            // A positive height means the bottom row comes first in the file: with 648 rows, y = 0
            // is written as stored row 647.
            const int stored = h - 1 - y;
            for (int x = 0; x < w; ++x) {
                const bool black = x >= ink.left && x < ink.right && y >= ink.top && y < ink.bottom;
                for (int k = 0; k < 3; ++k) {
                    f[54 + std::size_t(stored) * stride + x * 3 + k] = black ? '\0' : '\xFF';
                }
            }
        }
        std::ofstream(path, std::ios::binary) << f;
    }

    // FileBasedInhibit with the card types the printer data would give.
    bool FileBasedInhibitWithTypes(const InhibitSettings& inhibit, bool front) {
        // The card types are set outside the PDEV and would outlast this call, so they are put
        // back to 0 before returning. The values 7 and 9 match those in the MaskTable test.
        corvix::render::SetCardTypesForTesting(7, 9);
        const bool ok = corvix::render::FileBasedInhibit(p_.get(), inhibit, front);
        corvix::render::SetCardTypesForTesting(0, 0);
        return ok;
    }

    fs::path root_;
    std::unique_ptr<CDrvPDev> p_;
};

TEST_F(FilePanelsFixture, RegionInhibitIsLandscapeShapedAndUpright) {
    // The page is upright, yet the panel is expected as 1024 by 648 with the region's coordinates
    // used as they are, not turned.
    p_->Width = 648;
    p_->Height = 1024;  // a portrait job
    // The numbers are left, top, right and bottom, the last two exclusive: columns 10 to 109 and
    // rows 20 to 69, together 5000 pixels.
    p_->InhibitRegions.push_back({10, 20, 110, 70, false});
    ASSERT_TRUE(corvix::render::RegionInhibit(p_.get(), true));
    // Slot 1 was used for this image, so the next free one is 2.
    EXPECT_EQ(p_->NextImageSlot, 2);
    drvtest::PanelImage img;
    ASSERT_TRUE(Slot(1, img));
    EXPECT_EQ(img.width, 1024);
    EXPECT_EQ(img.height, 648);
    EXPECT_EQ(img.bpp, 1);
    // The first stored row is the region's top: rows 20..69 carry it.
    EXPECT_TRUE(img.Ink(10, 20));
    EXPECT_TRUE(img.Ink(109, 69));
    EXPECT_FALSE(img.Ink(10, 19));
    EXPECT_FALSE(img.Ink(110, 20));
    EXPECT_EQ(img.InkCount(), 100 * 50);
}

TEST_F(FilePanelsFixture, InhibitFromTheTagsFileBeatsTheMask) {
    p_->Width = 1024;
    p_->Height = 648;
    // The two files differ in inked area, 1024 x 100 = 102,400 against 50 x 48 = 2,400 pixels, so
    // the ink count alone tells which one was used.
    WriteBmp(corvix::SpoolerDriverFolder() / "magstripe.bmp", 1024, 648, RECT{0, 0, 1024, 100});
    WriteBmp(root_ / "drive_c" / "cards" / "mine.bmp", 1024, 648, RECT{0, 600, 50, 648});
    corvix::render::CDrvPDev& p = *p_;
    InhibitSettings inhibit{};
    inhibit.Type = 1;
    p.dm.MagData.MagEncodeType = 1;
    p.dm.CardType = 5;  // not the signature card's type (no value: 0)
    {
        // Loading the mask directly first separates a broken file or path from a fault in choosing
        // the mask.
        const std::u16string mask = corvix::SpoolerDriverDirectory() + u"magstripe.bmp";
        HBITMAP img = corvix::gdi::LoadBitmapFile(mask.c_str(), 0, 0);
        ASSERT_NE(img, nullptr) << GetLastError();
        DeleteObject(img);
    }
    ASSERT_TRUE(corvix::render::FileBasedInhibit(&p, inhibit, true));
    // From here on the named file takes precedence over the mask in the driver folder, with the
    // same settings otherwise.
    p.InhibitFromFile = true;
    p.InhibitFileName = u"c:\\cards\\mine.bmp";
    ASSERT_TRUE(corvix::render::FileBasedInhibit(&p, inhibit, true));
    drvtest::PanelImage mask, mine;
    ASSERT_TRUE(Slot(1, mask));
    ASSERT_TRUE(Slot(2, mine));
    EXPECT_EQ(mask.InkCount(), 1024 * 100);
    EXPECT_EQ(mine.InkCount(), 50 * 48);
    EXPECT_EQ(mask.width, 1024);
    // A malformed bitmap named by a tag gives no panel.
    std::ofstream(root_ / "drive_c" / "cards" / "bad.bmp") << "BM not a bitmap";
    p.InhibitFileName = u"c:\\cards\\bad.bmp";
    EXPECT_FALSE(corvix::render::FileBasedInhibit(&p, inhibit, true));
    // A failed call uses up no slot: the two good images took 1 and 2.
    EXPECT_EQ(p.NextImageSlot, 3);
}

TEST_F(FilePanelsFixture, CardTypeMasksOfTheDriverFolder) {
    // The masks come from the folder given at build time, so this test covers the real image
    // files, not ones it draws itself.
    for (const auto& e : fs::directory_iterator(DRIVER_MASK_DIR)) {
        fs::copy_file(e.path(), corvix::SpoolerDriverFolder() / e.path().filename());
    }
    // Each case names one point that its mask must ink and one that it must leave clear. The two
    // signature cases swap their points, so mixing up front and back fails both.
    struct {
        const char* name;
        int type, card;
        short orientation;
        bool front;
        int width, height;
        int inkX, inkY, clearX, clearY;
    } const cases[] = {
        {"portrait_magstripe", 1, 3, 1, true, 648, 1024, 100, 500, 300, 500},
        {"landscape_magstripe", 1, 3, 2, false, 1024, 648, 500, 100, 500, 300},
        {"sle4428", 2, 7, 2, true, 1024, 648, 115, 222, 50, 222},
        {"sle4442", 2, 3, 2, true, 1024, 648, 130, 300, 115, 222},
        {"signature_front", 1, 9, 2, true, 1024, 648, 850, 500, 500, 100},
        {"signature_back", 1, 9, 2, false, 1024, 648, 500, 100, 850, 500},
    };
    int slot = 1;
    for (const auto& c : cases) {
        // The orientation decides the expected shape: 1 gives 648 by 1024, 2 gives 1024 by 648.
        p_->dm.dmPublic.dmOrientation = c.orientation;
        p_->dm.CardType = BYTE(c.card);
        p_->dm.MagData.MagEncodeType = 1;
        // The card types the user interface stored: the memory card 7, the signature card 9.
        p_->InhibitFromFile = false;
        InhibitSettings inhibit{};
        inhibit.Type = BYTE(c.type);
        ASSERT_TRUE(FileBasedInhibitWithTypes(inhibit, c.front)) << c.name;
        drvtest::PanelImage img;
        // Each successful call adds one image, so the slot number advances together with the
        // cases.
        ASSERT_TRUE(Slot(slot++, img)) << c.name;
        EXPECT_EQ(img.width, c.width) << c.name;
        EXPECT_EQ(img.height, c.height) << c.name;
        EXPECT_TRUE(img.Ink(c.inkX, c.inkY)) << c.name;
        EXPECT_FALSE(img.Ink(c.clearX, c.clearY)) << c.name;
    }
}

TEST_F(FilePanelsFixture, UvFromAMissingFileKeepsRegions) {
    p_->Width = 1024;
    p_->Height = 648;
    UvSettings uv{};
    uv.Type = 1;
    uv.Options = 0x02;  // grayscale
    // The file does not exist on purpose: the missing bitmap must not stop the regions from
    // producing a panel.
    p_->UvBitmapFront = u"c:\\cards\\missing.bmp";
    p_->UvFromRegions = true;
    // The last member asks for the rounded outline. Both regions measure 100 by 60 and differ only
    // in position and in this flag.
    p_->UvRegions.push_back({100, 100, 200, 160, true});
    p_->UvRegions.push_back({300, 100, 400, 160, false});
    ASSERT_TRUE(corvix::render::FileBasedUv(p_.get(), uv, true));
    drvtest::PanelImage img;
    ASSERT_TRUE(Slot(1, img));
    ASSERT_EQ(img.bpp, 8);
    EXPECT_EQ(img.width, 1024);
    // The rounded region leaves its outline, the plain one nothing; the rest is white.
    EXPECT_GT(img.InkCount(), 0);
    // An outline of a 100 by 60 region has at most about 2 x (100 + 60) = 320 pixels, with 8
    // allowed on top. A filled region would have some 6000.
    EXPECT_LT(img.InkCount(), 2 * (100 + 60) + 8);
    int plain = 0;
    // The scan reaches 10 pixels beyond the plain region on each side, so an outline drawn
    // slightly outside it would be noticed too.
    for (int y = 90; y < 170; ++y) {
        for (int x = 290; x < 410; ++x) {
            plain += img.Ink(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(plain, 0);
}

}  // namespace
