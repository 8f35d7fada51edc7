// The capabilities reader.
#include <cstring>
#include <initializer_list>

#include "qvj/caps.h"
#include "qvj/configreader.h"
#include "qvj/numbers.h"
#include "qvj/pattern.h"
#include "qvj/valuereaders.h"

namespace {

using namespace Corvix;
using qvj::TextEquals;
using VR = QVJValueReaders;

struct WordNumber {
    const char* word;
    int number;
};

// Words are seen through a cleared 32-byte buffer: a text of 32 characters or more, or one that
// cannot be fetched, reads as empty and takes the fallback.
int Word(IXMLDOMNode* node, std::initializer_list<WordNumber> words, int fallback) {
    char text[32] = {};
    qvj::NodeTextToField(node, text, sizeof text);
    for (const auto& w : words) {
        if (std::strcmp(text, w.word) == 0) {
            return w.number;
        }
    }
    return fallback;
}

constexpr std::initializer_list<WordNumber> kPortTypes = {{"usb_2_0", 0},
                                                          {"serial", 1},
                                                          {"ethernet_10_100", 2},
                                                          {"ethernet_10_100_1G", 3},
                                                          {"wifi_enet_802_11g", 4}};
constexpr std::initializer_list<WordNumber> kProtocols = {
    {"snmp", 0}, {"snmp_trap", 1}, {"http", 2}, {"corvix", 3}};
constexpr std::initializer_list<WordNumber> kTransports = {
    {"udp", 0}, {"tcp", 1}, {"usb", 2}, {"usb_2_0", 3}};
constexpr std::initializer_list<WordNumber> kGraphicFormats = {
    {"bmp", 1}, {"jpeg", 2}, {"tga", 8}, {"tiff", 9}, {"raw", 10}};
constexpr std::initializer_list<WordNumber> kSharpening = {
    {"off", 1}, {"normal", 2}, {"high", 4}, {"low", 8}};
constexpr std::initializer_list<WordNumber> kMagHeads = {{"none", 0},   {"iso", 1},    {"aamva", 2},
                                                         {"custom", 3}, {"binary", 4}, {"jis", 5}};
constexpr std::initializer_list<WordNumber> kFontStyles = {
    {"regular", 1}, {"bold", 2}, {"italic", 3}};
constexpr std::initializer_list<WordNumber> kSides = {{"1_side", 1}, {"2_side", 2}};

std::int32_t Int(IXMLDOMNode* node, std::int32_t current) {
    int value = 0;
    return VR::GetNumber(node, value, false) ? value : current;
}

// "enabled" or "yes" is 1; anything else, also a text that cannot be read, 0.
std::uint8_t Flag(IXMLDOMNode* node) {
    bool value = false;
    VR::GetBool(node, value);
    return value ? 1 : 0;
}

// The list rule: n child nodes (comments and non-blank text included). A count below n is
// raised to n and nothing is written; otherwise entry i is filled from child i when that child
// carries the entry name.
template <class Entry, class Fill>
void ReadList(IXMLDOMNode* list, std::int32_t& count, Entry* entries, const WCHAR* entryName,
              Fill&& fill) {
    IXMLDOMNodeListPtr children;
    long n = 0;
    if (FAILED(list->get_childNodes(&children)) || !children || FAILED(children->get_length(&n)) ||
        n <= 0) {
        return;
    }
    if (count < n) {
        count = static_cast<std::int32_t>(n);
        return;
    }
    if (entries == nullptr) {
        return;  // a count without an array: nothing to fill
    }
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr child;
        if (FAILED(children->get_item(i, &child)) || !child) {
            continue;
        }
        qvj::OwnedText name;
        if (FAILED(child->get_nodeName(name.Out())) || !TextEquals(name.Chars(), entryName)) {
            continue;
        }
        fill(child, entries[i]);
    }
}

void ReadPort(IXMLDOMNode* node, _PortCaps& port) {
    qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"port_id")) {
            port.port_id = Int(child, port.port_id);
        } else if (TextEquals(name, u"type")) {
            port.type = Word(child, kPortTypes, -1);
        }
    });
}

