/*
 * Keeps the bitmap file names of a printer in the registry under HKEY_LOCAL_MACHINE. The path is
 * one of two fixed roots, chosen by whether the printer name contains the printer's USB ids,
 * followed by the printer name as a subkey; kind and side choose the value. Storing creates
 * missing keys, while loading opens what exists and reports unusable data as no value. Both must
 * arrive at the same root, or a stored name is not found again.
 */
#include "settings/filenames.h"

#include <cstring>
#include <vector>

#include "base/format.h"
#include "printer/usbident.h"
#include "registry/regkey.h"
#include "settings/settingsfile.h"

namespace corvix::settings {
namespace {

constexpr const char16_t* kMakerRoot =
    u"Software\\Tarsen\\KWX Series Q Card Printer\\PrinterSettings";
constexpr const char16_t* kOemRoot = u"Software\\Orvane\\Corvix\\PrinterSettings";

// Uses the low 16 bits and fills the digits from the right, so 0x4D gives "004d" with its leading
// zeros.
std::u16string Hex4(DWORD v, bool upper) {
    static constexpr char16_t kLower[] = u"0123456789abcdef";
    static constexpr char16_t kUpper[] = u"0123456789ABCDEF";
    std::u16string s(4, u'0');
    for (int i = 3; i >= 0; --i) {
        s[static_cast<std::size_t>(i)] = (upper ? kUpper : kLower)[v & 0xF];
        v >>= 4;
    }
    return s;
}

std::u16string KeyOf(std::u16string_view printerName) {
    std::u16string key = FileNameRootKey(printerName);
    key += u'\\';
    key += printerName;
    return key;
}

}  // namespace

std::u16string FileNameRootKey(std::u16string_view printerName) {
    DWORD vendor = 0, product = 0;
    printer::GetPrinterUsbIds(&vendor, &product);
    std::u16string lower = u"#vid_" + Hex4(vendor, false) + u"&pid_" + Hex4(product, false) + u"#";
    std::u16string upper = u"#VID_" + Hex4(vendor, true) + u"&PID_" + Hex4(product, true) + u"#";
    // Matches ids in all lower or all upper case; a mixed form, such as #VID_ with lower-case hex
    // letters, falls through to the other root.
    if (printerName.find(lower) != std::u16string_view::npos ||
        printerName.find(upper) != std::u16string_view::npos)
        return kOemRoot;
    return kMakerRoot;
}

const char16_t* FileNameValue(int kind, bool front) {
    switch (kind) {
        case 0:
            return front ? u"UVFileNameFront" : u"UVFileNameBack";
        case 1:
            return front ? u"OPFileNameFront" : u"OPFileNameBack";
        case 2:
            return front ? u"IBFileNameFront" : u"IBFileNameBack";
        default:
            return nullptr;
    }
}

bool StoreFileName(std::u16string_view printerName, std::u16string_view fileName, int kind,
                   bool front) {
    const char16_t* value = FileNameValue(kind, front);
    // An unknown kind counts as success and writes nothing.
    if (!value)
        return true;
    registry::Key root;
    if (root.Create(HKEY_LOCAL_MACHINE, FileNameRootKey(printerName), KEY_ALL_ACCESS) !=
        ERROR_SUCCESS)
        return false;
    registry::Key key;
    if (key.Create(root.Get(), printerName, KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return false;
    return key.SetString(value, fileName) == ERROR_SUCCESS;
}

std::optional<std::u16string> LoadFileName(std::u16string_view printerName, int kind, bool front) {
    const char16_t* value = FileNameValue(kind, front);
    registry::Key key;
    if (key.Open(HKEY_LOCAL_MACHINE, KeyOf(printerName), KEY_READ) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    std::vector<BYTE> data;
    if (key.Query(value ? value : u"", type, data) != ERROR_SUCCESS || data.empty() ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // Rounds down to whole characters: 7 bytes give 3.
    std::u16string s(data.size() / 2, u'\0');
    std::memcpy(s.data(), data.data(), s.size() * 2);
    // The stored data may come with or without a terminator. Cutting at the first one before the
    // length check keeps it from counting towards kMaxFileName.
    auto nul = s.find(u'\0');
    if (nul != std::u16string::npos)
        s.resize(nul);
    if (s.size() > kMaxFileName)
        return std::nullopt;
    return s;
}

}  // namespace corvix::settings
