// The INF store and device clean-up, and the checks for older drivers.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/codepage.h"
#include "base/format.h"
#include "base/module.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "devices/infstore.h"
#include "devices/setupapi.h"
#include "devices/setupinf.h"
#include "kwxinstall/installer.h"
#include "printer/usbident.h"
#include "queues.h"
#include "registry/winreg.h"

namespace fs = std::filesystem;

namespace corvix::install {
namespace {

// Finds driver INF files by searching their text and removes them through the setup API, and
// removes devices whose hardware ids contain known fragments. RemoveInfFilesWith and FindInfPath
// share the same sorted listing and text search, so they agree on what counts as a match. The
// reader check feeds the file name from FindInfPath into CompareInfDate, while the printer driver
// check asks the spooler instead. Removal failures do not reach the caller: the public removal
// methods return 0 whatever happened.
constexpr std::size_t kLineBytes = 4095;

// The "*.inf" files of the store in listing order.
std::vector<fs::path> InfFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code forms do not throw, so a missing INF folder simply yields an empty list.
    for (fs::directory_iterator it(corvix::devices::InfFolder(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        // is_regular_file follows links, so links need their own test to be left out.
        if (corvix::IEquals(std::string_view(ext), std::string_view(".inf")) &&
            it->is_regular_file(ec) && !it->is_symlink(ec))
            files.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the first match in FindInfPath repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Whether one of the file's lines (8-bit, read in pieces of at most 4,095 bytes) holds the text.
bool FileHasText(const fs::path& file, const std::string& text) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr)
        return false;
    char line[kLineBytes + 1];
    bool found = false;
    // The comparison is by exact bytes, including upper and lower case.
    while (!found && std::fgets(line, sizeof line, f) != nullptr)
        found = std::strstr(line, text.c_str()) != nullptr;
    std::fclose(f);
    return found;
}

// Key puts the year first so that plain integer comparison orders dates: 03/15/2012 becomes
// 20120315. Nothing checks that the date exists.
struct Date {
    int month = 0, day = 0, year = 0;
    long Key() const { return (static_cast<long>(year) * 100 + month) * 100 + day; }
};

// Stops at the end of the text or at the first non-digit, so an empty text gives 0 rather than an
// error.
int Digits(const std::string& s, std::size_t from, std::size_t count) {
    int v = 0;
    for (std::size_t i = from; i < from + count && i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            break;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "MM/DD/YYYY": month in characters 1-2, day 4-5, year 7-10.
Date ParseDate(const std::string& s) {
    // Positions are fixed, so month and day need their leading zeros. An empty text becomes a date
    // with key 0, which sorts before real dates.
    return {Digits(s, 0, 2), Digits(s, 3, 2), Digits(s, 6, 4)};
}

// The date part of the INF's DriverVer compared with `date`: -1 earlier, 0 equal, 1 later,
// -2 without a dated INF.
int CompareInfDate(const char* infName, const Date& date) {
    UINT line = 0;
    HINF inf = SetupOpenInfFileA(infName, nullptr, INF_STYLE_WIN4, &line);
    if (inf == INVALID_HANDLE_VALUE)
        return -2;
    // Stays -2 through both failure branches below, which lets them fall through to the single
    // close of the handle.
    int result = -2;
    DWORD need = 0;
    SetupGetInfInformationA(inf, INFINFO_INF_SPEC_IS_HINF, nullptr, 0, &need);
    // The first query just reports the size. Taking at least the structure's size keeps `info`
    // valid even if that query left `need` at 0.
    std::vector<BYTE> buf(std::max<DWORD>(need, sizeof(SP_INF_INFORMATION)));
    auto* info = reinterpret_cast<PSP_INF_INFORMATION>(buf.data());
    if (!SetupGetInfInformationA(inf, INFINFO_INF_SPEC_IS_HINF, info,
                                 static_cast<DWORD>(buf.size()), &need)) {
        std::printf("SetupGetInfInformation() failed:%d\n", static_cast<int>(GetLastError()));
    } else {
        char value[512] = {};
        if (!SetupQueryInfVersionInformationA(info, 0, "DriverVer", value, sizeof value, &need)) {
            std::printf("SetupQueryInfVersionInformation failed:%d\n",
                        static_cast<int>(GetLastError()));
        } else {
            std::string v = value;
            v = v.substr(0, v.find(','));
            // This `inf` hides the handle of the same name until the block ends; the close below
            // uses the handle again.
            const Date inf = ParseDate(v);
            result = inf.Key() < date.Key() ? -1 : inf.Key() == date.Key() ? 0 : 1;
        }
    }
    SetupCloseInfFile(inf);
    return result;
}

// Falls back to 0x0A00 when the key or value is missing, is not a DWORD or exceeds 0xFFFF. The
// limit keeps the id within the four hex digits that RemoveUsbDevices puts in its search text.
DWORD EarlierProductId() {
    DWORD value = 0x0A00, type = 0, size = sizeof value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    DWORD v = 0;
    if (RegQueryValueExW(key, u"UsbEarlierProductId", nullptr, &type, reinterpret_cast<LPBYTE>(&v),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof v && v <= 0xFFFF)
        value = v;
    RegCloseKey(key);
    return value;
}

}  // namespace

void TInstaller::RemoveInfFilesWith(const std::string& text) {
    using UninstallFn = BOOL (*)(LPCSTR, DWORD, void*);
    // The listing is complete before the first removal, so deleting files does not disturb the
    // loop.
    for (const fs::path& file : InfFiles()) {
        if (!FileHasText(file, text))
            continue;
        // Read-only files go too.
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0)
            ::chmod(file.c_str(), st.st_mode | S_IWUSR);
        HMODULE setupapi = LoadLibraryW(u"Setupapi.dll");
        auto uninstall =
            setupapi
                ? reinterpret_cast<UninstallFn>(GetProcAddress(setupapi, "SetupUninstallOEMInfA"))
                : nullptr;
        const std::string name = corvix::Utf16ToAnsi(corvix::Utf8ToUtf16(file.filename().string()));
        // The setup API takes the bare file name, not a path. The force flag removes the INF even
        // while devices still use it, and a failure does not stop the remaining files.
        if (uninstall)
            uninstall(name.c_str(), SUOI_FORCEDELETE, nullptr);
        if (setupapi)
            FreeLibrary(setupapi);
    }
}

// An unknown kind does nothing and still returns 0.
int TInstaller::DeleteInfFile(int kind) {
    switch (kind) {
        case 0:
            RemoveInfFilesWith("Corvix");
            break;
        case 1:
            RemoveInfFilesWith(kUsbReaderId);
            RemoveInfFilesWith(kContactlessReaderId);
            break;
        case 2:
            RemoveInfFilesWith("MTKWXSQ.inf");
            break;
        default:
            break;
    }
    return 0;
}

void TInstaller::RemoveUsbDevices(bool readers) {
    std::vector<std::u16string> texts;
    if (readers) {
        // Search texts must be lower case, because each hardware id is lowered before the
        // comparison.
        texts = {u"contactless\\sdi010_contactless_reader", u"usb\\vid_04e6&pid_5121",
                 u"usb\\vid_04e6&pid_512a"};
    } else {
        DWORD vendor = 0, product = 0;
        corvix::printer::GetPrinterUsbIds(&vendor, &product);
        // %04x gives lower-case, zero-padded hex, so product 0x0A00 is searched as "pid_0a00".
        texts = {u"tarsen_digital_photo_6cb2", u"tarsen_digital_card_printerkwx_series_q",
                 u"usbprint\\tarsen_digital_card_pdf6a",
                 corvix::FormatW(u"usb\\vid_%04x&pid_%04x", vendor, product),
                 corvix::FormatW(u"usb\\vid_%04x&pid_%04x", vendor, EarlierProductId())};
    }
    // Without DIGCF_PRESENT the set also includes devices that are installed but not plugged in
    // now.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return;
    std::vector<BYTE> buf(256);
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInfo(set, i, &data))
            break;
        DWORD type = 0, need = 0;
        BOOL ok = SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, buf.data(),
                                                    static_cast<DWORD>(buf.size()), &need);
        // The buffer grows when a device needs more and keeps its size for the following ones.
        if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && need > buf.size()) {
            buf.resize(need);
            ok = SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, buf.data(),
                                                   static_cast<DWORD>(buf.size()), &need);
        }
        if (!ok) {
            if (GetLastError() == ERROR_INVALID_DATA)
                continue;  // a device without hardware ids
            // Other errors end the whole scan, not just this device.
            break;
        }
        // The ids: NUL-separated, closed by an empty one, never past what was returned.
        const std::size_t units = std::min<std::size_t>(need, buf.size()) / sizeof(WCHAR);
        std::u16string all(reinterpret_cast<const char16_t*>(buf.data()), units);
        bool removed = false;
        for (std::size_t from = 0; from < all.size() && !removed;) {
            std::size_t end = all.find(u'\0', from);
            if (end == std::u16string::npos)
                end = all.size();
            if (end == from)
                break;
            const std::u16string id = corvix::ToLowerAscii(all.substr(from, end - from));
            from = end + 1;
            // A fragment may sit anywhere in the id, so "usb\vid_04e6&pid_5121&rev_0100" matches
            // the reader text without its revision.
            for (const std::u16string& text : texts) {
                if (id.find(text) == std::u16string::npos)
                    continue;
                INSTALL_LOG(*this, u"Removing USB device:%s", id.c_str());
                if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &data))
                    INSTALL_LOG(*this, u"Failed to delete USB device:%s", id.c_str());
                // Set even when the removal failed, so a device gets one attempt however many of
                // its ids match.
                removed = true;
                break;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

// Kind 1 removes INF files and devices; other kinds remove devices and leave the INF files to
// DeleteInfFile.
int TInstaller::UninstallOldDrivers(int kind) {
    if (kind == 1) {
        RemoveInfFilesWith(kUsbReaderId);
        RemoveInfFilesWith(kContactlessReaderId);
        RemoveUsbDevices(true);
    } else {
        RemoveUsbDevices(false);
    }
    return 0;
}

int TInstaller::FindInfPath(const char* hardwareId, char* out, std::size_t capacity) {
    if (hardwareId == nullptr || out == nullptr || capacity == 0)
        return -1;
    // Just the first 31 characters count. The contactless reader's id is longer and is searched as
    // "Contactless\SDI010_Contactless_".
    const std::string text = std::string(hardwareId).substr(0, 31);
    for (const fs::path& file : InfFiles()) {
        if (!FileHasText(file, text))
            continue;
        const std::string name = corvix::Utf16ToAnsi(corvix::Utf8ToUtf16(file.filename().string()));
        // The strict comparison leaves room for the closing NUL: "oem12.inf" needs a capacity of
        // 10. A name that does not fit is not written, and the search ends all the same.
        if (name.size() < capacity)
            std::memcpy(out, name.c_str(), name.size() + 1);
        break;
    }
    return -1;
}

int TInstaller::IsOlderSCDriverPresent(const char* usbReaderDate,
                                       const char* contactlessReaderDate) {
    // The lower of the two results wins, so 1 is the neutral start. A USB reader at 0 with no
    // contactless INF at -2 gives -2.
    int result = 1;
    const std::pair<const char*, const char*> checks[] = {
        {kUsbReaderId, usbReaderDate}, {kContactlessReaderId, contactlessReaderDate}};
    for (const auto& [id, date] : checks) {
        // A fresh zeroed buffer for each reader: FindInfPath returns -1 even on success, so a
        // first byte still 0 is the sign that no INF was found.
        std::vector<char> inf(65536, 0);
        FindInfPath(id, inf.data(), inf.size());
        const int value =
            inf[0] == 0 ? -2 : CompareInfDate(inf.data(), ParseDate(date ? date : ""));
        result = std::min(result, value);
    }
    return result;
}

// Looks through both environments whatever the process's own. A failed enumeration is logged and
// the other environment is still tried.
int TInstaller::IsOlderKWXQDriverPresent() {
    int found = 0;
    for (const char16_t* environment : {u"Windows NT x86", u"Windows x64"}) {
        std::u16string env = environment;
        DWORD need = 0, count = 0;
        std::vector<BYTE> buf;
        // Asks for the size first. With no drivers installed this call can succeed at once,
        // leaving `buf` empty, which the loop below checks.
        bool ok = EnumPrinterDriversW(nullptr, env.data(), 2, nullptr, 0, &need, &count) != 0;
        if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && need > 0) {
            try {
                buf.resize(need);
            } catch (const std::bad_alloc&) {
                return found;
            }
            ok = EnumPrinterDriversW(nullptr, env.data(), 2, buf.data(), need, &need, &count) != 0;
        }
        if (!ok) {
            INSTALL_LOG(*this, u"Failed to enumerate printer drivers.Error:%d", GetLastError());
            continue;
        }
        // The name pointers in these records point into `buf`, so it must stay alive and unresized
        // during the loop.
        const auto* drivers = reinterpret_cast<const DRIVER_INFO_2W*>(buf.data());
        for (DWORD i = 0; i < count && !buf.empty(); ++i) {
            INSTALL_LOG(*this, u"driver:%s", drivers[i].pName);
            if (IsSystemDriver(drivers[i].pName)) {
                INSTALL_LOG(*this, u"matched driver");
                found = 1;
                break;
            }
        }
    }
    return found;
}

}  // namespace corvix::install