void ReadInterface(IXMLDOMNode* node, _InterfaceCaps& entry) {
    qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"protocol")) {
            entry.protocol = Word(child, kProtocols, -1);
        } else if (TextEquals(name, u"transport")) {
            entry.transport = Word(child, kTransports, -1);
        } else if (TextEquals(name, u"port")) {
            entry.port = Int(child, entry.port);
        }
    });
}

void ReadFont(IXMLDOMNode* node, _FontCaps& font) {
    qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"name")) {
            qvj::NodeTextToField(child, font.name, sizeof font.name);
        } else if (TextEquals(name, u"scalable")) {
            font.scalable = Flag(child);
        } else if (TextEquals(name, u"style")) {
            font.style = Word(child, kFontStyles, 0);
        }
    });
}

void ReadTemplate(IXMLDOMNode* node, _TemplateCaps& entry) {
    qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"name")) {
            qvj::NodeTextToField(child, entry.name, sizeof entry.name);
        } else if (TextEquals(name, u"location")) {
            qvj::NodeTextToField(child, entry.location, sizeof entry.location);
        }
    });
}

void ReadPage(IXMLDOMNode* node, std::int32_t& length, std::int32_t& width) {
    qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"length")) {
            length = Int(child, length);
        } else if (TextEquals(name, u"width")) {
            width = Int(child, width);
        }
    });
}

// The packed record's list members, worked on through copies.
template <class Entry, class Fill>
void ReadListField(IXMLDOMNode* list, void* countField, Entry* entries, const WCHAR* entryName,
                   Fill&& fill) {
    std::int32_t count = 0;
    std::memcpy(&count, countField, sizeof count);
    ReadList(list, count, entries, entryName, fill);
    std::memcpy(countField, &count, sizeof count);
}

}  // namespace

