#include "base/codepage.h"

#include <array>
#include <cstring>

namespace {

// Windows-1252 0x80..0x9F; the undefined bytes keep their C1 control value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsAnsi(UINT cp) {
    return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_1252;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; on an ill-formed one, advances by the maximal
// subpart (one U+FFFD per maximal subpart, as the Unicode standard recommends).
char32_t DecodeUtf8(std::string_view s, std::size_t& i, bool& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    bad = false;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        ++i;
        bad = true;
        return kReplacement;
    }
    ++i;
    for (int k = 0; k < need; ++k) {
        if (i >= s.size()) {
            bad = true;
            return kReplacement;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lo || b > hi) {
            bad = true;
            return kReplacement;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 to UTF-8; `bad` tells whether a lone surrogate was met.
std::string Utf16ToUtf8Impl(std::u16string_view s, bool& bad) {
    std::string out;
    out.reserve(s.size());
    bad = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
            bad = true;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16Impl(std::string_view s, bool& anyBad) {
    std::u16string out;
    out.reserve(s.size());
    anyBad = false;
    std::size_t i = 0;
    while (i < s.size()) {
        bool bad;
        AppendUtf16(out, DecodeUtf8(s, i, bad));
        anyBad = anyBad || bad;
    }
    return out;
}

std::string Utf16ToAnsiImpl(std::u16string_view s, char defaultChar, bool& used) {
    std::string out;
    out.reserve(s.size());
    used = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        const int b = corvix::UnicodeToAnsiByte(c);
        if (b >= 0) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        // A surrogate pair is one character and gets one default character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF)
            ++i;
        out.push_back(defaultChar);
        used = true;
    }
    return out;
}

}  // namespace

namespace corvix {

char16_t AnsiByteToUnicode(unsigned char b) {
    return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : static_cast<char16_t>(b);
}

int UnicodeToAnsiByte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (std::size_t k = 0; k < kHigh.size(); ++k)
        if (kHigh[k] == c)
            return static_cast<int>(0x80 + k);
    return -1;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    bool bad;
    return Utf8ToUtf16Impl(s, bad);
}

std::string Utf16ToUtf8(std::u16string_view s) {
    bool bad;
    return Utf16ToUtf8Impl(s, bad);
}

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        bool bad;
        DecodeUtf8(s, i, bad);
        if (bad)
            return false;
    }
    return true;
}

std::u16string AnsiToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char ch : s)
        out.push_back(AnsiByteToUnicode(static_cast<unsigned char>(ch)));
    return out;
}

std::string Utf16ToAnsi(std::u16string_view s, bool* usedDefault) {
    bool used;
    std::string out = Utf16ToAnsiImpl(s, '?', used);
    if (usedDefault)
        *usedDefault = used;
    return out;
}

}  // namespace corvix

extern "C" UINT GetACP() {
    return CP_1252;
}
extern "C" UINT GetOEMCP() {
    return CP_1252;
}

extern "C" int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                   int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        (lpWideCharStr &&
         static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t inLen =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    const std::string_view in(lpMultiByteStr, inLen);
    std::u16string out;
    if (CodePage == CP_UTF8) {
        bool bad;
        out = Utf8ToUtf16Impl(in, bad);
        if (bad && (dwFlags & MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else if (IsAnsi(CodePage)) {
        out = corvix::AnsiToUtf16(in);
    } else if (CodePage == CP_UTF7 && dwFlags == 0) {
        out = corvix::Utf7ToUtf16(in);
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (out.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int need = static_cast<int>(out.size());
    if (cchWideChar == 0)
        return need;
    if (need > cchWideChar) {
        std::memcpy(lpWideCharStr, out.data(), static_cast<std::size_t>(cchWideChar) * 2);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, out.data(), out.size() * 2);
    return need;
}

extern "C" int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                   int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                   LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        (lpMultiByteStr &&
         static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t inLen = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[inLen] != 0)
            ++inLen;
        ++inLen;
    } else {
        inLen = static_cast<std::size_t>(cchWideChar);
    }
    const std::u16string_view in(lpWideCharStr, inLen);
    std::string out;
    if (CodePage == CP_UTF8) {
        // UTF-8 has no default character.
        if (lpDefaultChar || lpUsedDefaultChar) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        bool bad;
        out = Utf16ToUtf8Impl(in, bad);
        if (bad && (dwFlags & WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else if (IsAnsi(CodePage)) {
        bool used;
        out = Utf16ToAnsiImpl(in, lpDefaultChar ? lpDefaultChar[0] : '?', used);
        if (lpUsedDefaultChar)
            *lpUsedDefaultChar = used ? TRUE : FALSE;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (out.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int need = static_cast<int>(out.size());
    if (cbMultiByte == 0)
        return need;
    if (need > cbMultiByte) {
        std::memcpy(lpMultiByteStr, out.data(), static_cast<std::size_t>(cbMultiByte));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return need;
}
