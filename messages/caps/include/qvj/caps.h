// The printer's capabilities: the fixed record with its nine caller-owned lists, the reader
// that fills it from a capabilities reply, and the writer of the set-capabilities message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"
#include "qvj/configuration.h"
#include "xml/dom.h"

namespace Corvix {

// Byte-packed: the record crosses deliverables and is kept in the printer's data, so every
// offset below is part of the stored layout.
#pragma pack(push, 1)

struct _PortCaps {
    std::int32_t port_id;
    std::int32_t type;  // 0 usb_2_0, 1 serial, 2 ethernet_10_100, 3 ..._1G, 4 wifi, -1 other
};
static_assert(sizeof(_PortCaps) == 8);

struct _InterfaceCaps {
    std::int32_t protocol;   // 0 snmp, 1 snmp_trap, 2 http, 3 corvix, -1 other
    std::int32_t transport;  // 0 udp, 1 tcp, 2 usb, 3 usb_2_0, -1 other
    std::int32_t port;
};
static_assert(sizeof(_InterfaceCaps) == 12);

struct _SecurityCaps {
    std::uint8_t passkey_protection;
    std::int32_t encryption_algorithm;  // 1 aes, 2 3des, -1 other
};
static_assert(sizeof(_SecurityCaps) == 5);

struct _FontCaps {
    char name[64];
    std::uint8_t scalable;
    std::int32_t style;  // 1 regular, 2 bold, 3 italic, 0 other
};
static_assert(sizeof(_FontCaps) == 69);

struct _TemplateCaps {
    char name[4096];
    char location[256];
};
static_assert(sizeof(_TemplateCaps) == 4352);

struct _BarCodeCaps {
    char barcode[64];
};
static_assert(sizeof(_BarCodeCaps) == 64);

// The words "none", "1_side" and "2_side".
enum _laminatorType : std::int32_t {
    LAMINATOR_TYPE_NONE = 0,
    LAMINATOR_TYPE_1_SIDE = 1,
    LAMINATOR_TYPE_2_SIDE = 2,
};
static_assert(sizeof(_laminatorType) == 4);

// Sharpening levels as bits of image_sharpening_levels.
enum : std::uint32_t {
    SHARPENING_OFF = 1,
    SHARPENING_NORMAL = 2,
    SHARPENING_HIGH = 4,
    SHARPENING_LOW = 8,
};

struct _Capabilities {
    std::int32_t host_port_count;
    _PortCaps* host_ports;
    std::int32_t device_port_count;
    _PortCaps* device_ports;
    std::int32_t software_interface_count;
    _InterfaceCaps* software_interfaces;
    std::int32_t ocp_language_count;
    _OCPLanguageCaps* ocp_languages;
    std::uint32_t image_sharpening_levels;
    _SecurityCaps security;
    std::int32_t ram;
    std::int64_t flash;
    std::int32_t graphic_format_count;
    std::int32_t* graphic_formats;  // 1 bmp, 2 jpeg, 8 tga, 9 tiff, 10 raw, -1 other
    std::int32_t font_count;
    _FontCaps* fonts;
    std::int32_t template_count;
    _TemplateCaps* templates;
    std::int32_t graphic_count;
    _TemplateCaps* graphics;
    std::int32_t print_system;  // 1 retransfer, 0 direct to card, -1 other
    std::int32_t print_type;    // 1 one side, 2 both sides, 0 other
    std::uint8_t atm;
    std::int32_t magazine_capacity;
    std::int32_t logical_page_length;
    std::int32_t logical_page_width;
    std::int32_t physical_page_length;
    std::int32_t physical_page_width;
    std::int32_t print_resolution;
    std::int32_t mag_encoder;  // 0 none, 1 iso, 2 aamva, 3 custom, 4 binary, 5 jis, -1 other
    std::int32_t mag_stripe;   // 1 front, 0 back, -1 other
    _InternalEncoderInfo internal_encoder;
    std::int32_t barcode_count;
    _BarCodeCaps* barcodes;
    std::uint32_t laminator;  // 1 present
    _laminatorType laminator_type;
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the stored record layout is the 64-bit one");
static_assert(sizeof(_Capabilities) == 188);
static_assert(offsetof(_Capabilities, host_ports) == 4);
static_assert(offsetof(_Capabilities, device_port_count) == 12);
static_assert(offsetof(_Capabilities, device_ports) == 16);
static_assert(offsetof(_Capabilities, software_interface_count) == 24);
static_assert(offsetof(_Capabilities, software_interfaces) == 28);
static_assert(offsetof(_Capabilities, ocp_language_count) == 36);
static_assert(offsetof(_Capabilities, ocp_languages) == 40);
static_assert(offsetof(_Capabilities, image_sharpening_levels) == 48);
static_assert(offsetof(_Capabilities, security) == 52);
static_assert(offsetof(_Capabilities, ram) == 57);
static_assert(offsetof(_Capabilities, flash) == 61);
static_assert(offsetof(_Capabilities, graphic_format_count) == 69);
static_assert(offsetof(_Capabilities, graphic_formats) == 73);
static_assert(offsetof(_Capabilities, font_count) == 81);
static_assert(offsetof(_Capabilities, fonts) == 85);
static_assert(offsetof(_Capabilities, template_count) == 93);
static_assert(offsetof(_Capabilities, templates) == 97);
static_assert(offsetof(_Capabilities, graphic_count) == 105);
static_assert(offsetof(_Capabilities, graphics) == 109);
static_assert(offsetof(_Capabilities, print_system) == 117);
static_assert(offsetof(_Capabilities, print_type) == 121);
static_assert(offsetof(_Capabilities, atm) == 125);
static_assert(offsetof(_Capabilities, magazine_capacity) == 126);
static_assert(offsetof(_Capabilities, logical_page_length) == 130);
static_assert(offsetof(_Capabilities, logical_page_width) == 134);
static_assert(offsetof(_Capabilities, physical_page_length) == 138);
static_assert(offsetof(_Capabilities, physical_page_width) == 142);
static_assert(offsetof(_Capabilities, print_resolution) == 146);
static_assert(offsetof(_Capabilities, mag_encoder) == 150);
static_assert(offsetof(_Capabilities, mag_stripe) == 154);
static_assert(offsetof(_Capabilities, internal_encoder) == 158);
static_assert(offsetof(_Capabilities, barcode_count) == 168);
static_assert(offsetof(_Capabilities, barcodes) == 172);
static_assert(offsetof(_Capabilities, laminator) == 180);
static_assert(offsetof(_Capabilities, laminator_type) == 184);

// Reads a capabilities reply (root capabilities or get_capabilities) into the caller's record.
// The record's members are unaligned: copy them out, never bind a reference to them.
//
// Two calls: with a zeroed record the first call sets each list's count; the caller then
// allocates count zeroed entries per list and calls again to fill them. A count smaller than
// its list is raised to the list's size and that list is left alone; whenever a count is not 0
// its pointer must address at least that many entries.
class QVJCapsParser {
public:
    QVJCapsParser& operator=(const QVJCapsParser&) = default;

