/*
 * Turns tagged text drawn on a card into driver settings: magnetic track text, job-log text,
 * inhibit areas and UV areas, files or texts. AddTextInfo records each run and numbers its line;
 * the scanners and SendCollectedEncoderData then join a line's runs, since a tag may be split
 * among them, and store what they find on the CDrvPDev. A line whose tag was used is marked
 * consumed, and EraseConsumedText takes the consumed runs off a surface, so it has to run after
 * the scans. ClearTextInfo empties the lists and restarts the line count for the next set of runs.
 */
#include "tags.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "pdev.h"

namespace corvix::render {

namespace {

using std::u16string;
using std::u16string_view;

// Four spellings per track: the digit, the two UTF-8 bytes of the Greek letter as two characters,
// the same bytes packed into one, and the letter itself. Alpha, for instance, is CE B1 in UTF-8.
constexpr u16string_view kDesignators[3][4] = {
    {u"1", u"\u00CE\u00B1", u"\uCEB1", u"\u03B1"},
    {u"2", u"\u00CE\u00B2", u"\uCEB2", u"\u03B2"},
    {u"3", u"\u00CE\u00B3", u"\uCEB3", u"\u03B3"},
};

// The order is the search priority of FindFirstTag. The forms with "=" come before the bare ones,
// so that for "~1=ABC" the tag length is 3 and the "=" does not end up in the data.
std::vector<u16string> BuildTagList() {
    std::vector<u16string> list;
    auto forms = [&](u16string_view head, u16string_view tail) {
        for (const auto& track : kDesignators) {
            for (u16string_view d : track) {
                list.push_back(u16string(head) + u16string(d) + u16string(tail));
            }
        }
    };
    forms(u"~", u"=");
    forms(u"~", u"");
    forms(u"C0", u"");
    forms(u"${", u"");
    for (const char16_t* t : {u"~i", u"~I", u"~UV", u"~uv"}) {
        list.emplace_back(t);
    }
    return list;
}

const std::vector<u16string>& TagList() {
    static const std::vector<u16string> list = BuildTagList();
    return list;
}

bool Contains(u16string_view text, u16string_view what) {
    return text.find(what) != u16string_view::npos;
}

// The track's forms "<head><designator><tail>" in their order of preference.
std::vector<u16string> TrackForms(int track, u16string_view head, u16string_view tail) {
    std::vector<u16string> out;
    for (u16string_view d : kDesignators[track - 1]) {
        out.push_back(u16string(head) + u16string(d) + u16string(tail));
    }
    return out;
}

bool ContainsAny(u16string_view text, const std::vector<u16string>& forms) {
    return std::any_of(forms.begin(), forms.end(),
                       [&](const u16string& f) { return Contains(text, f); });
}

void CutAt(u16string& s, u16string_view what) {
    const std::size_t at = s.find(what);
    if (at != u16string::npos) {
        s.resize(at);
    }
}

void TrimTrailingSpaces(u16string& s) {
    while (!s.empty() && s.back() == u' ') {
        s.pop_back();
    }
}

// Through the ANSI code page and back, at most `maxBytes` bytes, trailing spaces dropped.
u16string ThroughAnsi(u16string_view text, std::size_t maxBytes) {
    std::string narrow = Utf16ToAnsi(text);
    if (narrow.size() > maxBytes) {
        narrow.resize(maxBytes);
    }
    while (!narrow.empty() && narrow.back() == ' ') {
        narrow.pop_back();
    }
    return AnsiToUtf16(narrow);
}

// The custom layout counts here only together with encode type 1.
bool IsoCustom(const CDrvPDev* p) {
    return p->dm.MagData.MagEncodeType == 1 && p->dm.CustomTrackLayout == 1;
}

// The data format of the first track decides for all three.
bool HexMode(const CDrvPDev* p) {
    return p->dm.MagData.Tracks[0].TrackDataFormat == 1;
}

// Codes 0x20 to 0x5F without the question mark, plus 8; lower-case letters therefore fail.
bool SevenBit(char16_t c) {
    return c == 8 || (c >= 0x20 && c <= 0x5F && c != u'?');
}

// Wider than the ten digits: the range also takes : ; < = and >, but not the question mark at
// 0x3F.
bool Digit(char16_t c) {
    return c >= 0x30 && c <= 0x3E;
}

// Track n's own TrackNum rule of the custom layout.
bool TrackNumRule(const CDrvPDev* p, u16string_view text, int track) {
    const std::int32_t num = p->dm.MagData.Tracks[track - 1].TrackNum;
    if (num == 1) {
        return std::all_of(text.begin(), text.end(), SevenBit);
    }
    if (num == 2 || num == 3) {
        return std::all_of(text.begin(), text.end(), Digit);
    }
    return true;
}

// The longest text kept for a track, in characters. Hex text spends two characters on each coded
// one, so its limits are double the plain ones: 76 becomes 152, 79 becomes 158, 37 becomes 74 and
// 104 becomes 208.
std::size_t TrackLength(const CDrvPDev* p, int track) {
    const bool hex = HexMode(p);
    const bool aamva = p->dm.MagData.MagEncodeType == 2;
    switch (track) {
        case 1:
            if (hex) {
                return aamva ? 158 : 152;
            }
            return IsoCustom(p) ? 210 : aamva ? 79 : 76;
        case 2:
            return hex ? 74 : (p->dm.CustomTrackLayout == 1 ? 210 : 37);
        default:
            return hex ? 208 : 104;
    }
}

// The texts of one line's runs, in list order, each whole or not at all.
u16string JoinLine(const CDrvPDev* p, int line, std::size_t limit, RECTL* box = nullptr) {
    u16string out;
    bool first = true;
    for (const auto& t : p->TextList) {
        if (t->Line != line) {
            continue;
        }
        if (box) {
            if (first) {
                *box = t->Bounds;
            } else {
                box->left = std::min(box->left, t->Bounds.left);
                box->top = std::min(box->top, t->Bounds.top);
                box->right = std::max(box->right, t->Bounds.right);
                box->bottom = std::max(box->bottom, t->Bounds.bottom);
            }
            first = false;
        }
        // A run that does not fit is skipped, but a shorter one after it may still go in: with a
        // limit of 10 and runs of 6, 5 and 4 characters, the first and third are joined.
        if (out.size() + t->Text.size() <= limit) {
            out += t->Text;
        }
        if (out.size() >= limit) {
            break;
        }
    }
    return out;
}

LONG SaturatedSum(unsigned long long a, unsigned long long b) {
    const unsigned long long s = a + b;
    return s > unsigned(std::numeric_limits<LONG>::max()) ? std::numeric_limits<LONG>::max()
                                                          : LONG(s);
}

// One line can carry several tracks and a log text, so the whole line is offered to each handler,
// which cuts out its own part.
void CollectTrackData(CDrvPDev* p, int line) {
    const u16string text = JoinLine(p, line, 1023);
    for (int track = 1; track <= 3; ++track) {
        std::vector<u16string> forms = TrackForms(track, u"~", u"=");
        for (auto& f : TrackForms(track, u"~", u"")) {
            forms.push_back(std::move(f));
        }
        for (auto& f : TrackForms(track, u"C0", u"")) {
            forms.push_back(std::move(f));
        }
        if (ContainsAny(text, forms)) {
            CheckAndEncodeTrackData(p, track, text, line, {});
        }
    }
    if (Contains(text, u"~L=")) {
        HandleLogTextTag(p, text, line);
    }
}

// The data between a sentinel tag and "}$" must pass the track's check; the lines it spans
// are then consumed.
void ValidateSentinelData(CDrvPDev* p, int track, u16string_view extract, std::size_t tagLength,
                          int startLine, int endLine) {
    const std::size_t end = extract.find(u"}$", tagLength);
    const u16string_view data = extract.substr(
        tagLength, end == u16string_view::npos ? u16string_view::npos : end - tagLength);
    bool valid;
    if (IsoCustom(p)) {
        valid = TrackNumRule(p, data, track);
    } else if (track == 1) {
        valid = IsValidTrack1Text(p, data);
    } else {
        const int type = p->dm.MagData.MagEncodeType;
        valid = type == 3 || type == 5 || std::all_of(data.begin(), data.end(), Digit);
    }
    if (!valid) {
        return;
    }
    // The data may span several lines, and CheckAndEncodeTrackData marks just the one it is given,
    // so the whole span is marked here.
    for (const auto& t : p->TextList) {
        if (t->Line >= startLine && t->Line <= endLine) {
            t->Consumed = true;
        }
    }
}

// The corners may come in either order and lie outside the surface; they are sorted and clamped,
// right and bottom exclusive. No ink is 0xFF at 8 bits per pixel and a cleared bit at 1.
void FillNoInk(SURFOBJ* so, const RECTL& r) {
    const LONG w = so->sizlBitmap.cx, h = so->sizlBitmap.cy;
    const LONG l = std::clamp(std::min(r.left, r.right), 0, w);
    const LONG rr = std::clamp(std::max(r.left, r.right), 0, w);
    const LONG t = std::clamp(std::min(r.top, r.bottom), 0, h);
    const LONG b = std::clamp(std::max(r.top, r.bottom), 0, h);
    auto* scan0 = static_cast<BYTE*>(so->pvScan0);
    for (LONG y = t; y < b; ++y) {
        BYTE* row = scan0 + std::ptrdiff_t(y) * so->lDelta;
        if (so->iBitmapFormat == BMF_8BPP) {
            std::memset(row + l, 0xFF, std::size_t(rr - l));
        } else {
            for (LONG x = l; x < rr; ++x) {
                row[x / 8] = BYTE(row[x / 8] & ~(0x80 >> (x % 8)));
            }
        }
    }
}

// Both surfaces must be 24 bits per pixel, since the offsets are 3 bytes a pixel; the area is
// clamped to the smaller width and height of the two.
void CopyBack(SURFOBJ* dst, SURFOBJ* src, const RECTL& r) {
    const LONG w = std::min(dst->sizlBitmap.cx, src->sizlBitmap.cx);
    const LONG h = std::min(dst->sizlBitmap.cy, src->sizlBitmap.cy);
    const LONG l = std::clamp(std::min(r.left, r.right), 0, w);
    const LONG rr = std::clamp(std::max(r.left, r.right), 0, w);
    const LONG t = std::clamp(std::min(r.top, r.bottom), 0, h);
    const LONG b = std::clamp(std::max(r.top, r.bottom), 0, h);
    for (LONG y = t; y < b; ++y) {
        BYTE* d = static_cast<BYTE*>(dst->pvScan0) + std::ptrdiff_t(y) * dst->lDelta;
        const BYTE* s = static_cast<const BYTE*>(src->pvScan0) + std::ptrdiff_t(y) * src->lDelta;
        std::memcpy(d + l * 3, s + l * 3, std::size_t(rr - l) * 3);
    }
}

}  // namespace

const std::u16string_view* TrackDesignators(int track) {
    return kDesignators[std::clamp(track, 1, 3) - 1];
}

// Returns the place of the form that comes first in the list, not the leftmost tag: in "~2=5~1=7"
// it is 4, because "~1=" is tried before "~2=". A preferred tag is tried ahead of the list. When
// nothing matches, length is left unset.
std::size_t FindFirstTag(u16string_view text, u16string_view preferred, std::size_t* length) {
    if (!preferred.empty()) {
        const std::size_t at = text.find(preferred);
        if (at != u16string_view::npos) {
            if (length) {
                *length = preferred.size();
            }
            return at;
        }
    }
    for (const u16string& form : TagList()) {
        const std::size_t at = text.find(form);
        if (at != u16string_view::npos) {
            if (length) {
                *length = form.size();
            }
            return at;
        }
    }
    return kNoTag;
}

std::size_t TagPrefixLength(u16string_view line) {
    static const std::vector<u16string> forms = [] {
        std::vector<u16string> v;
        for (int t = 1; t <= 3; ++t) {
            for (auto& f : TrackForms(t, u"~", u"")) {
                v.push_back(std::move(f));
            }
        }
        v.emplace_back(u"~i");
        v.emplace_back(u"~I");
        return v;
    }();
    if (ContainsAny(line, forms)) {
        // With "~i=name" the "=" at index 2 belongs to the prefix, giving 3; "~iname" gives 2.
        // Lines without a listed form, such as "~UVname", get 3.
        return line.size() > 2 && line[2] == u'=' ? 3 : 2;
    }
    return 3;
}

// Reads "{left,top,width,height}" at brace, digits only, no signs or spaces. "~i{10,20,300,40}R"
// with brace 2 gives left 10, top 20, right 310 and bottom 60, with Rounded set. A malformed tag
// returns false and leaves out untouched.
bool ParseTagRegion(u16string_view tag, std::size_t brace, TagRegion& out) {
    if (brace >= tag.size() || tag[brace] != u'{') {
        return false;
    }
    unsigned long long v[4] = {};
    std::size_t i = brace + 1;
    for (int n = 0; n < 4; ++n) {
        std::size_t digits = 0;
        while (i < tag.size() && tag[i] >= u'0' && tag[i] <= u'9') {
            v[n] = std::min<unsigned long long>(v[n] * 10 + (tag[i] - u'0'), 0xFFFFFFFFull);
            ++i;
            ++digits;
        }
        if (digits == 0 || i >= tag.size() || tag[i] != (n < 3 ? u',' : u'}')) {
            return false;
        }
        ++i;
    }
    out.left = SaturatedSum(v[0], 0);
    out.top = SaturatedSum(v[1], 0);
    out.right = SaturatedSum(v[0], v[2]);
    out.bottom = SaturatedSum(v[1], v[3]);
    out.Rounded = i < tag.size() && tag.back() == u'R';
    return true;
}

TextInfo* AddTextInfo(CDrvPDev* p, u16string_view text, const RECTL& bounds) {
    auto t = std::make_unique<TextInfo>();
    t->Text.assign(text.substr(0, 4095));
    t->Bounds = bounds;
    if (p->LineCounter == 0) {
        p->LineCounter = 1;
        p->LastTop = bounds.top;
    } else if (bounds.top != p->LastTop) {
        ++p->LineCounter;
        p->LastTop = bounds.top;
    }
    t->Line = p->LineCounter;
    p->TextList.push_back(std::move(t));
    return p->TextList.back().get();
}

void ClearTextInfo(CDrvPDev* p) {
    p->TextList.clear();
    p->InhibitRegions.clear();
    p->UvRegions.clear();
    p->UvTexts.clear();
    // A count of 0 makes AddTextInfo take its next top afresh, so LastTop needs no reset.
    p->LineCounter = 0;
}

// Marks every run of the line, including those that held no tag; line numbers start at 1, so 0 and
// below match nothing.
void MarkLineConsumed(CDrvPDev* p, int line) {
    if (line <= 0) {
        return;
    }
    for (const auto& t : p->TextList) {
        if (t->Line == line) {
            t->Consumed = true;
        }
    }
}

WCHAR* TrackText(CDrvPDev* p, int track) {
    return track == 1 ? p->Track1Text : track == 2 ? p->Track2Text : p->Track3Text;
}

// text must not point into buffer, which is cleared before the copy. Clearing all of it also
// supplies the NUL, and longer text is cut to capacity - 1.
void StoreText(WCHAR* buffer, std::size_t capacity, u16string_view text) {
    std::memset(buffer, 0, capacity * sizeof(WCHAR));
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
}

// Cuts after the first ".bmp" and lower-cases ASCII only: "C:\Art\Back.BMP x" becomes
// "c:\art\back.bmp". The name comes back in its Windows form, the mapped path serving just for the
// check; no ".bmp" or no such file gives an empty string.
u16string ExistingBitmapName(u16string_view text, std::size_t maxBytes) {
    u16string name = ThroughAnsi(text, maxBytes);
    for (char16_t& c : name) {
        if (c < 0x80) {
            c = char16_t(std::tolower(int(c)));
        }
    }
    const std::size_t at = name.find(u".bmp");
    if (at == u16string::npos) {
        return {};
    }
    name.resize(at + 4);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(MapWindowsPath(name), ec)) {
        return {};
    }
    return name;
}

