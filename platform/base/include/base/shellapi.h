// The shell's split of a command line into words.
#pragma once

#include "base/wintypes.h"

extern "C" {
// The shell's rules: the first word is a program name (up to the closing quote, or the first
// blank; no backslash rules), the others follow the C run time's quoting, where a doubled quote
// inside quotes gives one quote and ends the quoted part. An empty line gives the program's own
// path as the only word. One block with the pointers and the texts, given back with LocalFree;
// null with ERROR_INVALID_PARAMETER for a null line or count.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
}
