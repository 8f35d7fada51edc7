// The job-log format: composing from fields and walking a stored text back into them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "toolbox/logformat.h"

namespace toolbox {
namespace {

LogFields Fields(std::initializer_list<LogField> on, std::u16string staticText = {}) {
    LogFields f;
    for (LogField x : on)
        f[x] = true;
    f.staticText = std::move(staticText);
    return f;
}

TEST(LogFormat, ComposeTable) {
    using enum LogField;
    struct Case {
        LogFields fields;
        char16_t sep;
        std::u16string want;
    } cases[] = {
        {Fields({Time, Date, UserName}), u'|', u"%I:%M:%S|%m/%d/%Y|%U| "},
        {Fields({}), u'|', u""},
        {Fields({QvjJobId}), u'|', u"%Z "},
        {Fields({SerialNo, QvjJobId}), u';', u"%s;%Z "},
        {Fields({StaticText}, u"ABCDEFGHIJKLMNOPQRST"), u'|', u"%TABCDEFGHIJKLMNOP| "},
        {Fields({IpAddress, MagTrack1, MagTrack2, MagTrack3, EinData, AppData, SpoolerJob}), u',',
         u"%P,%D1,%D2,%D3,%R2,%L,%J, "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComposeLogFormat(c.fields, c.sep), c.want);
}

TEST(LogFormat, WalkReadsBackEveryComposedField) {
    LogFields all;
    all.checked.fill(true);
    all.staticText = u"Shop";
    for (char16_t sep : {u'|', u';', u','}) {
        const LogWalk w = WalkLogFormat(ComposeLogFormat(all, sep), u'|');
        EXPECT_EQ(w.status, LogWalkStatus::Ok);
        EXPECT_EQ(w.separator, sep);
        EXPECT_EQ(w.fields.checked, all.checked);
        EXPECT_EQ(w.fields.staticText, u"Shop");
    }
}

TEST(LogFormat, WalkTable) {
    using enum LogField;
    struct Case {
        std::u16string text;
        LogWalkStatus status;
        LogFields fields;
        char16_t sep;
    } cases[] = {
        // The time token's own ":" is not the separator.
        {u"%I:%M:%S|%U| ", LogWalkStatus::Ok, Fields({Time, UserName}), u'|'},
        // Single letters of the time and date families.
        {u"%H;%y;%B; ", LogWalkStatus::Ok, Fields({Time, Date}), u';'},
        {u"%s|Station 4|%J| ", LogWalkStatus::Ok, Fields({SerialNo, SpoolerJob}, u"Station 4"),
         u'|'},
        {u"%D2|%D9|", LogWalkStatus::UnknownToken, Fields({MagTrack2}), u'|'},
        {u"%R|%L", LogWalkStatus::Ok, Fields({EinData, AppData}), u'|'},
        {u"%Tx", LogWalkStatus::Ok, Fields({StaticText}, u"x"), 0},
        {u"%U|%", LogWalkStatus::TrailingPercent, Fields({UserName}), u'|'},
        {u"%", LogWalkStatus::TrailingPercent, Fields({}), 0},
        {u"%q", LogWalkStatus::UnknownToken, Fields({}), 0},
        {u"", LogWalkStatus::Ok, Fields({}), 0},
        {u"plain", LogWalkStatus::Ok, Fields({}), 0},
    };
    for (const Case& c : cases) {
        const LogWalk w = WalkLogFormat(c.text, u'|');
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(w.status, c.status);
        EXPECT_EQ(w.fields.checked, c.fields.checked);
        EXPECT_EQ(w.fields.staticText, c.fields.staticText);
        EXPECT_EQ(w.separator, c.sep);
    }
}

TEST(LogFormat, WalkedStaticTextIsCut) {
    const std::u16string longText(100, u'a');
    EXPECT_EQ(WalkLogFormat(u"%T" + longText + u"|").fields.staticText.size(),
              kWalkedStaticTextMax);
    EXPECT_EQ(WalkLogFormat(u"%s|" + longText + u"|").fields.staticText.size(),
              kWalkedStaticTextMax);
}

}  // namespace
}  // namespace toolbox