void SendCollectedEncoderData(CDrvPDev* p, HSURF) {
    // The collectors only read the list; a line with several tagged runs is read again.
    for (std::size_t i = 0; i < p->TextList.size(); ++i) {
        const TextInfo& t = *p->TextList[i];
        if (!t.Text.empty() && (t.Text[0] == u'~' || t.Text[0] == u'C')) {
            CollectTrackData(p, t.Line);
        } else if (Contains(t.Text, u"${")) {
            CollectSentinelTrackData(p, t.Line);
        }
    }
}

// Joins runs from startLine on until "}$" turns up or 259 characters are reached, and returns the
// line where the close was found. Without a close it stores nothing and returns startLine.
int CollectSentinelTrackData(CDrvPDev* p, int startLine) {
    u16string joined;
    int endLine = startLine;
    bool endOnStart = false;
    for (const auto& t : p->TextList) {
        if (t->Line < startLine) {
            continue;
        }
        if (endOnStart && t->Line > startLine) {
            break;
        }
        if (joined.size() + t->Text.size() <= 259) {
            joined += t->Text;
            if (Contains(joined, u"}$")) {
                endLine = t->Line;
                if (endLine > startLine) {
                    break;
                }
                // The rest of the start line is still joined, as it may hold the tag of another
                // track; a close on a later line ends the search at once.
                endOnStart = true;
            }
        }
        if (joined.size() >= 259) {
            break;
        }
    }
    if (!Contains(joined, u"}$")) {
        return endLine;
    }
    for (int track = 1; track <= 3; ++track) {
        std::size_t at = kNoTag;
        u16string tag;
        // The digit form first, then the two forms of two bytes, then the Greek letter.
        for (u16string_view d : kDesignators[track - 1]) {
            const u16string form = u"${" + u16string(d);
            at = joined.find(form);
            if (at != u16string::npos) {
                tag = form;
                break;
            }
        }
        if (at == kNoTag) {
            continue;
        }
        const std::size_t close = joined.find(u"}$", at);
        if (close == u16string::npos) {
            continue;
        }
        // The extract runs from the tag through "}$": for "${1ABC}$" that is 8 characters, the tag
        // taking 3 and the data being "ABC".
        const u16string extract = joined.substr(at, std::min<std::size_t>(close + 2 - at, 259));
        ValidateSentinelData(p, track, extract, tag.size(), startLine, endLine);
        CheckAndEncodeTrackData(p, track, extract, startLine, tag);
    }
    return endLine;
}

