// The image page in a real sheet: field limits, defaults and the stretch override reaching the
// DEVMODE, and a preview that equals the printed card's colour adjustment.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driverui/pages.h"
#include "driverui/preview.h"
#include "render/colormath.h"
#include "sheet_runner.h"
#include "ui/commctrl.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

// A small picture with every level of each channel somewhere, rows padded (width 7).
std::vector<std::uint8_t> Fixture(int w, int h) {
    // Rows are rounded up to a multiple of four bytes: 7 pixels take 21 bytes and get a stride of
    // 24.
    const int stride = (w * 3 + 3) / 4 * 4;
    // Filling with 0xAA first leaves that value in the padding, where the tests look for stray
    // writes.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(stride * h), 0xAA);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            p[static_cast<std::size_t>(y * stride + x)] =
                static_cast<std::uint8_t>((y * 37 + x * 11) & 0xFF);
    return p;
}

// Runs two paths over identical pictures: AdjustPixels as the page uses it, and the renderer's
// SetAdjustments followed by ApplyAdjustments. The buffers must match byte for byte, so a change
// to one path has to be made in the other too.
TEST(PreviewMaths, EqualsThePrintedAdjustment) {
    const int w = 7, h = 9, stride = (w * 3 + 3) / 4 * 4;
    const ColorSettings cases[] = {
        {},
        {25, 0, 0, 0, 0, 0, 0},
        {0, -7, 0, 0, 0, 0, 0},
        {0, 0, 3, 0, 0, 0, 0},
        {0, 0, 0, 5, 0, 0, 0},
        {0, 0, 0, -25, 0, 0, 0},
        {1, -1, -2, 10, 4, -9, 25},
    };
    for (const ColorSettings& s : cases) {
        std::vector<std::uint8_t> preview = Fixture(w, h), print = Fixture(w, h);
        AdjustPixels(preview.data(), w, h, s);
        // As the driver sets the record up for its page.
        corvix::render::ColorAdjustment ca;
        ca.Width = w;
        ca.Height = h;
        ca.Stride = stride;
        corvix::render::SetAdjustments(ca, s.brightness, s.contrast, s.saturation, s.gamma, s.red,
                                       s.green, s.blue);
        // The record holds scaled values, not the raw settings of the page.
        EXPECT_EQ(ca.BrightnessValue, corvix::render::ScaleAdjustment(s.brightness));
        EXPECT_EQ(ca.SaturationValue, corvix::render::ScaleAdjustment(s.saturation));
        corvix::render::ApplyAdjustments(ca, print.data());
        EXPECT_EQ(preview, print) << s.brightness << " " << s.saturation;
        // Padding bytes are never touched.
        for (int y = 0; y < h; ++y)
            for (int x = w * 3; x < stride; ++x)
                EXPECT_EQ(preview[static_cast<std::size_t>(y * stride + x)], 0xAA);
    }
    // With every setting at zero the picture must come back unchanged, without rounding drift.
    std::vector<std::uint8_t> same = Fixture(w, h);
    AdjustPixels(same.data(), w, h, ColorSettings{});
    EXPECT_EQ(same, Fixture(w, h));
}

TEST(PreviewMaths, BitmapRoundTripThroughTheDib) {
    const int w = 5, h = 3;
    BITMAPINFO info{};
    info.bmiHeader = PreviewHeader(w, h);
    // A row of 5 pixels is 15 bytes, padded to 16, and three rows make 48.
    EXPECT_EQ(info.bmiHeader.biSizeImage, 48u);
    std::vector<std::uint8_t> pixels = Fixture(w, h);
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP src = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // This call overwrites bits with the second bitmap's memory. That does no harm here, as pixels
    // travel through SetDIBits and GetDIBits only.
    HBITMAP dst = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(SetDIBits(dc, src, 0, h, pixels.data(), &info, DIB_RGB_COLORS), h);
    const ColorSettings s{3, 4, 0, 6, 0, 2, 0};
    ASSERT_TRUE(ComputePreview(dc, src, dst, s));
    std::vector<std::uint8_t> got(pixels.size());
    ASSERT_EQ(GetDIBits(dc, dst, 0, h, got.data(), &info, DIB_RGB_COLORS), h);
    AdjustPixels(pixels.data(), w, h, s);
    // Compares 15 of the 16 bytes in each row, because the padding byte is not part of the
    // picture.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(std::memcmp(got.data() + y * 16, pixels.data() + y * 16, w * 3), 0) << y;
    EXPECT_FALSE(ComputePreview(dc, nullptr, dst, s));
    DeleteObject(src);
    DeleteObject(dst);
    DeleteDC(dc);
}

