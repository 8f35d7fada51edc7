// The encoding page in a real sheet: Apply's fixed fields, the standards' track values per tab,
// Restore defaults by encoder and type, and typed tracks of the editable standards.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "driverui/pages.h"
#include "sheet_runner.h"
#include "ui/commctrl.h"
#include "ui/uihost.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

constexpr int kType = 4086, kTabs = 4179, kOffset = 4113, kStart = 4115, kEnd = 4108,
              kDensity = 4005, kSize = 4088, kHex = 4318, kEin = 4053, kDefaults = 4054,
              kNoMag = 4127;

// A test opens the sheet on an edited DEVMODE, works the page's controls as a user would, closes
// with Ok and then reads the result with Out.
class EncodingPageTest : public SheetFixture {
protected:
    // Stores the edited DEVMODE and sets the encoder capability before the sheet starts, since the
    // page takes its first values from them. The lambda copies the encoder number, because the
    // runner keeps it beyond this call.
    void Open(const std::function<void(_tagCorvixDevMode&)>& edit, std::int32_t encoder = 1) {
        _tagCorvixDevMode dm = StoredDevMode();
        if (edit)
            edit(dm);
        StoreDevMode(dm);
        runner_.tweak = [encoder](DocumentSheetContext* ctx) {
            ctx->Capabilities.mag_encoder = encoder;
        };
        // 16 bytes larger than the size given to the header, and zeroed, so no result of an
        // earlier sheet can be read by mistake.
        out_.assign(8387 + 16, 0);
        header_ = Header(nullptr, reinterpret_cast<PDEVMODEW>(out_.data()), 8387, DM_OUT_BUFFER);
        runner_.Start(&header_);
        ASSERT_NE(runner_.sheet, nullptr);
        // Selecting the second tab brings up the encoding page; its handle is fetched afterwards.
        ASSERT_TRUE(corvix::ui::UserSelect(runner_.sheet, 1));
        page_ = runner_.Page(kEncodingTemplate);
        ASSERT_NE(page_, nullptr);
        SheetRunner::Fence(page_);
    }
    // Meaningful after Ok, when the sheet has filled the output buffer. The copy avoids reading
    // the structure in place in a byte buffer.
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
    LRESULT Sel(int id) { return SendDlgItemMessageW(page_, id, CB_GETCURSEL, 0, 0); }
    // Switches the track tab inside the page, not the sheet's own tabs. The fence lets the page
    // load the new track before its fields are read.
    void Tab(int t) {
        ASSERT_TRUE(corvix::ui::UserSelect(GetDlgItem(page_, kTabs), t));
        SheetRunner::Fence(page_);
    }
    void Type(int id, const std::u16string& t) {
        corvix::ui::UserType(GetDlgItem(page_, id), t);
        SheetRunner::Fence(page_);
    }
    // The fence comes first so that pending edits are handled before the sheet applies them.
    void Ok() {
        SheetRunner::Fence(page_);
        runner_.Press(PSBTN_OK);
        EXPECT_GT(runner_.status.load(), 0);
    }
    // Fills a track with the given values; the end sentinel is '?' and parity 0 in all uses.
    static void SetTrack(TrackSettings& t, int density, int size, char start, int offset) {
        t.TrackDensity = density;
        t.CharSize = static_cast<BYTE>(size);
        t.SentinelStart = static_cast<BYTE>(start);
        t.SentinelEnd = '?';
        t.SentinelStartOffset = static_cast<std::int16_t>(offset);
        t.Parity = 0;
    }
    SheetRunner runner_;
    DOCUMENTPROPERTYHEADER header_{};
    std::vector<BYTE> out_;
    HWND page_ = nullptr;
};