// Cuts the data of one track out of text, strips it, limits its length and checks it against the
// encoding; whether data that fails is still stored depends on the branch taken at the end.
// startTag, when given, is tried before the other forms.
void CheckAndEncodeTrackData(CDrvPDev* p, int track, u16string_view text, int line,
                             u16string_view startTag) {
    if (text.empty()) {
        return;
    }
    std::size_t tagLength = 0;
    const std::size_t start = FindFirstTag(text, startTag, &tagLength);
    if (start == kNoTag || text.size() - start < 3) {
        return;
    }
    u16string data;
    const std::size_t close = text.find(u"}$", start);
    if (close != u16string_view::npos && close >= start + tagLength) {
        data.assign(text.substr(start + tagLength, close - start - tagLength));
    } else {
        std::vector<u16string> forms = TrackForms(track, u"~", u"=");
        for (auto& f : TrackForms(track, u"~", u"")) {
            forms.push_back(std::move(f));
        }
        for (auto& f : TrackForms(track, u"C0", u"")) {
            forms.push_back(std::move(f));
        }
        bool found = false;
        for (const u16string& f : forms) {
            const std::size_t at = text.find(f, start);
            if (at != u16string_view::npos) {
                data.assign(text.substr(at + f.size()));
                found = true;
                break;
            }
        }
        if (!found) {
            return;
        }
        static const int kOthers[3][2] = {{2, 3}, {1, 3}, {2, 1}};
        // The data ends where a "~" tag of either other track begins: for track 1, "~1=ABC~2=123"
        // leaves "ABC". A log tag ends it as well.
        for (int other : kOthers[track - 1]) {
            for (const u16string& f : TrackForms(other, u"~", u"")) {
                if (Contains(data, f)) {
                    CutAt(data, f);
                    break;
                }
            }
        }
        CutAt(data, u"~L");
    }
    const TrackSettings& ts = p->dm.MagData.Tracks[track - 1];
    if (ts.SentinelStart != 0 && !data.empty() && data.front() == char16_t(ts.SentinelStart)) {
        data.erase(0, 1);
        // The end sentinel goes only if the start sentinel was there: with ";" and "?" set,
        // ";123?" becomes "123" but "123?" stays as it is.
        if (ts.SentinelEnd != 0 && !data.empty() && data.back() == char16_t(ts.SentinelEnd)) {
            data.pop_back();
        }
    }
    TrimTrailingSpaces(data);
    // 210 characters and the NUL fill the 211 of the buffer; the track's own limit can then cut
    // further.
    if (data.size() >= 211) {
        data.resize(210);
    }
    if (data.size() > TrackLength(p, track)) {
        data.resize(TrackLength(p, track));
    }

    const int type = p->dm.MagData.MagEncodeType;
    WCHAR* out = TrackText(p, track);
    // Called only for data that passed its check; otherwise the buffer keeps what it had.
    auto accept = [&] {
        StoreText(out, 211, data);
        MarkLineConsumed(p, line);
    };
    // Stores and logs the data even when it failed its check; the line is then not marked here,
    // since EraseConsumedText removes what is marked.
    auto storeAlways = [&](bool valid) {
        StoreText(out, 211, data);
        static const char* const kNames[] = {"Track 1\n", "Track 2\n", "Track 3\n"};
        WriteDriverLog("%s", kNames[track - 1]);
        WriteDriverLogWide(out);
        if (valid) {
            MarkLineConsumed(p, line);
        }
    };
    if (HexMode(p)) {
        // Bits per coded character: 7 for track 1, and for track 3 with encode type 2, otherwise
        // 5.
        const int bits = track == 1 ? 7 : track == 2 ? 5 : (type == 2 ? 7 : 5);
        if (IsValidHexTrackText(data, bits)) {
            accept();
        }
        return;
    }
    if (track == 1) {
        storeAlways(IsoCustom(p) ? TrackNumRule(p, data, 1) : IsValidTrack1Text(p, data));
        return;
    }
    // Track 3 of encode type 2 may carry letters, so it is checked by the character set of track
    // 1.
    if (track == 3 && type == 2) {
        if (IsValidTrack1Text(p, data)) {
            accept();
        }
        return;
    }
    bool valid;
    if (IsoCustom(p)) {
        valid = TrackNumRule(p, data, track);
    } else {
        valid = type == 3 || type == 5 || std::all_of(data.begin(), data.end(), Digit);
    }
    storeAlways(valid);
}

