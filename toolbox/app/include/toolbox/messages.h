// The toolbox's texts: its string table, the printer error catalogue and the state texts.
// Everything here is a pure lookup; texts are returned by value so threads never share them.
#pragma once

#include <string>

#include "base/wintypes.h"

namespace toolbox {

// String `id` of the program's own table, at most capacity - 1 characters; missing: empty.
std::u16string LoadText(UINT id, int capacity = 260);

// The catalogue's string id of a printer error code; 0 when the code is not listed.
int ErrorStringId(int code);
// 0: empty; listed: its text; anything else: 375 "Unknown error".
std::u16string GetErrorString(int code);

// The fixed state text of a state code (chooser, Status dialog); codes without one go to the
// catalogue.
std::u16string GetPrinterStatus(int code);
// The Printer panel's form: the string id of a state code, 0 when the catalogue answers.
int PanelStateStringId(int code);
std::u16string PanelStateText(int code);

// A range message: string `id` with the two numbers put in for its two "%d".
std::u16string FormatRange(UINT id, int minimum, int maximum);

// True when every character is a hexadecimal digit (either case); an empty text is true.
bool IsHex(const char* text);

}  // namespace toolbox
