// The readers of the keys that the language monitor stores in a queue's SecurityKeysRecord.
#include <crypto/crypto.h>

#include <cstring>
#include <string>

#include "base/format.h"
#include "base/module.h"
#include "base/sysinfo.h"
#include "base/wstr.h"
#include "keytext.h"
#include "queue.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "security/tvlk.h"
#include "spooler/winspool.h"

namespace {

constexpr char16_t kSettingKey[] = u"CORVIX_SETTING";
constexpr char16_t kSecurityKeysValue[] = u"SecurityKeys";
// Counts the terminator: the longest queue name accepted is 259 characters.
constexpr std::size_t kMaxQueueChars = 260;

using OpenPrinter2WFn = BOOL (*)(LPCWSTR, PHANDLE, PPRINTER_DEFAULTSW, PPRINTER_OPTIONSW);

// Tried from widest to narrowest; a user without administrative rights on the queue can still get
// a handle through the last entry.
constexpr ACCESS_MASK kAccessOrder[] = {PRINTER_ALL_ACCESS, PRINTER_ACCESS_ADMINISTER,
                                        PRINTER_ACCESS_USE};

// Tells whether the current process is the print spooler, by the file name of its executable
// without regard to case. OpenQueue picks its way of opening from this.
bool InSpooler() {
    WCHAR path[1024] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, 1024);
    // GetModuleFileNameW returns the buffer size when it cuts the path short. A cut path could end
    // in the wrong file name, so it counts as not being the spooler.
    if (n == 0 || n >= 1024)
        return false;
    const WCHAR* slash = wcsrchr(path, u'\\');
    return _wcsicmp(slash != nullptr ? slash + 1 : path, u"spoolsv.exe") == 0;
}

}  // namespace

namespace security_internal {

// Opens a queue by name with the widest access it is granted.
HANDLE OpenQueue(const WCHAR* queue) {
    // OpenPrinterW takes a non-const name, so it gets a writable copy.
    std::u16string name(queue);
    HANDLE h = nullptr;
    // Outside the spooler the queue is opened through OpenPrinter2W, which is looked up at run
    // time and is the call that accepts the no-cache option. If the export is missing, h stays
    // null and the caller sees a failed open.
    if (!InSpooler()) {
        HMODULE spool = LoadLibraryW(u"WINSPOOL.DRV");
        if (spool == nullptr)
            return nullptr;
        auto open2 = reinterpret_cast<OpenPrinter2WFn>(GetProcAddress(spool, "OpenPrinter2W"));
        if (open2 != nullptr) {
            // The 8 is the structure's own size in bytes: two 32-bit fields.
            PRINTER_OPTIONSW options{8, PRINTER_OPTION_NO_CACHE};
            for (ACCESS_MASK access : kAccessOrder) {
                PRINTER_DEFAULTSW d{nullptr, nullptr, access};
                if (open2(name.c_str(), &h, &d, &options))
                    break;
                // Reset after each refusal, so that null is returned when no access level is
                // granted.
                h = nullptr;
            }
        }
        FreeLibrary(spool);
        return h;
    }
    for (ACCESS_MASK access : kAccessOrder) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, access};
        if (OpenPrinterW(name.data(), &h, &d))
            return h;
        h = nullptr;
    }
    return nullptr;
}

}  // namespace security_internal