void HandleLogTextTag(CDrvPDev* p, u16string_view text, int line) {
    const std::size_t at = text.find(u"~L=");
    if (at == u16string_view::npos || text.size() - at < 3) {
        return;
    }
    u16string value = ThroughAnsi(text.substr(at + 3), 259);
    if (value.size() > 99) {
        value.resize(99);
    }
    for (int track = 1; track <= 3; ++track) {
        // A track tag with "=" further along the line ends the log text: "~L=Desk 4~1=55" gives
        // "Desk 4".
        for (const u16string& f : TrackForms(track, u"~", u"=")) {
            CutAt(value, f);
        }
    }
    // A value equal to the stored one is neither stored nor marks its line, so an empty "~L=" on a
    // card without log text stays unconsumed.
    if (value != u16string_view(p->CustomLogText)) {
        StoreText(p->CustomLogText, 100, value);
        MarkLineConsumed(p, line);
    }
}

// Empty text passes, and so does anything under the custom layout or encode types 3 and 5. Type 1
// takes the SevenBit set and the no-break space 0xA0; the remaining types take capitals, digits
// and the few signs listed.
bool IsValidTrack1Text(const CDrvPDev* p, u16string_view text) {
    const int type = p->dm.MagData.MagEncodeType;
    if (IsoCustom(p) || type == 3 || type == 5 || text.empty()) {
        return true;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        bool ok;
        if (type == 1) {
            ok = (SevenBit(c) || c == 0xA0);
            if (!ok && c != u'?') {
                WriteDriverLog("invalid char is %d", int(c));
            }
        } else {
            const bool upper = c >= u'A' && c <= u'Z';
            const bool digit = c >= u'0' && c <= u'9';
            ok = upper || digit || u16string_view(u" $()-./^").find(c) != u16string_view::npos;
        }
        if (!ok) {
            WriteDriverLogWide(u16string(text.substr(i)).c_str());
            return false;
        }
    }
    return true;
}

