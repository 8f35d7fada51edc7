// The INF store calls of SetupAPI.
#include "devices/setupinf.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/codepage.h"
#include "base/objecthandle.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "devices/infstore.h"
#include "registry/winreg.h"

namespace fs = std::filesystem;

namespace corvix::devices {
namespace {

// The address is the tag of open INF handles.
const char kInfKind = 0;
// 4 MiB; a file of exactly this size is still read.
constexpr std::uintmax_t kMaxInfSize = 4u << 20;

// Just the version entries are kept after opening; the INF text is not.
struct OpenInf {
    std::vector<std::pair<std::u16string, std::u16string>> version;
};

// Reads a whole file into memory, for sources and for files of the store alike.
bool ReadText(const fs::path& p, std::string* out) {
    std::error_code ec;
    // The type is tested first so that folders and devices are never opened. If the size cannot be
    // read, file_size gives the largest possible value, which also fails the limit.
    if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > kMaxInfSize || ec)
        return false;
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    // Copying through rdbuf leaves the state of in alone, so this reports a failed open. An empty
    // file gives an empty text and true.
    return static_cast<bool>(in) || in.eof();
}

// A plain file name of the store: no folder, no "..", nothing a path could climb with.
bool IsStoreName(std::u16string_view name) {
    // The colon is barred with the slashes, so a drive such as "C:x.inf" does not count as a store
    // name.
    return !name.empty() && name.find_first_of(u"\\/:") == std::u16string_view::npos &&
           name != u"." && name != u"..";
}

// Notes where a staged INF came from, under a key named after its store file. It returns nothing,
// so a registry failure does not undo the staging.
void Record(const std::u16string& name, const std::u16string& original,
            const std::u16string& source) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kOemInfRecords) + u"\\" + name;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, u"OriginalInfName", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(original.c_str()),
                   static_cast<DWORD>((original.size() + 1) * 2));
    RegSetValueExW(key, u"SourcePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(source.c_str()),
                   static_cast<DWORD>((source.size() + 1) * 2));
    RegCloseKey(key);
}

}  // namespace
}  // namespace corvix::devices

using namespace corvix::devices;

