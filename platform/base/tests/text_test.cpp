// Code pages, UTF-16 string helpers and the C run-time number parsers.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/crt.h"
#include "base/winerror.h"
#include "base/wstr.h"

namespace {

struct AnsiCase {
    unsigned char byte;
    char16_t unit;
};

// The bytes where Windows-1252 differs from Latin-1, and its edges.
const AnsiCase kAnsi[] = {
    {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x8A, 0x0160},
    {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x91, 0x2018}, {0x96, 0x2013}, {0x99, 0x2122},
    {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
};

TEST(AnsiCodePage, EveryTableByteRoundTrips) {
    for (const auto& c : kAnsi) {
        SCOPED_TRACE(int(c.byte));
        EXPECT_EQ(corvix::AnsiToUtf16(std::string(1, char(c.byte))), std::u16string(1, c.unit));
        bool used = true;
        EXPECT_EQ(corvix::Utf16ToAnsi(std::u16string(1, c.unit), &used),
                  std::string(1, char(c.byte)));
        EXPECT_FALSE(used);
    }
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(
            corvix::UnicodeToAnsiByte(corvix::AnsiByteToUnicode(static_cast<unsigned char>(b))), b);
}

TEST(AnsiCodePage, UnmappableBecomesDefaultCharacter) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"\u0100", "?"},      // Latin Extended-A
        {u"a\u4E2Db", "a?b"},  // CJK
        {u"\U0001F600", "?"},  // a surrogate pair is one character
        {u"\xD800x", "?x"},    // a lone surrogate
        {u"\u20AC\u0153", "\x80\x9C"},
    };
    for (const auto& c : cases) {
        bool used = false;
        EXPECT_EQ(corvix::Utf16ToAnsi(c.in, &used), c.out);
        EXPECT_EQ(used, c.out.find('?') != std::string::npos);
    }
}

TEST(Utf8, IllFormedSequencesBecomeReplacement) {
    struct Case {
        std::string in;
        std::u16string out;
        bool valid;
    };
    const Case cases[] = {
        {"abc", u"abc", true},
        {"\xC3\xA9", u"\u00E9", true},
        {"\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"\xC3", u"\uFFFD", false},                                // truncated
        {"\xC0\xAF", u"\uFFFD\uFFFD", false},                      // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
        {"a\x80z", u"a\uFFFDz", false},
        {"\xE2\x82", u"\uFFFD", false},  // one maximal subpart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(corvix::Utf8ToUtf16(c.in), c.out);
        EXPECT_EQ(corvix::IsValidUtf8(c.in), c.valid);
    }
    EXPECT_EQ(corvix::Utf16ToUtf8(u"a\xDC00z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(corvix::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Utf7, ShiftedRunsDecodeAndUndefinedBytesKeepTheirValue) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"Hi Mom -+Jjo--!", u"Hi Mom -\u263A-!"},
        {"+ZeVnLIqe-", u"\u65E5\u672C\u8A9E"},
        {"A+ImIDkQ.", u"A\u2262\u0391."},
        {"1 +- 1", u"1 + 1"},
        {"+", u"+"},
        {"a+ b", u"a+ b"},
        {"\x0A\xFF\x80", u"\u000A\u00FF\u0080"},
        {"+AGE", u"a"},  // a run may end with the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(corvix::Utf7ToUtf16(c.in), c.out);
    }
    const char bytes[] = {'\x0A', '\xFF', 'k'};
    WCHAR out[3] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF7, 0, bytes, 3, out, 3), 3);
    EXPECT_EQ(std::u16string(out, 3), u"\u000A\u00FFk");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF7, MB_ERR_INVALID_CHARS, bytes, 3, out, 3), 0);
}

