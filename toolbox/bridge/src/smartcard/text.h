// Texts that the card operations hand out, and the status rule of the command classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/wintypes.h"

namespace corvix::bridge {

// A copy that QVWSCDeleteMemory frees.
WCHAR* NewText(std::u16string_view s);
// Hands `s` to the caller: a new text in *text and its length in *textLength (each when given).
void Hand(WCHAR** text, std::int32_t* textLength, std::u16string_view s);
// Each byte as "%.2X ".
std::u16string HexText(const std::uint8_t* bytes, std::size_t n);
// Card data: hex, or the bytes read as UTF-7.
std::u16string DataText(const std::uint8_t* bytes, std::size_t n, bool hex);
// Raw answers: hex, or each byte one character of its value.
std::u16string ByteText(const std::uint8_t* bytes, std::size_t n, bool hex);
// printf into a short text (messages of a few numbers).
std::u16string Message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The low byte of each of the first n characters.
std::vector<std::uint8_t> LowBytes(const WCHAR* data, std::size_t n);

// Appends `tail` to a command.
void Append(std::vector<std::uint8_t>* command, const std::vector<std::uint8_t>& tail);

// A response of the command classes: data with two status bytes, an error status alone, or
// too short to hold a status.
enum class Reply { Data, Status, Short };
Reply Judge(const std::vector<std::uint8_t>& response);
bool IsOk(const std::vector<std::uint8_t>& response);  // exactly 90 00

}  // namespace corvix::bridge
