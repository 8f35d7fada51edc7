// The rules of the Smart Card panel that need no window: the card types, the reader kinds, the
// hex key filter and the byte groups of the input boxes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace toolbox::smartcard {

struct CardType {
    const char16_t* name;  // shown in "Card Types"
    const char* typeWord;  // passed to the bridge; empty: none
    bool contactless;
    int addressMin, addressMax, addressDefault;
    int lengthMin, lengthMax, lengthDefault;
    const char16_t* pinMask;  // the forms toolkit's mask, one "AA" group per byte
    int pinBytes;
    const char16_t* transportSecret;  // the setting that holds the factory code
};

std::span<const CardType> CardTypes();
// The four names of one kind, in table order (addContactTypes / addContactlessTypes).
std::vector<std::u16string> TypeNames(bool contactless);
const CardType* FindCardType(const std::u16string& name);
// Display name -> type word, 8-bit, into a 512-byte buffer; no match leaves it empty.
void GetXMLCardType(const std::u16string& name, char* out512);

// A reader whose name contains "Contactless" or "Felica" serves the contactless types.
bool IsContactlessReader(const std::u16string& name);

// The Hex key filter: only 0-9 and A-F pass.
bool HexKeyPasses(char16_t c);

// The input's groups of three characters ("%02x " form) as bytes, up to the first group that
// starts with a blank or is no hex pair, at most `max` bytes.
std::vector<std::uint8_t> ParseGroups(const std::u16string& text, std::size_t max);
// A hex text ("FFFF") in groups ("FF FF"); empty when it is not whole pairs.
std::u16string GroupHex(const std::string& hex);

// A read of `length` bytes from `address` as reads of at most 255 bytes at consecutive
// addresses: (address, length) pairs.
std::vector<std::pair<int, int>> ReadPieces(int address, int length);

// FeliCa block data as decimal numbers, each followed by a blank.
std::u16string DecimalBytes(const std::uint8_t* data, std::size_t n);

}  // namespace toolbox::smartcard
