// Colour lookup tables: the toolbox's text form of a LUT, its parsed record and the printer's
// "cal_luts" XML built from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace toolbox {

inline constexpr std::size_t kLutNameSize = 260;
inline constexpr std::size_t kLutTableSize = 1026;  // 1025 characters and a terminator
inline constexpr std::size_t kLutTableMax = kLutTableSize - 1;
inline constexpr std::size_t kLutLineMax = 1036;
inline constexpr std::size_t kLutNameMax = 20;  // characters of the file name kept

#pragma pack(push, 1)
struct stLutParams {
    std::int32_t type;
    char name[kLutNameSize];
    char cyan[kLutTableSize];
    char magenta[kLutTableSize];
    char yellow[kLutTableSize];
    char kresin[kLutTableSize];
    char inhibit[kLutTableSize];
    char helper[kLutTableSize];
    char uv[kLutTableSize];
};
#pragma pack(pop)
static_assert(sizeof(stLutParams) == 7446);
static_assert(offsetof(stLutParams, name) == 4);
static_assert(offsetof(stLutParams, cyan) == 264);
static_assert(offsetof(stLutParams, uv) == 264 + 6 * 1026);

// The LUT's name: the file name of `path` (Windows or native) without folder and extension,
// cut to its first 20 characters; stored in the record's name as UTF-8.
std::u16string VerifyBinFileName(stLutParams* lut, const std::u16string& path);

// Applies one "key:value" line. False for an empty line, no colon, an empty or unknown key, a
// "type" that is not a decimal number, or a value too long for its table.
bool FillLUTParams(stLutParams* lut, std::string_view line);

// The "cal_luts" text of the record; empty when the record holds no table.
std::string ConvertLUTValues2XML(const stLutParams& lut);

// What a chosen LUT file is sent as.
enum class LutUpload {
    Xml,      // the composed cal_luts text in `xml`
    AsFile,   // an XML file: its path goes to the printer as it is
    Refused,  // nothing is sent
};

// Reads a LUT file's content: a text form (first line a valid pair) becomes a cal_luts text,
// a file beginning with "<?xml" goes as it is, anything else is refused, as is a line longer
// than 1036 characters or a value longer than 1025. The record's name is kept.
LutUpload PrepareLutUpload(std::string_view content, stLutParams* lut, std::string* xml);

}  // namespace toolbox