extern "C" BOOL SetupCopyOEMInfW(LPCWSTR source, LPCWSTR location, DWORD mediaType, DWORD,
                                 LPWSTR dest, DWORD destSize, LPDWORD required, LPWSTR* component) {
    // Only these two media types are accepted; the copy style is ignored.
    if (source == nullptr || (mediaType != SPOST_NONE && mediaType != SPOST_PATH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string sourceName = corvix::FromWide(source);
    const fs::path from = corvix::MapWindowsPath(sourceName);
    std::string text;
    // A path that cannot be mapped, a missing file and one over the size limit all end as
    // ERROR_FILE_NOT_FOUND.
    if (from.empty() || !ReadText(from, &text)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const fs::path store = InfFolder();
    std::error_code ec;
    fs::create_directories(store, ec);
    // The same text staged before keeps its name; else the first free number.
    std::u16string name;
    // Numbers are tried from 0, and the first one that is free or already holds the same text ends
    // the scan. If oem0.inf holds other text and oem1.inf is free, the result is oem1.inf.
    for (int n = 0; n < 10000 && name.empty(); ++n) {
        const std::string candidate = "oem" + std::to_string(n) + ".inf";
        std::string existing;
        if (!fs::exists(store / candidate, ec)) {
            std::ofstream out(store / candidate, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out) {
                SetLastError(ERROR_WRITE_FAULT);
                return FALSE;
            }
            name = corvix::WidenAscii(candidate);
            // Only the part after the last slash is recorded, so "D:\drv\a.inf" is noted as
            // "a.inf".
            const std::size_t cut = sourceName.find_last_of(u"\\/");
            const std::u16string original =
                cut == std::u16string::npos ? sourceName : sourceName.substr(cut + 1);
            // Runs for a newly written file only; a reused one keeps the record of its first
            // staging.
            Record(name, original, location ? corvix::FromWide(location) : std::u16string());
        } else if (ReadText(store / candidate, &existing) && existing == text) {
            name = corvix::WidenAscii(candidate);
        }
    }
    // Still empty only when all 10000 names are taken by other texts.
    if (name.empty()) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    // The result is given as a Windows path, while the file itself was written under the host path
    // in store.
    const std::u16string full = corvix::WindowsDirectory() + u"\\inf\\" + name;
    const DWORD need = static_cast<DWORD>(full.size() + 1);
    if (required)
        *required = need;
    if (dest != nullptr) {
        // The INF is already staged at this point. A second call with a larger buffer finds the
        // same text and gets the same name.
        if (destSize < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        corvix::CopyTo(dest, destSize, full);
        // Points into dest at the file name. For "C:\Windows\inf\oem3.inf" the full length is 23
        // and the name is 8, so it is dest + 15.
        if (component)
            *component = dest + (full.size() - name.size());
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" BOOL SetupUninstallOEMInfA(LPCSTR file, DWORD, void*) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string name = corvix::AnsiToUtf16(file);
    // The name becomes both a file in the store and a subkey of the records, so it must be a
    // single part in both.
    if (!IsStoreName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    const fs::path store = InfFolder();
    const fs::path inf = store / corvix::Utf16ToUtf8(name);
    std::error_code ec;
    // Looks at the entry itself without following links, so a symbolic link in the store counts as
    // not found.
    if (!fs::is_regular_file(fs::symlink_status(inf, ec))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (!fs::remove(inf, ec)) {
        SetLastError(corvix::ErrnoToWin32Error(ec.value()));
        return FALSE;
    }
    // Companion files share the base name, so oem3.inf may have oem3.pnf or oem3.PNF. Both
    // spellings are tried because host file names may differ by case, and a missing one is no
    // error.
    fs::path pnf = inf;
    pnf.replace_extension(".pnf");
    fs::remove(pnf, ec);
    pnf.replace_extension(".PNF");
    fs::remove(pnf, ec);
    // Runs only after the file is gone, so a failed removal keeps its record. The result is
    // ignored, as a file may have no record.
    const std::u16string record = std::u16string(kOemInfRecords) + u"\\" + name;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, record.c_str());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" HINF SetupOpenInfFileA(LPCSTR file, LPCSTR, DWORD, UINT* errorLine) {
    // Cleared before any check, so the caller never reads a stale line number, even on failure.
    if (errorLine)
        *errorLine = 0;
    if (file == nullptr || *file == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string name = corvix::AnsiToUtf16(file);
    // A bare file name is looked up in the INF store, not in the current folder; anything with a
    // slash or colon is mapped as a Windows path.
    const fs::path path =
        IsStoreName(name) ? InfFolder() / corvix::Utf16ToUtf8(name) : corvix::MapWindowsPath(name);
    std::string text;
    if (path.empty() || !ReadText(path, &text)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto inf = std::make_shared<OpenInf>();
    inf->version = InfVersionEntries(text);
    SetLastError(ERROR_SUCCESS);
    return corvix::NewObjectHandle(inf, &kInfKind);
}

extern "C" void SetupCloseInfFile(HINF h) {
    corvix::CloseObjectHandle(h, &kInfKind);
}

extern "C" BOOL SetupGetInfInformationA(const void* infHandle, DWORD search,
                                        PSP_INF_INFORMATION out, DWORD size, LPDWORD required) {
    // Only a handle from SetupOpenInfFileA is supported as the source, not a file name.
    if (search != INFINFO_INF_SPEC_IS_HINF) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto inf = std::static_pointer_cast<OpenInf>(
        corvix::ObjectOfHandle(const_cast<void*>(infHandle), &kInfKind));
    if (!inf) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Builds the block that SetupQueryInfVersionInformationA walks: key, null, value, null for
    // each entry, then one more null. A single entry "Class" with "USB" takes 6 + 4 + 1 = 11
    // bytes.
    std::string data;
    for (const auto& [key, value] : inf->version) {
        data += corvix::Utf16ToAnsi(key);
        data.push_back('\0');
        data += corvix::Utf16ToAnsi(value);
        data.push_back('\0');
    }
    data.push_back('\0');
    // Counted from the offset of VersionData rather than the structure's size, so the array
    // declared at its end is not counted twice.
    const DWORD need = static_cast<DWORD>(offsetof(SP_INF_INFORMATION, VersionData) + data.size());
    if (required)
        *required = need;
    if (out == nullptr || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    out->InfStyle = INF_STYLE_WIN4;
    // One INF per block, so 0 is the only index the query accepts.
    out->InfCount = 1;
    std::memcpy(out->VersionData, data.data(), data.size());
    return TRUE;
}

extern "C" BOOL SetupQueryInfVersionInformationA(PSP_INF_INFORMATION info, UINT index, LPCSTR key,
                                                 LPSTR out, DWORD size, LPDWORD required) {
    if (info == nullptr || key == nullptr || index >= info->InfCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The entries end at an empty key; the caller's buffer came from SetupGetInfInformationA.
    const char* p = reinterpret_cast<const char*>(info->VersionData);
    while (*p) {
        // The value starts right after the key's terminator; an empty value is just a second null
        // and does not end the walk.
        const char* value = p + std::strlen(p) + 1;
        // Keys compare without case, and the first match decides, even when its value does not
        // fit.
        if (corvix::IEquals(std::string_view(p), std::string_view(key))) {
            const DWORD need = static_cast<DWORD>(std::strlen(value) + 1);
            if (required)
                *required = need;
            if (out == nullptr || size < need) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            std::memcpy(out, value, need);
            return TRUE;
        }
        // Steps over the value and its terminator to the next key, or to the closing null.
        p = value + std::strlen(value) + 1;
    }
    SetLastError(ERROR_LINE_NOT_FOUND);
    return FALSE;
}