// Goes by the track's TrackNum even when the custom layout is not set; only encode type 5 skips
// it.
bool IsValidTrackText(const CDrvPDev* p, u16string_view text, int track) {
    if (p->dm.MagData.MagEncodeType == 5) {
        return true;
    }
    return TrackNumRule(p, text, std::clamp(track, 1, 3));
}

bool IsValidDigitTrackText(const CDrvPDev* p, u16string_view text) {
    const int type = p->dm.MagData.MagEncodeType;
    if (IsoCustom(p) || type == 3 || type == 5) {
        return true;
    }
    return std::all_of(text.begin(), text.end(), Digit);
}

// Every two characters form one byte value, which must lie in 0x20 to 0x5F for 7 bits and 0x30 to
// 0x3F for 5. "3141" passes for 7 bits but not for 5, as 0x41 is too high; "313" has an odd length
// and fails; empty text passes.
bool IsValidHexTrackText(u16string_view text, int bits) {
    if (text.size() % 2 != 0) {
        return false;
    }
    auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') {
            return c - u'0';
        }
        if (c >= u'A' && c <= u'F') {
            return c - u'A' + 10;
        }
        if (c >= u'a' && c <= u'f') {
            return c - u'a' + 10;
        }
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        const int v = hi * 16 + lo;
        if ((bits == 7 && (v < 0x20 || v > 0x5F)) || (bits == 5 && (v < 0x30 || v > 0x3F))) {
            return false;
        }
    }
    return true;
}

