// Firmware files of the printer family: "<code>.<major>.<minor>.<build>.bin" beside the
// printer's version text "<code>.<major>.<minor>.<build>", and the family's code setting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolbox {

inline constexpr std::size_t kFirmwareCodeLength = 5;
inline constexpr char16_t kFirmwareCodeValue[] = u"FirmwareCode";

struct FirmwareVersion {
    std::string code;
    std::uint32_t major = 0, minor = 0, build = 0;
    // major x 10000 + minor x 100 + build
    std::uint64_t value() const {
        return std::uint64_t{major} * 10000 + std::uint64_t{minor} * 100 + build;
    }
};

// "<code>.<n>.<n>.<n>": a five-character code of letters and digits, three decimal numbers.
std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view text);
// Exactly a version text followed by ".bin": no folder, no separator, nothing after.
std::optional<FirmwareVersion> ParseFirmwareFileName(std::string_view name);

// True when `fileName` is a firmware file of the printer's code whose version is greater than
// the printer's `printerVersion`.
bool CheckNewFirmware(std::string_view fileName, std::string_view printerVersion);

// The first name of a server's listing that CheckNewFirmware takes; empty when none.
std::string SelectNewerFirmware(const std::vector<std::string>& names,
                                std::string_view printerVersion);

// The family's firmware code: REG_SZ "FirmwareCode" under HKLM
// "Software\Tarsen\KWX Series Q Card Printer"; empty when missing or not five characters.
std::string FirmwareCode();

// A firmware image as the printer takes it: one "TRS1"/"UPGR" chunk header whose length is
// exactly the rest of the file.
bool IsFirmwareImage(const std::filesystem::path& file);

}  // namespace toolbox
