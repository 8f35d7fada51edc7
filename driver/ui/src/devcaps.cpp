/*
 * Answers the spooler's questions about the device and about a job's page layout.
 * DeviceCapabilities hands the index to Answer, which returns a constant or a DEVMODE field, or
 * fills the output through PutArray or PutStrings. List answers return their count even with a
 * null output, so a caller can ask for the count, allocate, and call again. QueryJobAttributes
 * fills the largest structure and copies out the part that the level asks for.
 */
#include "driverui/devcaps.h"

#include <array>
#include <cstring>

#include "res/resource.h"

namespace corvix::driverui {
namespace {

// Entry i of kPapers, kPaperNames and kPaperSizes describes the same paper, so the three must grow
// together. kBins and kBinNames are paired in the same way.
constexpr std::array<WORD, 2> kPapers = {257, 258};
constexpr std::array<UINT, 2> kPaperNames = {1505, 283};
constexpr std::array<WORD, 3> kBins = {256, 257, 258};
constexpr std::array<UINT, 3> kBinNames = {555, 556, 557};
constexpr std::array<DWORD, 17> kMediaTypes = {256, 257, 259, 261, 262, 263, 264, 265, 268,
                                               269, 270, 271, 272, 273, 274, 275, 276};
// A media type's name is the string of its value plus this.
constexpr UINT kMediaNameBase = 547;
constexpr UINT kMediaReadyFirst = 269, kMediaReadyCount = 6;

// Callers step through the output in slots of these widths, so they are part of the interface and
// cannot be changed here alone.
constexpr int kPaperNameChars = 64, kBinNameChars = 24, kMediaNameChars = 64,
              kPersonalityChars = 32;

constexpr DWORD kDefaultFields = 0x0784EF1F;
constexpr DWORD kNotAnswered = static_cast<DWORD>(-1);

// Copied to the output byte by byte, so it must stay two LONGs, like a POINT. Units are tenths of
// a millimetre: 548 is 54.8 mm.
struct Extent {
    LONG x, y;
};
constexpr std::array<Extent, 2> kPaperSizes = {{{489, 806}, {548, 866}}};

// One slot of `chars` characters: cleared, then the string as far as it fits.
void PutString(HMODULE res, WCHAR* slot, int chars, UINT id) {
    // Clearing first leaves an empty string when there is no module or no such string.
    std::memset(slot, 0, sizeof(WCHAR) * chars);
    if (res != nullptr)
        LoadStringW(res, id, slot, chars);
}

// The output carries no size, so the caller must have made room for N items.
template <typename T, std::size_t N>
DWORD PutArray(void* output, const std::array<T, N>& values) {
    if (output != nullptr)
        std::memcpy(output, values.data(), sizeof(T) * N);
    return static_cast<DWORD>(N);
}

// Slot i starts i * chars characters in: the third bin name, with 24 to a slot, starts at
// character 48.
template <std::size_t N>
DWORD PutStrings(HMODULE res, void* output, int chars, const std::array<UINT, N>& ids) {
    if (output != nullptr) {
        auto* out = static_cast<WCHAR*>(output);
        for (std::size_t i = 0; i < N; ++i)
            PutString(res, out + i * chars, chars, ids[i]);
    }
    return static_cast<DWORD>(N);
}

// The DEVMODE is optional; answers that depend on it fall back to a constant.
DWORD Answer(HMODULE res, WORD index, void* output, const DEVMODEW* dm) {
    switch (index) {
        case DC_FIELDS:
            return dm ? dm->dmFields : kDefaultFields;
        case DC_PAPERS:
            return PutArray(output, kPapers);
        case DC_PAPERSIZE:
            return PutArray(output, kPaperSizes);
        case DC_MINEXTENT:
            // Width in the low word, height in the high word: 0x0204 is 516 and 0x0333 is 819.
            return 0x03330204;  // 516 x 819
        case DC_MAXEXTENT:
            return 0x03790233;  // 563 x 889
        case DC_BINS:
            return PutArray(output, kBins);
        case DC_DUPLEX:
            return 1;
        case DC_SIZE:
            return dm ? dm->dmSize : sizeof(DEVMODEW);
        case DC_EXTRA:
            return 8167;
        case DC_VERSION:
            return dm ? dm->dmSpecVersion : 0x400;
        case DC_DRIVER:
            return dm ? dm->dmDriverVersion : 5;
        case DC_BINNAMES:
            return PutStrings(res, output, kBinNameChars, kBinNames);
        case DC_ENUMRESOLUTIONS:
            // A resolution is a pair of LONGs, so the two values copied count as one.
            return PutArray(output, std::array<LONG, 2>{300, 300}) / 2;
        case DC_TRUETYPE:
            return dm ? static_cast<DWORD>(static_cast<LONG>(dm->dmTTOption)) : 1;
        case DC_PAPERNAMES:
            return PutStrings(res, output, kPaperNameChars, kPaperNames);
        case DC_ORIENTATION:
            return 90;
        case DC_COPIES:
            return 0x7FFF;
        case DC_COLLATE:
        case DC_STAPLE:
            return 0;
        case DC_PERSONALITY:
            if (output != nullptr) {
                auto* out = static_cast<WCHAR*>(output);
                std::memset(out, 0, sizeof(WCHAR) * kPersonalityChars);
                const char16_t name[] = u"Corvix";
                // Copies the terminator too, seven characters in all, well inside the 32 just
                // cleared.
                std::memcpy(out, name, sizeof(name));
            }
            return 1;
        case DC_PRINTRATE:
        case DC_PRINTRATEUNIT:
        case DC_PRINTRATEPPM:
        case DC_COLORDEVICE:
            return 1;
        case DC_PRINTERMEM:
            return 1024;
        case DC_MEDIAREADY: {
            std::array<UINT, kMediaReadyCount> ids{};
            for (UINT i = 0; i < kMediaReadyCount; ++i)
                ids[i] = kMediaReadyFirst + i;
            return PutStrings(res, output, kMediaNameChars, ids);
        }
        case DC_NUP:
            return PutArray(output, std::array<DWORD, 1>{1});
        case DC_MEDIATYPENAMES: {
            std::array<UINT, kMediaTypes.size()> ids{};
            // Follows the order of DC_MEDIATYPES, so name i belongs to type i. Type 256 takes
            // string 256 + 547 = 803.
            for (std::size_t i = 0; i < ids.size(); ++i)
                ids[i] = kMediaTypes[i] + kMediaNameBase;
            return PutStrings(res, output, kMediaNameChars, ids);
        }
        case DC_MEDIATYPES:
            return PutArray(output, kMediaTypes);
        default:
            return kNotAnswered;
    }
}

}  // namespace

DWORD DeviceCapabilities(HMODULE res, WORD index, void* output, const DEVMODEW* devmode) {
    const DWORD result = Answer(res, index, output, devmode);
    // Comes after Answer so that an error code left by loading a string does not reach the caller.
    SetLastError(0);
    return result;
}

// A null buffer or a level outside 1 to 4 still returns TRUE, with nothing written.
BOOL QueryJobAttributes(const DEVMODEW* dm, DWORD level, void* info) {
    if (info == nullptr || level < 1 || level > 4)
        return TRUE;
    // Level 4 holds every field of the lower levels at the same offsets.
    ATTRIBUTE_INFO_4 a{};
    a.dwJobNumberOfPagesPerSide = 1;
    a.dwDrvNumberOfPagesPerSide = 1;
    a.dwNupBorderFlags = 1;
    a.dwJobNumberOfCopies = dm ? static_cast<DWORD>(dm->dmCopies) : 1;
    // When the application collates, the driver prints each copy once.
    const bool appCollates = dm && (dm->dmFields & DM_COLLATE) && dm->dmCollate != 0;
    // With 3 copies both counts are 3; if the application collates, the job keeps 3 and the
    // driver's count is 1.
    a.dwDrvNumberOfCopies = (dm == nullptr || appCollates) ? 1 : a.dwJobNumberOfCopies;
    // Without a DEVMODE: the printer's one resolution.
    a.dmPrintQuality = dm ? dm->dmPrintQuality : 300;
    a.dmYResolution = dm ? dm->dmYResolution : 300;
    a.dwNupDirection = 3;
    a.dwScalingPercentX = 100;
    a.dwScalingPercentY = 100;
    // Indexed by level - 1, which the range test at the top keeps within 0 to 3. Copying more than
    // the level's own structure would overrun the caller's buffer.
    static constexpr std::size_t kSizes[] = {sizeof(ATTRIBUTE_INFO_1), sizeof(ATTRIBUTE_INFO_2),
                                             sizeof(ATTRIBUTE_INFO_3), sizeof(ATTRIBUTE_INFO_4)};
    std::memcpy(info, &a, kSizes[level - 1]);
    return TRUE;
}

}  // namespace corvix::driverui
