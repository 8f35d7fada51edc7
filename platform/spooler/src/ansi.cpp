// The 8-bit entries of the winspool client: texts in the ANSI code page (Windows-1252)
// become the wide records, which the wide entries take.
#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "spooler/winspool.h"

namespace {

// A text and its wide copy; null stays null.
struct Wide {
    std::u16string text;
    bool present = false;
    // Both conversions pass length -1, so the count includes the NUL: "abc" gives n = 4, four
    // units are written and pop_back leaves 3. When the conversion fails, text stays empty but
    // present stays true, so the caller's text becomes an empty one, not null.
    explicit Wide(const char* s) : present(s != nullptr) {
        if (s == nullptr)
            return;
        int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
        if (n > 0) {
            text.assign(static_cast<std::size_t>(n), u'\0');
            MultiByteToWideChar(CP_ACP, 0, s, -1, text.data(), n);
            text.pop_back();
        }
    }
    // The pointer leads into this object, which must outlive the call that uses it.
    LPWSTR get() { return present ? text.data() : nullptr; }
};

// A list of NUL-ended texts ending in an empty one, bounded as the wide entry bounds it.
struct WideMulti {
    std::u16string all;
    bool present = false;
    // "a", NUL, "bc", NUL, NUL is read as two texts (total 2, then 5) and comes out in the same
    // form. An empty list still gets its closing NUL, while a null list is hidden by get().
    explicit WideMulti(const char* p) : present(p != nullptr) {
        for (std::size_t total = 0; p && *p && total < 65536;) {
            std::size_t n = std::strlen(p);
            all += Wide(p).text;
            all.push_back(0);
            total += n + 1;
            p += n + 1;
        }
        all.push_back(0);
    }
    LPWSTR get() { return present ? all.data() : nullptr; }
};

// The wide copy of an 8-bit device mode: its texts widened, the rest as it stands.
std::vector<BYTE> WideDevMode(const DEVMODEA* a) {
    std::vector<BYTE> out;
    // 70 + 32 = 102. The sizes let through are 44 to 70, which stop before the form name, and 102
    // to 156, which hold it whole. An empty result means refused or null.
    constexpr std::size_t kFormEnd = offsetof(DEVMODEA, dmFormName) + 32;
    // A size that ends inside the form name cannot be widened.
    if (a == nullptr || a->dmSize < offsetof(DEVMODEA, dmFields) + 4 ||
        a->dmSize > sizeof(DEVMODEA) ||
        (a->dmSize > offsetof(DEVMODEA, dmFormName) && a->dmSize < kFormEnd))
        return out;
    const auto* src = reinterpret_cast<const BYTE*>(a);
    // 64 more bytes, since each of two 32-byte texts doubles. The zero fill also supplies the high
    // byte of each widened unit.
    out.assign(std::size_t(a->dmSize) + 64 + a->dmDriverExtra, 0);
    auto widen = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = 0; i < 32; ++i)
            out[to + 2 * i] = src[from + i];  // Windows-1252 below 0x80 and 0xA0-0xFF
    };
    widen(0, 0);
    // For a full record head is 70: the 38 bytes from 32 land at 64 and end at 102, just where the
    // wide form name begins.
    std::size_t head = std::min<std::size_t>(a->dmSize, offsetof(DEVMODEA, dmFormName));
    std::memcpy(out.data() + 64, src + 32, head - 32);
    if (a->dmSize > offsetof(DEVMODEA, dmFormName)) {
        widen(offsetof(DEVMODEA, dmFormName), offsetof(DEVMODEW, dmFormName));
        // The rest starts behind the wide form name at 102 + 64 = 166. With dmSize 156 these are
        // 54 bytes, ending at 220.
        std::memcpy(out.data() + offsetof(DEVMODEW, dmFormName) + 64, src + kFormEnd,
                    a->dmSize - kFormEnd);
    }
    // Private bytes are opaque to this code and move unchanged behind the longer public part.
    std::memcpy(out.data() + a->dmSize + 64, src + a->dmSize, a->dmDriverExtra);
    auto* w = reinterpret_cast<DEVMODEW*>(out.data());
    // Readers locate the private bytes by dmSize, so it must grow with the record: 156 becomes
    // 220.
    w->dmSize = static_cast<WORD>(a->dmSize + 64);
    return out;
}

}  // namespace

