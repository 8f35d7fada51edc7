// The sample card's sides: badges, previews and the three remembered values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "registry/winreg.h"
#include "toolbox/samplecard.h"
#include "toolbox/settings.h"

namespace toolbox {
namespace {

// Keeps the values in memory, so the rules can be tested without a registry. Reading an unknown
// name gives an empty string, because `v[name]` creates it.
struct MapValues : SideValues {
    std::map<std::u16string, std::u16string> v;
    std::u16string Read(const char16_t* name) override { return v[name]; }
    void Write(const char16_t* name, const std::u16string& text) override { v[name] = text; }
};

// Three cards without badges, reached by index 0 to 2, with both sides printable.
class Sides : public ::testing::Test {
protected:
    // The second argument tells whether a card's file can be loaded. It looks at `broken_` on
    // every call, so a test can break a card later. `values_` and `broken_` are declared before
    // `sides_` and so exist when it is built.
    Sides() : sides_(values_, [this](const std::u16string& n) { return n != broken_; }) {
        for (const char16_t* n : {u"a.bmp", u"b.bmp", u"c.bmp"})
            sides_.cards.push_back({n, Badge::None});
        sides_.Reload(3);
    }
    std::u16string V(const char16_t* name) { return values_.v[name]; }
    // Checks all three values together, so a name left behind in the wrong one is noticed.
    void ExpectValues(const std::u16string& front, const std::u16string& back,
                      const std::u16string& both) {
        EXPECT_EQ(V(u"FrontSide"), front);
        EXPECT_EQ(V(u"BackSide"), back);
        EXPECT_EQ(V(u"FrontBackSide"), both);
    }
    MapValues values_;
    std::u16string broken_;
    SampleCardSides sides_;
};

TEST_F(Sides, FrontThenBackMakesOneFrontBackCardAndUncheckingItsFrontLeavesTheBack) {
    sides_.Select(0);
    sides_.SetAsFront();
    EXPECT_EQ(sides_.BadgeOf(0), Badge::Front);
    ExpectValues(u"a.bmp", u"", u"");
    EXPECT_TRUE(sides_.printEnabled);
    // The same card is still selected, so its front and the new back become one badge, and the
    // name moves from "FrontSide" to "FrontBackSide".
    sides_.SetAsBack();
    EXPECT_EQ(sides_.BadgeOf(0), Badge::FrontBack);
    ExpectValues(u"", u"", u"a.bmp");
    EXPECT_EQ(sides_.frontPreview, u"a.bmp");
    EXPECT_EQ(sides_.backPreview, u"a.bmp");
    // Takes the front off only: the name moves on to "BackSide" and the front preview empties.
    sides_.UncheckFront();
    EXPECT_EQ(sides_.BadgeOf(0), Badge::Back);
    ExpectValues(u"", u"a.bmp", u"");
    EXPECT_TRUE(sides_.frontPreview.empty());
    EXPECT_FALSE(sides_.frontChecked);
}

TEST_F(Sides, ASecondFrontTakesTheBadgeAndRemoveKeepsFrontBack) {
    sides_.Select(0);
    sides_.SetAsFront();
    sides_.Select(1);
    // A side belongs to one card at a time, so b takes the front and a loses its badge.
    sides_.SetAsFront();
    EXPECT_EQ(sides_.BadgeOf(0), Badge::None);
    EXPECT_EQ(sides_.BadgeOf(1), Badge::Front);
    EXPECT_EQ(sides_.frontPreview, u"b.bmp");
    ExpectValues(u"b.bmp", u"", u"");

    // A front-and-back card removed: its two values go, "FrontBackSide" stays.
    sides_.SetAsBack();
    ExpectValues(u"", u"", u"b.bmp");
    EXPECT_TRUE(sides_.RemoveActive());
    ASSERT_EQ(sides_.cards.size(), 2u);
    ExpectValues(u"", u"", u"b.bmp");
    EXPECT_TRUE(sides_.frontPreview.empty());
    EXPECT_TRUE(sides_.backPreview.empty());
    EXPECT_FALSE(sides_.printEnabled);
    // The removal also ended the selection. A second call returns false and removes no neighbour.
    EXPECT_FALSE(sides_.RemoveActive());  // nothing selected now
}

TEST_F(Sides, ReloadFollowsThePrintSide) {
    values_.v = {{u"FrontSide", u"a.bmp"}, {u"BackSide", u"b.bmp"}, {u"FrontBackSide", u""}};
    struct Case {
        int side;
        Badge a, b;
        std::u16string front, back;
    };
    for (const Case& c : {Case{3, Badge::Front, Badge::Back, u"a.bmp", u"b.bmp"},
                          Case{1, Badge::Front, Badge::None, u"a.bmp", u""},
                          Case{2, Badge::None, Badge::Back, u"", u"b.bmp"}}) {
        SCOPED_TRACE(c.side);
        for (auto& card : sides_.cards)
            card.badge = Badge::None;
        // The badges start blank, so those found afterwards come from the values and not from the
        // case before.
        sides_.Reload(c.side);
        EXPECT_EQ(sides_.BadgeOf(0), c.a);
        EXPECT_EQ(sides_.BadgeOf(1), c.b);
        EXPECT_EQ(sides_.frontPreview, c.front);
        EXPECT_EQ(sides_.backPreview, c.back);
    }
    // A card whose file cannot be loaded keeps its badge without a preview.
    broken_ = u"a.bmp";
    // The last case, side 2, left a without a badge. The Front checked below is therefore set by
    // this call, although the file does not load.
    sides_.Reload(3);
    EXPECT_EQ(sides_.BadgeOf(0), Badge::Front);
    EXPECT_TRUE(sides_.frontPreview.empty());
    EXPECT_EQ(sides_.backPreview, u"b.bmp");
}

TEST_F(Sides, SelectionFollowsTheBadge) {
    // -1 stands for no selection and turns the side controls off.
    sides_.Select(-1);
    EXPECT_FALSE(sides_.sideControlsEnabled);
    sides_.Select(2);
    EXPECT_TRUE(sides_.sideControlsEnabled);
    sides_.SetAsBack();
    // Card a has no badge, so both boxes clear. Going back to c brings its back mark up again, as
    // the boxes are set from the badge.
    sides_.Select(0);
    EXPECT_FALSE(sides_.frontChecked);
    EXPECT_FALSE(sides_.backChecked);
    sides_.Select(2);
    EXPECT_FALSE(sides_.frontChecked);
    EXPECT_TRUE(sides_.backChecked);
}

// Writes through `RegistrySideValues` and then reads the raw bytes with the registry calls, since
// `Read` alone would not show a stored terminator.
TEST(SideValuesInTheRegistry, NoTerminatorStored) {
    char tmpl[] = "/tmp/toolbox-sides-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Points the registry at a fresh directory. It has to be set before the first `Write`.
    setenv("CORVIX_ROOT", tmpl, 1);
    RegistrySideValues values;
    values.Write(u"FrontSide", u"card one.bmp");
    values.Write(u"BackSide", u"");
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kToolboxKey, 0, KEY_READ, &k), 0);
    BYTE data[64] = {};
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(k, u"FrontSide", nullptr, &type, data, &size), 0);
    EXPECT_EQ(type, DWORD(REG_SZ));
    // "card one.bmp" has 12 characters of two bytes, which makes 24. A stored terminator would
    // make it 26.
    EXPECT_EQ(size, 24u);
    // The length is given explicitly, because the data has no terminator to stop at.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data), 12), u"card one.bmp");
    // The call before left the value's length, 24, in `size`, so it is set back to the buffer's
    // size.
    size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(k, u"BackSide", nullptr, &type, data, &size), 0);
    // An empty text is still stored as a value, with no bytes at all.
    EXPECT_EQ(size, 0u);
    RegCloseKey(k);
    EXPECT_EQ(values.Read(u"FrontSide"), u"card one.bmp");
    EXPECT_EQ(values.Read(u"BackSide"), u"");
    // Never written here, yet it reads as empty, the same as the blank "BackSide".
    EXPECT_EQ(values.Read(u"FrontBackSide"), u"");
    unsetenv("CORVIX_ROOT");
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace toolbox
