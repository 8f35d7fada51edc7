// The configuration writer.
#include "qvj/configwriter.h"

#include <cstring>
#include <string>

#include "qvj/configinet.h"
#include "qvj/numbers.h"
#include "qvj/pattern.h"

namespace {

using namespace Corvix;

// Turns a configuration record into an XML message: SetConfiguration creates the document,
// addConfiguration adds the sections whose bits are set under one root element, and the finished
// text is copied to the caller's buffer. The section methods build elements through the shared
// document member and read directToCard to decide which elements a message carries, so
// SetConfiguration sets both before any section is written. They return 1 or 0, and a 0 from a
// section ends the message, except for the calibration tables. The qvj::config functions take the
// document as an argument and write min/max groups or turn numbers into words; the class forwards
// to them.
constexpr int kWordSize = 32;

// A fixed text field up to its terminator, never past the field (a field that lacks its
// terminator gives at most size - 1 characters, as the reader keeps them).
std::string FieldText(const char* field, std::size_t size) {
    // size must be at least 1, because size - 1 would wrap to a huge limit at 0. Callers here pass
    // sizeof the field.
    return std::string(field, strnlen(field, size - 1));
}

// Each call returns its own string, so a caller can hold the address, gateway and mask texts at
// the same time.
std::string AddressText(ULONG address) {
    // The number goes into in_addr as it is stored, with no byte swap here, so the record must
    // already hold the byte order that in_addr expects.
    return qvj::inet::inet_ntoa(qvj::inet::in_addr{address});
}

// Reads six bytes whatever the pointer refers to, so the caller must pass a field of at least that
// length.
std::string HardwareText(const unsigned char* bytes) {
    // Six pairs of hex digits and five colons make 17 characters, 18 with the terminator, which
    // fits the 32 here. A byte of 10 comes out as 0a, so the length stays the same for every
    // address.
    char text[kWordSize];
    qvj::FormatAnsiC(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1],
                     bytes[2], bytes[3], bytes[4], bytes[5]);
    return text;
}

// Any non-zero value counts as enabled, negative ones included. The result is a string literal, so
// callers may dereference it and pass on a reference to its first character.
const char* EnabledWord(std::int32_t value) {
    return value != 0 ? "enabled" : "disabled";
}

const char* YesWord(int value) {
    return value != 0 ? "yes" : "no";
}

// The word with its NUL when it fits size characters; else (and for no word) the empty text.
int PutWord(const WCHAR* word, WCHAR* out, int size) {
    // Without a usable buffer nothing is written, and the result tells only whether the value has
    // a word.
    if (out == nullptr || size < 1) {
        return word != nullptr ? 1 : 0;
    }
    // Emptied first, so that a missing word or one that is too long leaves an empty text and not
    // the buffer's earlier content.
    out[0] = 0;
    if (word == nullptr) {
        return 0;
    }
    const std::size_t length = qvj::TextLength(word);
    // The length leaves out the NUL, hence the + 1: "usb" has length 3 and needs a size of 4. With
    // a size of 3 the copy is skipped and the buffer stays empty.
    if (length + 1 <= static_cast<std::size_t>(size)) {
        // memcpy counts bytes, so the character count, NUL included, is multiplied by the size of
        // a WCHAR.
        std::memcpy(out, word, (length + 1) * sizeof(WCHAR));
    }
    // 1 means that the value has a word, not that the word was copied: one that did not fit also
    // ends here.
    return 1;
}

// N is deduced from the table, so a longer table widens the accepted range by itself. With three
// words, 2 gives the last one, while 3 and -1 give nullptr. A table may also hold nullptr as an
// entry, and callers then see the same result as for a value out of range.
template <std::size_t N>
const WCHAR* WordOf(int value, const WCHAR* const (&words)[N]) {
    return value >= 0 && static_cast<std::size_t>(value) < N ? words[value] : nullptr;
}

// Writes one triple as an element whose text is the value and whose min and max are attributes.
// The formatter is a parameter so that integer and float triples share this code. For 5 with
// limits 0 and 10, the element holds 5, and the attributes hold 0 and 10.
template <class Triple, class Format>
int WriteTriple(IXMLDOMDocument* doc, IXMLDOMNode* parent, const WCHAR* name, const Triple& triple,
                Format format) {
    WCHAR value[qvj::kNumberTextSize];
    WCHAR min[qvj::kNumberTextSize];
    WCHAR max[qvj::kNumberTextSize];
    format(triple.value, value);
    format(triple.min, min);
    format(triple.max, max);
    // Passing *value hands over a reference to the first character of the buffer, which picks the
    // WCHAR overload and stands for the whole text.
    IXMLDOMElementPtr element = qvj::CreateElementWithValue(doc, parent, name, *value);
    if (!element) {
        return 0;
    }
    // max is not attempted when min fails. The element is not taken out again on failure; the
    // caller gets 0 and is expected to give up the message.
    return SUCCEEDED(qvj::SetAttributeText(element, u"min", min)) &&
                   SUCCEEDED(qvj::SetAttributeText(element, u"max", max))
               ? 1
               : 0;
}

}  // namespace