// Starts from values that Apply must treat differently: the extraction characters "abcde" are
// replaced by the fixed set, while coercivity 2 and type 1 survive.
TEST_F(EncodingPageTest, ApplyKeepsCoercivityAndSetsTheFixedFields) {
    Open([](_tagCorvixDevMode& dm) {
        dm.MagData.MagEncodeType = 1;
        dm.MagData.MagEncodeCoercivity = 2;
        std::memcpy(dm.MagData.MagStripeExtraction, "abcde", 5);
        dm.FeatureBits |= corvix::printer::kFeatureMagEncodeEnabled;
    });
    corvix::ui::UserClick(GetDlgItem(page_, kHex));
    SheetRunner::Fence(page_);
    // A three-state box: one click from cleared is the indeterminate state.
    corvix::ui::UserClick(GetDlgItem(page_, kEin));
    SheetRunner::Fence(page_);
    Ok();
    const _tagCorvixDevMode dm = Out();
    EXPECT_EQ(std::string(dm.MagData.MagStripeExtraction, 5), "~=%;?");
    EXPECT_EQ(+dm.MagData.MagEncodeCoercivity, 2);
    EXPECT_EQ(+dm.MagData.MagEncodeType, 1);
    // The unary plus hands the check a value instead of a reference to the structure's field.
    for (const auto& t : dm.MagData.Tracks)
        EXPECT_EQ(+t.TrackDataFormat, 1);
    // Masked and shifted down, the field holds the box's state, and 2 is the indeterminate one.
    EXPECT_EQ((dm.JobBits & corvix::printer::kJobEinRequiredMask) >>
                  corvix::printer::kJobEinRequiredShift,
              2);
}

// Type 3 is stored, then the first standard is picked while the second track is showing, so the
// fields must take that standard's values for track 2 and not for track 1.
TEST_F(EncodingPageTest, IsoValuesFollowTheTab) {
    Open([](_tagCorvixDevMode& dm) {
        dm.MagData.MagEncodeType = 3;
        dm.FeatureBits |= corvix::printer::kFeatureMagEncodeEnabled;
    });
    Tab(1);
    ASSERT_TRUE(corvix::ui::UserSelect(GetDlgItem(page_, kType), 0));
    SheetRunner::Fence(page_);
    EXPECT_EQ(Sel(kDensity), 1);  // 75
    EXPECT_EQ(Sel(kSize), 0);     // 5
    EXPECT_EQ(Text(kStart), u";");
    EXPECT_EQ(Text(kEnd), u"?");
    EXPECT_EQ(Text(kOffset), u"293");
    // The sentinel belongs to the standard here, so the user cannot edit it.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, kStart)));
    runner_.Press(PSBTN_CANCEL);
}

TEST_F(EncodingPageTest, RestoreDefaultsResetsByTheOldTypeAndSelectsTheEncoder) {
    Open(
        [](_tagCorvixDevMode& dm) {
            dm.MagData.MagEncodeType = 5;
            // All tracks get the same nonzero values, so each zero expected below proves a reset.
            for (auto& t : dm.MagData.Tracks)
                SetTrack(t, 75, 5, '#', 100);
            dm.FeatureBits |= corvix::printer::kFeatureMagVerifyRequired;
        },
        2);
    corvix::ui::UserClick(GetDlgItem(page_, kDefaults));
    SheetRunner::Fence(page_);
    // List index 1 corresponds to the stored type 2 checked after Ok.
    EXPECT_EQ(Sel(kType), 1);
    EXPECT_EQ(IsDlgButtonChecked(page_, 4055), static_cast<UINT>(BST_UNCHECKED));
    Ok();
    const _tagCorvixDevMode dm = Out();
    EXPECT_EQ(+dm.MagData.MagEncodeType, 2);
    const std::int16_t offset1 = dm.MagData.Tracks[0].SentinelStartOffset;
    // The first track ends with an offset of 197 instead of the stored 100, unlike the other two,
    // which are cleared completely.
    EXPECT_EQ(offset1, 197);
    for (int i = 1; i < 3; ++i) {
        const TrackSettings t = dm.MagData.Tracks[i];
        const std::int32_t density = t.TrackDensity, parity = t.Parity;
        const std::int16_t offset = t.SentinelStartOffset;
        EXPECT_EQ(density, 0);
        EXPECT_EQ(parity, 0);
        EXPECT_EQ(offset, 0);
        EXPECT_EQ(+t.CharSize, 0);
        EXPECT_EQ(+t.SentinelStart, 0);
    }
    EXPECT_EQ(dm.FeatureBits & corvix::printer::kFeatureMagVerifyRequired, 0);
}

