// The printer identity reply and message.
#include "qvj/identity.h"

#include <cstring>
#include <string>

#include "qvj/numbers.h"
#include "qvj/pattern.h"
#include "statusread.h"

namespace Corvix {
namespace {

using qvj::TextEquals;

constexpr int kSmallText = 32;

// The text as a 32-byte field would hold it: empty when it is 32 characters or more.
bool SmallText(IXMLDOMNode* child, char (&buffer)[kSmallText]) {
    std::memset(buffer, 0, sizeof buffer);
    return qvj::NodeTextToField(child, buffer, kSmallText);
}

// A fixed 8-bit field of the caller's record, which may lack its terminator.
_bstr_t FieldText(const char* field, std::size_t capacity) {
    return _bstr_t(std::string(field, strnlen(field, capacity)).c_str());
}

_bstr_t Ascii(const char* text) {
    return _bstr_t(text);
}

_bstr_t HardwareAddress(const unsigned char (&bytes)[6]) {
    char text[kSmallText];
    qvj::FormatAnsiC(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1],
                     bytes[2], bytes[3], bytes[4], bytes[5]);
    return Ascii(text);
}

}  // namespace

int QVSensorParser::ParsePrinterInfo(const WCHAR& xml, int, QVPrinterInfo& info) {
    return qvj::ReadReply(&xml, {u"printer_id"}, qvj::ResultRule::kLoadedReply,
                          [&](IXMLDOMNode* root) { return parsePrinterInfo(root, info); });
}

int QVSensorParser::parsePrinterInfo(IXMLDOMNode* node, QVPrinterInfo& info) {
    // The packed record's fields are reached through local copies, never by unaligned reference.
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        static constexpr struct {
            const WCHAR* name;
            std::size_t offset;
            int capacity;
        } kTexts[] = {
            {u"vendor", offsetof(QVPrinterInfo, vendor), 32},
            {u"printer_model", offsetof(QVPrinterInfo, printer_model), 32},
            {u"printhead_serial", offsetof(QVPrinterInfo, printhead_serial), 32},
            {u"oem_country", offsetof(QVPrinterInfo, oem_country), 8},
            {u"firmware_version", offsetof(QVPrinterInfo, firmware_version), 32},
            {u"laminator_fw_version", offsetof(QVPrinterInfo, laminator_fw_version), 32},
            {u"lam_mab_fw_version", offsetof(QVPrinterInfo, lam_mab_fw_version), 32},
            {u"hcb_fw_version", offsetof(QVPrinterInfo, hcb_fw_version), 32},
            {u"mab_fw_version", offsetof(QVPrinterInfo, mab_fw_version), 32},
            {u"corvix_version", offsetof(QVPrinterInfo, corvix_version), 32},
            {u"ethernet_deviceid", offsetof(QVPrinterInfo, ethernet_deviceid), 256},
        };
        char* record = reinterpret_cast<char*>(&info);
        if (const auto* t = qvj::FindField(kTexts, name)) {
            qvj::NodeTextToField(child, record + t->offset, t->capacity);
            return;
        }
        if (TextEquals(name, u"printer_serial") || TextEquals(name, u"laminator_serial")) {
            char text[kSmallText];
            std::uint32_t value = 0;
            if (SmallText(child, text) && qvj::status::ReadUnsignedDecimal(text, value)) {
                std::size_t at = TextEquals(name, u"printer_serial")
                                     ? offsetof(QVPrinterInfo, printer_serial)
                                     : offsetof(QVPrinterInfo, laminator_serial);
                std::memcpy(record + at, &value, sizeof value);
            }
        } else if (TextEquals(name, u"media_auth_cfg")) {
            char text[kSmallText];
            std::uint32_t value = 0;
            if (SmallText(child, text) && qvj::status::ReadHex(text, value, 2)) {
                std::memcpy(record + offsetof(QVPrinterInfo, media_auth_cfg), &value, sizeof value);
            }
        } else if (TextEquals(name, u"physical_address")) {
            getPhysicalAddress(child, reinterpret_cast<unsigned char*>(
                                          record + offsetof(QVPrinterInfo, physical_address)));
        } else if (TextEquals(name, u"wireless_physical_address")) {
            getPhysicalAddress(child,
                               reinterpret_cast<unsigned char*>(
                                   record + offsetof(QVPrinterInfo, wireless_physical_address)));
        }
    });
}

int QVSensorParser::getPhysicalAddress(IXMLDOMNode* node, unsigned char* address) {
    char text[kSmallText];
    if (!SmallText(node, text)) {
        return 1;
    }
    unsigned char bytes[6];
    qvj::status::PairsToBytes(text, bytes);
    std::memcpy(address, bytes, sizeof bytes);
    return 1;
}

