/*
 * Links the driver to its print queue and keeps a small text log. InitModule runs its body once
 * and sets the two module-wide values, the debug level and the notify library handle, which the
 * other functions only read. The configuration and status queries take the caller's printer
 * handle, open a second handle to the same queue by name and close it before they return, while
 * the key query works on the caller's handle directly. A live configuration read also stores its
 * result as cached printer data. The queue queries report failure through a 0 or FALSE result, not
 * by throwing on a failed call.
 */
#include "config.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "base/codepage.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "pdev.h"
#include "printer/notify.h"
#include "printer/printerdata.h"
#include "qvj/configreader.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "security/keys_record.h"
#include "security/tvlk.h"
#include "spooler/winspool.h"

namespace corvix::render {

namespace {

// Level 1 alone turns the log on, so this starting value keeps it silent until InitModule finds
// another one in the registry.
DWORD g_debugLevel = 8;
HMODULE g_resources = nullptr;
std::once_flag g_init;

// The queue behind a handle, opened afresh by name; null when that fails.
HANDLE OpenQueueOf(HANDLE printer) {
    if (!printer) {
        return nullptr;
    }
    // The first GetPrinterW call has no buffer and is there to learn the size in bytes; a size
    // still 0 means the handle gave nothing to read.
    DWORD need = 0;
    GetPrinterW(printer, 4, nullptr, 0, &need);
    if (!need) {
        return nullptr;
    }
    std::vector<BYTE> buf(need);
    if (!GetPrinterW(printer, 4, buf.data(), need, &need)) {
        return nullptr;
    }
    const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
    if (!info->pPrinterName) {
        return nullptr;
    }
    // The name is cut to 259 units so that the last of the 260 zeroed ones stays as terminator: a
    // name of 300 units keeps its first 259. RefreshPrinterName gets this local copy, and the
    // queue is opened under whatever name it leaves there.
    WCHAR name[260] = {};
    const std::size_t n =
        std::min<std::size_t>(std::char_traits<char16_t>::length(info->pPrinterName), 259);
    std::memcpy(name, info->pPrinterName, n * sizeof(WCHAR));
    printer::RefreshPrinterName(name);
    // The handle is a new one, independent of `printer`, and the caller has to close it.
    return printer::OpenPrinterAnyAccess(name);
}

}  // namespace

// Runs its body once per process however many entry points call it, so a registry change takes
// effect only when the module is loaded again.
void InitModule() {
    std::call_once(g_init, [] {
        g_resources = printer::LoadNotifyLibrary();
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                          KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            DWORD value = 0, type = 0, size = sizeof value;
            // The level changes only for a REG_DWORD value that fits; a missing key, another type
            // or a longer value leaves the default in place.
            if (RegQueryValueExW(key, u"DebugLevel", nullptr, &type,
                                 reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
                type == REG_DWORD) {
                g_debugLevel = value;
            }
            RegCloseKey(key);
        }
    });
}

DWORD DebugLevel() {
    return g_debugLevel;
}

// Appends one time-stamped line when the level is exactly 1; higher levels do not include it. The
// file is opened and closed for each line, and a failure to open it drops the line without telling
// the caller.
void WriteDriverLog(const char* fmt, ...) {
    if (g_debugLevel != 1) {
        return;
    }
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    // Output longer than 255 characters is cut, and the line is still terminated.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    const char* profile = std::getenv("ALLUSERSPROFILE");
    std::u16string dir = profile ? Utf8ToUtf16(profile) : u"C:\\ProgramData";
    const auto path = MapWindowsPath(dir + u"\\KWX Series Q\\KWXDrv.log");
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::fprintf(f, "%02d/%02d/%02d:%02d:%02d:%02d %s\r\n", tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, line);
    std::fclose(f);
}

void WriteDriverLogWide(const char16_t* text) {
    if (g_debugLevel != 1 || !text) {
        return;
    }
    // The text goes in as an argument, not as the format, so a percent sign in a file name is
    // written as it stands.
    WriteDriverLog("%s", Utf16ToAnsi(text).c_str());
}

HMODULE NotifyLibrary() {
    return g_resources;
}

// The codes do not rise with the kind, so they can't be computed: 4 gives 264 but 5 gives 262.
// Kinds 3 and 7 share 261, 9 to 13 share 258, and any value outside 0 to 21, negatives included,
// gives 276.
int MediaTypeOfRibbon(int kind) {
    switch (kind) {
        case 0:
            return 256;
        case 1:
            return 257;
        case 2:
            return 259;
        case 3:
        case 7:
            return 261;
        case 4:
            return 264;
        case 5:
            return 262;
        case 6:
            return 263;
        case 8:
            return 268;
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
            return 258;
        case 14:
            return 260;
        case 15:
            return 266;
        case 16:
            return 267;
        case 17:
            return 269;
        case 18:
            return 270;
        case 19:
            return 272;
        case 20:
            return 273;
        case 21:
            return 274;
        default:
            return 276;
    }
}

int ReadCachedConfiguration(CDrvPDev*, HANDLE printer, Corvix::_QVConfiguration* out) {
    HANDLE q = OpenQueueOf(printer);
    if (!q) {
        return 0;
    }
    DWORD type = 0, got = 0;
    // The value is the raw bytes of the structure, so its layout must match that of whoever stored
    // it. A stored value larger than the structure makes the call fail and the result 0.
    const DWORD rc = GetPrinterDataExW(q, printer::kCacheKey, u"Configuration", &type,
                                       reinterpret_cast<LPBYTE>(out), sizeof *out, &got);
    ClosePrinter(q);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

int ReadPrinterConfiguration(CDrvPDev*, HANDLE printer, Corvix::_QVConfiguration* out) {
    HANDLE q = OpenQueueOf(printer);
    if (!q) {
        return 0;
    }
    std::vector<BYTE> reply(65536 + 2, 0);
    DWORD got = 0;
    // The monitor may fill 65536 bytes; the two extra zero bytes are held back from it. `got`
    // counts bytes and the parser wants units, so a reply of 10 bytes is passed on as 5.
    const bool ok = printer::GetMonitorData(q, u"Get Config", reply.data(), 65536, &got);
    if (ok) {
        // The parser takes a NUL-terminated text; the spare units terminate a full reply.
        Corvix::QVJConfigParser parser;
        try {
            parser.GetConfiguration(*reinterpret_cast<const WCHAR*>(reply.data()),
                                    int(got / sizeof(WCHAR)), *out);
        } catch (...) {
        }
        printer::SetCachedPrinterData(q, u"Configuration", reinterpret_cast<const BYTE*>(out),
                                      sizeof *out, FALSE);
    }
    ClosePrinter(q);
    return ok ? 1 : 0;
}

// Clears the three known bits before setting them, so a feature since turned off does not linger.
// With flags 0xC0 and state 0x0C, clearing leaves 0x08 and the result is 0x0B.
BYTE SecurityStateFromFlags(BYTE flags, BYTE state) {
    state &= BYTE(~(kStateEncryption | kStateAuthentication | kStatePassPhrase));
    if (flags & 0x40) {
        state |= kStateEncryption;
    }
    if (flags & 0x80) {
        state |= kStateAuthentication;
    }
    if (flags & 0x10) {
        state |= kStatePassPhrase;
    }
    return state;
}

// Asks for a ping on the caller's handle first and goes on only if the answer is non-zero.
// `*state` is both input and output, and stays untouched whenever FALSE is returned.
BOOL GetPrinterSecurityState(HANDLE printer, BYTE* state) {
    DWORD ping = 0, got = 0;
    if (!printer ||
        !printer::GetMonitorData(printer, u"Ping", reinterpret_cast<BYTE*>(&ping), sizeof ping,
                                 &got) ||
        ping == 0) {
        return FALSE;
    }
    // Any access the caller has: an ordinary user's card must learn of encryption too.
    HANDLE q = OpenQueueOf(printer);
    if (!q) {
        return FALSE;
    }
    // Both forms of the "Get Status" value are written before it is read back; the outcome is
    // judged from the read alone.
    DWORD selector = 0;
    SetPrinterDataExW(q, printer::kSettingsKey, u"Get Status", REG_DWORD,
                      reinterpret_cast<LPBYTE>(&selector), sizeof selector);
    BYTE one = 0;
    SetPrinterDataW(q, const_cast<LPWSTR>(u"Get Status"), REG_SZ, &one, 1);
    std::vector<BYTE> reply(65536);
    DWORD type = 0;
    got = 0;
    const DWORD rc = GetPrinterDataW(q, const_cast<LPWSTR>(u"Get Status"), &type, reply.data(),
                                     DWORD(reply.size()), &got);
    ClosePrinter(q);
    // The flags are byte 12 of the reply, hence at least 13 bytes.
    if (rc != ERROR_SUCCESS || got < 13) {
        return FALSE;
    }
    *state = SecurityStateFromFlags(reply[12], *state);
    return TRUE;
}

// `*length` carries the capacity of `key` in and the number of key bytes out; both it and `key`
// are left alone on the failures checked here.
int GetEncryptionKey(HANDLE printer, BYTE* key, DWORD* length) {
    SecurityKeysRecord rec{};
    DWORD type = 0, got = 0;
    if (GetPrinterDataExW(printer, printer::kSettingsKey, u"SecurityKeys", &type,
                          reinterpret_cast<LPBYTE>(&rec), sizeof rec, &got) != ERROR_SUCCESS) {
        return 0;
    }
    // The fields are taken by byte offset from a copy: a presence word at 4, the entry at 144 and
    // its length at 272. A change to the record's layout must be matched here.
    BYTE raw[sizeof rec];
    std::memcpy(raw, &rec, sizeof rec);
    std::int32_t present = 0, entryLength = 0;
    std::memcpy(&present, raw + 4, 4);
    std::memcpy(&entryLength, raw + 272, 4);
    if (present == 0 || entryLength <= 0 || entryLength > 128) {
        return 0;
    }
    std::string kek;
    if (!secrets::Read(secrets::kKeyEncryptionKey, &kek)) {
        return 0;
    }
    // One byte more than the longest entry, so the text is followed by a zero even at 128 bytes.
    // DecryptKey works in place on this buffer.
    BYTE entry[129] = {};
    std::memcpy(entry, raw + 144, 128);
    std::uint32_t plain = 0;
    if (!DecryptKey(kek.c_str(), entry, entryLength, &plain) || plain >= 128) {
        return 0;
    }
    // Two digits a byte; the output also takes the byte of a final odd digit.
    if (plain / 2 + 1 > *length) {
        return 0;
    }
    Char2HexTVLK(reinterpret_cast<const char*>(entry), int(plain) + 1, key, nullptr);
    *length = plain / 2;
    return 1;
}

}  // namespace corvix::render