namespace Corvix {

int QVJCapsParser::GetCapabilities(const WCHAR& text, int, _Capabilities& caps) {
    return qvj::ReadReply(&text, {u"capabilities", u"get_capabilities"},
                          qvj::ResultRule::kFoundRoot,
                          [&](IXMLDOMNode* root) { return parseCapabilities(root, caps); });
}

int QVJCapsParser::parseCapabilities(IXMLDOMNode* root, _Capabilities& caps) {
    // Unaligned members are read and written through these copies.
    _Capabilities c;
    std::memcpy(&c, &caps, sizeof c);
    std::int32_t ram = c.ram, magazine = c.magazine_capacity;
    std::int32_t logicalLength = c.logical_page_length, logicalWidth = c.logical_page_width;
    std::int32_t physicalLength = c.physical_page_length, physicalWidth = c.physical_page_width;
    std::int32_t resolution = c.print_resolution;

    const int result = qvj::ForEachChild(root, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"host_ports")) {
            ReadListField(child, &c.host_port_count, c.host_ports, u"host_port", ReadPort);
        } else if (TextEquals(name, u"device_ports")) {
            ReadListField(child, &c.device_port_count, c.device_ports, u"device_port", ReadPort);
        } else if (TextEquals(name, u"software_interfaces")) {
            ReadListField(child, &c.software_interface_count, c.software_interfaces,
                          u"software_interface", ReadInterface);
        } else if (TextEquals(name, u"ocp_languages")) {
            ReadListField(
                child, &c.ocp_language_count, c.ocp_languages, u"ocp_language",
                [](IXMLDOMNode* n, _OCPLanguageCaps& l) { qvj::config::ReadOCPLanguage(n, l); });
        } else if (TextEquals(name, u"image_sharpening_levels")) {
            qvj::ForEachChild(child, [&](IXMLDOMNode* level, const WCHAR* levelName) {
                if (TextEquals(levelName, u"image_sharpening_level")) {
                    const int bit = Word(level, kSharpening, 0);
                    c.image_sharpening_levels |= static_cast<std::uint32_t>(bit);
                }
            });
        } else if (TextEquals(name, u"security")) {
            qvj::ForEachChild(child, [&](IXMLDOMNode* item, const WCHAR* itemName) {
                if (TextEquals(itemName, u"passkey_protection")) {
                    c.security.passkey_protection = Flag(item);
                } else if (TextEquals(itemName, u"encryption_algorithm")) {
                    c.security.encryption_algorithm = Word(item, {{"aes", 1}, {"3des", 2}}, -1);
                }
            });
        } else if (TextEquals(name, u"memory")) {
            qvj::ForEachChild(child, [&](IXMLDOMNode* item, const WCHAR* itemName) {
                if (TextEquals(itemName, u"ram")) {
                    ram = Int(item, ram);
                } else if (TextEquals(itemName, u"flash")) {
                    LONGLONG flash = 0;
                    if (VR::GetNumber(item, flash, false)) {
                        c.flash = flash;
                    }
                }
            });
        } else if (TextEquals(name, u"graphic_formats")) {
            ReadListField(
                child, &c.graphic_format_count, c.graphic_formats, u"graphic_format",
                [](IXMLDOMNode* n, std::int32_t& code) { code = Word(n, kGraphicFormats, -1); });
        } else if (TextEquals(name, u"fonts")) {
            ReadListField(child, &c.font_count, c.fonts, u"font", ReadFont);
        } else if (TextEquals(name, u"templates")) {
            ReadListField(child, &c.template_count, c.templates, u"template", ReadTemplate);
        } else if (TextEquals(name, u"graphics")) {
            ReadListField(child, &c.graphic_count, c.graphics, u"graphic", ReadTemplate);
        } else if (TextEquals(name, u"print_system")) {
            c.print_system = Word(child, {{"retransfer", 1}, {"direct", 0}}, -1);
        } else if (TextEquals(name, u"print_type")) {
            c.print_type = Word(child, kSides, 0);
        } else if (TextEquals(name, u"laminator")) {
            c.laminator = static_cast<std::uint32_t>(Word(child, {{"present", 1}}, 0));
        } else if (TextEquals(name, u"laminator_type")) {
            c.laminator_type = static_cast<_laminatorType>(Word(child, kSides, 0));
        } else if (TextEquals(name, u"media_path")) {
            qvj::ForEachChild(child, [&](IXMLDOMNode* item, const WCHAR* itemName) {
                if (TextEquals(itemName, u"atm")) {
                    c.atm = Flag(item);
                } else if (TextEquals(itemName, u"magazine_capacity")) {
                    magazine = Int(item, magazine);
                }
            });
        } else if (TextEquals(name, u"image")) {
            qvj::ForEachChild(child, [&](IXMLDOMNode* item, const WCHAR* itemName) {
                if (TextEquals(itemName, u"logical_page")) {
                    ReadPage(item, logicalLength, logicalWidth);
                } else if (TextEquals(itemName, u"physical_page")) {
                    ReadPage(item, physicalLength, physicalWidth);
                } else if (TextEquals(itemName, u"print_resolution")) {
                    resolution = Int(item, resolution);
                }
            });
        } else if (TextEquals(name, u"mag_encoder")) {
            c.mag_encoder = Word(child, kMagHeads, -1);
        } else if (TextEquals(name, u"mag_stripe")) {
            c.mag_stripe = Word(child, {{"front", 1}, {"back", 0}}, -1);
        } else if (TextEquals(name, u"internal_encoder")) {
            // Fills the first nine bytes; contact_station keeps its value.
            qvj::config::ReadInternalEncoder(child, c.internal_encoder);
        } else if (TextEquals(name, u"barcodes")) {
            ReadListField(child, &c.barcode_count, c.barcodes, u"barcode",
                          [](IXMLDOMNode* n, _BarCodeCaps& b) {
                              qvj::NodeTextToField(n, b.barcode, sizeof b.barcode);
                          });
        }
    });
    if (result == 0) {
        return 0;  // the root's children could not be listed: record untouched
    }
    c.ram = ram;
    c.magazine_capacity = magazine;
    c.logical_page_length = logicalLength;
    c.logical_page_width = logicalWidth;
    c.physical_page_length = physicalLength;
    c.physical_page_width = physicalWidth;
    c.print_resolution = resolution;
    std::memcpy(&caps, &c, sizeof c);
    return 1;
}

}  // namespace Corvix