QVJSetPrinterInfo::QVJSetPrinterInfo() : document(nullptr) {}
QVJSetPrinterInfo::QVJSetPrinterInfo(const QVJSetPrinterInfo& other) : document(other.document) {}
QVJSetPrinterInfo::~QVJSetPrinterInfo() = default;
QVJSetPrinterInfo& QVJSetPrinterInfo::operator=(const QVJSetPrinterInfo& other) {
    document = other.document;
    return *this;
}

int QVJSetPrinterInfo::SetPrinterInfo(const QVPrinterInfo& info, WCHAR* out, int size) {
    qvj::ComScope com;
    int version = qvj::CreateComposerDocument(document);
    if (version == 0 || version == 20) {
        return 0;
    }
    if (!qvj::AppendXmlDeclaration(document) || !addPrinterInfo(info)) {
        return 0;
    }
    return qvj::CopyDocumentXml(document, out, size);
}

int QVJSetPrinterInfo::addPrinterInfo(const QVPrinterInfo& info) {
    IXMLDOMElementPtr root;
    if (FAILED(document->raw_createElement(_bstr_t(u"printer_id"), &root)) || !root) {
        return 0;
    }
    char number[kSmallText];
    auto unsignedText = [&](std::uint32_t value) {
        qvj::FormatAnsiC(number, sizeof number, "%u", value);
        return Ascii(number);
    };
    // Copies of the packed fields, so that nothing binds to an unaligned member.
    const std::uint32_t printerSerial = info.printer_serial;
    const std::uint32_t laminatorSerial = info.laminator_serial;
    const std::uint32_t mediaAuth = info.media_auth_cfg;
    unsigned char physical[6];
    unsigned char wireless[6];
    std::memcpy(physical, info.physical_address, sizeof physical);
    std::memcpy(wireless, info.wireless_physical_address, sizeof wireless);
    char mediaAuthText[kSmallText];
    qvj::FormatAnsiC(mediaAuthText, sizeof mediaAuthText, "0x%02x", mediaAuth);

    const struct {
        const WCHAR* name;
        _bstr_t value;
    } elements[] = {
        {u"vendor", FieldText(info.vendor, sizeof info.vendor)},
        {u"printer_model", FieldText(info.printer_model, sizeof info.printer_model)},
        {u"printer_serial", unsignedText(printerSerial)},
        {u"laminator_serial", unsignedText(laminatorSerial)},
        {u"physical_address", HardwareAddress(physical)},
        {u"printhead_serial", FieldText(info.printhead_serial, sizeof info.printhead_serial)},
        {u"oem_country", FieldText(info.oem_country, sizeof info.oem_country)},
        {u"media_auth_cfg", Ascii(mediaAuthText)},
        {u"firmware_version", FieldText(info.firmware_version, sizeof info.firmware_version)},
        {u"corvix_version", FieldText(info.corvix_version, sizeof info.corvix_version)},
        {u"ethernet_deviceid", FieldText(info.ethernet_deviceid, sizeof info.ethernet_deviceid)},
        {u"wireless_physical_address", HardwareAddress(wireless)},
    };
    for (const auto& e : elements) {
        if (!createElementWithValue(root, _bstr_t(e.name), e.value)) {
            return 0;
        }
    }
    IXMLDOMNodePtr appended;
    document->raw_appendChild(root, &appended);
    return 1;
}

IXMLDOMElementPtr QVJSetPrinterInfo::createElementWithValue(IXMLDOMNode* parent,
                                                            const _bstr_t& name,
                                                            const _bstr_t& value) {
    return qvj::CreateElementWithValue(document, parent, name, value);
}

int QVJSetPrinterInfo::saveJob(WCHAR* out, int size) {
    return qvj::SaveDocumentText(document, out, size);
}

int QVJSetPrinterInfo::saveJob(const char* path) {
    return qvj::SaveDocumentFile(document, path);
}

}  // namespace Corvix

namespace qvj {

int SaveDocumentText(IXMLDOMDocument* doc, WCHAR* out, int size) {
    if (doc == nullptr) {
        return 0;
    }
    return CopyDocumentXml(doc, out, size);
}

int SaveDocumentFile(IXMLDOMDocument* doc, const char* path) {
    if (doc == nullptr || path == nullptr) {
        return 0;
    }
    _variant_t target(path);
    return SUCCEEDED(doc->raw_save(target)) ? 1 : 0;
}

}  // namespace qvj