// A line is looked at when one of its runs starts with "~". A region is tried first, then the name
// of an existing bitmap; if neither fits, the line is left unconsumed. Regions add up, while a
// later file name replaces an earlier one.
void ScanInhibitTags(CDrvPDev* p, HSURF) {
    std::vector<int> lines;
    for (const auto& t : p->TextList) {
        if (!t->Text.empty() && t->Text[0] == u'~') {
            lines.push_back(t->Line);
        }
    }
    for (int line : lines) {
        const u16string text = JoinLine(p, line, 4095);
        if (!Contains(text, u"~i") && !Contains(text, u"~I")) {
            continue;
        }
        const std::size_t start = FindFirstTag(text);
        if (start == kNoTag) {
            continue;
        }
        const u16string_view tag = u16string_view(text).substr(start);
        TagRegion region{};
        if (tag.size() >= 3 && ParseTagRegion(tag, 2, region)) {
            p->InhibitRegions.push_back(region);
            MarkLineConsumed(p, line);
            p->InhibitFromRegions = true;
        } else if (tag.size() > 3) {
            const std::size_t prefix = std::min(TagPrefixLength(text), tag.size());
            const u16string name = ExistingBitmapName(tag.substr(prefix), 4095);
            if (!name.empty()) {
                p->InhibitFileName = name;
                MarkLineConsumed(p, line);
                p->InhibitFromFile = true;
            }
        }
    }
}

