// The texts the print-file panel shows for a job's facts.
#pragma once

#include <string>

namespace toolbox {

// The panels of a side by its flags, in the order "YMC", "i", "K", "K", "O", "Uv" (bits 2, 64,
// 1, 16, 8, 4). Written into `buffer` of `capacity` characters (32 in the panel), always
// terminated; the text is returned as well.
std::u16string GetPrintType(unsigned flags, char16_t* buffer = nullptr, std::size_t capacity = 0);
// 0 "off", 1 "normal", 2 "high", 3 "low"; anything else empty.
std::u16string SharpeningFilterToString(int level);
// A sharpness as a two-sided job shows it: outside 0..3 taken as 0.
std::u16string SharpnessLabel(int level);
// The job's destination word (either case) as the panel names it; unknown words are "eject".
std::u16string DestinationToString(const std::string& word);
// 0 "single card feed slot", 1 "card feeder", 2 "already in printer"; anything else empty.
std::u16string SourceToString(int source);

}  // namespace toolbox
