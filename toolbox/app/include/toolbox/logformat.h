// The job-log line format: composed from the checked fields, walked back into them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace toolbox {

// In the order the fields are written into a format.
enum class LogField {
    Time,
    Date,
    SerialNo,
    StaticText,
    IpAddress,
    MagTrack1,
    MagTrack2,
    MagTrack3,
    EinData,
    AppData,
    SpoolerJob,
    UserName,
    QvjJobId,
};
inline constexpr std::size_t kLogFieldCount = 13;

// The token that stands for a field in a composed format.
std::u16string_view LogFieldToken(LogField field);

inline constexpr std::size_t kComposedStaticTextMax = 16;
inline constexpr std::size_t kWalkedStaticTextMax = 64;

struct LogFields {
    std::array<bool, kLogFieldCount> checked{};
    std::u16string staticText;
    bool& operator[](LogField f) { return checked[static_cast<std::size_t>(f)]; }
    bool operator[](LogField f) const { return checked[static_cast<std::size_t>(f)]; }
};

// Each checked field's token followed by the separator ("%Z" by nothing), then one blank.
// Nothing checked gives an empty format.
std::u16string ComposeLogFormat(const LogFields& fields, char16_t separator);

enum class LogWalkStatus {
    Ok,
    TrailingPercent,  // "%" as the last character
    UnknownToken,     // "%" followed by a letter no field uses
};

struct LogWalk {
    LogFields fields;
    char16_t separator = 0;  // taken from the first token; 0 when none follows it
    LogWalkStatus status = LogWalkStatus::Ok;
    std::size_t errorAt = 0;  // index of the "%" that failed the walk
};

// Reads a stored format back into fields. `storedSeparator` stands in for the walk's separator
// until the first token has given one. Stops at the first malformed token, keeping what it found.
LogWalk WalkLogFormat(std::u16string_view text, char16_t storedSeparator = u'|');

}  // namespace toolbox