// Each tab gets its own offset, so a value saved to the wrong track would show. The fields are
// shared by the tabs, so leaving a tab has to store what was typed there.
TEST_F(EncodingPageTest, TypedTracksOfACustomStandardReachTheirTracks) {
    Open([](_tagCorvixDevMode& dm) {
        dm.MagData.MagEncodeType = 3;
        SetTrack(dm.MagData.Tracks[0], 210, 7, '%', 293);
        SetTrack(dm.MagData.Tracks[1], 75, 5, ';', 293);
        SetTrack(dm.MagData.Tracks[2], 210, 5, ';', 293);
        dm.FeatureBits |= corvix::printer::kFeatureMagEncodeEnabled;
    });
    EXPECT_EQ(Text(kStart), u"%");
    Type(kOffset, u"111");
    Tab(1);
    EXPECT_EQ(Text(kStart), u";");
    Type(kOffset, u"222");
    Type(kStart, u"!");
    Tab(2);
    Type(kOffset, u"333");
    // Index 2 of the size list is the 8 expected for the third track.
    ASSERT_TRUE(corvix::ui::UserSelect(GetDlgItem(page_, kSize), 2));
    Tab(0);
    // Going back must show the first tab's typed value again, before anything has been applied.
    EXPECT_EQ(Text(kOffset), u"111");
    Ok();
    const _tagCorvixDevMode dm = Out();
    const std::int16_t o0 = dm.MagData.Tracks[0].SentinelStartOffset,
                       o1 = dm.MagData.Tracks[1].SentinelStartOffset,
                       o2 = dm.MagData.Tracks[2].SentinelStartOffset;
    EXPECT_EQ(o0, 111);
    EXPECT_EQ(o1, 222);
    EXPECT_EQ(o2, 333);
    EXPECT_EQ(dm.MagData.Tracks[1].SentinelStart, '!');
    EXPECT_EQ(+dm.MagData.Tracks[2].CharSize, 8);
    // The density was not touched, so it must come through unchanged.
    const std::int32_t density2 = dm.MagData.Tracks[1].TrackDensity;
    EXPECT_EQ(density2, 75);
}

// The stripe picture shows from the start and follows "No magnetic encoding": the struck-out
// stripe's blue line is there only while the box is ticked.
TEST_F(EncodingPageTest, StripePictureFollowsNoMagneticEncoding) {
    Open(
        [](_tagCorvixDevMode& dm) { dm.FeatureBits |= corvix::printer::kFeatureMagEncodeEnabled; });
    const std::string shot =
        (std::filesystem::temp_directory_path() / "driverui-encoding-stripe.png").string();
    // Counts the pixels of the struck-out stripe's blue in a screenshot of the page, or gives -1
    // if there is no usable picture.
    auto struck = [&] {
        SheetRunner::Fence(page_);
        if (!corvix::ui::Grab(page_, shot))
            return -1;
        // In this format each pixel has full alpha, as qRgb gives it, so the colours below can be
        // compared whole.
        const QImage img =
            QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
        int blue = 0, card = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                blue += c == qRgb(30, 30, 200);
                card += c == qRgb(200, 220, 240);
            }
        // The card's colour must cover more than 1000 pixels; otherwise a page not yet painted
        // would pass for one without the blue line.
        return card > 1000 ? blue : -1;  // -1: no picture at all
    };
    // Waits for the repaint the click asks for.
    auto waitFor = [&](bool wantStruck) {
        int n = -1;
        // Up to 200 tries with 20 ms between them. The last count is returned even when the wanted
        // state never came, so the failing check reports it.
        for (int i = 0; i < 200; ++i) {
            n = struck();
            // -1 is refused first, since it would otherwise satisfy the wait for "not struck".
            // More than 100 blue pixels count as the line.
            if (n >= 0 && (n > 100) == wantStruck)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return n;
    };
    // Asked before any click, so this covers the picture the page opens with.
    EXPECT_EQ(waitFor(false), 0);
    ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(page_, kNoMag)));
    EXPECT_GT(waitFor(true), 100);
    // The second click clears the box again, and the line has to vanish completely.
    ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(page_, kNoMag)));
    EXPECT_EQ(waitFor(false), 0);
    std::filesystem::remove(shot);
    Ok();
}

}  // namespace
