// The capabilities writer.
#include <cstring>
#include <initializer_list>
#include <string>

#include "qvj/caps.h"
#include "qvj/configwriter.h"
#include "qvj/identity.h"
#include "qvj/numbers.h"
#include "qvj/pattern.h"

namespace {

using namespace Corvix;

constexpr int kWordSize = 32;

struct NumberWord {
    int number;
    const WCHAR* word;
};

// The word of value into out (32 characters); the fallback word when the list lacks it.
int WordOf(WCHAR* out, int value, std::initializer_list<NumberWord> words,
           const WCHAR* fallback = u"") {
    const WCHAR* word = fallback;
    int found = 0;
    for (const auto& w : words) {
        if (w.number == value) {
            word = w.word;
            found = 1;
            break;
        }
    }
    const std::size_t length = qvj::TextLength(word);
    if (out != nullptr) {
        const std::size_t n = length < kWordSize - 1 ? length : kWordSize - 1;
        std::memcpy(out, word, n * sizeof(WCHAR));
        out[n] = 0;
    }
    return found;
}

int Copy(const WCHAR* word, WCHAR* out, int size) {
    if (out == nullptr || size < 1) {
        return 1;
    }
    const std::size_t length = qvj::TextLength(word);
    const std::size_t n = length < static_cast<std::size_t>(size) - 1 ? length : size - 1;
    std::memcpy(out, word, n * sizeof(WCHAR));
    out[n] = 0;
    return 1;
}

// A list member of the record: no entries when the caller left the array null.
template <class Entry>
int Count(int count, const Entry* entries) {
    return entries == nullptr || count < 0 ? 0 : count;
}

}  // namespace