extern "C" {

BOOL AddPrinterDriverA(LPSTR pName, DWORD Level, LPBYTE pDriverInfo) {
    if (pDriverInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Level < 2 || Level == 5 || Level > 6) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // The levels share their leading fields; only those of the given level are read.
    DRIVER_INFO_6A a{};
    // The wide sizes serve for the 8-bit records because both hold the same pointers and numbers.
    // Copying by level keeps the read inside a shorter record and leaves the later fields null or
    // 0.
    const std::size_t size = Level == 2   ? sizeof(DRIVER_INFO_2W)
                             : Level == 3 ? sizeof(DRIVER_INFO_3W)
                             : Level == 4 ? sizeof(DRIVER_INFO_4W)
                                          : sizeof(DRIVER_INFO_6A);
    std::memcpy(&a, pDriverInfo, size);
    // These locals own the wide texts that w points to, so they have to live until the wide call
    // returns.
    Wide server(pName), name(a.pName), env(a.pEnvironment), driver(a.pDriverPath),
        data(a.pDataFile), config(a.pConfigFile), help(a.pHelpFile), monitor(a.pMonitorName),
        datatype(a.pDefaultDataType), mfg(a.pszMfgName), url(a.pszOEMUrl),
        hardware(a.pszHardwareID), provider(a.pszProvider);
    WideMulti dependent(a.pDependentFiles), previous(a.pszzPreviousNames);
    DRIVER_INFO_6W w{};
    w.cVersion = a.cVersion;
    w.pName = name.get();
    w.pEnvironment = env.get();
    w.pDriverPath = driver.get();
    w.pDataFile = data.get();
    w.pConfigFile = config.get();
    w.pHelpFile = help.get();
    w.pDependentFiles = dependent.get();
    w.pMonitorName = monitor.get();
    w.pDefaultDataType = datatype.get();
    w.pszzPreviousNames = previous.get();
    w.ftDriverDate = a.ftDriverDate;
    w.dwlDriverVersion = a.dwlDriverVersion;
    w.pszMfgName = mfg.get();
    w.pszOEMUrl = url.get();
    w.pszHardwareID = hardware.get();
    w.pszProvider = provider.get();
    // Level goes on unchanged, so the wide entry looks at no more fields than the caller supplied.
    return AddPrinterDriverW(server.get(), Level, reinterpret_cast<LPBYTE>(&w));
}

HANDLE AddPrinterA(LPSTR pName, DWORD Level, LPBYTE pPrinter) {
    if (Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return nullptr;
    }
    if (pPrinter == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* a = reinterpret_cast<const PRINTER_INFO_2A*>(pPrinter);
    Wide server(pName), sname(a->pServerName), name(a->pPrinterName), share(a->pShareName),
        port(a->pPortName), driver(a->pDriverName), comment(a->pComment), location(a->pLocation),
        sep(a->pSepFile), processor(a->pPrintProcessor), datatype(a->pDatatype),
        parameters(a->pParameters);
    std::vector<BYTE> dm = WideDevMode(a->pDevMode);
    // An empty result for a device mode that was given means it was refused. Without this check
    // the printer would be added silently without the caller's settings.
    if (a->pDevMode != nullptr && dm.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    PRINTER_INFO_2W w{};
    w.pServerName = sname.get();
    w.pPrinterName = name.get();
    w.pShareName = share.get();
    w.pPortName = port.get();
    w.pDriverName = driver.get();
    w.pComment = comment.get();
    w.pLocation = location.get();
    w.pDevMode = dm.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(dm.data());
    w.pSepFile = sep.get();
    w.pPrintProcessor = processor.get();
    w.pDatatype = datatype.get();
    w.pParameters = parameters.get();
    w.pSecurityDescriptor = a->pSecurityDescriptor;
    w.Attributes = a->Attributes;
    w.Priority = a->Priority;
    w.DefaultPriority = a->DefaultPriority;
    w.StartTime = a->StartTime;
    w.UntilTime = a->UntilTime;
    return AddPrinterW(server.get(), 2, reinterpret_cast<LPBYTE>(&w));
}

}  // extern "C"
