/*
 * Converts between a set of chosen log fields and a format string of percent tokens.
 * ComposeLogFormat writes the tokens in table order with a separator after them, and WalkLogFormat
 * reads such a string back, finding the fields, the static text and the separator. Both rely on
 * kTokens being indexed by LogField, so the table and the enum must stay in the same order.
 */
#include "toolbox/logformat.h"

namespace toolbox {
namespace {

constexpr std::array<std::u16string_view, kLogFieldCount> kTokens = {
    u"%I:%M:%S", u"%m/%d/%Y", u"%s", u"%T", u"%P", u"%D1", u"%D2",
    u"%D3",      u"%R2",      u"%L", u"%J", u"%U", u"%Z",
};

bool IsTimeLetter(char16_t c) {
    return c == u'I' || c == u'H' || c == u'M' || c == u'S';
}

bool IsDateLetter(char16_t c) {
    return c == u'm' || c == u'd' || c == u'Y' || c == u'y' || c == u'a' || c == u'A' ||
           c == u'b' || c == u'B';
}

}  // namespace

std::u16string_view LogFieldToken(LogField field) {
    return kTokens[static_cast<std::size_t>(field)];
}

// With Time and UserName checked and ',' as separator the result is "%I:%M:%S,%U, ". No separator
// follows QvjJobId, and a final blank is added unless nothing was checked.
std::u16string ComposeLogFormat(const LogFields& fields, char16_t separator) {
    std::u16string out;
    for (std::size_t i = 0; i < kLogFieldCount; ++i) {
        if (!fields.checked[i])
            continue;
        const auto field = static_cast<LogField>(i);
        out += kTokens[i];
        if (field == LogField::StaticText)
            out += std::u16string_view(fields.staticText).substr(0, kComposedStaticTextMax);
        if (field != LogField::QvjJobId)
            out += separator;
    }
    if (!out.empty())
        out += u' ';
    return out;
}

// Stops at the first bad token with errorAt set to its '%'; fields found before that stay in the
// result. The stored separator is used only until the text shows one of its own.
LogWalk WalkLogFormat(std::u16string_view text, char16_t storedSeparator) {
    LogWalk walk;
    bool haveSeparator = false;
    bool haveStatic = false;
    std::size_t runStart = 0;  // start of the current plain-text run
    auto sep = [&] { return haveSeparator ? walk.separator : storedSeparator; };

    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c != u'%') {
            if (c == sep()) {
                // Plain text between separators becomes the static text when it is at least two
                // characters long, and only if none was found earlier. A later %T token still
                // replaces it.
                if (!haveStatic && i - runStart > 1) {
                    walk.fields.staticText = std::u16string(
                        text.substr(runStart, i - runStart).substr(0, kWalkedStaticTextMax));
                    haveStatic = true;
                }
                runStart = i + 1;
            }
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            walk.status = LogWalkStatus::TrailingPercent;
            walk.errorAt = i;
            return walk;
        }
        const char16_t t = text[i + 1];
        std::size_t end = i + 2;
        LogField field;
        if (IsTimeLetter(t)) {
            field = LogField::Time;
        } else if (IsDateLetter(t)) {
            field = LogField::Date;
        } else if (t == u's') {
            field = LogField::SerialNo;
        } else if (t == u'T') {
            field = LogField::StaticText;
        } else if (t == u'P') {
            field = LogField::IpAddress;
        } else if (t == u'D' && end < text.size() && text[end] >= u'1' && text[end] <= u'3') {
            field =
                static_cast<LogField>(static_cast<int>(LogField::MagTrack1) + (text[end] - u'1'));
            ++end;
        } else if (t == u'R') {
            field = LogField::EinData;
            // The digit after %R is optional and its value is not kept.
            if (end < text.size() && text[end] >= u'0' && text[end] <= u'9')
                ++end;
        } else if (t == u'L') {
            field = LogField::AppData;
        } else if (t == u'J') {
            field = LogField::SpoolerJob;
        } else if (t == u'U') {
            field = LogField::UserName;
        } else if (t == u'Z') {
            field = LogField::QvjJobId;
        } else {
            walk.status = LogWalkStatus::UnknownToken;
            walk.errorAt = i;
            return walk;
        }
        // A whole composed time or date token counts as one, so its own ":" or "/" is never
        // taken for the separator.
        const std::u16string_view whole = kTokens[static_cast<std::size_t>(field)];
        if ((field == LogField::Time || field == LogField::Date) &&
            text.substr(i).starts_with(whole))
            end = i + whole.size();
        walk.fields[field] = true;
        if (field == LogField::StaticText) {
            // The text of %T runs up to the separator or the next '%'. With ',' as separator,
            // "%TLot 7,%U" gives "Lot 7" and the walk goes on at the comma.
            std::size_t stop = end;
            while (stop < text.size() && text[stop] != sep() && text[stop] != u'%')
                ++stop;
            walk.fields.staticText =
                std::u16string(text.substr(end, stop - end).substr(0, kWalkedStaticTextMax));
            haveStatic = true;
            end = stop;
        }
        // The first character right after a token, unless it is '%', is taken as the separator for
        // the rest of the walk. In "%I:%M:%S,%U" that is the comma at index 8, because the whole
        // time token was skipped.
        if (!haveSeparator && end < text.size() && text[end] != u'%') {
            walk.separator = text[end];
            haveSeparator = true;
        }
        i = end;
        runStart = end;
    }
    return walk;
}

}  // namespace toolbox