    // text: NUL-terminated UTF-16; textLength is not used. 1 when a root was found and walked;
    // 0 otherwise, the record untouched.
    int GetCapabilities(const WCHAR& text, int textLength, _Capabilities& caps);

private:
    int parseCapabilities(IXMLDOMNode* root, _Capabilities& caps);
};

// Composes the set-capabilities message. Holds the document of its last composition; copies
// share it.
class QVJSetCaps {
public:
    // The forms of SetCapabilities.
    enum Kind : int { kFull = 0, kMagEncoder = 1, kSmartCard = 2 };

    QVJSetCaps();
    QVJSetCaps(const QVJSetCaps& other);
    ~QVJSetCaps();
    QVJSetCaps& operator=(const QVJSetCaps& other);

    // kind 0 every section, 1 mag_encoder only, 2 the smart-card facts, any other an empty
    // capabilities element. directToCard selects the print_system word. Every list array must
    // hold its count of entries. 1 when the text was copied into out (outSize characters, NUL
    // included); 0 with out untouched when a step failed or the text does not fit.
    int SetCapabilities(const _Capabilities& caps, WCHAR* out, int outSize, int kind,
                        bool directToCard);

    // 0 "none" ... 5 "jis" into out (32 characters); 0 with the empty text for other values.
    int MagHeadTypeToString(WCHAR* out, int value);