namespace {

using security_internal::OpenQueue;

// Reads the record; false when the value is missing or larger than a record.
bool ReadRecord(HANDLE printer, SecurityKeysRecord* record) {
    // A stored value shorter than the record leaves the remaining fields 0, and an entry length of
    // 0 is later refused by DecodeStoredKey.
    std::memset(record, 0, sizeof *record);
    DWORD type = 0, needed = 0;
    return GetPrinterDataExW(printer, kSettingKey, kSecurityKeysValue, &type,
                             reinterpret_cast<LPBYTE>(record), sizeof *record,
                             &needed) == ERROR_SUCCESS;
}

// Decrypts one entry of the caller's copy of the record, in place.
int TakeKey(std::uint8_t* entry, std::int32_t length, std::uint8_t* output,
            std::uint32_t* plainLength, int form) {
    std::string kek;
    if (!corvix::secrets::Read(corvix::secrets::kKeyEncryptionKey, &kek))
        return 0;
    // The key-encryption key must itself be a text of 32 hexadecimal digits, or DecodeStoredKey
    // returns 0.
    const int ok = tvlk::DecodeStoredKey(kek.c_str(), entry, length, output, plainLength, form);
    explicit_bzero(kek.data(), kek.size());
    return ok;
}

// Gets the name of an open queue in two steps: the first GetPrinterW call only reports the size
// needed, the second fills a buffer of that size. *name is set only on success.
bool QueueName(HANDLE printer, std::u16string* name) {
    DWORD needed = 0;
    GetPrinterW(printer, 4, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::string buffer(needed, '\0');
    if (!GetPrinterW(printer, 4, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed))
        return false;
    // The structure's string pointers lead into buffer, so the name must be copied before buffer
    // goes out of scope.
    const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    if (info->pPrinterName == nullptr)
        return false;
    std::u16string n(info->pPrinterName);
    if (n.size() >= kMaxQueueChars)
        return false;
    *name = n;
    return true;
}

// On Windows versions 5.1 and 5.2 each queue counts as local without a look at its data. Elsewhere
// a queue is local when it has no server name; a failed query counts as not local.
bool IsLocalQueue(HANDLE printer) {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExW(&v);
    if (v.dwMajorVersion == 5 && (v.dwMinorVersion == 1 || v.dwMinorVersion == 2))
        return true;
    DWORD needed = 0;
    GetPrinterW(printer, 4, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::string buffer(needed, '\0');
    if (!GetPrinterW(printer, 4, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed))
        return false;
    const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    return info->pServerName == nullptr || info->pServerName[0] == u'\0';
}

// Asks the language monitor to read its port's printer name again; the answer is not used.
void RefreshPrinterName(const std::u16string& queue) {
    // The queue name is part of the command: a queue called Office gives "Refresh
    // PrinterNameOffice".
    std::u16string value = u"Refresh PrinterName" + queue;
    if (value.size() > 1024)
        return;
    std::u16string name = queue;
    // Asks for full access only, with no narrower retry; a caller who is refused it skips the
    // refresh and the key is read all the same.
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, &d))
        return;
    if (IsLocalQueue(h)) {
        BYTE zero = 0;
        // Writing one 0 byte under the command's name comes first, then the same name is read.
        // LockPrinter's commands follow the same order.
        SetPrinterDataW(h, value.data(), REG_SZ, &zero, 1);
        BYTE answer[1024];
        DWORD type = 0, needed = 0;
        GetPrinterDataW(h, value.data(), &type, answer, sizeof answer, &needed);
    }
    ClosePrinter(h);
}

}  // namespace

// Takes over the printer handle and closes it on every path, so the caller must not use or close
// it afterwards.
extern "C" int GetAuthenticationKeyH(HANDLE printer, std::uint8_t* output,
                                     std::uint32_t* plainLength, int form) {
    if (output == nullptr) {
        ClosePrinter(printer);
        return 0;
    }
    SecurityKeysRecord record;
    const bool read = ReadRecord(printer, &record);
    // The record is a local copy by now, so the handle can go before decryption starts, and the
    // stored value stays encrypted.
    ClosePrinter(printer);
    if (!read)
        return 0;
    const int ok = TakeKey(record.hostAuthEntry, record.hostAuthLength, output, plainLength, form);
    // TakeKey decrypted the entry inside this record, so the plain key text has to be wiped with
    // it.
    explicit_bzero(&record, sizeof record);
    return ok;
}

extern "C" int GetAuthenticationKey(const WCHAR* queue, std::uint8_t* output,
                                    std::uint32_t* plainLength, int form) {
    if (queue == nullptr)
        return 0;
    HANDLE h = OpenQueue(queue);
    if (h == nullptr)
        return 0;
    // No ClosePrinter is needed here, since the callee closes h.
    return GetAuthenticationKeyH(h, output, plainLength, form);
}

// Unlike GetAuthenticationKeyH, this leaves the caller's handle open. It uses it only to learn the
// queue name and reads the record through a second handle that it opens and closes itself.
extern "C" int GetEncryptionKey(HANDLE printer, std::uint8_t* output, std::uint32_t* plainLength,
                                int form) {
    std::u16string queue;
    if (printer == nullptr || !QueueName(printer, &queue))
        return 0;
    // The refresh has to come before the record is read; its failure does not stop the call.
    RefreshPrinterName(queue);
    HANDLE h = OpenQueue(queue.c_str());
    if (h == nullptr)
        return 0;
    if (output == nullptr) {
        ClosePrinter(h);
        return 0;
    }
    SecurityKeysRecord record;
    const bool read = ReadRecord(h, &record);
    ClosePrinter(h);
    // A record whose presence field is 0 ends the call before the key-encryption key is fetched.
    if (!read || record.dataEncryptionPresent == 0)
        return 0;
    const int ok =
        TakeKey(record.dataEncryptionEntry, record.dataEncryptionLength, output, plainLength, form);
    explicit_bzero(&record, sizeof record);
    return ok;
}
