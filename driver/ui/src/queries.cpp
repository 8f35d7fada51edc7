/*
 * Queries a printer for identity, configuration and media status, keeps the answers in a cache,
 * and decides when that cache may stand in for the printer. IsPrinterReady compares a change
 * counter from the printer with the stored one, and CheckFirmwareVersion compares firmware
 * versions; both report through useCache. The caller passes that decision on to queries such as
 * QueryConfiguration. Cached records are raw structures, so their exact size is checked before
 * use.
 */
#include "driverui/queries.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/winerror.h"
#include "base/wstr.h"
#include "driverui/capscache.h"
#include "driverui/uilog.h"
#include "printer/devmode.h"
#include "printer/printerdata.h"
#include "qvj/configreader.h"
#include "qvj/exports.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::driverui {
namespace {

using corvix::printer::GetCachedPrinterData;
using corvix::printer::GetMonitorData;
using corvix::printer::IsLocalQueue;
using corvix::printer::kCacheKey;
using corvix::printer::kSettingsKey;
using corvix::printer::OpenPrinterAnyAccess;
using corvix::printer::SetCachedPrinterData;

constexpr DWORD kStatusCapacity = 8192, kConfigCapacity = 65536, kIdentityCapacity = 4096;
constexpr std::size_t kFirmwareBytes = 32;

// A handle of our own on the queue behind `printer`, closed with the object.
struct Queue {
    HANDLE h = nullptr;
    explicit Queue(const WCHAR* name) : h(name ? OpenPrinterAnyAccess(name) : nullptr) {}
    // The spooler handle is looked up by name and opened again, so the caller's handle is neither
    // used for the requests nor closed.
    explicit Queue(HANDLE printer) {
        if (printer == nullptr)
            return;
        WCHAR name[256] = {};
        if (corvix::printer::GetPrinterNameAndRefresh(name, 256, printer))
            h = OpenPrinterAnyAccess(name);
    }
    ~Queue() {
        if (h)
            ClosePrinter(h);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
};

// A request's UTF-16 reply, terminated at the bytes received; empty when it failed.
bool Request(HANDLE h, const WCHAR* request, DWORD capacity, std::vector<WCHAR>& text,
             DWORD* bytes = nullptr) {
    std::vector<BYTE> buf(capacity);
    DWORD got = 0;
    if (!GetMonitorData(h, request, buf.data(), capacity, &got))
        return false;
    if (got > capacity)
        got = capacity;
    // This is the raw byte count without the added terminator, which lets callers tell an empty
    // reply from a real one.
    if (bytes)
        *bytes = got;
    text.assign(got / sizeof(WCHAR) + 1, 0);
    std::memcpy(text.data(), buf.data(), got / sizeof(WCHAR) * sizeof(WCHAR));
    return true;
}

// The value's type is not passed back, so callers judge the data by the size in *got.
bool ReadSetting(HANDLE h, const WCHAR* value, void* out, DWORD size, DWORD* got) {
    DWORD type = 0;
    return GetPrinterDataExW(h, const_cast<LPWSTR>(kSettingsKey), const_cast<LPWSTR>(value), &type,
                             static_cast<LPBYTE>(out), size, got) == ERROR_SUCCESS;
}

void WriteSetting(HANDLE h, const WCHAR* value, DWORD type, const void* data, DWORD size) {
    SetPrinterDataExW(h, const_cast<LPWSTR>(kSettingsKey), const_cast<LPWSTR>(value), type,
                      static_cast<LPBYTE>(const_cast<void*>(data)), size);
}

// A cached record counts only at its exact size.
bool ReadCachedRecord(HANDLE h, const WCHAR* value, void* out, DWORD size) {
    // The extra byte exposes records that are too long: for a size of 100, a record of 101 bytes
    // still fits, reports 101 and is rejected. The caller's structure is written only after the
    // size matches.
    std::vector<BYTE> buf(size + 1);
    DWORD got = 0;
    if (!GetCachedPrinterData(h, value, buf.data(), size + 1, &got) || got != size)
        return false;
    std::memcpy(out, buf.data(), size);
    return true;
}

}  // namespace

int QueryPrinterInfo(HANDLE printer, Corvix::QVPrinterInfo* out) {
    Queue q(printer);
    if (q.h == nullptr || out == nullptr)
        return 0;
    std::vector<WCHAR> text;
    if (!Request(q.h, u"Get Printer ID", kIdentityCapacity, text))
        return 0;
    return GetPrinterInfo(out, text.data()) ? 1 : 0;
}

int QueryConfiguration(HANDLE printer, Corvix::_QVConfiguration* out, bool useCache) {
    Queue q(printer);
    if (q.h == nullptr || out == nullptr)
        return 0;
    // The field keeps -1 unless the parser or a cached record replaces it.
    out->error_control = static_cast<Corvix::ErrorControl>(-1);
    int result = 0;
    bool fromPrinter = false;
    if (!useCache) {
        UiLog("Reading config from printer");
        std::vector<WCHAR> text;
        if (Request(q.h, u"Get Config", kConfigCapacity, text)) {
            Corvix::QVJConfigParser parser;
            // An unreadable reply ends the query here: the cached record is neither used nor
            // overwritten.
            if (!parser.GetConfiguration(*text.data(), static_cast<int>(text.size()), *out))
                return 0;
            // The structure is stored byte for byte, so a change to its layout that alters its
            // size makes older cache entries fail the size check.
            SetCachedPrinterData(q.h, u"Configuration", reinterpret_cast<const BYTE*>(out),
                                 sizeof(*out), FALSE);
            fromPrinter = true;
            result = 1;
        }
    }
    // Reached when the cache was asked for or the printer did not answer.
    if (!fromPrinter) {
        UiLog("Reading config from cache");
        result = ReadCachedRecord(q.h, u"Configuration", out, sizeof(*out)) ? 1 : 0;
    }
    UiLog("Media type found:%d", static_cast<int>(out->ribbon.ribbon_kind));
    corvix::printer::SetPrinterDataDword(q.h, u"IPAddress", out->ethernet.ip_address);
    return result;
}

// Returns the current status, or the cached one if the printer gives no reply or an empty one. A
// reply that cannot be parsed gives 0 without using the cache. A changed ribbon is also carried
// into the cached configuration.
int RefreshMediaStatus(HANDLE printer, ::MediaStatus* out) {
    Queue q(printer);
    if (q.h == nullptr || out == nullptr)
        return 0;
    const DWORD selector = 6;
    WriteSetting(q.h, u"Get Status", REG_DWORD, &selector, sizeof(selector));
    std::vector<WCHAR> text;
    DWORD bytes = 0;
    if (Request(q.h, u"Get Status", kConfigCapacity, text, &bytes) && bytes > 0) {
        const int parsed = GetMediaStatus(out, text.data());
        if (parsed) {
            if (IsLocalQueue(q.h))
                SetCachedPrinterData(q.h, u"MediaStatus", reinterpret_cast<const BYTE*>(out),
                                     sizeof(*out), FALSE);
            auto config = std::make_unique<Corvix::_QVConfiguration>();
            // The cached configuration may be older than this status. Only its ribbon kind is
            // updated, and only if it differs, so that later cached reads agree with the ribbon
            // now reported.
            if (ReadCachedRecord(q.h, u"Configuration", config.get(), sizeof(*config)) &&
                config->ribbon.ribbon_kind != static_cast<std::int32_t>(out->ribbon.ribbon_kind)) {
                config->ribbon.ribbon_kind = static_cast<std::int32_t>(out->ribbon.ribbon_kind);
                SetCachedPrinterData(q.h, u"Configuration",
                                     reinterpret_cast<const BYTE*>(config.get()), sizeof(*config),
                                     FALSE);
            }
        }
        return parsed ? 1 : 0;
    }
    return ReadCachedRecord(q.h, u"MediaStatus", out, sizeof(*out)) ? 1 : 0;
}

bool ValidateCache(const WCHAR* printerName) {
    Queue q(printerName);
    DWORD type = 0, got = 0;
    BYTE probe = 0;
    // A buffer size of zero makes the call fail but still report the stored size in got, so the
    // size is learned without reading the record. The return value is therefore ignored.
    if (q.h != nullptr)
        GetPrinterDataExW(q.h, const_cast<LPWSTR>(kCacheKey), const_cast<LPWSTR>(u"Configuration"),
                          &type, &probe, 0, &got);
    // If the queue did not open or there is no entry, got is still 0 and the cache counts as
    // invalid.
    if (got == kConfigurationCacheSize)
        return true;
    UiLog("ValidateCache: mismatch in config size.dwBytes:%d zmconf:%d", static_cast<int>(got),
          static_cast<int>(kConfigurationCacheSize));
    return false;
}

namespace {

// Atomic because the notice may be set on one thread while another is checking a printer.
std::atomic<void (*)(HANDLE, const WCHAR*)> g_notReadyNotice{nullptr};

void TellNotReady(HANDLE h, const WCHAR* printerName) {
    // The pointer is loaded once, so the one tested is the one called even if it is replaced in
    // between. Null means no notice.
    if (auto notice = g_notReadyNotice.load())
        notice(h, printerName);
}

}  // namespace

void SetNotReadyNotice(void (*notice)(HANDLE, const WCHAR*)) {
    g_notReadyNotice = notice;
}

// Returns 1 if the printer can be used, busy included, and 0 if it cannot be reached, gives no
// usable status or is still initializing. notReady and useCache may be null; they are written only
// on some paths, so callers should set them beforehand.
int IsPrinterReady(BYTE* notReady, const WCHAR* printerName, BOOL showError, BYTE* useCache) {
    Queue q(printerName);
    if (q.h == nullptr)
        return 0;
    UiLog("IsPrinterReady - entry");
    DWORD pong = 0, got = 0;
    // The reply must also be non-zero: an answered ping with the value 0 counts as failed.
    if (!GetMonitorData(q.h, u"Ping", reinterpret_cast<BYTE*>(&pong), sizeof(pong), &got) ||
        pong == 0) {
        UiLog("IsPrinterReady - Ping failed");
        return 0;
    }
    int result = 0;
    if (corvix::printer::IsPrinterBusy(q.h)) {
        UiLog("IsPrinterReady - Printer Busy");
        // A busy printer is not asked for its status; the caller is pointed to the cache instead.
        if (useCache)
            *useCache = 1;
        result = 1;
    } else {
        std::vector<WCHAR> text;
        DWORD bytes = 0;
        if (!Request(q.h, u"GetStatusGeneral", kStatusCapacity, text, &bytes)) {
            UiLog("IsPrinterReady - failed to get general status XML");
            if (showError)
                TellNotReady(q.h, printerName);
            return 0;
        }
        // Two bytes or fewer are at most one UTF-16 character, which cannot be a status document.
        if (bytes <= 2) {
            UiLog("IsPrinterReady - invalid general status XML");
            if (showError)
                TellNotReady(q.h, printerName);
            return 0;
        }
        UiLog("IsPrinterReady - got general status XML?");
        // Zeroed so that a parse which fills in nothing leaves printer_state at 0 and ends in the
        // return below.
        Corvix::QVGeneralStatus status{};
        if (!GetStatusGeneral(&status, text.data()))
            UiLog("IsPrinterReady - failed to parse XML");
        if (static_cast<int>(status.printer_state) == 0) {
            UiLog("IsPrinterReady - printer initializing");
            return 0;
        }
        DWORD stored = 0, size = 0;
        // A missing setting or one of the wrong size counts as 0, which never matches.
        if (!ReadSetting(q.h, u"CfgChange", &stored, sizeof(stored), &size) ||
            size != sizeof(stored))
            stored = 0;
        const auto reported = static_cast<DWORD>(status.param_chg_counter);
        UiLog("existing cfg:%d new cfg:%d", static_cast<int>(stored), static_cast<int>(reported));
        // With 17 stored and 17 reported the cache is used. If 18 is reported, 18 is stored and
        // the cache is turned off. Two zeros are not a match, as 0 also stands for nothing stored.
        if (stored == reported && stored != 0) {
            if (useCache)
                *useCache = 1;
            ::MediaStatus media{};
            // The result is ignored: the call is made to bring the cached media status and ribbon
            // kind up to date, which the change counter does not guarantee.
            RefreshMediaStatus(q.h, &media);
        } else {
            // The new counter is stored right away, so the next call will see a match. The caller
            // has to read the configuration from the printer this time, while useCache is 0.
            WriteSetting(q.h, u"CfgChange", REG_DWORD, &reported, sizeof(reported));
            if (useCache)
                *useCache = 0;
        }
        if (notReady)
            *notReady = 0;
        result = 1;
    }
    // This check comes last so that it covers both the busy case and the counter match; either
    // could otherwise point to a cached configuration of the wrong size.
    if (useCache && *useCache == 1 && !ValidateCache(printerName)) {
        UiLog("cache entry invalid. disabling cache...");
        *useCache = 0;
    }
    return result;
}

// Sets *useCache to 1 if the stored firmware version matches the printer's, even if it came in as
// 0, and to 0 if it differs or none can be read.
void CheckFirmwareVersion(const WCHAR* printerName, BYTE* useCache) {
    Queue q(printerName);
    if (q.h == nullptr || useCache == nullptr)
        return;
    BYTE stored[1024] = {};
    DWORD got = 0;
    if (!ReadSetting(q.h, u"FwVersion", stored, sizeof(stored), &got)) {
        *useCache = 0;
        return;
    }
    Corvix::QVPrinterInfo info{};
    // A failed query says nothing about the firmware: the stored version and the cache
    // decision stay as they were.
    if (!QueryPrinterInfo(q.h, &info))
        return;
    // Only the first 32 bytes are compared. A shorter stored value is a mismatch even if its bytes
    // agree, because the rest of the buffer is just zero fill.
    if (got >= kFirmwareBytes && std::memcmp(stored, info.firmware_version, kFirmwareBytes) == 0) {
        *useCache = 1;
        return;
    }
    *useCache = 0;
    // Storing the new version lets the next check match, so the cache is turned off only once per
    // firmware change.
    WriteSetting(q.h, u"FwVersion", REG_BINARY, info.firmware_version, kFirmwareBytes);
}

}  // namespace corvix::driverui
