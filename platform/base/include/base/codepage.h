// Code-page conversions. The ANSI code page is Windows-1252 on every installation; CP_UTF8 is
// the other one the system speaks. The Win32 work-alikes keep the Windows size rules.
#pragma once

#include <string>
#include <string_view>

#include "base/winerror.h"
#include "base/wintypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_1252 = 1252;
constexpr UINT CP_UTF7 = 65000;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

extern "C" {
// cch -1: the input is NUL-terminated and the counts include the NUL. An output size of 0
// returns the size needed; a too small buffer gives 0 and ERROR_INSUFFICIENT_BUFFER. CP_ACP,
// CP_OEMCP and CP_THREAD_ACP all mean Windows-1252.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
UINT GetACP();
UINT GetOEMCP();
}

namespace corvix {

std::u16string Utf8ToUtf16(std::string_view s);  // ill-formed sequences become U+FFFD
std::string Utf16ToUtf8(std::u16string_view s);  // lone surrogates become U+FFFD
bool IsValidUtf8(std::string_view s);

// The ANSI code page: Windows-1252. Bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D, which the code page
// leaves undefined, map to the C1 controls of the same value and back, as Windows does.
std::u16string AnsiToUtf16(std::string_view s);
std::string Utf16ToAnsi(std::u16string_view s, bool* usedDefault = nullptr);  // default char '?'

// One UTF-16 unit to Windows-1252, or -1 when the code page has no such character.
int UnicodeToAnsiByte(char16_t c);
char16_t AnsiByteToUnicode(unsigned char b);

// UTF-7 (CP_UTF7) to UTF-16. A byte that UTF-7 does not define (0x80 and up, a '+' that opens
// no shifted run) becomes the character of its value, so no byte is lost; the bits left over
// at the end of a shifted run are dropped, as the encoding pads them.
std::u16string Utf7ToUtf16(std::string_view s);

}  // namespace corvix
