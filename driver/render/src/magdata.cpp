/*
 * Checks the magnetic stripe text of a job and hands it to the composer with its encoding
 * settings. validateMagData returns 0 when there is nothing to encode, 1 when the data may go on,
 * and -1 after showing a popup for a refusal. It edits the track texts in place, cutting,
 * prefixing or clearing them, and AddMagneticElement reads those same fields through TrackText, so
 * it sends whatever validation left there.
 */
#include "magdata.h"

#include <cstdio>
#include <string>

#include "base/codepage.h"
#include "pdev.h"
#include "printer/popups.h"
#include "tags.h"

namespace corvix::render {

namespace {

using namespace corvix::printer;

// A function-local static, so one override serves the whole process. While it is empty, ShowPopup
// uses the real popup.
MagPopupFn& PopupOverride() {
    static MagPopupFn fn;
    return fn;
}

int ShowPopup(CDrvPDev* p, DWORD title, DWORD text, DWORD number) {
    if (PopupOverride()) {
        return PopupOverride()(title, text, p->PrinterName, p->PortName, p->JobId, number);
    }
    return ShowJobErrorPopup(title, text, p->PrinterName, p->PortName, p->JobId, number, 0, 0,
                             NotifyLibrary());
}

// Null for a type outside 1 to 5.
const WCHAR* FormatText(int type) {
    switch (type) {
        case 1:
            return u"iso";
        case 2:
            return u"aamva";
        case 3:
            return u"custom";
        case 4:
            return u"binary";
        case 5:
            return u"jis";
        default:
            return nullptr;
    }
}

const WCHAR* CoercivityText(int c) {
    return c == 0 ? u"" : c == 1 ? u"low" : c == 2 ? u"high" : nullptr;
}

const WCHAR* EncodingText(int f) {
    return f == 0 ? u"ascii" : f == 1 ? u"hex" : nullptr;
}

std::u16string TextOf(const WCHAR* t) {
    return std::u16string(t);
}

// Writes only when the text is longer than n, so the terminator always lands inside the existing
// text.
void Cut(WCHAR* t, std::size_t n) {
    if (std::char_traits<char16_t>::length(t) > n) {
        t[n] = 0;
    }
}

// Bounded "%d" and "%C" into a field of `n` units.
void PutText(WCHAR* field, std::size_t n, const std::string& s) {
    StoreText(field, n, AnsiToUtf16(s));
}

}  // namespace

void SetMagPopupForTesting(MagPopupFn fn) {
    PopupOverride() = std::move(fn);
}

// Clears the record first, so an unknown encoding leaves data_encoding empty and the sentinels
// stay terminated. The number is the `track` argument, not the TrackNum in the settings.
void FillTrackAttributes(int track, const TrackSettings& ts, Corvix::_TrackAttributesString& out) {
    out = Corvix::_TrackAttributesString{};
    PutText(out.number, 4, std::to_string(track));
    if (const WCHAR* e = EncodingText(ts.TrackDataFormat)) {
        StoreText(out.data_encoding, 64, e);
    }
    PutText(out.bits, 4, std::to_string(int(ts.CharSize)));
    // Going through BYTE stops sign extension: -96 becomes 0x00A0 rather than 0xFFA0.
    out.sentinel_start[0] = char16_t(BYTE(ts.SentinelStart));
    out.sentinel_end[0] = char16_t(BYTE(ts.SentinelEnd));
    const std::int32_t density = ts.TrackDensity;
    PutText(out.density, 4, std::to_string(density));
    const std::int32_t parity = ts.Parity;
    StoreText(out.parity, 8, parity == 0 ? u"odd" : parity == 1 ? u"even" : u"none");
}

int validateMagData(CDrvPDev* p) {
    WriteDriverLog("validateMagData called from WriteToSpooler");
    for (int t = 1; t <= 3; ++t) {
        WriteDriverLogWide(TrackText(p, t));
    }
    const _MagData& mag = p->dm.MagData;
    const bool empty = !p->Track1Text[0] && !p->Track2Text[0] && !p->Track3Text[0];
    // Comes before the coercivity check, so a job without stripe data never raises a popup about
    // it.
    if (!(p->dm.FeatureBits & kFeatureMagEncodeEnabled) || empty) {
        return 0;
    }
    const int type = mag.MagEncodeType, coercivity = mag.MagEncodeCoercivity;
    // Type 5 is accepted with low coercivity (1) only; the other types take low or high (2).
    if ((type == 5 && coercivity != 1) || (coercivity != 1 && coercivity != 2)) {
        ShowPopup(p, 458, 459, 457);
        return -1;
    }
    // These types pass without any check or cut of the text.
    if (type == 3 || type == 4 || type == 5) {
        return 1;
    }
    if (type != 1 && type != 2) {
        return 0;
    }
    // Track 1's format decides how all three tracks are checked.
    const bool hex = mag.Tracks[0].TrackDataFormat == 1;
    static const DWORD kTitles[3] = {471, 473, 475}, kTexts[3] = {472, 474, 476};
    // Reports the track, empties its text and gives the caller its -1. Checking stops at the first
    // bad track.
    auto refuse = [&](int track) {
        WriteDriverLog("validateMagData invalid track %d", track);
        ShowPopup(p, kTitles[track - 1], kTexts[track - 1], kTexts[track - 1]);
        StoreText(TrackText(p, track), 211, u"");
        return -1;
    };
    if (hex) {
        // Twice the character limits of the plain branch below, as a character takes two hex
        // digits: 76 becomes 152 and 104 becomes 208.
        const std::size_t cut[3] = {type == 2 ? 158u : 152u, 74u, type == 2 ? 158u : 208u};
        const int bits[3] = {7, 5, type == 2 ? 7 : 5};
        for (int t = 1; t <= 3; ++t) {
            WCHAR* text = TrackText(p, t);
            // Cutting comes before checking, so excess digits are dropped silently instead of
            // causing a refusal.
            Cut(text, cut[t - 1]);
            if (!IsValidHexTrackText(text, bits[t - 1])) {
                return refuse(t);
            }
            WriteDriverLog("validateMagData valid track %d", t);
            // The prefix goes on last, so it is neither counted nor checked as a digit. The
            // longest text, 208 digits, plus the prefix and terminator exactly fills the 211
            // units. A second run over the same text would meet the prefix.
            StoreText(text, 211, u"0x" + TextOf(text));
        }
    } else if (type == 1 && p->dm.CustomTrackLayout == 1) {
        WriteDriverLog("validateMagData CUSTOMIZED iso");
        for (int t = 1; t <= 3; ++t) {
            if (!IsValidTrackText(p, TrackText(p, t), t)) {
                return refuse(t);
            }
            WriteDriverLog("validateMagData valid track %d", t);
        }
    } else {
        if (type == 1) {
            WriteDriverLog("validateMagData Ascii format no override");
        }
        const std::size_t cut[3] = {type == 2 ? 79u : 76u, 37u, type == 2 ? 79u : 104u};
        for (int t = 1; t <= 3; ++t) {
            WCHAR* text = TrackText(p, t);
            Cut(text, cut[t - 1]);
            // Track 1, and track 3 for type 2, follow the track 1 rules; the others go through the
            // digit check.
            const bool ok = (t == 1 || (t == 3 && type == 2)) ? IsValidTrack1Text(p, text)
                                                              : IsValidDigitTrackText(p, text);
            if (!ok) {
                return refuse(t);
            }
            WriteDriverLog("validateMagData valid track %d", t);
        }
    }
    WriteDriverLog("validateMagData valid mag data");
    return 1;
}

// Sends the magnetic element first and then tracks 1 to 3, in either form. Does no checking of its
// own and always returns 1.
int AddMagneticElement(CDrvPDev* p, bool front) {
    const _MagData& mag = p->dm.MagData;
    const int type = mag.MagEncodeType;
    const WCHAR* side = front ? u"front" : u"back";
    const WCHAR* verify = (p->dm.FeatureBits & kFeatureMagVerifyRequired) ? u"yes" : u"no";
    const bool custom = p->dm.CustomTrackLayout == 1;
    // These formats need just the track number, encoding and text; the rest also send density,
    // parity, bits and sentinels for each track.
    if (type == 2 || type == 5 || (type == 1 && !custom)) {
        WriteDriverLog("Adding Mag Data\n");
        p->Composer->AddMagneticAttributes(side, FormatText(type),
                                           CoercivityText(mag.MagEncodeCoercivity), verify);
        for (int t = 1; t <= 3; ++t) {
            p->Composer->AddTrackAttributes(t, EncodingText(mag.Tracks[t - 1].TrackDataFormat),
                                            TrackText(p, t));
        }
        return 1;
    }
    WriteDriverLog("Adding Mag Data to somewhere else\n");
    Corvix::_TrackAttributesString attrs[3];
    for (int t = 1; t <= 3; ++t) {
        int record = t;
        if (type == 1 && custom) {
            // A track number outside the three names no record: the track keeps its own.
            const std::int32_t named = mag.Tracks[t - 1].TrackNum;
            // Only the settings are redirected. If track 1 names 3, it is sent as number 1 with
            // its own text but with the density, parity and sentinels of Tracks[2].
            record = named >= 1 && named <= 3 ? named : t;
        }
        FillTrackAttributes(t, mag.Tracks[record - 1], attrs[t - 1]);
    }
    p->Composer->AddMagneticAttributes(side, FormatText(type),
                                       CoercivityText(mag.MagEncodeCoercivity), verify);
    for (int t = 1; t <= 3; ++t) {
        p->Composer->AddTrackAttributes(attrs[t - 1], TrackText(p, t));
        WriteDriverLogWide(TrackText(p, t));
    }
    return 1;
}

}  // namespace corvix::render
