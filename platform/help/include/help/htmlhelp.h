// The HTML Help control "hhctrl.ocx": HtmlHelpW with HH_DISPLAY_TOPIC records the help file and
// the topic of "<file>::/<topic>" and shows them; every other command answers null.
#pragma once

#include "base/wintypes.h"

struct HWND__;

constexpr UINT HH_DISPLAY_TOPIC = 0x0000;

using PFN_HtmlHelpW = HWND__* (*)(HWND__* hwndCaller, LPCWSTR pszFile, UINT uCommand,
                                  DWORD_PTR dwData);

extern "C" {
HWND__* HtmlHelpW(HWND__* hwndCaller, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData);
// For tests: the "file|topic" lines shown so far in this process, newline-separated, into
// `buffer` (capacity in characters); the full length.
DWORD CorvixHelpShown(WCHAR* buffer, DWORD capacity);
}
