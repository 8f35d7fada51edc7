// Configuration, capabilities, printer identity and media catalogue: replies read with the
// message library's readers, outgoing texts composed with its writers.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../access/access.h"
#include "../queue/devmode_access.h"
#include "base/codepage.h"
#include "base/format.h"
#include "base/wstr.h"
#include "bridge/toolbridge.h"
#include "printer/printerdata.h"
#include "qvj/configreader.h"
#include "qvj/configwriter.h"
#include "qvj/media.h"
#include "qvj/secmessages.h"
#include "registry/winreg.h"

namespace corvix::bridge {
namespace {

// Reply sizes are in bytes, compose sizes in UTF-16 units: 40240 bytes hold 20120 units, while
// kComposeChars allows 40240 units.
constexpr DWORD kXmlReply = 40240;
constexpr DWORD kMediaReply = 160000;
constexpr int kComposeChars = 40240;
constexpr std::size_t kConfigXmlOut = 10240;
// Must stay at 15 or more, because ReplyHeaderOk refuses anything shorter.
constexpr DWORD kHeaderReply = 32;
constexpr DWORD kSetIdReply = 1024;
constexpr int kScCapsChars = 1024;
constexpr int kPrinterIdChars = 2048;
constexpr long kAllSections = 0x1FFFFF;
// Also the size that callers of QVWGetMediaName must provide for the name.
constexpr std::size_t kMediaNameBytes = 64;

// A reply of an R1 request as a wide text; false when the request fails.
bool AskText(HANDLE printer, const WCHAR* request, DWORD size, std::u16string* text,
             DWORD* replyLength = nullptr) {
    std::vector<BYTE> reply(size, 0);
    DWORD length = 0;
    if (!QueryPrinterData(printer, request, reply.data(), size, &length))
        return false;
    *text = WideReply(reply.data(), size, length);
    // This is the raw byte count from the request, which can exceed the text, since the text stops
    // at its first terminator.
    if (replyLength)
        *replyLength = length;
    return true;
}

// The length is in UTF-16 units, not bytes. The parser takes a reference to the first unit, and
// c_str() makes that valid for an empty text too, where it refers to the terminator.
bool ReadConfiguration(const std::u16string& text, int length, _QVConfiguration* out) {
    Corvix::QVJConfigParser parser;
    return parser.GetConfiguration(*text.c_str(), length, *out) != 0;
}

// The record as configuration text: the sections of the mask, both card slots, transfer
// settings included.
bool ComposeConfiguration(const _QVConfiguration& config, long mask, std::u16string* out) {
    std::vector<WCHAR> buf(kComposeChars, 0);
    Corvix::QVJSetConfig writer;
    if (!writer.SetConfiguration(config, buf.data(), kComposeChars, mask, 0, false, true))
        return false;
    *out = FromWide(buf.data(), buf.size());
    return true;
}

// An 8-bit text written as a request's argument, read back with (R4) or without (R3) a
// trigger, and its reply header checked.
bool SendChecked(const Queue& q, const WCHAR* request, const std::string& text, bool trigger) {
    BYTE reply[kHeaderReply] = {};
    DWORD length = 0;
    // The count leaves out the terminator, so the argument is written as bare text bytes.
    const DWORD n = static_cast<DWORD>(text.size());
    const bool read =
        trigger ? ArgumentTriggerRead(q, request, text.data(), n, reply, sizeof reply, &length)
                : ArgumentThenRead(q, request, text.data(), n, reply, sizeof reply, &length);
    return read && ReplyHeaderOk(reply, length);
}

// The incoming text is not forwarded. It is parsed into a record and composed again with every
// section of the mask, so the printer receives the writer's form of it. All checks run before the
// queue is opened, and a refused text causes no printer traffic.
bool SetFromText(const WCHAR* queue, const std::u16string& wide, int length) {
    _QVConfiguration config{};
    if (!ReadConfiguration(wide, length, &config))
        return false;
    Corvix::_MinMaxVal contrast;
    // Copied out because the record's fields may be unaligned. A contrast of 0 is taken as a text
    // without usable settings and stops the call.
    std::memcpy(&contrast, &config.lcd_contrast, sizeof contrast);
    if (contrast.value == 0)
        return false;
    std::u16string composed;
    if (!ComposeConfiguration(config, kAllSections, &composed))
        return false;
    Queue q(queue);
    return q && SendChecked(q, u"Set Config", AnsiText(composed), true);
}

// Frees the nine lists before the record that holds their pointers. Null lists are harmless to
// free, so a partly built record from GetCaps can be passed too.
void FreeCaps(_Capabilities* caps) {
    if (caps == nullptr)
        return;
    std::free(caps->host_ports);
    std::free(caps->device_ports);
    std::free(caps->software_interfaces);
    std::free(caps->ocp_languages);
    std::free(caps->graphic_formats);
    std::free(caps->fonts);
    std::free(caps->templates);
    std::free(caps->graphics);
    std::free(caps->barcodes);
    std::free(caps);
}

// count zeroed entries of `size` bytes, sized in 64 bits; false when they cannot be had.
template <class T>
bool AllocateList(std::int32_t count, T** list) {
    *list = nullptr;
    // A count of zero succeeds with a null list; a negative count fails. Three 4-byte entries
    // would ask for 12 zeroed bytes.
    if (count <= 0)
        return count == 0;
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(T);
    *list = static_cast<T*>(std::calloc(1, static_cast<std::size_t>(bytes)));
    return *list != nullptr;
}

// Parses the same text twice: the first pass supplies the counts, the lists are allocated to those
// counts, and the second pass runs with the lists attached. The caller owns the result and must
// release it with FreeCaps.
_Capabilities* GetCaps(const WCHAR* queue) {
    Queue q(queue);
    if (!q)
        return nullptr;
    std::u16string text;
    if (!AskText(q.handle(), u"Get Caps", kXmlReply, &text))
        return nullptr;
    // Zeroed memory means the first pass sees null list pointers and a count of 0 wherever the
    // text gives none.
    auto* caps = static_cast<_Capabilities*>(std::calloc(1, sizeof(_Capabilities)));
    if (caps == nullptr)
        return nullptr;
    Corvix::QVJCapsParser parser;
    parser.GetCapabilities(*text.c_str(), static_cast<int>(text.size()), *caps);
    // The counts of the first call; fields are unaligned, so each goes through a copy.
    auto count = [](const void* field) {
        std::int32_t v;
        std::memcpy(&v, field, sizeof v);
        return v;
    };
    Corvix::_PortCaps *host = nullptr, *device = nullptr;
    Corvix::_InterfaceCaps* interfaces = nullptr;
    Corvix::_OCPLanguageCaps* languages = nullptr;
    std::int32_t* formats = nullptr;
    Corvix::_FontCaps* fonts = nullptr;
    Corvix::_TemplateCaps *templates = nullptr, *graphics = nullptr;
    Corvix::_BarCodeCaps* barcodes = nullptr;
    // The chain stops at the first failure, and the lists after it keep their null pointers.
    const bool ok = AllocateList(count(&caps->host_port_count), &host) &&
                    AllocateList(count(&caps->device_port_count), &device) &&
                    AllocateList(count(&caps->software_interface_count), &interfaces) &&
                    AllocateList(count(&caps->ocp_language_count), &languages) &&
                    AllocateList(count(&caps->graphic_format_count), &formats) &&
                    AllocateList(count(&caps->font_count), &fonts) &&
                    AllocateList(count(&caps->template_count), &templates) &&
                    AllocateList(count(&caps->graphic_count), &graphics) &&
                    AllocateList(count(&caps->barcode_count), &barcodes);
    // The pointers are stored before ok is tested, so that on failure FreeCaps finds and releases
    // the lists already obtained.
    std::memcpy(&caps->host_ports, &host, sizeof host);
    std::memcpy(&caps->device_ports, &device, sizeof device);
    std::memcpy(&caps->software_interfaces, &interfaces, sizeof interfaces);
    std::memcpy(&caps->ocp_languages, &languages, sizeof languages);
    std::memcpy(&caps->graphic_formats, &formats, sizeof formats);
    std::memcpy(&caps->fonts, &fonts, sizeof fonts);
    std::memcpy(&caps->templates, &templates, sizeof templates);
    std::memcpy(&caps->graphics, &graphics, sizeof graphics);
    std::memcpy(&caps->barcodes, &barcodes, sizeof barcodes);
    if (!ok) {
        FreeCaps(caps);
        return nullptr;
    }
    const std::uint32_t zero32 = 0;
    // These two fields are cleared again so that the second pass does not start from what the
    // first one left in them.
    std::memcpy(&caps->image_sharpening_levels, &zero32, sizeof zero32);
    std::memset(&caps->security, 0, 1);
    parser.GetCapabilities(*text.c_str(), static_cast<int>(text.size()), *caps);
    return caps;
}

bool PrinterIdentity(HANDLE printer, QVPrinterInfo* info) {
    std::u16string text;
    // Cleared before the request, so the record holds zeros and no stale data when the request
    // fails. "Get Printer ID" is exempt from the busy rule and is put to the printer itself.
    std::memset(info, 0, sizeof *info);
    if (!AskText(printer, u"Get Printer ID", kXmlReply, &text))
        return false;
    Corvix::QVSensorParser parser;
    return parser.ParsePrinterInfo(*text.c_str(), static_cast<int>(text.size()), *info) != 0;
}

// A value that fits its field with a terminator.
bool StoreValue(WCHAR* field, std::size_t chars, std::u16string_view value) {
    // One unit is kept for the terminator: a field of 8 takes at most 7 characters.
    if (value.size() >= chars)
        return false;
    CopyTo(field, chars, value);
    return true;
}

// Fills the set of values from the printer's present identity, replaces the one chosen by the
// field number and composes the request from the whole set. The laminator serial has no present
// value here and stays empty unless field 5 is set.
bool SetPrinterId(const WCHAR* queue, std::int32_t field, const WCHAR* value) {
    Queue q(queue);
    if (!q)
        return false;
    QVPrinterInfo info{};
    PrinterIdentity(q.handle(), &info);
    Corvix::_tagSetPrinterIDValues values{};
    CopyTo(values.printer_serial, 32, FormatW(u"%d", static_cast<int>(info.printer_serial)));
    const unsigned char* a = info.physical_address;
    // Each byte becomes two lower-case hex digits: 0, 27 and 10 give "00-1b-0a". Six bytes make 17
    // characters, well within 32.
    CopyTo(values.physical_address, 32,
           FormatW(u"%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]));
    // The serial may fill its array without a terminator, so its length is bounded by the array
    // size.
    CopyTo(values.printhead_serial, 64,
           WidenAscii(std::string(info.printhead_serial,
                                  strnlen(info.printhead_serial, sizeof info.printhead_serial))));
    CopyTo(values.oem_country, 8,
           WidenAscii(
               std::string(info.oem_country, strnlen(info.oem_country, sizeof info.oem_country))));
    const std::u16string v = FromWide(value);
    bool stored = true;
    switch (field) {
        case 1:
            stored = StoreValue(values.printer_serial, 32, v);
            break;
        case 2:
            stored = StoreValue(values.physical_address, 32, v);
            break;
        case 3:
            stored = StoreValue(values.printhead_serial, 64, v);
            break;
        case 4:
            stored = StoreValue(values.oem_country, 8, v);
            break;
        case 5:
            stored = StoreValue(values.laminator_serial, 32, v);
            break;
        default:
            // An unknown field number replaces no value and reaches the writer as 0.
            field = 0;
            break;
    }
    if (!stored)
        return false;  // a cut value would set another identity
    std::vector<WCHAR> out(kPrinterIdChars, 0);
    Corvix::QVJSetSecActions writer;
    if (!writer.SetPrinterIDXML(out.data(), values, kPrinterIdChars, field))
        return false;
    const std::string text = AnsiText(FromWide(out.data(), out.size()));
    BYTE reply[kSetIdReply] = {};
    DWORD length = 0;
    // True means the argument was written and a reply that fits the buffer was read. The reply
    // header is not examined here, unlike in SendChecked.
    return ArgumentThenRead(q, u"Set Printer ID", text.data(), static_cast<DWORD>(text.size()),
                            reply, sizeof reply, &length);
}

// The catalogue of the printer's "Get Media" reply.
class Catalogue {
public:
    // Pairs the library's get and build calls with its destroy call, so every return path of the
    // users below releases the record. Copying is disabled because two owners would destroy it
    // twice.
    Catalogue() : media_(Corvix::GetQVMedia()) {
        if (media_)
            Corvix::BuildQVMedia(media_);
    }
    ~Catalogue() {
        if (media_)
            Corvix::DestroyQVMedia(media_);
    }
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;
    bool Load(HANDLE printer) {
        std::u16string text;
        if (media_ == nullptr || !AskText(printer, u"Get Media", kMediaReply, &text))
            return false;
        Corvix::CQVMedia reader;
        return reader.GetMedia(*text.c_str(), static_cast<int>(text.size()), *media_) != 0;
    }
    // Call only after Load has returned true: this dereferences media_, which may be null, while
    // Load checks it.
    const std::vector<Corvix::_CardInfo*>& cards() const { return *media_->cards; }

private:
    Corvix::_QVMediaInfo* media_;
};

// The absent text is used only when the value cannot be read. A stored empty value comes back
// empty, which MediaName treats as no custom name.
std::string CustomName(HANDLE printer, const WCHAR* value, const char* absent) {
    // The extra byte is never offered to the read and stays zero. A value filling all 64 bytes is
    // therefore still terminated.
    char buf[kMediaNameBytes + 1] = {};
    DWORD type = 0, got = 0;
    if (GetPrinterDataExW(printer, printer::kSettingsKey, value, &type,
                          reinterpret_cast<LPBYTE>(buf), kMediaNameBytes, &got) != ERROR_SUCCESS)
        return absent;
    return std::string(buf, strnlen(buf, std::min<std::size_t>(got, kMediaNameBytes)));
}

bool MediaName(const WCHAR* queue, char* out, std::int32_t id) {
    if (out == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    Catalogue catalogue;
    if (!catalogue.Load(q.handle()))
        return false;
    // An id of -1 means the card type now set in the queue's DEVMODE. The lookups below then use
    // that id, including the custom names for 0 and 1.
    if (id == -1) {
        ReadDevMode(q.handle(), [&](const _tagCorvixDevMode& dm) { id = dm.CardType; });
    }
    // The first matching card wins. Entries may be null, and a description may lack a terminator,
    // hence the bounded length.
    for (const Corvix::_CardInfo* card : catalogue.cards()) {
        if (card && card->type == id) {
            CopyTo(out, kMediaNameBytes,
                   std::string_view(card->description,
                                    strnlen(card->description, sizeof card->description)));
            break;
        }
    }
    // Runs after the catalogue lookup so that a custom name replaces the description. For id 1 the
    // value "Custom2" is read, with "Custom 2" if it is missing. If the second handle cannot be
    // opened, the name stays empty and the description is kept.
    if (id == 0 || id == 1) {
        Queue second(queue);
        const std::string custom =
            second ? CustomName(second.handle(), id == 0 ? u"Custom1" : u"Custom2",
                                id == 0 ? "Custom 1" : "Custom 2")
                   : std::string();
        if (!custom.empty())
            CopyTo(out, kMediaNameBytes, custom);
    }
    return true;
}

// The name must equal the whole description, case included. Failure is -1 because 0 is a valid
// card id.
std::int32_t MediaType(const WCHAR* queue, const char* name) {
    if (name == nullptr)
        return -1;
    Queue q(queue);
    if (!q)
        return -1;
    Catalogue catalogue;
    if (!catalogue.Load(q.handle()))
        return -1;
    // A queue whose DEVMODE cannot be read gives no card (0 is a card id).
    if (!ReadDevMode(q.handle(), [](const _tagCorvixDevMode&) {}))
        return -1;
    for (const Corvix::_CardInfo* card : catalogue.cards())
        if (card && std::string_view(card->description,
                                     strnlen(card->description, sizeof card->description)) == name)
            return card->type;
    return -1;
}

}  // namespace
}  // namespace corvix::bridge

using namespace corvix::bridge;
using corvix::AnsiToUtf16;
using corvix::CopyTo;
using corvix::FromWide;
using corvix::WidenAscii;

extern "C" bool QVWGetConfig(const WCHAR* queue, _QVConfiguration* config) {
    return Guarded(false, [&] {
        if (config == nullptr)
            return false;
        Queue q(queue);
        std::u16string text;
        DWORD length = 0;
        if (!q || !AskText(q.handle(), u"Get Config", kXmlReply, &text, &length))
            return false;
        // The text's own length is passed, not the reported byte count, which is about twice as
        // large for UTF-16.
        if (!ReadConfiguration(text, static_cast<int>(text.size()), config))
            return false;
        // Only a configuration that parsed is cached, as the raw bytes of the record. The result
        // is ignored, so a failed cache write does not fail the call.
        CachePrinterConfiguration(q.handle(), u"Configuration", config, sizeof *config);
        return true;
    });
}

// Works on the given text alone: the queue name and the length are ignored, so the text must be
// terminated.
extern "C" bool QVWGetConfigInfo(const WCHAR*, const char* text, std::int32_t,
                                 _QVConfiguration* config) {
    return Guarded(false, [&] {
        if (text == nullptr || config == nullptr)
            return false;
        const std::u16string wide = WidenAscii(text);
        return ReadConfiguration(wide, static_cast<int>(wide.size()), config);
    });
}

extern "C" bool QVWGetConfigXML(const WCHAR*, const _QVConfiguration* config, char* out,
                                std::int32_t mask) {
    return Guarded(false, [&] {
        if (config == nullptr || out == nullptr)
            return false;
        std::u16string composed;
        if (!ComposeConfiguration(*config, mask, &composed))
            return false;
        const std::string text = AnsiText(composed);
        // The caller's buffer must hold 10240 bytes. A text of 10239 fits with its terminator; one
        // of 10240 is refused.
        if (text.size() >= kConfigXmlOut) {  // a cut document is no configuration
            out[0] = 0;
            return false;
        }
        CopyTo(out, kConfigXmlOut, text);
        return true;
    });
}

extern "C" bool QVWSetConfig(const WCHAR* queue, const _QVConfiguration* config,
                             std::int32_t mask) {
    return Guarded(false, [&] {
        std::u16string composed;
        // Composed before the queue is opened, so a record the writer rejects sends nothing.
        if (config == nullptr || !ComposeConfiguration(*config, mask, &composed))
            return false;
        Queue q(queue);
        // No trigger is written on this path, while SetFromText sends the same request with one.
        return q && SendChecked(q, u"Set Config", AnsiText(composed), false);
    });
}

extern "C" bool QVWSetPrinterConfiguration(const WCHAR* queue, const char* text,
                                           std::int32_t length) {
    return Guarded(false, [&] {
        if (text == nullptr || length < 0)
            return false;
        // The text ends at the length or at an earlier zero byte. The converted size is passed on,
        // since multi-byte characters make the byte and unit counts differ.
        const std::u16string wide = AnsiToUtf16(std::string_view(text, strnlen(text, length)));
        return SetFromText(queue, wide, static_cast<int>(wide.size()));
    });
}

extern "C" bool QVWSetPrinterSetting(const WCHAR* queue, const char* text) {
    return Guarded(false, [&] {
        if (text == nullptr)
            return false;
        // Takes no length, so the text must be terminated.
        const std::u16string wide = AnsiToUtf16(text);
        return SetFromText(queue, wide, static_cast<int>(wide.size()));
    });
}

// Joins three replies in a fixed order with nothing between them. The text is collected first, so
// a request that fails partway leaves the output buffer untouched.
extern "C" bool QVWGetPrinterSetting(const WCHAR* queue, char* out, std::int32_t capacity) {
    return Guarded(false, [&] {
        if (out == nullptr || capacity <= 0)
            return false;
        Queue q(queue);
        if (!q)
            return false;
        std::string all;
        for (const WCHAR* request : {u"Get Config", u"Get Caps", u"Get Printer ID"}) {
            std::u16string text;
            DWORD length = 0;
            // The letters at positions 4 and 5 pick out "Get Config" ("Get Caps" has "Ca" there).
            // Its empty reply of two bytes is refused here, because a cached reply does not pass
            // the count test of a direct read.
            if (!AskText(q.handle(), request, kXmlReply, &text, &length) ||
                (request[4] == u'C' && request[5] == u'o' && length <= 2))
                return false;
            all += AnsiText(text);
        }
        if (all.size() >= static_cast<std::size_t>(capacity)) {  // refused, never cut
            out[0] = 0;
            return false;
        }
        CopyTo(out, static_cast<std::size_t>(capacity), all);
        return true;
    });
}

extern "C" _Capabilities* QVWGetCap(const WCHAR* queue) {
    // The type is spelled out because a bare nullptr would be deduced as its own type and not as a
    // pointer to the record.
    return Guarded<_Capabilities*>(nullptr, [&] { return GetCaps(queue); });
}

// Records from QVWGetCap must come back here, where the lists and the record are freed by the same
// runtime that allocated them. Null is accepted.
extern "C" void QVWFreeCaps(_Capabilities* caps) {
    FreeCaps(caps);
}

extern "C" bool QVWSetPrinterCapabilities(const WCHAR* queue, const char* text,
                                          std::int32_t length) {
    return Guarded(false, [&] {
        if (text == nullptr || length < 0)
            return false;
        Queue q(queue);
        // The text goes out as the caller's bytes, without parsing or code page conversion.
        return q &&
               SendChecked(q, u"Set Capabilities", std::string(text, strnlen(text, length)), true);
    });
}

// Reads the printer's present capabilities, replaces the encoder entry and sends back what the
// writer composes from them. GetCaps opens and closes its own handle, so a second one is opened
// for the sending.
extern "C" bool QVWSetPrinterSCCaps(const WCHAR* queue, _InternalEncoderInfo encoder) {
    return Guarded(false, [&] {
        _Capabilities* caps = GetCaps(queue);
        if (caps == nullptr)
            return false;
        std::memcpy(&caps->internal_encoder, &encoder, sizeof encoder);
        std::int32_t system = 0;
        std::memcpy(&system, &caps->print_system, sizeof system);
        std::vector<WCHAR> out(kScCapsChars, 0);
        Corvix::QVJSetCaps writer;
        const int composed = writer.SetCapabilities(*caps, out.data(), kScCapsChars,
                                                    Corvix::QVJSetCaps::kSmartCard, system == 0);
        // Freed before the result is tested, so both outcomes release the record.
        FreeCaps(caps);
        if (!composed)
            return false;
        Queue q(queue);
        return q && SendChecked(q, u"Set Capabilities", AnsiText(FromWide(out.data(), out.size())),
                                true);
    });
}

extern "C" bool QVWGetPrinterID(const WCHAR* queue, QVPrinterInfo* info, std::uint32_t* serial) {
    return Guarded(false, [&] {
        if (info == nullptr || serial == nullptr)
            return false;
        Queue q(queue);
        // Reads into a local record, so the caller's info is untouched on failure while the serial
        // is set to 0.
        QVPrinterInfo read{};
        if (!q || !PrinterIdentity(q.handle(), &read)) {
            *serial = 0;
            return false;
        }
        std::memcpy(info, &read, sizeof read);
        *serial = read.printer_serial;
        return true;
    });
}

extern "C" bool QVWSetPrinterIDXML(const WCHAR* queue, const char* text, std::int32_t length) {
    return Guarded(false, [&] {
        if (text == nullptr || length < 0)
            return false;
        Queue q(queue);
        // Sends the caller's finished text with a trigger and checks the reply header;
        // QVWSetPrinterID composes its text and uses no trigger.
        return q &&
               SendChecked(q, u"Set Printer ID", std::string(text, strnlen(text, length)), true);
    });
}

extern "C" bool QVWSetPrinterID(const WCHAR* queue, std::int32_t field, const WCHAR* value) {
    // Null is rejected before the queue is opened; an empty value is passed on and stored as an
    // empty field.
    return Guarded(false, [&] { return value && SetPrinterId(queue, field, value); });
}

extern "C" bool QVWGetMediaName(const WCHAR* queue, char* out, std::int32_t cardId) {
    return Guarded(false, [&] { return MediaName(queue, out, cardId); });
}

extern "C" std::int32_t QVWGetMediaType(const WCHAR* queue, const char* cardName) {
    return Guarded<std::int32_t>(-1, [&] { return MediaType(queue, cardName); });
}