namespace qvj::config {

// The type of the triple picks between this overload and the float one, so callers use the same
// name for both.
int WriteMinMax(IXMLDOMDocument* doc, IXMLDOMNode* parent, const WCHAR* name,
                const Corvix::_MinMaxVal& triple) {
    // The formatter takes the buffer by reference to an array, so its size is part of the type and
    // a buffer of another length would not compile.
    return WriteTriple(doc, parent, name, triple,
                       [](int v, WCHAR(&out)[kNumberTextSize]) { FormatInt(v, out); });
}

int WriteMinMax(IXMLDOMDocument* doc, IXMLDOMNode* parent, const WCHAR* name,
                const Corvix::_MinMaxValFloat& triple) {
    // Value, min and max all go through FormatFloat4, so the limits are printed in the same form
    // as the value they bound.
    return WriteTriple(doc, parent, name, triple,
                       [](float v, WCHAR(&out)[kNumberTextSize]) { FormatFloat4(v, out); });
}

// The && chain writes the elements in the order shown and stops at the first failure. Elements
// written before that stay under parent, so a 0 means the parent is incomplete.
int WriteTransferTemps(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                       const Corvix::_TransferTempInfo& temps) {
    return WriteMinMax(doc, parent, u"top_single", temps.top_single) &&
                   WriteMinMax(doc, parent, u"bot_single", temps.bot_single) &&
                   WriteMinMax(doc, parent, u"top_double", temps.top_double) &&
                   WriteMinMax(doc, parent, u"bot_double", temps.bot_double)
               ? 1
               : 0;
}

int WriteTransferSpeeds(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                        const Corvix::_TransferSpeedInfo& speeds) {
    return WriteMinMax(doc, parent, u"input_single", speeds.input_single) &&
                   WriteMinMax(doc, parent, u"output_single", speeds.output_single) &&
                   WriteMinMax(doc, parent, u"input_double", speeds.input_double) &&
                   WriteMinMax(doc, parent, u"output_double", speeds.output_double)
               ? 1
               : 0;
}

// The caller supplies the container; this only fills it, with the same stop at the first failure
// as the transfer groups.
int WriteLaminatorAdjustments(IXMLDOMDocument* doc, IXMLDOMNode* parent,
                              const Corvix::_LaminationAdjustmentsNew& adjustments) {
    return WriteMinMax(doc, parent, u"top_temp_adjust", adjustments.top_temp_adjust) &&
                   WriteMinMax(doc, parent, u"bot_temp_adjust", adjustments.bot_temp_adjust) &&
                   WriteMinMax(doc, parent, u"speed_adjust", adjustments.speed_adjust)
               ? 1
               : 0;
}

int RibbonTypeWord(int value, WCHAR* out, int size) {
    // The value is the index into the table, so the order of the words is part of the format: 0
    // gives dye_sub and 1 gives resin. Any other value empties the buffer and returns 0.
    static constexpr const WCHAR* kWords[] = {u"dye_sub", u"resin"};
    return PutWord(WordOf(value, kWords), out, size);
}

int FeederSmartWord(int value, WCHAR* out, int size) {
    // Indexed from 0 (contact) to 5 (legic). Inserting a word anywhere but at the end would shift
    // the meaning of the values after it.
    static constexpr const WCHAR* kWords[] = {u"contact", u"iclass", u"mifare",
                                              u"prox",    u"uhf",    u"legic"};
    return PutWord(WordOf(value, kWords), out, size);
}

int FeederTypeWord(int value, WCHAR* out, int size) {
    static constexpr const WCHAR* kWords[] = {u"composite", u"pvc"};
    return PutWord(WordOf(value, kWords), out, size);
}

int ContactlessWord(int value, WCHAR* out, int size) {
    // The nullptr entry keeps the words at indexes 1 and 2. A value of 0 therefore gives an empty
    // text and a result of 0, just like a value out of range.
    static constexpr const WCHAR* kWords[] = {nullptr, u"mifare", u"felica"};
    return PutWord(WordOf(value, kWords), out, size);
}

int RibbonNameWord(int value, WCHAR* out, int size) {
    // Indexes run from 0 (YMC) to 21 (Silver); 8 gives Black, and 22 has no word. The longest
    // entries have nine characters, well within a buffer of kWordSize.
    static constexpr const WCHAR* kWords[] = {
        u"YMC",       u"YMCK",      u"YMCKK",  u"YMCUVK", u"YMCKH",     u"YMCKI",
        u"YMCKKI",    u"YMCUVKH",   u"Black",  u"YMCKO",  u"1/2 YMCKO", u"1/3 YMCKO",
        u"1/4 YMCKO", u"1/8 YMCKO", u"YMCKOK", u"KDO",    u"KRO",       u"White",
        u"Red",       u"Blue",      u"Gold",   u"Silver",
    };
    return PutWord(WordOf(value, kWords), out, size);
}

}  // namespace qvj::config

