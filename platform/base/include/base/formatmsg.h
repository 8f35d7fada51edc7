// FormatMessageW for the texts of system error codes, as message boxes show them. Only
// FORMAT_MESSAGE_FROM_SYSTEM is served (with IGNORE_INSERTS and ALLOCATE_BUFFER); the texts are
// those of the codes this system shows to users.
#pragma once

#include <cstdarg>

#include "base/winerror.h"
#include "base/wintypes.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

extern "C" {
// The characters written, without the terminator; 0 with the last error on failure
// (ERROR_MR_MID_NOT_FOUND for a code without a text, ERROR_INSUFFICIENT_BUFFER, and
// ERROR_INVALID_PARAMETER for sources other than the system). With ALLOCATE_BUFFER lpBuffer
// is an LPWSTR* that receives a LocalAlloc'd text.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);
}