// Works like ScanInhibitTags, with a third outcome: a tag that gives neither a region nor an
// existing bitmap is kept as UV text, with the box around the line's runs.
void ScanUvTags(CDrvPDev* p, HSURF) {
    std::vector<int> lines;
    for (const auto& t : p->TextList) {
        if (!t->Text.empty() && t->Text[0] == u'~') {
            lines.push_back(t->Line);
        }
    }
    for (int line : lines) {
        RECTL box{};
        const u16string text = JoinLine(p, line, 4095, &box);
        if (!Contains(text, u"~UV") && !Contains(text, u"~uv")) {
            continue;
        }
        const std::size_t start = FindFirstTag(text);
        if (start == kNoTag) {
            continue;
        }
        const u16string_view tag = u16string_view(text).substr(start);
        TagRegion region{};
        if (tag.size() >= 3 && ParseTagRegion(tag, 3, region)) {
            p->UvRegions.push_back(region);
            MarkLineConsumed(p, line);
            p->UvFromRegions = true;
            continue;
        }
        if (tag.size() > 3) {
            const std::size_t prefix = std::min(TagPrefixLength(text), tag.size());
            const u16string name = ExistingBitmapName(tag.substr(prefix), 4095);
            if (!name.empty()) {
                p->UvFileName = name;
                MarkLineConsumed(p, line);
                p->UvFromFile = true;
                continue;
            }
        }
        p->UvTexts.push_back(UvTextEntry{u16string(tag.substr(0, 4095)), box});
        p->UvFromTexts = true;
        MarkLineConsumed(p, line);
    }
}

// Reads the marks without changing them, so it can run once for each surface. Surfaces of 1 and 8
// bits get no-ink values; a 24-bit surface gets its pixels back from TextFreeSurface, and without
// that copy stays as it is.
void EraseConsumedText(CDrvPDev* p, HSURF surface) {
    if (!surface) {
        return;
    }
    SURFOBJ* so = EngLockSurface(surface);
    if (!so) {
        return;
    }
    SURFOBJ* copy = nullptr;
    if (so->iBitmapFormat == BMF_24BPP && p->KeepTextFreeCopy && p->TextFreeSurface &&
        p->TextFreeSurface != surface) {
        copy = EngLockSurface(p->TextFreeSurface);
    }
    for (const auto& t : p->TextList) {
        if (!t->Drawn || !t->Consumed) {
            continue;
        }
        if (so->iBitmapFormat == BMF_1BPP || so->iBitmapFormat == BMF_8BPP) {
            FillNoInk(so, t->Bounds);
        } else if (copy && copy->iBitmapFormat == BMF_24BPP) {
            CopyBack(so, copy, t->Bounds);
        }
    }
    if (copy) {
        EngUnlockSurface(copy);
    }
    EngUnlockSurface(so);
}

}  // namespace corvix::render