TEST(Win32Conversions, FollowWindowsSizeRules) {
    // -1: NUL-terminated, counts include the NUL; size 0 asks for the size.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\x80", -1, nullptr, 0), 4);
    WCHAR w[4] = {1, 1, 1, 1};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\x80", -1, w, 4), 4);
    EXPECT_EQ(std::u16string(w), u"ab\u20AC");
    // Explicit length: no NUL is added or counted.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9x", 3, w, 4), 2);

    WCHAR small[2] = {7, 7};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char out[8] = {};
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u4E2D", -1, out, 8, nullptr, &used), 3);
    EXPECT_STREQ(out, "a?");
    EXPECT_TRUE(used);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u4E2D", 2, out, 8, "#", nullptr), 2);
    EXPECT_EQ(std::string(out, 2), "a#");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);

    char tiny[2];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, tiny, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Win32Conversions, BadArgumentsFail) {
    WCHAR w[4];
    char a[4];
    BOOL used;
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, w, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, w, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", -2, w, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, w, 4), 0);  // no other code page exists
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3", 1, w, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // UTF-8 has no default character.
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, a, 4, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, a, 4, nullptr, nullptr),
        0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(WideStrings, CaseInsensitiveComparesLowerCase) {
    struct Case {
        const WCHAR* a;
        const WCHAR* b;
        int sign;
    };
    // '_' lies between 'Z' and 'a': comparing lower-cased puts it before the letters.
    const Case cases[] = {
        {u"abc", u"ABC", 0}, {u"_", u"a", -1},          {u"_", u"A", -1}, {u"abc", u"abd", -1},
        {u"ab", u"abc", -1}, {u"\u00E9", u"\u00C9", 1},  // only ASCII folds in the C locale
        {nullptr, u"", 0},
    };
    for (const auto& c : cases) {
        const int r = _wcsicmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    EXPECT_EQ(_stricmp("Hello", "hELLO"), 0);
    EXPECT_LT(_stricmp("[", "a"), 0);
    EXPECT_EQ(_strnicmp("abcX", "ABCy", 3), 0);
    EXPECT_EQ(_wcsnicmp(u"abcX", u"ABCy", 3), 0);
    EXPECT_EQ(lstrcmpiW(u"\u00E9t\u00E9", u"\u00C9T\u00C9"),
              0);  // the user-locale compare folds more
    EXPECT_EQ(lstrcmpiW(u"\u0436", u"\u0416"), 0);
    EXPECT_TRUE(corvix::IEqualsFold(u"CorvixQVJ.DLL", u"corvixqvj.dll"));
}

TEST(WideStrings, SearchesAndLengths) {
    const WCHAR* s = u"a\\b\\c";
    EXPECT_EQ(wcslen(s), 5u);
    EXPECT_EQ(wcschr(s, u'\\'), s + 1);
    EXPECT_EQ(wcsrchr(s, u'\\'), s + 3);
    EXPECT_EQ(wcschr(s, u'\0'), s + 5);
    EXPECT_EQ(wcsstr(s, u"b\\c"), s + 2);
    EXPECT_EQ(wcsstr(s, u"c\\"), nullptr);
    EXPECT_EQ(wcsstr(s, u""), s);
    EXPECT_EQ(wcsnlen(s, 3), 3u);
    EXPECT_EQ(wcslen(static_cast<const WCHAR*>(nullptr)), 0u);
}

TEST(BoundedCopies, NeverPassTheCapacity) {
    struct Case {
        const char16_t* src;
        std::size_t size;
        std::size_t count;
        errno_t result;
        std::u16string expect;
    };
    const Case cases[] = {
        {u"abc", 4, _TRUNCATE, 0, u"abc"},
        {u"abcd", 4, _TRUNCATE, STRUNCATE, u"abc"},
        {u"abcd", 4, 2, 0, u"ab"},
        {u"abcd", 4, 4, ERANGE, u""},
        {u"abcd", 4, static_cast<std::size_t>(-2), ERANGE, u""},
    };
    for (const auto& c : cases) {
        WCHAR buf[6];
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(wcsncpy_s(buf, c.size, c.src, c.count), c.result);
        EXPECT_EQ(std::u16string(buf), c.expect);
        EXPECT_EQ(buf[c.size], u'#');  // the unit after the buffer is never touched
    }
    WCHAR b[4];
    EXPECT_EQ(wcscpy_s(b, u"abcd"), ERANGE);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(wcscpy_s(b, u"abc"), 0);
    EXPECT_EQ(wcscat_s(b, u"d"), ERANGE);
    EXPECT_EQ(wcscpy_s(b, nullptr), EINVAL);
    EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL);
    char n[4];
    EXPECT_EQ(strcpy_s(n, "ab"), 0);
    EXPECT_EQ(strcat_s(n, "c"), 0);
    EXPECT_STREQ(n, "abc");
    EXPECT_EQ(strcat_s(n, "d"), ERANGE);
    EXPECT_EQ(n[0], 0);
    WCHAR cut[3];
    EXPECT_FALSE(corvix::CopyTo(cut, 3, u"abc"));
    EXPECT_EQ(std::u16string(cut), u"ab");
    EXPECT_EQ(corvix::NarrowAscii(u"a\u00E9"), "a?");
    EXPECT_EQ(corvix::WidenAscii("a\xE9"), u"a\u00E9");
}

TEST(MsvcRand, FollowsTheMsvcSequence) {
    ms_srand(1);
    const int expect[] = {41, 18467, 6334, 26500, 19169, 15724};
    for (int e : expect)
        EXPECT_EQ(ms_rand(), e);
    ms_srand(0);
    EXPECT_EQ(ms_rand(), 38);
    // Per thread: a new thread starts as after srand(1).
    int first = 0;
    std::thread([&] { first = corvix::MsvcRand(); }).join();
    EXPECT_EQ(first, 41);
}

TEST(StrToL, ClampsToThirtyTwoBits) {
    struct Case {
        const char* in;
        int base;
        LONG value;
        int consumed;
        bool range;
    };
    const Case cases[] = {
        {"123", 10, 123, 3, false},
        {"  -42x", 10, -42, 5, false},
        {"2147483647", 10, INT32_MAX, 10, false},
        {"2147483648", 10, INT32_MAX, 10, true},
        {"-2147483648", 10, INT32_MIN, 11, false},
        {"-2147483649", 10, INT32_MIN, 11, true},
        {"99999999999999999999", 10, INT32_MAX, 20, true},
        {"0x1F", 0, 31, 4, false},
        {"0x", 16, 0, 1, false},
        {"017", 0, 15, 3, false},
        {"zz", 36, 1295, 2, false},
        {"", 10, 0, 0, false},
        {"+", 10, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        errno = 0;
        char* end = nullptr;
        EXPECT_EQ(ms_strtol(c.in, &end, c.base), c.value);
        EXPECT_EQ(end - c.in, c.consumed);
        EXPECT_EQ(errno == ERANGE, c.range);
        // The wide form parses the same.
        const std::u16string w = corvix::WidenAscii(c.in);
        WCHAR* wend = nullptr;
        errno = 0;
        EXPECT_EQ(wcstol(w.c_str(), &wend, c.base), c.value);
        EXPECT_EQ(wend - w.c_str(), c.consumed);
    }
    errno = 0;
    EXPECT_EQ(ms_strtoul("-1", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(ms_strtoul("4294967296", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(_wtoi(u" 77abc"), 77);
    EXPECT_EQ(_wtoi(nullptr), 0);
    EXPECT_EQ(_wtoi64(u"-9223372036854775808"), INT64_MIN);
}

}  // namespace