namespace Corvix {

// The document stays null until SetConfiguration creates it. The section methods use it without a
// test, so they must not be called before that.
QVJSetConfig::QVJSetConfig() : document(nullptr), directToCard(false) {}
// Copies the pointer and not the XML tree, so both objects then refer to the same document and see
// each other's changes to it.
QVJSetConfig::QVJSetConfig(const QVJSetConfig& other)
    : document(other.document), directToCard(other.directToCard) {}
QVJSetConfig::~QVJSetConfig() = default;
QVJSetConfig& QVJSetConfig::operator=(const QVJSetConfig& other) {
    document = other.document;
    directToCard = other.directToCard;
    return *this;
}

int QVJSetConfig::SetConfiguration(const _QVConfiguration& configuration, WCHAR* out, int outSize,
                                   long sections, int cardSet, bool directToCard_, bool initCom) {
    // Declared before the other locals, so it is in force when the document is created and is
    // destroyed after the composed text.
    qvj::ComScope com(initCom);
    // Stored before anything is composed, because the section methods read the member and do not
    // receive the flag as an argument.
    directToCard = directToCard_;
    const int version = qvj::CreateComposerDocument(document);
    // Both results end the call before the declaration or any section is added, and the caller's
    // buffer keeps its content.
    if (version == 0 || version == 20) {
        return 0;
    }
    if (!qvj::AppendXmlDeclaration(document)) {
        return 0;
    }
    // A failed section may leave a partly filled tree in the document member. Returning here keeps
    // that tree from being turned into text for the caller.
    if (addConfiguration(configuration, out, sections, cardSet) != 1) {
        return 0;
    }
    // A text that does not fit is refused with the caller's buffer untouched.
    _bstr_t text = document->Getxml();
    // The length leaves out the terminator, so a text of 100 characters needs an outSize of 101.
    // The sum is done in long long, so adding 1 cannot overflow. A null buffer or a size below 1
    // is found only here, after the whole message has been composed.
    if (out == nullptr || outSize < 1 || static_cast<long long>(text.length()) + 1 > outSize) {
        return 0;
    }
    return qvj::CopyComposedText(text, out, outSize);
}

// Sections appear in the message in the order of the tests below, whatever the order of the bits.
// A cardSet of 0 means a full message; another value leaves out the printer's own sections and
// limits the cards.
int QVJSetConfig::addConfiguration(const _QVConfiguration& c, WCHAR*, long sections, int cardSet) {
    IXMLDOMElementPtr root;
    // The raw_ call reports failure through its HRESULT instead of throwing, and the pointer is
    // tested as well, so root is usable from here on.
    if (FAILED(document->raw_createElement(_bstr_t(u"configuration"), &root)) || !root) {
        return 0;
    }
    IXMLDOMNodePtr appended;
    // The root is attached before it has content, so each section that follows goes straight into
    // the document's tree.
    if (FAILED(document->raw_appendChild(root, &appended))) {
        return 0;
    }
    // True when sections and the given mask have a bit in common. With only the Ethernet and cards
    // bits set, the other tests are false and their writers are not called.
    auto want = [&](long bit) { return (sections & bit) != 0; };
    // With a cardSet other than 0 these sections are skipped even when their bits are set, and
    // that is not a failure.
    if (cardSet == 0) {
        // Each term reads as "wanted, and writing it failed". A clear bit makes the term false
        // without calling the writer, and evaluation moves on to the next. The first writer that
        // fails makes the whole condition true, so later sections are not tried. Some bits cover
        // two sections: error control also sends the USB speed.
        if ((want(CONFIG_PHYSICAL_ADDRESS) && !addPhysicalAddress(root, c.physical_address)) ||
            (want(CONFIG_ETHERNET) && !addNetworkParams(root, c)) ||
            (want(CONFIG_WIRELESS) && !addWirelessParams(root, c)) ||
            (want(CONFIG_OCP_LANGUAGE) && !addOCPLanguage(root, c.ocp_language)) ||
            (want(CONFIG_ERROR_CONTROL) &&
             (!addErrorControl(root, c.error_control) || !addUSBSpeed(root, c.usb_speed))) ||
            (want(CONFIG_USAGE_COUNTERS) && !addUsageCounters(root, c)) ||
            (want(CONFIG_STANDBY_TIMEOUT) &&
             !createElementWithValue(root, u"standby_timeout", c.standby_timeout)) ||
            (want(CONFIG_IMAGING) && !addImagingParameters(root, c.imaging_parameters)) ||
            (want(CONFIG_RIBBON_MOTOR) && !addRibbonMotorParams(root, c.takeup_motor)) ||
            (want(CONFIG_RIBBON_SENSOR_OFFSET) &&
             !addMinMaxVal(root, u"ribbon_sensor_offset", c.ribbon_sensor_offset)) ||
            (want(CONFIG_MECH_ADJUSTMENTS) &&
             (!addMechAdjustments(root, c.mech_adjustments) || !addUSBTimeout(root, c))) ||
            (want(CONFIG_MEDIA_INFO) && !addMediaInfo(root, c))) {
            return 0;
        }
        // With neither laminate present the section is left out and the message continues, so
        // asking for it on such a record does no harm to the rest.
        if (want(CONFIG_LAMINATION) &&
            (c.lamination.top_laminate.present || c.lamination.bottom_laminate.present) &&
            !addLaminationInfo(root, c.lamination)) {
            return 0;
        }
        if (want(CONFIG_CLEANING_THRESHOLDS) &&
            !addCleaningThresholds(root, c.cleaning_thresholds)) {
            return 0;
        }
    }
    if (want(CONFIG_CARDS)) {
        // The container is made as soon as the bit is set, before it is known whether a card
        // follows. A cardSet other than 0, 1 or 2 leaves it empty and still succeeds.
        IXMLDOMElementPtr cards = addContainer(root, u"cards");
        if (!cards) {
            return 0;
        }
        // cardSet counts from 1 while the array counts from 0: 1 sends only cards[0], 2 sends only
        // cards[1], and 0 sends both in that order.
        if ((cardSet == 0 || cardSet == 1) && !addCardInfo(cards, c.cards[0])) {
            return 0;
        }
        if ((cardSet == 0 || cardSet == 2) && !addCardInfo(cards, c.cards[1])) {
            return 0;
        }
    }
    // The same test as above, repeated so that these sections come after the cards in the message.
    // Transfer settings asked for on a direct-to-card printer are passed over without an error.
    if (cardSet == 0) {
        if ((want(CONFIG_TRANSFER_SETTINGS) && !directToCard &&
             !addTransferSettings(root, c.transfer_settings)) ||
            (want(CONFIG_LCD_CONTRAST) && !addMinMaxVal(root, u"lcd_contrast", c.lcd_contrast)) ||
            (want(CONFIG_INTERNAL_ENCODER) && !addInternalEncoder(root, c.internal_encoder))) {
            return 0;
        }
    }
    // Stands outside the cardSet tests, so the tables also go with a message for a single card.
    if (want(CONFIG_CAL_LUTS)) {
        // Without complete calibration-table names the rest of the message still goes.
        addLUTs(root, c);
    }
    return 1;
}

// Supplies the shared document. A null result means failure, and callers test it before they put
// children into the container.
IXMLDOMElementPtr QVJSetConfig::addContainer(IXMLDOMNode* parent, const WCHAR* name) {
    return qvj::AddContainer(document, parent, name);
}

// The reference stands for the first character of a NUL-terminated text, which is why callers pass
// *word or *text.c_str(). The text behind it must stay alive during the call, and a lone character
// must not be passed.
IXMLDOMElementPtr QVJSetConfig::createElementWithValue(IXMLDOMNode* parent, const WCHAR* name,
                                                       const WCHAR& value) {
    return qvj::CreateElementWithValue(document, parent, name, value);
}

// The same convention for narrow text. The type of the argument alone chooses between text and
// number, so forgetting the * at a call would not select this overload.
IXMLDOMElementPtr QVJSetConfig::createElementWithValue(IXMLDOMNode* parent, const WCHAR* name,
                                                       const char& value) {
    return qvj::CreateElementWithValue(document, parent, name, value);
}

IXMLDOMElementPtr QVJSetConfig::createElementWithValue(IXMLDOMNode* parent, const WCHAR* name,
                                                       const int& value) {
    return qvj::CreateElementWithValue(document, parent, name, value);
}

IXMLDOMElementPtr QVJSetConfig::createElementWithValue(IXMLDOMNode* parent, const WCHAR* name,
                                                       const float& value) {
    return qvj::CreateElementWithValue(document, parent, name, value);
}

// The triple's type selects the integer or the float form, so the section methods need not know
// how a given setting is stored.
int QVJSetConfig::addMinMaxVal(IXMLDOMElement* parent, const WCHAR* name,
                               const _MinMaxVal& triple) {
    return qvj::config::WriteMinMax(document, parent, name, triple);
}

int QVJSetConfig::addMinMaxVal(IXMLDOMElement* parent, const WCHAR* name,
                               const _MinMaxValFloat& triple) {
    return qvj::config::WriteMinMax(document, parent, name, triple);
}

// ---- Sections of the printer itself ------------------------------------------------------------

int QVJSetConfig::addPhysicalAddress(IXMLDOMElement* parent, const unsigned char* address) {
    // Kept in a named string because only a reference to its first character is passed on. The
    // element goes directly under the parent, without a container of its own.
    const std::string text = HardwareText(address);
    return createElementWithValue(parent, u"physical_address", *text.c_str()) ? 1 : 0;
}

int QVJSetConfig::addNetworkParams(IXMLDOMElement* parent, const _QVConfiguration& c) {
    // This overload makes the container, and the one taking _NetworkParams fills it. If the
    // container cannot be made, no field is written.
    IXMLDOMElementPtr ethernet = addContainer(parent, u"ethernet");
    return ethernet ? addNetworkParams(ethernet, c.ethernet) : 0;
}

int QVJSetConfig::addNetworkParams(IXMLDOMElement* parent, const _NetworkParams& n) {
    const std::string ip = AddressText(n.ip_address);
    const std::string gateway = AddressText(n.gateway);
    const std::string mask = AddressText(n.subnet_mask);
    return createElementWithValue(parent, u"ip_address", *ip.c_str()) &&
                   createElementWithValue(parent, u"gateway", *gateway.c_str()) &&
                   createElementWithValue(parent, u"subnet_mask", *mask.c_str()) &&
                   createElementWithValue(parent, u"dhcp", *EnabledWord(n.dhcp)) &&
                   createElementWithValue(parent, u"snmp", *EnabledWord(n.snmp))
               ? 1
               : 0;
}

// Split in two like the Ethernet section: this half makes the container, the other fills whatever
// parent it is given.
int QVJSetConfig::addWirelessParams(IXMLDOMElement* parent, const _QVConfiguration& c) {
    IXMLDOMElementPtr wireless = addContainer(parent, u"wireless");
    return wireless ? addWirelessParams(wireless, c.wireless) : 0;
}

int QVJSetConfig::addWirelessParams(IXMLDOMElement* parent, const _WirelessParams& w) {
    const std::string ip = AddressText(w.ip_address);
    const std::string mask = AddressText(w.subnet_mask);
    const std::string gateway = AddressText(w.gateway);
    const std::string ssid = FieldText(w.ssid, sizeof w.ssid);
    const std::string bssid = HardwareText(w.bssid);
    const std::string key = FieldText(w.key, sizeof w.key);
    // Copied to a local so that the const int& parameter binds to a plain int and not to a member
    // of the record.
    const int channel = w.channel;
    // The order differs from the Ethernet section: dhcp and snmp come first, and the mask comes
    // before the gateway. A security or crypto value without a word gives an element with empty
    // text, not a failure.
    return createElementWithValue(parent, u"dhcp", *EnabledWord(w.dhcp)) &&
                   createElementWithValue(parent, u"snmp", *EnabledWord(w.snmp)) &&
                   createElementWithValue(parent, u"ip_address", *ip.c_str()) &&
                   createElementWithValue(parent, u"subnet_mask", *mask.c_str()) &&
                   createElementWithValue(parent, u"gateway", *gateway.c_str()) &&
                   createElementWithValue(parent, u"radio", *EnabledWord(w.radio)) &&
                   createElementWithValue(parent, u"security", *GetSecurity(w.security)) &&
                   createElementWithValue(parent, u"crypto", *GetCrypto(w.crypto)) &&
                   createElementWithValue(parent, u"ssid", *ssid.c_str()) &&
                   createElementWithValue(parent, u"bssid", *bssid.c_str()) &&
                   createElementWithValue(parent, u"channel", channel) &&
                   createElementWithValue(parent, u"key", *key.c_str())
               ? 1
               : 0;
}

int QVJSetConfig::addOCPLanguage(IXMLDOMElement* parent, const _OCPLanguageCaps& language) {
    IXMLDOMElementPtr element = addContainer(parent, u"ocp_language");
    if (!element) {
        return 0;
    }
    // Read into a plain int for the same reason as the wireless channel: the value is passed on by
    // reference.
    const int type = language.type;
    const std::string name = FieldText(language.name, sizeof language.name);
    return createElementWithValue(element, u"type", type) &&
                   createElementWithValue(element, u"name", *name.c_str())
               ? 1
               : 0;
}

int QVJSetConfig::addErrorControl(IXMLDOMElement* parent, ErrorControl value) {
    IXMLDOMElementPtr element = addContainer(parent, u"error_control");
    if (!element) {
        return 0;
    }
    // Any value other than none or high is written as med, so an unexpected number still yields a
    // valid word.
    element->put_text(_bstr_t(value == ERROR_CONTROL_NONE   ? u"none"
                              : value == ERROR_CONTROL_HIGH ? u"high"
                                                            : u"med"));
    return 1;
}

int QVJSetConfig::addUSBSpeed(IXMLDOMElement* parent, USB_Speed value) {
    IXMLDOMElementPtr element = addContainer(parent, u"usb_speed");
    if (!element) {
        return 0;
    }
    // Only the full-speed value is tested; every other value is sent as high.
    element->put_text(_bstr_t(value == USB_SPEED_FULL ? u"full" : u"high"));
    return 1;
}

int QVJSetConfig::addUsageCounters(IXMLDOMElement* parent, const _QVConfiguration& c) {
    IXMLDOMElementPtr element = addContainer(parent, u"usage_counters");
    // The element is tested first, so a container that could not be made stops the chain before a
    // child is given a null parent.
    return element && createElementWithValue(element, u"num_cards_printed", c.num_cards_printed) &&
                   createElementWithValue(element, u"num_lines_printed", c.num_lines_printed)
               ? 1
               : 0;
}

int QVJSetConfig::addImagingParameters(IXMLDOMElement* parent, const _ImagingParams& imaging) {
    IXMLDOMElementPtr element = addContainer(parent, u"imaging_parameters");
    if (!element || !addMinMaxVal(element, u"printhead_resistance", imaging.printhead_resistance)) {
        return 0;
    }
    // The factory and user groups have the same layout and go through the same writer. Their
    // elements have the same names, so only the container tells the two apart.
    IXMLDOMElementPtr mfg = addContainer(element, u"mfg_power_adjustments");
    if (!mfg || !addPowerAdjustments(mfg, imaging.mfg_power_adjustments)) {
        return 0;
    }
    IXMLDOMElementPtr user = addContainer(element, u"user_power_adjustments");
    return user && addPowerAdjustments(user, imaging.user_power_adjustments) ? 1 : 0;
}

// Which elements are written depends on directToCard: six colour and black triples and two uv
// triples go in both modes, overlay only for direct-to-card, and inhibit and helper only
// otherwise. That makes nine elements in the first case and ten in the second.
int QVJSetConfig::addPowerAdjustments(IXMLDOMElement* parent, const _PowerAdjustments& p) {
    if (!addMinMaxVal(parent, u"yellow", p.yellow) ||
        !addMinMaxVal(parent, u"magenta", p.magenta) || !addMinMaxVal(parent, u"cyan", p.cyan) ||
        !addMinMaxVal(parent, u"k-resin_front", p.k_resin_front) ||
        !addMinMaxVal(parent, u"k-resin_back", p.k_resin_back) ||
        !addMinMaxVal(parent, u"k-dye", p.k_dye)) {
        return 0;
    }
    // Placed here so that overlay comes between k-dye and uv_front. In the other mode the left
    // side is false and nothing is written.
    if (directToCard && !addMinMaxVal(parent, u"overlay", p.overlay)) {
        return 0;
    }
    if (!addMinMaxVal(parent, u"uv_front", p.uv_front) ||
        !addMinMaxVal(parent, u"uv_back", p.uv_back)) {
        return 0;
    }
    if (!directToCard && (!addMinMaxVal(parent, u"inhibit", p.inhibit) ||
                          !addMinMaxVal(parent, u"helper", p.helper))) {
        return 0;
    }
    return 1;
}

int QVJSetConfig::addRibbonMotorParams(IXMLDOMElement* parent, const _RibbonMotorParams& m) {
    IXMLDOMElementPtr element = addContainer(parent, u"ribbon_motor_parameters");
    if (!element) {
        return 0;
    }
    // The triples go into this inner container, so both levels have to exist before the first
    // value is written.
    IXMLDOMElementPtr takeup = addContainer(element, u"takeup_motor");
    return takeup && addMinMaxVal(takeup, u"S0", m.S0) && addMinMaxVal(takeup, u"K0", m.K0) &&
                   addMinMaxVal(takeup, u"Kb", m.Kb) && addMinMaxVal(takeup, u"Ka", m.Ka) &&
                   addMinMaxVal(takeup, u"M0", m.M0) && addMinMaxVal(takeup, u"Mb", m.Mb) &&
                   addMinMaxVal(takeup, u"Ma", m.Ma)
               ? 1
               : 0;
}

int QVJSetConfig::addMechAdjustments(IXMLDOMElement* parent, const _MechanicalAdjustments& m) {
    IXMLDOMElementPtr e = addContainer(parent, u"mech_adjustments");
    if (!e) {
        return 0;
    }
    // The mode is tested here and again further down, because the film offsets go before the card
    // offsets and the transfer offsets after them. Joining the two blocks would change the order
    // of the elements.
    if (!directToCard &&
        (!addMinMaxVal(e, u"film_print_x_offset", m.film_print_x_offset) ||
         !addMinMaxVal(e, u"film_print_y_offset", m.film_print_y_offset) ||
         !addMinMaxVal(e, u"film_transfer_start_offset", m.film_transfer_start_offset))) {
        return 0;
    }
    if (!addMinMaxVal(e, u"card_center_x_offset", m.card_center_x_offset) ||
        !addMinMaxVal(e, u"card_mag_x_offset", m.card_mag_x_offset) ||
        !addMinMaxVal(e, u"card_smart_card_x_offset", m.card_smart_card_x_offset) ||
        !addMinMaxVal(e, u"card_center_y_offset", m.card_center_y_offset)) {
        return 0;
    }
    // Only direct-to-card messages carry this group. It ends with a nested container, whose
    // failure counts like that of a single value.
    if (directToCard && (!addMinMaxVal(e, u"flipper_sensor_offset", m.flipper_sensor_offset) ||
                         !addMinMaxVal(e, u"print_speed_adjust_user", m.print_speed_adjust_user) ||
                         !addMinMaxVal(e, u"mag_encode_speed_adjust", m.mag_encode_speed_adjust) ||
                         !addColorSpecificSpeedAdjust(e, m.color_specific_speed_adjust))) {
        return 0;
    }
    if (!directToCard &&
        (!addMinMaxVal(e, u"card_transfer_start_y_offset", m.card_transfer_start_y_offset) ||
         !addMinMaxVal(e, u"card_transfer_end_y_offset", m.card_transfer_end_y_offset) ||
         !addMinMaxVal(e, u"card_transfer_roll_y_offset", m.card_transfer_roll_y_offset) ||
         !addMinMaxVal(e, u"film_end_roll_transfer_offset", m.film_end_roll_transfer_offset) ||
         !addMinMaxVal(e, u"film_extra_transfer_takeup_move", m.film_extra_transfer_takeup_move))) {
        return 0;
    }
    return 1;
}

int QVJSetConfig::addColorSpecificSpeedAdjust(IXMLDOMElement* parent,
                                              const _ColorSpecificSpeedAdjust& c) {
    IXMLDOMElementPtr e = addContainer(parent, u"color_specific_speed_adjust");
    return e && addMinMaxVal(e, u"y", c.y) && addMinMaxVal(e, u"m", c.m) &&
                   addMinMaxVal(e, u"c", c.c) && addMinMaxVal(e, u"k_color", c.k_color) &&
                   addMinMaxVal(e, u"k_mono", c.k_mono) && addMinMaxVal(e, u"o", c.o) &&
                   addMinMaxVal(e, u"uv", c.uv)
               ? 1
               : 0;
}

// Sent under the mechanical adjustments bit, after that section, but as an element of its own
// beside it and not inside it.
int QVJSetConfig::addUSBTimeout(IXMLDOMElement* parent, const _QVConfiguration& c) {
    IXMLDOMElementPtr e = addContainer(parent, u"usb_timeout");
    return e && addMinMaxVal(e, u"read", c.usb_timeout.read) &&
                   addMinMaxVal(e, u"write", c.usb_timeout.write)
               ? 1
               : 0;
}

int QVJSetConfig::addCleaningThresholds(IXMLDOMElement* parent, const _CleaningThreshold& t) {
    IXMLDOMElementPtr e = addContainer(parent, u"cleaning_thresholds");
    if (!e || !addMinMaxVal(e, u"x_direction_card_path", t.x_direction_card_path) ||
        !addMinMaxVal(e, u"y_direction_card_path", t.y_direction_card_path)) {
        return 0;
    }
    // Left out for direct-to-card printers; the lamination rollers and card path that follow are
    // sent in both modes.
    if (!directToCard && !addMinMaxVal(e, u"transfer_rollers", t.transfer_rollers)) {
        return 0;
    }
    if (!addMinMaxVal(e, u"lam_heated_rollers", t.lam_heated_rollers) ||
        !addMinMaxVal(e, u"lam_x_direction_card_path", t.lam_x_direction_card_path)) {
        return 0;
    }
    if (directToCard) {
        if (!addMinMaxVal(e, u"pre_warning", t.pre_warning) ||
            !createElementWithValue(e, u"printhead_lapping", *EnabledWord(t.printhead_lapping))) {
            return 0;
        }
        // The threshold goes only with lapping switched on. With printhead_lapping at 0 the
        // message says disabled and has no ph_lapping element.
        if (t.printhead_lapping != 0 && !addMinMaxVal(e, u"ph_lapping", t.ph_lapping)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetConfig::addInternalEncoder(IXMLDOMElement* parent, const _InternalEncoderInfo& encoder) {
    IXMLDOMElementPtr e = addContainer(parent, u"internal_encoder");
    if (!e) {
        return 0;
    }
    // The packed record's members are copied out before use.
    const int contactless = encoder.contactless_encoder;
    const int contact = encoder.contact_encoding;
    // These buffers need no initial value, since the converters empty them before looking for a
    // word.
    WCHAR channel[kWordSize];
    WCHAR contactlessWord[kWordSize];
    // The channel the printer is told follows the contactless encoder, as the printer expects.
    CommsChannelFromInt(contactless, channel, kWordSize);
    // The same number is looked up in two tables: 1 gives serial and mifare, 2 gives usb and
    // felica. For 0 or any other number both texts are empty, and the elements are still written
    // because the converters' results are not consulted.
    ContactlessEncFromInt(contactless, contactlessWord, kWordSize);
    return createElementWithValue(e, u"comms_channel", *channel) &&
                   createElementWithValue(e, u"contact_encoding", *YesWord(contact)) &&
                   createElementWithValue(e, u"contactless_encoder", *contactlessWord)
               ? 1
               : 0;
}

// ---- Media, lamination, cards, transfer and calibration tables ---------------------------------

int QVJSetConfig::addMediaInfo(IXMLDOMElement* parent, const _QVConfiguration& c) {
    IXMLDOMElementPtr e = addContainer(parent, u"media_info");
    if (!e) {
        return 0;
    }
    IXMLDOMElementPtr ribbon = addContainer(e, u"ribbon");
    if (!ribbon || !addRibbonInfo(ribbon, c.ribbon)) {
        return 0;
    }
    // Film is described with the same record type and writer as the ribbon, so the two differ only
    // in their container. Direct-to-card messages stop after the ribbon.
    if (!directToCard) {
        IXMLDOMElementPtr film = addContainer(e, u"film");
        if (!film || !addRibbonInfo(film, c.film)) {
            return 0;
        }
    }
    return 1;
}

int QVJSetConfig::addRibbonInfo(IXMLDOMElement* parent, const _RibbonInfo& r) {
    WCHAR word[kWordSize];
    // A kind without a name leaves word empty, so the description element is written with empty
    // text and the section goes on.
    RibbonNameToString(word, r.ribbon_kind);
    const std::string country = FieldText(r.oem_country, sizeof r.oem_country);
    return createElementWithValue(parent, u"type", r.type) &&
                   createElementWithValue(parent, u"description", *word) &&
                   createElementWithValue(parent, u"oem_country", *country.c_str()) &&
                   createElementWithValue(parent, u"initial_size", r.initial_size) &&
                   createElementWithValue(parent, u"panels_remaining", r.panels_remaining)
               ? 1
               : 0;
}

int QVJSetConfig::addLaminationInfo(IXMLDOMElement* parent, const _LaminationIfo& lam) {
    IXMLDOMElementPtr e = addContainer(parent, u"lamination");
    if (!e) {
        return 0;
    }
    const _laminate_common& common = lam.laminate_common;
    IXMLDOMElementPtr c = addContainer(e, u"laminate_common");
    if (!c || !addMinMaxVal(c, u"patch_length_adj", common.patch_length_adj) ||
        !addMinMaxVal(c, u"coarse_x_offset", common.coarse_x_offset) ||
        !addMinMaxVal(c, u"speed_adjust", common.speed_adjust) ||
        !addMinMaxVal(c, u"passthru_speed_adj", common.passthru_speed_adj)) {
        return 0;
    }
    // Each side is written only when its own flag is set. The common part above does not depend on
    // the flags; the test that at least one side is present is made in addConfiguration.
    if (lam.top_laminate.present) {
        IXMLDOMElementPtr top = addContainer(e, u"top_laminate");
        if (!top || !addLaminateInfo(top, lam.top_laminate, true)) {
            return 0;
        }
    }
    if (lam.bottom_laminate.present) {
        IXMLDOMElementPtr bottom = addContainer(e, u"bottom_laminate");
        if (!bottom || !addLaminateInfo(bottom, lam.bottom_laminate, false)) {
            return 0;
        }
    }
    return 1;
}

// The top flag changes only the names of the two control elements; the caller picks the matching
// record and container.
int QVJSetConfig::addLaminateInfo(IXMLDOMElement* parent, const _Laminate& laminate, bool top) {
    const _LaminateInstalled& l = laminate.laminate_installed;
    IXMLDOMElementPtr installed = addContainer(parent, u"laminate_installed");
    if (!installed) {
        return 0;
    }
    const std::string description = FieldText(l.description, sizeof l.description);
    const std::string country = FieldText(l.oem_country, sizeof l.oem_country);
    // Width and registration go as their numbers.
    if (!createElementWithValue(installed, u"type", l.type) ||
        !createElementWithValue(installed, u"description", *description.c_str()) ||
        !createElementWithValue(installed, u"thickness", l.thickness) ||
        !createElementWithValue(installed, u"registration", l.registration) ||
        !createElementWithValue(installed, u"width", l.width) ||
        !createElementWithValue(installed, u"oem_country", *country.c_str()) ||
        !createElementWithValue(installed, u"initial_size", l.initial_size) ||
        !createElementWithValue(installed, u"panels_remaining", l.panels_remaining)) {
        return 0;
    }
    IXMLDOMElementPtr control = addContainer(parent, u"laminate_control");
    const _laminateControl& lc = laminate.laminate_control;
    // The record has one set of fields for either side, so the prefix in the element name is what
    // tells the printer which side is meant.
    return control &&
                   addMinMaxVal(control, top ? u"top_x_adj_fine_offset" : u"bot_x_adj_fine_offset",
                                lc.x_adj_fine_offset) &&
                   addMinMaxVal(control, top ? u"top_temp_adjust" : u"bot_temp_adjust",
                                lc.temp_adjust)
               ? 1
               : 0;
}

int QVJSetConfig::addCardInfo(IXMLDOMElement* parent, const _CustomCardInfo& card) {
    IXMLDOMElementPtr e = addContainer(parent, u"card");
    if (!e) {
        return 0;
    }
    IXMLDOMElementPtr information = addContainer(e, u"information");
    if (!information || !addCardInformation(information, card)) {
        return 0;
    }
    // A direct-to-card message leaves out both transfer groups, so the card then holds its
    // information, the cal_table number and the laminator adjustments.
    if (!directToCard) {
        IXMLDOMElementPtr temps = addContainer(e, u"transfer_temps");
        if (!temps || !addTransferTemps(temps, card.transfer_temps)) {
            return 0;
        }
        IXMLDOMElementPtr speeds = addContainer(e, u"transfer_speeds");
        if (!speeds || !addTransferSpeeds(speeds, card.transfer_speeds)) {
            return 0;
        }
    }
    if (!createElementWithValue(e, u"cal_table", card.cal_table)) {
        return 0;
    }
    IXMLDOMElementPtr lam = addContainer(e, u"laminator_adjustments");
    return lam && addLamAdjustments(lam, card.laminator_adjustments) ? 1 : 0;
}

int QVJSetConfig::addCardInformation(IXMLDOMElement* parent, const _CustomCardInfo& card) {
    static constexpr const WCHAR* kCoercivity[] = {u"none", u"low", u"high"};
    // 0, 1 and 2 give none, low and high. Any other value gives nullptr, which must not be
    // dereferenced, so the chain below puts an empty text in its place.
    const WCHAR* coercivity = WordOf(card.coercivity, kCoercivity);
    const std::string part = FieldText(card.tarsen_part_number, sizeof card.tarsen_part_number);
    const std::string description = FieldText(card.description, sizeof card.description);
    return createElementWithValue(parent, u"type", card.type) &&
                   createElementWithValue(parent, u"tarsen_part_number", *part.c_str()) &&
                   createElementWithValue(parent, u"description", *description.c_str()) &&
                   createElementWithValue(parent, u"thickness", card.thickness) &&
                   createElementWithValue(parent, u"coercivity",
                                          *(coercivity != nullptr ? coercivity : u"")) &&
                   createElementWithValue(parent, u"mag_stripe", *YesWord(card.mag_stripe)) &&
                   createElementWithValue(parent, u"contact_encode",
                                          *YesWord(card.contact_encode)) &&
                   createElementWithValue(parent, u"non_contact_encode",
                                          *YesWord(card.non_contact_encode))
               ? 1
               : 0;
}

int QVJSetConfig::addTransferSettings(IXMLDOMElement* parent, const _ImageTransferInfo& t) {
    IXMLDOMElementPtr e = addContainer(parent, u"transfer_settings");
    if (!e) {
        return 0;
    }
    // 2 is dual and 1 is single. Any other value gives an empty transfer_type element, and the
    // temperatures and speeds still follow.
    const WCHAR* type = t.transfer_type == 2 ? u"dual" : t.transfer_type == 1 ? u"single" : u"";
    if (!createElementWithValue(e, u"transfer_type", *type)) {
        return 0;
    }
    IXMLDOMElementPtr temps = addContainer(e, u"transfer_temps");
    if (!temps || !addTransferTemps(temps, t.transfer_temps)) {
        return 0;
    }
    IXMLDOMElementPtr speeds = addContainer(e, u"transfer_speeds");
    return speeds && addTransferSpeeds(speeds, t.transfer_speeds) ? 1 : 0;
}

// The printer-wide record has twelve triples: the four basic temperatures, an offset for each, and
// calibration and tilt for top and bottom. Cards use the overload below, which writes only the
// four basic ones.
int QVJSetConfig::addTransferTemps(IXMLDOMElement* parent, const _ImageTransferTempInfo& t) {
    return addMinMaxVal(parent, u"top_single", t.top_single) &&
                   addMinMaxVal(parent, u"bot_single", t.bot_single) &&
                   addMinMaxVal(parent, u"top_double", t.top_double) &&
                   addMinMaxVal(parent, u"bot_double", t.bot_double) &&
                   addMinMaxVal(parent, u"top_single_offset", t.top_single_offset) &&
                   addMinMaxVal(parent, u"bot_single_offset", t.bot_single_offset) &&
                   addMinMaxVal(parent, u"top_double_offset", t.top_double_offset) &&
                   addMinMaxVal(parent, u"bot_double_offset", t.bot_double_offset) &&
                   addMinMaxVal(parent, u"top_temp_cal", t.top_temp_cal) &&
                   addMinMaxVal(parent, u"bot_temp_cal", t.bot_temp_cal) &&
                   addMinMaxVal(parent, u"top_temp_tilt", t.top_temp_tilt) &&
                   addMinMaxVal(parent, u"bot_temp_tilt", t.bot_temp_tilt)
               ? 1
               : 0;
}

// Chosen by the record type when a card is written, while the call in addCardInfo looks the same
// as the one in addTransferSettings.
int QVJSetConfig::addTransferTemps(IXMLDOMElement* parent, const _TransferTempInfo& temps) {
    return qvj::config::WriteTransferTemps(document, parent, temps);
}

int QVJSetConfig::addTransferSpeeds(IXMLDOMElement* parent, const _TransferSpeedInfo& speeds) {
    return qvj::config::WriteTransferSpeeds(document, parent, speeds);
}

int QVJSetConfig::addLamAdjustments(IXMLDOMElement* parent,
                                    const _LaminationAdjustmentsNew& adjustments) {
    return qvj::config::WriteLaminatorAdjustments(document, parent, adjustments);
}

int QVJSetConfig::addLUTs(IXMLDOMElement* parent, const _QVConfiguration& c) {
    // Built apart and appended only when complete.
    IXMLDOMElementPtr luts;
    // Created through the document but not attached to the parent, so a return before the last
    // line leaves the message without any trace of the tables.
    if (FAILED(document->raw_createElement(_bstr_t(u"cal_luts"), &luts)) || !luts) {
        return 0;
    }
    // Both tables have to succeed. If the second fails, the first is dropped with it, so the
    // message carries two tables or none.
    for (int i = 0; i < 2; ++i) {
        IXMLDOMElementPtr lut;
        if (FAILED(document->raw_createElement(_bstr_t(u"cal_lut"), &lut)) || !lut) {
            return 0;
        }
        // The type sent counts from 1 while the array counts from 0: cal_luts[0] goes out as type
        // 1 and cal_luts[1] as type 2.
        const int type = i + 1;
        const std::string defaultName =
            FieldText(c.cal_luts[i].default_name, sizeof c.cal_luts[i].default_name);
        const std::string currentName =
            FieldText(c.cal_luts[i].current_name, sizeof c.cal_luts[i].current_name);
        if (!createElementWithValue(lut, u"type", type) ||
            !createElementWithValue(lut, u"default_name", *defaultName.c_str()) ||
            !createElementWithValue(lut, u"current_name", *currentName.c_str())) {
            return 0;
        }
        IXMLDOMNodePtr appended;
        // The table joins the list only once its three children are in place.
        if (FAILED(luts->raw_appendChild(lut, &appended))) {
            return 0;
        }
    }
    IXMLDOMNodePtr appended;
    // The one step that makes the tables part of the message, so it has to stay last.
    return SUCCEEDED(parent->raw_appendChild(luts, &appended)) ? 1 : 0;
}

// ---- Word converters ---------------------------------------------------------------------------

int QVJSetConfig::RibbonNameToString(WCHAR* out, int value) {
    // There is no size parameter, so the caller's buffer must hold at least kWordSize characters.
    // The result is 0 when the value has no name.
    return qvj::config::RibbonNameWord(value, out, kWordSize);
}

// Returns 1 even when the value has no word. A caller that needs to know has to look for an empty
// text, provided the buffer can hold the word.
int QVJSetConfig::ContactlessEncFromInt(int value, WCHAR* out, int size) {
    qvj::config::ContactlessWord(value, out, size);
    return 1;
}

int QVJSetConfig::CommsChannelFromInt(int value, WCHAR* out, int size) {
    // Index 0 has no word, so 0 leaves an empty text. As with the contactless converter, the
    // result is 1 in any case.
    static constexpr const WCHAR* kWords[] = {nullptr, u"serial", u"usb"};
    PutWord(WordOf(value, kWords), out, size);
    return 1;
}

// Expects a buffer of at least kWordSize characters, like RibbonNameToString, and so do the two
// feeder converters below.
int QVJSetConfig::ribbonTypeToString(WCHAR* out, int value) {
    return qvj::config::RibbonTypeWord(value, out, kWordSize);
}

int QVJSetConfig::feederSmartToString(WCHAR* out, int value) {
    return qvj::config::FeederSmartWord(value, out, kWordSize);
}

int QVJSetConfig::feederTypeToString(WCHAR* out, int value) {
    return qvj::config::FeederTypeWord(value, out, kWordSize);
}

const char* QVJSetConfig::GetSecurity(WirelessSecurity value) {
    switch (value) {
        case WIRELESS_SECURITY_NONE:
            return "none";
        case WIRELESS_SECURITY_WEP40:
            return "wep40";
        case WIRELESS_SECURITY_WEP104:
            return "wep104";
        case WIRELESS_SECURITY_WPA:
            return "wpa";
        case WIRELESS_SECURITY_WPA2:
            return "wpa2";
        case WIRELESS_SECURITY_WPA_WPA2:
            return "wpa_wpa2";
    }
    // Reached by a value that matches no case. Callers dereference the result, so it has to be an
    // empty text and not a null pointer.
    return "";
}

// Returns literals that need no freeing. Apart from none, the words are in capitals, unlike the
// lower-case security words, and they go into the message exactly as spelled here.
const char* QVJSetConfig::GetCrypto(WirelessCrypto value) {
    switch (value) {
        case WIRELESS_CRYPTO_NONE:
            return "none";
        case WIRELESS_CRYPTO_RC4:
            return "RC4";
        case WIRELESS_CRYPTO_TKIP:
            return "TKIP";
        case WIRELESS_CRYPTO_CCMP:
            return "CCMP";
    }
    // An unlisted value ends here and gives an empty crypto element, in the same way as for the
    // security word.
    return "";
}

}  // namespace Corvix
