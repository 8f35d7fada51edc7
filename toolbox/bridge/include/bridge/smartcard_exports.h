// The toolbox bridge's smart-card exports: one current card per process, reached from one
// thread at a time. Every text they hand out is allocated here and freed only by
// QVWSCDeleteMemory. Output texts: with `hex` each byte as "%.2X " (two upper-case digits and
// a blank), else the bytes read as UTF-7; error texts come back in the same out-pointer.
#pragma once

#include <cstdint>

#include "base/wintypes.h"

extern "C" {
// Up to `capacity` reader names into readers[0..]; true when at least one reader was listed.
bool QVWSCListReaders(WCHAR** readers, std::int32_t capacity);
// Frees entries 0..count-1 that are not null (and nulls them); count 0 frees texts[0] alone.
bool QVWSCDeleteMemory(WCHAR** texts, std::int32_t count);
// contact 0: a contactless (MIFARE) card; else an ACR38 reader's card, a GemClub card
// (cardName "GemClub") or a memory card through the memory-card library.
bool QVWSCConnect(const WCHAR* reader, std::int32_t contact, const char* cardName);
bool QVWSCDisconnect();
bool QVWSCReadData(std::int32_t address, std::uint8_t length, WCHAR** text,
                   std::int32_t* textLength, bool hex);
bool QVWSCWriteData(std::int32_t address, const WCHAR* data, std::int32_t length, WCHAR** text,
                    std::int32_t* textLength, bool hex);
bool QVWSCWriteRawData(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                       std::int32_t* textLength, bool hex);
bool QVWGetSCType(std::int32_t* type);
bool QVWSCGetATR(WCHAR** text, std::int32_t* textLength);
bool QVWSetPIN(const std::uint8_t* bytes, std::int32_t length);
}
