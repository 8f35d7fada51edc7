/*
 * Asks the printer for its capabilities and loaded media, falls back to cached replies, and
 * carries the results into a device mode. Each query opens its own handle on the queue and stores
 * a fresh, parsed answer in the cache if the queue is local. ApplyPrinterInfoToDevMode ties them
 * together with the configuration and identity queries and applies the answers in a fixed order,
 * since later steps may build on or replace what earlier ones set.
 */
#include "driverui/printerinfo.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "driverui/capscache.h"
#include "driverui/folding.h"
#include "driverui/queries.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::driverui {
namespace {

using corvix::printer::GetCachedPrinterData;
using corvix::printer::GetMonitorData;
using corvix::printer::IsLocalQueue;
using corvix::printer::OpenPrinterAnyAccess;
using corvix::printer::SetCachedPrinterData;

constexpr DWORD kCapsCapacity = 65536, kMediaCapacity = 160000;

// Opens a separate handle through the printer's name and closes it at the end of the scope; the
// caller's handle is left open. A null h means that the name or the open failed, so users check it
// first. Copying is disabled because two owners would close the same handle twice.
struct Queue {
    HANDLE h = nullptr;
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

// The reply as UTF-16 text terminated at the bytes read.
bool Reply(HANDLE h, const WCHAR* request, DWORD capacity, std::vector<WCHAR>& text,
           bool fromCache) {
    std::vector<BYTE> buf(capacity);
    DWORD got = 0;
    const bool ok = fromCache ? GetCachedPrinterData(h, request, buf.data(), capacity, &got)
                              : GetMonitorData(h, request, buf.data(), capacity, &got);
    if (!ok)
        return false;
    // The reported size may exceed the buffer, so it is limited before it is used as a copy
    // length.
    if (got > capacity)
        got = capacity;
    // An odd last byte is dropped and a zero is added: 7 bytes give 3 characters and a terminator.
    text.assign(got / sizeof(WCHAR) + 1, 0);
    std::memcpy(text.data(), buf.data(), got / sizeof(WCHAR) * sizeof(WCHAR));
    return true;
}

// Each list of the record gets `count` zeroed entries, allocated as the cache reader does.
template <typename T>
void Allocate(std::int32_t count, T*& list) {
    // The trailing parentheses zero the memory. A count of zero or less gives a null list. The
    // memory is allocated as a byte array, so it must be released as one.
    list = count > 0 ? reinterpret_cast<T*>(new std::uint8_t[sizeof(T) * count]()) : nullptr;
}

bool ReadCapsCache(HANDLE h, Corvix::_Capabilities* out) {
    std::vector<BYTE> buf(kCapsCapacity * 4);
    DWORD got = 0;
    if (!GetCachedPrinterData(h, u"Capabilities", buf.data(), static_cast<DWORD>(buf.size()),
                              &got) ||
        got > buf.size())
        return false;
    return ReadCapabilitiesCache(buf.data(), got, *out);
}

}  // namespace

// Parses the reply twice: the first pass finds the list sizes, the second fills the lists
// allocated in between. The caller owns the lists in *out and frees them with ReleaseCapabilities.
// Whatever *out pointed to before is overwritten, not freed.
int QueryCapabilities(HANDLE printer, Corvix::_Capabilities* out, bool useCache) {
    Queue q(printer);
    if (q.h == nullptr || out == nullptr)
        return 0;
    std::vector<WCHAR> text;
    // The cache is read on request or when the printer does not answer. A reply that arrives but
    // cannot be parsed gives 0 without trying the cache.
    if (useCache || !Reply(q.h, u"Get Caps", kCapsCapacity, text, false))
        return ReadCapsCache(q.h, out) ? 1 : 0;
    Corvix::QVJCapsParser parser;
    Corvix::_Capabilities counts;
    // The first pass starts with null list pointers, so there is nowhere to put entries yet and
    // only the counts are used.
    std::memset(&counts, 0, sizeof(counts));
    if (!parser.GetCapabilities(*text.data(), static_cast<int>(text.size()), counts))
        return 0;
    std::memcpy(out, &counts, sizeof(counts));
    // Unaligned members: each list is allocated into a local, then stored.
    Corvix::_PortCaps *hostPorts = nullptr, *devicePorts = nullptr;
    Corvix::_InterfaceCaps* interfaces = nullptr;
    Corvix::_OCPLanguageCaps* languages = nullptr;
    std::int32_t* formats = nullptr;
    Corvix::_FontCaps* fonts = nullptr;
    Corvix::_TemplateCaps *templates = nullptr, *graphics = nullptr;
    Corvix::_BarCodeCaps* barcodes = nullptr;
    Allocate(counts.host_port_count, hostPorts);
    Allocate(counts.device_port_count, devicePorts);
    Allocate(counts.software_interface_count, interfaces);
    Allocate(counts.ocp_language_count, languages);
    Allocate(counts.graphic_format_count, formats);
    Allocate(counts.font_count, fonts);
    Allocate(counts.template_count, templates);
    Allocate(counts.graphic_count, graphics);
    Allocate(counts.barcode_count, barcodes);
    // The pointers have to be in place before the second pass, which writes through them.
    out->host_ports = hostPorts;
    out->device_ports = devicePorts;
    out->software_interfaces = interfaces;
    out->ocp_languages = languages;
    out->graphic_formats = formats;
    out->fonts = fonts;
    out->templates = templates;
    out->graphics = graphics;
    out->barcodes = barcodes;
    const int parsed = parser.GetCapabilities(*text.data(), static_cast<int>(text.size()), *out);
    // Only a complete parse on a local queue replaces the cached record.
    if (parsed && IsLocalQueue(q.h)) {
        const std::vector<std::uint8_t> record = WriteCapabilitiesCache(*out);
        SetCachedPrinterData(q.h, u"Capabilities", record.data(), static_cast<DWORD>(record.size()),
                             FALSE);
    }
    return parsed;
}

int QueryMedia(HANDLE printer, Corvix::_QVMediaInfo* media, bool useCache) {
    Queue q(printer);
    if (q.h == nullptr || media == nullptr)
        return 0;
    std::vector<WCHAR> text;
    // Remembers where the text came from, so that text read from the cache is not written back to
    // it.
    const bool fresh = !useCache && Reply(q.h, u"Get Media", kMediaCapacity, text, false);
    if (!fresh && !Reply(q.h, u"Media", kMediaCapacity, text, true))
        return 0;
    Corvix::CQVMedia parser;
    const int parsed = parser.GetMedia(*text.data(), static_cast<int>(text.size()), *media);
    // The media cache holds the reply text itself, not a parsed record, so both sources go through
    // the same parser.
    if (parsed && fresh && IsLocalQueue(q.h))
        SetCachedPrinterData(q.h, u"Media", reinterpret_cast<const BYTE*>(text.data()),
                             static_cast<DWORD>(text.size() * sizeof(WCHAR)), FALSE);
    return parsed;
}

int ApplyMediaToDevMode(const Corvix::_QVMediaInfo& media, _tagCorvixDevMode& dm) {
    if (media.cards == nullptr)
        return 1;
    // If several cards have the device mode's type, the last one decides the coercivity.
    for (const Corvix::_CardInfo* card : *media.cards)
        if (card != nullptr && card->type == dm.CardType)
            dm.MagData.MagEncodeCoercivity = card->coercivity;
    return 1;
}

// Returns 1 even if no query answered, because each result is applied only if it was obtained. A 0
// means a null device mode or an exception, after which *dm may already be partly updated.
int ApplyPrinterInfoToDevMode(HANDLE printer, _tagCorvixDevMode* dm) {
    if (dm == nullptr)
        return 0;
    try {
        auto config = std::make_unique<Corvix::_QVConfiguration>();
        std::memset(config.get(), 0, sizeof(*config));
        Corvix::_Capabilities caps;
        // The record must start zeroed because it is released below whether or not the query
        // filled it.
        std::memset(&caps, 0, sizeof(caps));
        const int haveConfig = QueryConfiguration(printer, config.get(), false);
        const int haveCaps = QueryCapabilities(printer, &caps, false);
        Corvix::_QVMediaInfo* media = Corvix::GetQVMedia();
        if (media == nullptr)
            throw std::bad_alloc();
        Corvix::BuildQVMedia(media);
        const int haveMedia = QueryMedia(printer, media, false);

        if (haveCaps)
            ApplyCapabilitiesToDevMode(caps, *dm);
        if (haveConfig) {
            // The configuration follows the capabilities, so its value stays wherever both set the
            // same field.
            ApplyConfigurationToDevMode(*config, *dm);
            BYTE destination = dm->Destination;
            if (DestinationOfLaminates(*config, destination))
                dm->Destination = destination;
        }
        // This comes after the configuration so that an encoder reported as 5 has the last word on
        // the type.
        if (haveCaps && caps.mag_encoder == 5)
            dm->MagData.MagEncodeType = 5;
        // Matching uses dm->CardType as the earlier steps left it.
        if (haveMedia)
            ApplyMediaToDevMode(*media, *dm);
        Corvix::DestroyQVMedia(media);
        // Needed even when haveCaps is 0, since a failed second pass leaves allocated lists in
        // caps.
        ReleaseCapabilities(caps);
        if (dm->dmPublic.dmMediaType == 265)
            dm->PrintSide = 1;

        // An unanswered identity query leaves the stored firmware version alone.
        Corvix::QVPrinterInfo info{};
        // CheckFirmwareVersion later compares this stored version with the printer's to decide
        // whether the cache may be used.
        if (QueryPrinterInfo(printer, &info)) {
            SetPrinterDataExW(printer, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                              const_cast<LPWSTR>(u"FwVersion"), REG_BINARY,
                              reinterpret_cast<LPBYTE>(info.firmware_version),
                              sizeof(info.firmware_version));
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace corvix::driverui