    // The held document's text copied into out of size characters, or the document saved to a
    // Windows path: 1, or 0 when no document is held (or the path is null or the save fails).
    int saveJob(WCHAR* out, int size);
    int saveJob(const char* path);

private:
    int addCapabilities(const _Capabilities& caps, WCHAR* out, int outSize, int kind);
    int addHostPorts(IXMLDOMElement* parent, const _Capabilities& caps);
    int addDevicePorts(IXMLDOMElement* parent, const _Capabilities& caps);
    int addPorts(IXMLDOMElement* list, const _PortCaps* entries, int count, const WCHAR* entryName);
    int addSWInterfaces(IXMLDOMElement* parent, const _InterfaceCaps* entries, int count);
    int addOcpLanguages(IXMLDOMElement* parent, const _OCPLanguageCaps* entries, int count);
    int addImageSharpeningLevels(IXMLDOMElement* parent, const _Capabilities& caps);
    int addSecurityCaps(IXMLDOMElement* parent, const _SecurityCaps& security);
    int addMemoryCaps(IXMLDOMElement* parent, const _Capabilities& caps);
    int addGraphicFormatsCaps(IXMLDOMElement* parent, const std::int32_t* codes, int count);
    int addFontsCaps(IXMLDOMElement* parent, const _FontCaps* entries, int count);
    int addTemplateCaps(IXMLDOMElement* parent, const _TemplateCaps* entries, int count);
    int addGraphicsCaps(IXMLDOMElement* parent, const _TemplateCaps* entries, int count);
    int addMediaPathCaps(IXMLDOMElement* parent, const _Capabilities& caps);
    int addImageCaps(IXMLDOMElement* parent, const _Capabilities& caps);
    int addInternalEncoder(IXMLDOMElement* parent, const _InternalEncoderInfo& encoder);
    int addInternalEncoderOnly(IXMLDOMElement* root, const _InternalEncoderInfo& encoder);
    int addBarCodes(IXMLDOMElement* parent, const _BarCodeCaps* entries, int count);

    // A section or entry element appended to parent; null when it cannot be created or
    // appended.
    IXMLDOMElementPtr addContainer(IXMLDOMNode* parent, const WCHAR* name);
    // A value element; false when it cannot be created (its append is not looked at).
    bool addWord(IXMLDOMNode* parent, const WCHAR* name, const WCHAR* word);
    // A fixed 8-bit field, read no further than its size even without a terminator.
    bool addText(IXMLDOMNode* parent, const WCHAR* name, const char* text, std::size_t size);
    template <std::size_t N>
    bool addText(IXMLDOMNode* parent, const WCHAR* name, const char (&text)[N]) {
        return addText(parent, name, text, N);
    }
    bool addInt(IXMLDOMNode* parent, const WCHAR* name, int value);
    bool addYesNo(IXMLDOMNode* parent, const WCHAR* name, bool value);

    static int portTypeToString(WCHAR* out, int value);
    static int protocolToString(WCHAR* out, int value);
    static int transportToString(WCHAR* out, int value);
    static int encAlgToString(WCHAR* out, int value);
    static int graphicFormatToString(WCHAR* out, int value);
    static int printTypeToString(WCHAR* out, int value);
    static int LamTypeToString(WCHAR* out, _laminatorType value);
    static int magStripeLocationToString(WCHAR* out, int value);
    int printSystemTypeToString(WCHAR* out, int value);
    static int LaminatorToString(WCHAR* out, int value);
    static int CommsChannelFromInt(int value, WCHAR* out, int size);
    static int ContactlessEncFromInt(int value, WCHAR* out, int size);
    // As the configuration writer's words; the capabilities message uses none of them.
    static int ribbonTypeToString(WCHAR* out, int value);
    static int feederSmartToString(WCHAR* out, int value);
    static int feederTypeToString(WCHAR* out, int value);

    IXMLDOMDocumentPtr document;
    bool directToCard;
};

}  // namespace Corvix
