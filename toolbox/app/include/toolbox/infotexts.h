// Texts of the information panels: serial numbers, option names, media sizes, laminator and
// wireless states, addresses and numbers as the panels show them. Pure functions, no Qt.
#pragma once

#include <cstdint>
#include <string>

namespace toolbox {

// "%s%02d%02d%05d" of the prefix (bits 31-25) and the three fields below it.
std::u16string SerialNumberToString(std::uint32_t serial);

// "Available Memory": `ok` the read succeeded with `freeBytes`; otherwise the capabilities'
// RAM number without unit, "0" without capabilities.
std::u16string MemoryText(bool ok, std::int32_t freeBytes, bool capsKnown, std::int32_t capsRam);

std::u16string MagneticEncodingText(bool capsKnown, std::int32_t magEncoder);
std::u16string ContactlessText(std::int32_t encoder);
// Empty without capabilities.
std::u16string LaminatorTypeText(bool capsKnown, std::int32_t type);
std::u16string TransferTypeText(bool capsKnown, std::int32_t printType);
// The configuration's ribbon kind; empty for kinds without a text.
std::u16string RibbonKindText(std::int32_t kind);

// Remaining share in whole per cent, halves to even; 0 when the initial size is 0.
int RemainingPercent(std::int32_t remaining, std::int32_t initial);
std::u16string InitialSizeText(std::int32_t initial);
// "N/A" for 65535, else "<n> Images (<p>%)".
std::u16string ImagesRemainingText(std::int32_t remaining, std::int32_t initial);

std::u16string LamStateToString(std::int32_t state);
// Seconds as days with two decimals: 129600 -> "1.50 days".
std::u16string UpTimeText(std::int32_t seconds);

// The wireless state text; false for a state without one (the label keeps its text).
bool WirelessStateText(std::int32_t state, std::u16string* text);
std::u16string WirelessSecurityText(std::int32_t security);
std::u16string WirelessCryptoText(std::int32_t crypto);

// Six lower-case hexadecimal pairs joined by "-".
std::u16string MacText(const unsigned char* mac);
// A network-byte-order IPv4 address in dotted decimal.
std::u16string IpText(std::uint32_t address);

// A single-precision number as the forms run time prints it: at most 7 significant digits,
// C locale.
std::u16string SingleText(float value);
std::u16string IntText(long long value);
std::u16string YesNo(bool value);

// "X" then "I", either case: the OEM variant with a printer lock.
bool IsOemLockVariant(const char* oemCountry);

}  // namespace toolbox
