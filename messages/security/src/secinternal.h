// Shared between the security readers and their plain exports.
#pragma once

#include <string_view>

#include "base/wintypes.h"

namespace Corvix {

// The Diffie-Hellman number rule: a lower-case "0x" prefix reads hexadecimal, anything else
// unsigned decimal up to the first other character; false (value unchanged) for a text that
// begins with no digit.
bool ReadDHNumber(std::u16string_view text, LONGLONG& value);

// printer_interim_key of a diffie_hellman reply: 1 only when it was there and read.
int ReadPrinterInterimKey(const WCHAR* reply, LONGLONG& value);

// The keys reply: 1 only when the reply has a keys root.
int ReadSecurityKeys(const WCHAR* reply, struct _tagSecKeys& keys);

}  // namespace Corvix
