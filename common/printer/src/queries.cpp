/*
 * Answers small questions about printers, the system and typed text, keeping no state between
 * calls. Questions by printer name go through WithInfo2, which opens the queue, reads its level-2
 * information and closes it again; handles passed in stay with the caller. A printer question that
 * fails mostly gives the same false as a real no, but NeedsPrinterInit then says yes. The two text
 * checks are phrased the other way round: true means the text is rejected.
 */
#include "printer/queries.h"

#include <vector>

#include "base/format.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "net/iphlp.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::printer {
namespace {

// ASCII only. An accented letter belongs to none of these classes and ends in the last branch of
// the text checks, which rejects it.
bool IsLetter(WCHAR c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsDigit(WCHAR c) {
    return c >= u'0' && c <= u'9';
}
bool IsSpace(WCHAR c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}
bool IsPunct(WCHAR c) {
    // The ranges include '-' and '.', so a caller that accepts either must test for it first.
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// The level-2 information of a queue opened by name, or false.
template <class F>
bool WithInfo2(const WCHAR* name, F f) {
    if (name == nullptr || name[0] == 0)
        return false;
    HANDLE h = OpenPrinterAnyAccess(name);
    if (h == nullptr)
        return false;
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    bool result = false;
    // The strings in the structure point into buf, so f must not keep them beyond its call.
    if (need > 0) {
        std::vector<BYTE> buf(need);
        if (GetPrinterW(h, 2, buf.data(), need, &need))
            result = f(*reinterpret_cast<const PRINTER_INFO_2W*>(buf.data()));
    }
    ClosePrinter(h);
    return result;
}

bool OsVersion(DWORD* major, DWORD* minor) {
    OSVERSIONINFOW v{};
    // GetVersionExW needs the size filled in beforehand, or it fails.
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExW(&v))
        return false;
    *major = v.dwMajorVersion;
    *minor = v.dwMinorVersion;
    return true;
}

}  // namespace

// An ARP reply settles it at once; otherwise an echo gets one second. The address is in network
// byte order.
bool IsPrinterReachable(DWORD address) {
    BYTE mac[32] = {};
    ULONG length = sizeof mac;
    if (SendARP(address, 0, mac, &length) == NO_ERROR)
        return true;
    return EchoAnswered(address, 1000);
}

bool EchoAnswered(DWORD address, DWORD timeoutMs) {
    HANDLE icmp = IcmpCreateFile();
    if (icmp == INVALID_HANDLE_VALUE || icmp == nullptr)
        return false;
    char request[32] = "ICMP ECHO Request\n";
    // Room for one reply, the 32 bytes sent back, and 8 more for an ICMP error message.
    BYTE reply[sizeof(ICMP_ECHO_REPLY) + sizeof request + 8] = {};
    const DWORD replies = IcmpSendEcho(icmp, address, request, sizeof request, nullptr, reply,
                                       sizeof reply, timeoutMs);
    IcmpCloseHandle(icmp);
    return replies > 0;
}

bool IsLocalPrinter(HANDLE printer) {
    return IsLocalQueue(printer);
}

// A queue that cannot be opened also gives false, so false does not prove that it is local.
bool IsRemotePrinter(const WCHAR* printerName) {
    return WithInfo2(printerName, [](const PRINTER_INFO_2W& i) {
        return i.pServerName != nullptr && i.pServerName[0] != 0;
    });
}

bool IsPooledPrinter(const WCHAR* printerName) {
    return WithInfo2(printerName, [](const PRINTER_INFO_2W& i) {
        // A pooled queue lists its ports separated by commas, as in "LPT1:,LPT2:".
        return i.pPortName != nullptr && wcschr(i.pPortName, u',') != nullptr;
    });
}

// A missing or unreadable value counts as not initialised; only a stored 1 gives false.
bool NeedsPrinterInit(HANDLE printer) {
    DWORD value = 0, type = 0, got = 0;
    if (GetPrinterDataExW(printer, kSettingsKey, u"Init", &type, reinterpret_cast<LPBYTE>(&value),
                          sizeof value, &got) != ERROR_SUCCESS)
        return true;
    return value != 1;
}

bool IsSpoolerProcess() {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // Only the file name is compared, without regard to case, so the folder does not matter.
    const WCHAR* slash = wcsrchr(path, u'\\');
    return _wcsicmp(slash ? slash + 1 : path, u"spoolsv.exe") == 0;
}

// Splits the 32 bits into 7, 6, 6 and 13, from the top. 0x0260602D gives index 1, then 12, 3 and
// 45, hence "06A120300045". An index of 7 or more takes the first prefix. The buffer must hold 256
// characters.
void FormatSerialNumber(DWORD packed, WCHAR* out) {
    static const WCHAR* const kPrefix[] = {u"000", u"06A", u"06C", u"06J", u"10A", u"10C", u"10J"};
    const DWORD index = packed >> 25;
    const WCHAR* prefix = index < 7 ? kPrefix[index] : kPrefix[0];
    _snwprintf_s(out, 256, _TRUNCATE, u"%s%02d%02d%05d", prefix,
                 static_cast<int>((packed >> 19) & 0x3F), static_cast<int>((packed >> 13) & 0x3F),
                 static_cast<int>(packed & 0x1FFF));
}

std::u16string FormatSerialNumber(DWORD packed) {
    WCHAR text[256] = {};
    FormatSerialNumber(packed, text);
    return text;
}

// On success the caller owns the array and releases it with delete[]; on failure the pointer is
// null.
bool GetDriverRootPath(WCHAR** out) {
    if (out == nullptr)
        return false;
    *out = new WCHAR[65536];
    const std::u16string dir = SpoolerDriverDirectory();
    if (!CopyTo(*out, 65536, dir)) {
        delete[] * out;
        *out = nullptr;
        return false;
    }
    return true;
}

// Spaces may only lead, a minus must come before digits and point, and a second point is refused:
// " -1.5" passes, "1.5 " and "1.2.3" do not. Null or empty text is not reported as invalid.
bool IsInvalidFloatText(const WCHAR* text) {
    enum { kStart, kNumber, kFraction } state = kStart;
    for (const WCHAR* p = text ? text : u""; *p; ++p) {
        const WCHAR c = *p;
        if (IsLetter(c))
            return true;
        if (c == u'-') {
            if (state != kStart)
                return true;
            state = kNumber;
        } else if (c == u'.') {
            if (state == kFraction)
                return true;
            state = kFraction;
        } else if (IsDigit(c)) {
            if (state == kStart)
                state = kNumber;
        } else if (IsPunct(c)) {
            return true;
        } else if (IsSpace(c)) {
            if (state != kStart)
                return true;
        } else {
            return true;
        }
    }
    return false;
}

// Stricter than the float check about the point, looser about what follows: "1.5" is rejected,
// while "12 abc" passes because the check ends at the space.
bool IsInvalidIntText(const WCHAR* text) {
    enum { kStart, kNumber } state = kStart;
    for (const WCHAR* p = text ? text : u""; *p; ++p) {
        const WCHAR c = *p;
        if (IsLetter(c))
            return true;
        if (c == u'-') {
            if (state != kStart)
                return true;
            state = kNumber;
        } else if (IsPunct(c)) {
            return true;
        } else if (IsDigit(c)) {
            state = kNumber;
        } else if (IsSpace(c)) {
            if (state == kNumber)
                return false;  // what follows the number is not examined
        } else {
            return true;
        }
    }
    return false;
}

// Only major version 6 counts; later ones give false, as does a failed query.
bool IsOsVersion6() {
    DWORD major = 0, minor = 0;
    return OsVersion(&major, &minor) && major == 6;
}

bool IsOsVersion50() {
    DWORD major = 0, minor = 0;
    return OsVersion(&major, &minor) && major == 5 && minor == 0;
}

}  // namespace corvix::printer