namespace Corvix {

QVJSetCaps::QVJSetCaps() : document(nullptr), directToCard(false) {}
QVJSetCaps::QVJSetCaps(const QVJSetCaps& other)
    : document(other.document), directToCard(other.directToCard) {}
QVJSetCaps::~QVJSetCaps() = default;
QVJSetCaps& QVJSetCaps::operator=(const QVJSetCaps& other) {
    document = other.document;
    directToCard = other.directToCard;
    return *this;
}

int QVJSetCaps::SetCapabilities(const _Capabilities& caps, WCHAR* out, int outSize, int kind,
                                bool directToCard_) {
    qvj::ComScope com;
    directToCard = directToCard_;
    // This composer also works with the oldest document version.
    if (qvj::CreateComposerDocument(document) == 0) {
        return 0;
    }
    if (!qvj::AppendXmlDeclaration(document)) {
        return 0;
    }
    return addCapabilities(caps, out, outSize, kind);
}

int QVJSetCaps::addCapabilities(const _Capabilities& caps, WCHAR* out, int outSize, int kind) {
    IXMLDOMElementPtr root = addContainer(document, u"capabilities");
    if (!root) {
        return 0;
    }
    int ok = 1;
    if (kind == kFull) {
        WCHAR word[kWordSize];
        ok = (caps.host_port_count == 0 || addHostPorts(root, caps)) &&
             (caps.device_port_count == 0 || addDevicePorts(root, caps)) &&
             (caps.software_interface_count == 0 ||
              addSWInterfaces(root, caps.software_interfaces, caps.software_interface_count)) &&
             (caps.ocp_language_count == 0 ||
              addOcpLanguages(root, caps.ocp_languages, caps.ocp_language_count)) &&
             addImageSharpeningLevels(root, caps) && addSecurityCaps(root, caps.security) &&
             addMemoryCaps(root, caps) &&
             addGraphicFormatsCaps(root, caps.graphic_formats, caps.graphic_format_count) &&
             addFontsCaps(root, caps.fonts, caps.font_count) &&
             addTemplateCaps(root, caps.templates, caps.template_count) &&
             addGraphicsCaps(root, caps.graphics, caps.graphic_count) &&
             (printSystemTypeToString(word, caps.print_system),
              addWord(root, u"print_system", word)) &&
             (printTypeToString(word, caps.print_type), addWord(root, u"print_type", word)) &&
             (LaminatorToString(word, static_cast<int>(caps.laminator)),
              addWord(root, u"laminator", word)) &&
             (caps.laminator == 0 || (LamTypeToString(word, caps.laminator_type),
                                      addWord(root, u"laminator_type", word))) &&
             addMediaPathCaps(root, caps) && addImageCaps(root, caps) &&
             (MagHeadTypeToString(word, caps.mag_encoder), addWord(root, u"mag_encoder", word)) &&
             (magStripeLocationToString(word, caps.mag_stripe),
              addWord(root, u"mag_stripe", word)) &&
             addInternalEncoder(root, caps.internal_encoder) &&
             addBarCodes(root, caps.barcodes, caps.barcode_count);
    } else if (kind == kMagEncoder) {
        WCHAR word[kWordSize];
        MagHeadTypeToString(word, caps.mag_encoder);
        ok = addWord(root, u"mag_encoder", word);
    } else if (kind == kSmartCard) {
        ok = addInternalEncoderOnly(root, caps.internal_encoder);
    }
    if (!ok) {
        return 0;
    }
    // A text that does not fit is refused with the caller's buffer untouched.
    _bstr_t text = document->Getxml();
    if (out == nullptr || outSize < 1 || static_cast<long long>(text.length()) + 1 > outSize) {
        return 0;
    }
    return qvj::CopyComposedText(text, out, outSize);
}

int QVJSetCaps::addHostPorts(IXMLDOMElement* parent, const _Capabilities& caps) {
    IXMLDOMElementPtr list = addContainer(parent, u"host_ports");
    return list && addPorts(list, caps.host_ports, caps.host_port_count, u"host_port");
}

int QVJSetCaps::addDevicePorts(IXMLDOMElement* parent, const _Capabilities& caps) {
    IXMLDOMElementPtr list = addContainer(parent, u"device_ports");
    return list && addPorts(list, caps.device_ports, caps.device_port_count, u"device_port");
}

int QVJSetCaps::addPorts(IXMLDOMElement* list, const _PortCaps* entries, int count,
                         const WCHAR* entryName) {
    for (int i = 0; i < Count(count, entries); ++i) {
        IXMLDOMElementPtr entry = addContainer(list, entryName);
        WCHAR word[kWordSize];
        portTypeToString(word, entries[i].type);
        if (!entry || !addInt(entry, u"port_id", entries[i].port_id) ||
            !addWord(entry, u"type", word)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetCaps::addSWInterfaces(IXMLDOMElement* parent, const _InterfaceCaps* entries, int count) {
    IXMLDOMElementPtr list = addContainer(parent, u"software_interfaces");
    if (!list) {
        return 0;
    }
    for (int i = 0; i < Count(count, entries); ++i) {
        IXMLDOMElementPtr entry = addContainer(list, u"software_interface");
        WCHAR protocol[kWordSize], transport[kWordSize];
        protocolToString(protocol, entries[i].protocol);
        transportToString(transport, entries[i].transport);
        if (!entry || !addWord(entry, u"protocol", protocol) ||
            !addWord(entry, u"transport", transport) || !addInt(entry, u"port", entries[i].port)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetCaps::addOcpLanguages(IXMLDOMElement* parent, const _OCPLanguageCaps* entries,
                                int count) {
    IXMLDOMElementPtr list = addContainer(parent, u"ocp_languages");
    if (!list) {
        return 0;
    }
    for (int i = 0; i < Count(count, entries); ++i) {
        IXMLDOMElementPtr entry = addContainer(list, u"ocp_language");
        if (!entry || !addInt(entry, u"type", entries[i].type) ||
            !addText(entry, u"name", entries[i].name)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetCaps::addImageSharpeningLevels(IXMLDOMElement* parent, const _Capabilities& caps) {
    IXMLDOMElementPtr list = addContainer(parent, u"image_sharpening_levels");
    if (!list) {
        return 0;
    }
    static constexpr NumberWord kLevels[] = {
        {SHARPENING_OFF, u"off"},
        {SHARPENING_NORMAL, u"normal"},
        {SHARPENING_HIGH, u"high"},
        {SHARPENING_LOW, u"low"},
    };
    const std::uint32_t bits = caps.image_sharpening_levels;
    for (const auto& level : kLevels) {
        if ((bits & static_cast<std::uint32_t>(level.number)) != 0 &&
            !addWord(list, u"image_sharpening_level", level.word)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetCaps::addSecurityCaps(IXMLDOMElement* parent, const _SecurityCaps& security) {
    IXMLDOMElementPtr group = addContainer(parent, u"security");
    WCHAR word[kWordSize];
    encAlgToString(word, security.encryption_algorithm);
    return group && addYesNo(group, u"passkey_protection", security.passkey_protection != 0) &&
           addWord(group, u"encryption_algorithm", word);
}

int QVJSetCaps::addMemoryCaps(IXMLDOMElement* parent, const _Capabilities& caps) {
    IXMLDOMElementPtr group = addContainer(parent, u"memory");
    char digits[32];
    qvj::FormatAnsiC(digits, sizeof digits, "%lld", static_cast<long long>(caps.flash));
    WCHAR flash[32];
    qvj::WidenAscii(digits, flash, 32);
    return group && addInt(group, u"ram", caps.ram) && addWord(group, u"flash", flash);
}

int QVJSetCaps::addGraphicFormatsCaps(IXMLDOMElement* parent, const std::int32_t* codes,
                                      int count) {
    IXMLDOMElementPtr list = addContainer(parent, u"graphic_formats");
    if (!list) {
        return 0;
    }
    for (int i = 0; i < Count(count, codes); ++i) {
        WCHAR word[kWordSize];
        graphicFormatToString(word, codes[i]);
        if (!addWord(list, u"graphic_format", word)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetCaps::addFontsCaps(IXMLDOMElement* parent, const _FontCaps* entries, int count) {
    IXMLDOMElementPtr list = addContainer(parent, u"fonts");
    if (!list) {
        return 0;
    }
    for (int i = 0; i < Count(count, entries); ++i) {
        IXMLDOMElementPtr entry = addContainer(list, u"font");
        WCHAR style[kWordSize];
        WordOf(style, entries[i].style, {{1, u"regular"}, {2, u"bold"}, {3, u"italic"}}, u"none");
        if (!entry || !addText(entry, u"name", entries[i].name) ||
            !addYesNo(entry, u"scalable", entries[i].scalable != 0) ||
            !addWord(entry, u"style", style)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetCaps::addTemplateCaps(IXMLDOMElement* parent, const _TemplateCaps* entries, int count) {
    IXMLDOMElementPtr list = addContainer(parent, u"templates");
    if (!list) {
        return 0;
    }
    for (int i = 0; i < Count(count, entries); ++i) {
        IXMLDOMElementPtr entry = addContainer(list, u"template");
        if (!entry || !addText(entry, u"name", entries[i].name)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetCaps::addGraphicsCaps(IXMLDOMElement* parent, const _TemplateCaps* entries, int count) {
    IXMLDOMElementPtr list = addContainer(parent, u"graphics");
    if (!list) {
        return 0;
    }
    for (int i = 0; i < Count(count, entries); ++i) {
        IXMLDOMElementPtr entry = addContainer(list, u"graphic");
        if (!entry || !addText(entry, u"name", entries[i].name) ||
            !addText(entry, u"location", entries[i].location)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetCaps::addMediaPathCaps(IXMLDOMElement* parent, const _Capabilities& caps) {
    IXMLDOMElementPtr group = addContainer(parent, u"media_path");
    return group && addYesNo(group, u"atm", caps.atm != 0) &&
           addInt(group, u"magazine_capacity", caps.magazine_capacity);
}

int QVJSetCaps::addImageCaps(IXMLDOMElement* parent, const _Capabilities& caps) {
    IXMLDOMElementPtr group = addContainer(parent, u"image");
    if (!group) {
        return 0;
    }
    IXMLDOMElementPtr logical = addContainer(group, u"logical_page");
    if (!logical || !addInt(logical, u"length", caps.logical_page_length) ||
        !addInt(logical, u"width", caps.logical_page_width)) {
        return 0;
    }
    IXMLDOMElementPtr physical = addContainer(group, u"physical_page");
    if (!physical || !addInt(physical, u"length", caps.physical_page_length) ||
        !addInt(physical, u"width", caps.physical_page_width)) {
        return 0;
    }
    return addInt(group, u"print_resolution", caps.print_resolution);
}

int QVJSetCaps::addInternalEncoder(IXMLDOMElement* parent, const _InternalEncoderInfo& encoder) {
    const _InternalEncoderInfo e = encoder;
    IXMLDOMElementPtr group = addContainer(parent, u"internal_encoder");
    if (!group) {
        return 0;
    }
    // The channel word follows the contactless encoder, as printers have always been sent it.
    WCHAR channel[kWordSize], contactless[kWordSize];
    CommsChannelFromInt(e.contactless_encoder, channel, kWordSize);
    ContactlessEncFromInt(e.contactless_encoder, contactless, kWordSize);
    return addWord(group, u"comms_channel", channel) &&
           addYesNo(group, u"contact_encoding", e.contact_encoding != 0) &&
           addWord(group, u"contactless_encoder", contactless);
}

int QVJSetCaps::addInternalEncoderOnly(IXMLDOMElement* root, const _InternalEncoderInfo& encoder) {
    const _InternalEncoderInfo e = encoder;
    if (e.contact_station != 0) {
        addWord(root, u"contact_station", u"yes");  // its result does not decide the form's
    }
    if (e.comms_channel == 0 && e.contact_encoding != 1 && e.contactless_encoder == 0) {
        return 1;
    }
    IXMLDOMElementPtr group = addContainer(root, u"internal_encoder");
    if (!group) {
        return 0;
    }
    if ((e.contactless_encoder != 0 || e.contact_encoding != 0) &&
        !addWord(group, u"comms_channel", u"usb_2_0")) {
        return 0;
    }
    if (e.contact_encoding == 1 && !addWord(group, u"contact_encoding", u"yes")) {
        return 0;
    }
    if (e.contactless_encoder != 0) {
        WCHAR word[kWordSize];
        ContactlessEncFromInt(e.contactless_encoder, word, kWordSize);
        if (!addWord(group, u"contactless_encoder", word)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetCaps::addBarCodes(IXMLDOMElement* parent, const _BarCodeCaps* entries, int count) {
    IXMLDOMElementPtr list = addContainer(parent, u"barcodes");
    if (!list) {
        return 0;
    }
    for (int i = 0; i < Count(count, entries); ++i) {
        if (!addText(list, u"barcode", entries[i].barcode)) {
            return 0;
        }
    }
    return 1;
}

IXMLDOMElementPtr QVJSetCaps::addContainer(IXMLDOMNode* parent, const WCHAR* name) {
    return qvj::AddContainer(document, parent, name);
}

bool QVJSetCaps::addWord(IXMLDOMNode* parent, const WCHAR* name, const WCHAR* word) {
    return static_cast<bool>(qvj::CreateElementWithValue(document, parent, name, *word));
}

bool QVJSetCaps::addText(IXMLDOMNode* parent, const WCHAR* name, const char* text,
                         std::size_t size) {
    const std::string bounded(text, strnlen(text, size));
    return static_cast<bool>(qvj::CreateElementWithValue(document, parent, name, *bounded.c_str()));
}

bool QVJSetCaps::addInt(IXMLDOMNode* parent, const WCHAR* name, int value) {
    return static_cast<bool>(qvj::CreateElementWithValue(document, parent, name, value));
}

bool QVJSetCaps::addYesNo(IXMLDOMNode* parent, const WCHAR* name, bool value) {
    return static_cast<bool>(qvj::CreateBoolElement(document, parent, name, value));
}

int QVJSetCaps::MagHeadTypeToString(WCHAR* out, int value) {
    return WordOf(
        out, value,
        {{0, u"none"}, {1, u"iso"}, {2, u"aamva"}, {3, u"custom"}, {4, u"binary"}, {5, u"jis"}});
}

int QVJSetCaps::saveJob(WCHAR* out, int size) {
    return qvj::SaveDocumentText(document, out, size);
}

int QVJSetCaps::saveJob(const char* path) {
    return qvj::SaveDocumentFile(document, path);
}

int QVJSetCaps::portTypeToString(WCHAR* out, int value) {
    return WordOf(
        out, value,
        {{0, u"usb_2_0"}, {1, u"serial"}, {2, u"ethernet_10_100"}, {3, u"ethernet_10_100_1G"}});
}

int QVJSetCaps::protocolToString(WCHAR* out, int value) {
    return WordOf(out, value, {{0, u"snmp"}, {1, u"snmp_trap"}, {2, u"http"}, {3, u"corvix"}});
}

int QVJSetCaps::transportToString(WCHAR* out, int value) {
    return WordOf(out, value, {{0, u"udp"}, {1, u"tcp"}, {2, u"usb"}, {3, u"usb_2_0"}});
}

int QVJSetCaps::encAlgToString(WCHAR* out, int value) {
    return WordOf(out, value, {{1, u"aes"}, {2, u"3des"}}, u"none");
}

int QVJSetCaps::graphicFormatToString(WCHAR* out, int value) {
    return WordOf(out, value, {{1, u"bmp"}, {2, u"jpeg"}, {8, u"tga"}, {9, u"tiff"}, {10, u"raw"}});
}

int QVJSetCaps::printTypeToString(WCHAR* out, int value) {
    return WordOf(out, value, {{1, u"1_side"}, {2, u"2_side"}});
}

int QVJSetCaps::LamTypeToString(WCHAR* out, _laminatorType value) {
    return WordOf(out, value, {{0, u"none"}, {1, u"1_side"}, {2, u"2_side"}});
}

int QVJSetCaps::magStripeLocationToString(WCHAR* out, int value) {
    return WordOf(out, value, {{0, u"back"}, {1, u"front"}});
}

int QVJSetCaps::printSystemTypeToString(WCHAR* out, int) {
    WordOf(out, 0, {}, directToCard ? u"direct_to_card" : u"retransfer");
    return 1;
}

int QVJSetCaps::LaminatorToString(WCHAR* out, int value) {
    WordOf(out, 0, {}, value != 0 ? u"present" : u"notpresent");
    return 1;
}

int QVJSetCaps::CommsChannelFromInt(int value, WCHAR* out, int size) {
    return Copy(value == 1 ? u"serial" : value == 2 ? u"usb_2_0" : u"", out, size);
}

int QVJSetCaps::ContactlessEncFromInt(int value, WCHAR* out, int size) {
    return Copy(value == 1 ? u"mifare" : value == 2 ? u"felica" : u"", out, size);
}

int QVJSetCaps::ribbonTypeToString(WCHAR* out, int value) {
    return qvj::config::RibbonTypeWord(value, out, kWordSize);
}

int QVJSetCaps::feederSmartToString(WCHAR* out, int value) {
    return qvj::config::FeederSmartWord(value, out, kWordSize);
}

int QVJSetCaps::feederTypeToString(WCHAR* out, int value) {
    return qvj::config::FeederTypeWord(value, out, kWordSize);
}

}  // namespace Corvix
