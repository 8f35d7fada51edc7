/*
 * Decides whether a firmware file is newer than the printer's version and whether a file has the
 * layout of an upgrade image. A version is a code of fixed length followed by three dotted
 * numbers, and a file name is the same text plus ".bin". Versions are compared only when both
 * codes equal the one in the registry, so an unreadable registry value turns down every file.
 */
#include "toolbox/panel_firmware_names.h"

#include <cctype>
#include <cstring>
#include <fstream>

#include "qvj/jobcommand.h"

#include "registry/winreg.h"
#include "toolbox/settings.h"

namespace toolbox {

namespace {

// A decimal number of at most five digits (larger ones are no version of this family).
bool TakeNumber(std::string_view* text, std::uint32_t* out) {
    std::size_t n = 0;
    std::uint32_t value = 0;
    while (n < text->size() && std::isdigit(static_cast<unsigned char>((*text)[n]))) {
        // Cannot overflow, since at most five digits, 99999, are kept.
        value = value * 10 + static_cast<std::uint32_t>((*text)[n] - '0');
        if (++n > 5)
            return false;
    }
    if (n == 0)
        return false;
    *out = value;
    // The text moves on only after success; a failed call leaves it as it was.
    text->remove_prefix(n);
    return true;
}

bool TakeDot(std::string_view* text) {
    if (text->empty() || text->front() != '.')
        return false;
    text->remove_prefix(1);
    return true;
}

}  // namespace

// After the code, ".1.20.3" gives major 1, minor 20 and build 3.
std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view text) {
    if (text.size() < kFirmwareCodeLength)
        return std::nullopt;
    FirmwareVersion v;
    for (std::size_t i = 0; i < kFirmwareCodeLength; ++i) {
        if (!std::isalnum(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    }
    v.code = std::string(text.substr(0, kFirmwareCodeLength));
    text.remove_prefix(kFirmwareCodeLength);
    // Each call takes its piece off the front of the text, so the order of the chain is the
    // grammar. The final empty test refuses anything after the build number.
    if (!TakeDot(&text) || !TakeNumber(&text, &v.major) || !TakeDot(&text) ||
        !TakeNumber(&text, &v.minor) || !TakeDot(&text) || !TakeNumber(&text, &v.build) ||
        !text.empty())
        return std::nullopt;
    return v;
}

std::optional<FirmwareVersion> ParseFirmwareFileName(std::string_view name) {
    constexpr std::string_view kBin = ".bin";
    // A bare ".bin" is refused, and the comparison is case-sensitive, so ".BIN" is too.
    if (name.size() <= kBin.size() || name.substr(name.size() - kBin.size()) != kBin)
        return std::nullopt;
    return ParseFirmwareVersion(name.substr(0, name.size() - kBin.size()));
}

bool CheckNewFirmware(std::string_view fileName, std::string_view printerVersion) {
    const auto file = ParseFirmwareFileName(fileName);
    const auto printer = ParseFirmwareVersion(printerVersion);
    const std::string code = FirmwareCode();
    if (!file || !printer || code.empty() || file->code != code || printer->code != code)
        return false;
    // An equal version is not new.
    return file->value() > printer->value();
}

// The first name in list order that passes is returned, without comparing it with later ones; none
// gives an empty string.
std::string SelectNewerFirmware(const std::vector<std::string>& names,
                                std::string_view printerVersion) {
    for (const auto& name : names) {
        if (CheckNewFirmware(name, printerVersion))
            return name;
    }
    return {};
}

// Every failure, including a value of the wrong type or length, gives an empty code, which
// CheckNewFirmware takes as a refusal.
std::string FirmwareCode() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kToolboxKey), 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    WCHAR text[16] = {};
    DWORD type = 0;
    // Holds back one character of the zeroed buffer, because a registry string may be stored
    // without its terminator.
    DWORD size = sizeof text - sizeof(WCHAR);
    const LSTATUS status = RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(kFirmwareCodeValue),
                                            nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    // Closed before the status is examined, so the early returns below cannot leak the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    std::string code;
    for (std::size_t i = 0; i < size / sizeof(WCHAR) && text[i] != 0; ++i) {
        // The range test must come first: isalnum is undefined for values that do not fit an
        // unsigned char.
        if (text[i] > 0x7F || !std::isalnum(static_cast<int>(text[i])))
            return {};
        code += static_cast<char>(text[i]);
    }
    return code.size() == kFirmwareCodeLength ? code : std::string();
}

bool IsFirmwareImage(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // A file with nothing after the header is no image.
    if (ec || size <= sizeof(_QVJCommand))
        return false;
    std::ifstream in(file, std::ios::binary);
    _QVJCommand header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header))
        return false;
    // The length field counts the bytes after the header, so a cut or padded copy fails even when
    // both markers match.
    return std::memcmp(header.magic, qvj::kChunkMagic, 4) == 0 &&
           std::memcmp(header.tag, qvj::kTagUpgrade, 4) == 0 &&
           std::uintmax_t{header.length} == size - sizeof header;
}

}  // namespace toolbox