// Runs the preferences sheet with the image page in front. A test calls Open, acts on page_, then
// calls Ok, and reads Out last.
class ImagePageTest : public SheetFixture {
protected:
    void Open(const std::function<void(_tagCorvixDevMode&)>& edit = {}) {
        _tagCorvixDevMode dm = StoredDevMode();
        if (edit)
            edit(dm);
        // Stored before the sheet starts, so that the page opens with the edited values.
        StoreDevMode(dm);
        out_.assign(8387 + 16, 0);
        // The header keeps a raw pointer into out_, so the buffer is sized first and must not be
        // resized while the sheet runs.
        header_ = Header(nullptr, reinterpret_cast<PDEVMODEW>(out_.data()), 8387, DM_OUT_BUFFER);
        runner_.Start(&header_);
        ASSERT_NE(runner_.sheet, nullptr);
        // The image page is brought to the front by its zero-based index before its window is
        // looked up.
        ASSERT_TRUE(corvix::ui::UserSelect(runner_.sheet, 3));
        page_ = runner_.Page(kImageTemplate);
        ASSERT_NE(page_, nullptr);
        SheetRunner::Fence(page_);
    }
    // Copies the bytes out instead of casting the buffer. The result is meaningful after Ok, when
    // the sheet has written its DEVMODE.
    _tagCorvixDevMode Out() {
        _tagCorvixDevMode dm;
        std::memcpy(&dm, out_.data(), sizeof dm);
        return dm;
    }
    std::u16string Text(int id) {
        WCHAR t[32] = {};
        GetDlgItemTextW(page_, id, t, 32);
        return t;
    }
    void Type(int id, const std::u16string& t) {
        corvix::ui::UserType(GetDlgItem(page_, id), t);
        SheetRunner::Fence(page_);
    }
    void Ok() {
        SheetRunner::Fence(page_);
        runner_.Press(PSBTN_OK);
        EXPECT_GT(runner_.status.load(), 0);
    }
    SheetRunner runner_;
    DOCUMENTPROPERTYHEADER header_{};
    std::vector<BYTE> out_;
    HWND page_ = nullptr;
};

TEST_F(ImagePageTest, FieldsAreClampedAndReachTheDevMode) {
    Open([](_tagCorvixDevMode& dm) {
        dm.Gamma = 4;
        dm.SharpeningFilter = 3;
    });
    EXPECT_EQ(Text(4286), u"4");
    EXPECT_EQ(IsDlgButtonChecked(page_, 4301), static_cast<UINT>(BST_CHECKED));
    // Numbers outside the range are pulled to the nearest limit: 30 becomes 25, and the trackbar
    // moves along. Preheat has its own range, so -60 becomes -50.
    Type(4277, u"30");
    EXPECT_EQ(Text(4277), u"25");
    EXPECT_EQ(SendDlgItemMessageW(page_, 4279, TBM_GETPOS, 0, 0), 25);
    Type(4374, u"-60");
    EXPECT_EQ(Text(4374), u"-50");
    // The whole text has to be a number. A trailing letter makes it 0 and not -3, which is why Red
    // ends as 0.
    Type(4289, u"-3x");
    EXPECT_EQ(Text(4289), u"0");
    Type(4291, u"-7");
    corvix::ui::UserClick(GetDlgItem(page_, 4331));
    SheetRunner::Fence(page_);
    // The stored mode is the list index plus one: entry 2 is saved as StretchMode 3. The click
    // just before is what turns the override on.
    corvix::ui::UserSelect(GetDlgItem(page_, 4356), 2);
    Ok();
    const _tagCorvixDevMode dm = Out();
    EXPECT_EQ(+dm.Brightness, 25);
    EXPECT_EQ(+dm.Green, -7);
    EXPECT_EQ(+dm.Gamma, 4);
    EXPECT_EQ(+dm.Red, 0);
    // Copied into locals first, because EXPECT_EQ takes references and these fields may not be
    // aligned inside the DEVMODE.
    const std::int32_t preheat = dm.PreheatColor, override = dm.OverrideStretchMode,
                       stretch = dm.StretchMode;
    EXPECT_EQ(preheat, -50);
    EXPECT_EQ(override, 1);
    EXPECT_EQ(stretch, 3);
    EXPECT_EQ(+dm.SharpeningFilter, 3);
}

TEST_F(ImagePageTest, RestoreDefaults) {
    Open([](_tagCorvixDevMode& dm) {
        dm.Brightness = 5;
        dm.Saturation = -4;
        dm.SharpeningFilter = 2;
        dm.OverrideStretchMode = 1;
        dm.StretchMode = 2;
        dm.PreheatColor = 10;
    });
    // The stretch list is usable here because the stored override is 1; restoring the defaults
    // switches the override off and disables the list.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 4356)));
    corvix::ui::UserClick(GetDlgItem(page_, 4298));
    SheetRunner::Fence(page_);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 4356)));
    Ok();
    const _tagCorvixDevMode dm = Out();
    EXPECT_EQ(+dm.Brightness, 0);
    EXPECT_EQ(+dm.Saturation, 0);
    // Not every default is zero: sharpening goes back to 1 and colour preheat to -50.
    EXPECT_EQ(+dm.SharpeningFilter, 1);
    const std::int32_t preheat = dm.PreheatColor, override = dm.OverrideStretchMode,
                       stretch = dm.StretchMode;
    EXPECT_EQ(preheat, -50);
    EXPECT_EQ(override, 0);
    EXPECT_EQ(stretch, 0);
}

}  // namespace
