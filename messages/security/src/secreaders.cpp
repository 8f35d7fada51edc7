/*
 * Turns the XML of security replies into the caller's plain structures and numbers. A public
 * reader hands qvj::ReadReply the root name it expects, a result rule and a callback; the callback
 * passes the root to a step method, which matches children or attributes by name and stores their
 * texts through StoreWide, StoreNarrow or ReadDHChild. Nothing is kept between calls, and a field
 * whose element is absent keeps what the caller put there, so callers clear their structures
 * first. Callbacks return 1 however little they stored; the directive reader and
 * ReadPrinterInterimKey additionally track whether their key text was read.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/codepage.h"
#include "qvj/identity.h"
#include "qvj/numbers.h"
#include "qvj/pattern.h"
#include "qvj/secmessages.h"
#include "secinternal.h"

namespace Corvix {

namespace {

// The secure action names, in the order they are searched ("unlock_printer" before the
// "lock_printer" it contains).
constexpr const char16_t* kSecureActions[] = {
    u"cancel_printer_passkey",
    u"set_single_sided",
    u"set_double_sided",
    u"reset_physical_address",
    u"reset_oem",
    u"reset_printer_serial_number",
    u"reset_print_head_serial_number",
    u"reset_laminator_serial_number",
    u"clear_error_log",
    u"clear_card_cleaning_log",
    u"clear_service_log",
    u"reset_card_count",
    u"reset_impression_count",
    u"reset_system_defaults",
    u"reset_cards_laminated",
    u"unlock_printer",
    u"lock_printer",
    u"reset_media_auth_cfg",
};

// The view borrows the _bstr_t's memory, so the _bstr_t must outlive it. A null string becomes an
// empty view, and the length comes from the string object rather than a search for NUL, so
// embedded NULs stay visible to the callers.
std::u16string_view View(const _bstr_t& text) {
    const WCHAR* p = text;
    return p ? std::u16string_view(p, text.length()) : std::u16string_view();
}

bool Is(const WCHAR* name, const char16_t* want) {
    return qvj::TextEquals(name, want);
}

// A UTF-16 text into a field of capacity characters, only when it fits with its NUL.
bool StoreWide(std::u16string_view text, WCHAR* field, std::size_t capacity) {
    // Equality is refused too, because the NUL needs a place: with a capacity of 260, 259
    // characters fit and 260 do not. On refusal the field is left untouched rather than cut short.
    if (text.size() >= capacity)
        return false;
    std::memcpy(field, text.data(), text.size() * sizeof(WCHAR));
    field[text.size()] = 0;
    return true;
}

// A UTF-16 text narrowed through the ANSI code page ("%S") into an 8-bit field.
bool StoreNarrow(std::u16string_view text, char* field, int capacity) {
    const std::string ansi = corvix::Utf16ToAnsi(text);
    // c_str() ends at the first NUL, so without this test a key with a NUL inside would be stored
    // as its shorter front part and reported as taken.
    if (ansi.size() != std::strlen(ansi.c_str()))
        return false;  // an embedded NUL
    return qvj::StoreText(ansi.c_str(), field, capacity);
}

bool TextOf(IXMLDOMNode* node, _bstr_t& text) {
    return qvj::NodeText(node, text);
}

// Calls visit(name, value) for each attribute of node that can be fetched.
template <class Visit>
void ForEachAttribute(IXMLDOMNode* node, Visit visit) {
    IXMLDOMNamedNodeMapPtr map;
    // A node that has no attributes may answer with success and a null map, so both the result and
    // the pointer are tested.
    if (FAILED(node->get_attributes(&map)) || !map)
        return;
    long n = 0;
    if (FAILED(map->get_length(&n)))
        return;
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr attribute;
        // An attribute that cannot be fetched, named or read is skipped, and the remaining ones
        // are still visited.
        if (FAILED(map->get_item(i, &attribute)) || !attribute)
            continue;
        BSTR rawName = nullptr;
        if (FAILED(attribute->get_nodeName(&rawName)))
            continue;
        // The false attaches the BSTR without copying it, so name now owns it and frees it at the
        // end of this round. The pointer given to visit is therefore valid only during that call.
        _bstr_t name(rawName, false);
        _bstr_t value;
        if (!TextOf(attribute, value))
            continue;
        visit(static_cast<const WCHAR*>(name), value);
    }
}

}  // namespace

// Examples: "0x1f" gives 1 * 16 + 15 = 31; "12ab" gives 12, since the decimal reading stops at the
// a; "0X1f" also takes the decimal path and gives 0, since it stops at the X.
bool ReadDHNumber(std::u16string_view text, LONGLONG& value) {
    auto digit = [](char16_t c, int base) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (base == 16 && c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (base == 16 && c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        // -1 marks a character outside the base. It ends the number in the loop below and rejects
        // a decimal text at its first character.
        return -1;
    };
    int base = 10;
    std::size_t i = 0;
    if (text.size() >= 2 && text[0] == u'0' && text[1] == u'x') {
        base = 16;
        i = 2;
    } else if (text.empty() || digit(text[0], 10) < 0) {
        return false;
    }
    ULONGLONG v = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = digit(text[i], base);
        if (d < 0)
            break;
        // Tested before the multiplication, because unsigned arithmetic would wrap silently. In
        // base 16 with d = 15 the limit is 0x0fffffffffffffff: that v still fits after the step,
        // while 0x1000000000000000 does not. The flag stays set for the rest of the digits.
        if (v > (~0ULL - static_cast<ULONGLONG>(d)) / static_cast<ULONGLONG>(base))
            overflow = true;
        v = v * static_cast<ULONGLONG>(base) + static_cast<ULONGLONG>(d);
    }
    // A number too big for 64 bits is held at the largest unsigned value instead of its wrapped
    // remainder. The cast keeps the bits, so values from 2^63 upward appear negative in the
    // LONGLONG, and the held value appears as -1.
    value = static_cast<LONGLONG>(overflow ? ~0ULL : v);
    return true;
}

namespace {

// False covers both an unreadable node and a text that is no number; value is unchanged in either
// case.
bool ReadDHChild(IXMLDOMNode* node, LONGLONG& value) {
    _bstr_t text;
    return TextOf(node, text) && ReadDHNumber(View(text), value);
}

}  // namespace

// ---- Steps -------------------------------------------------------------------------------------

int QVJSecAction::ParseDHKeys(IXMLDOMNode* root, _tagHostDHKeys& keys,
                              LONGLONG& printerInterimKey) {
    // One walk serves both sides of the exchange: the readers for the host and the printer each
    // pass a scratch variable for the half they do not want. The results of ReadDHChild are
    // dropped here, so an unreadable number leaves its field as it was.
    return qvj::ForEachChild(root, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (Is(name, u"modulus")) {
            ReadDHChild(child, keys.modulus);
        } else if (Is(name, u"base")) {
            ReadDHChild(child, keys.base);
        } else if (Is(name, u"host_interim_key")) {
            ReadDHChild(child, keys.host_interim_key);
        } else if (Is(name, u"printer_interim_key")) {
            ReadDHChild(child, printerInterimKey);
        }
    });
}

void QVJSecAction::GetActionName(WCHAR* action) {
    if (action == nullptr)
        return;
    std::size_t len = 0;
    // Bounded by the field size, so the search for the end stops after 260 characters even when
    // there is no NUL.
    while (len < kSecTextChars && action[len] != 0)
        ++len;
    const std::u16string_view text(action, len);
    // The first name found anywhere in the text wins, so the order of kSecureActions matters.
    // "unlock_printerab12" becomes "unlock_printer"; were "lock_printer" tried first, it would
    // match inside that text and give the opposite action. A text holding none of the names stays
    // as it is.
    for (const char16_t* name : kSecureActions) {
        if (text.find(name) != std::u16string_view::npos) {
            StoreWide(name, action, kSecTextChars);
            return;
        }
    }
}

// Fills model, serial, nonce and hmac. The action field is not touched here;
// ParseSecureDirectiveValues sets it from the root's own text.
int QVJSecAction::ParseDirectiveValues(IXMLDOMNode* root, _tagSecDirecXML& directive) {
    return qvj::ForEachChild(root, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (Is(name, u"printer")) {
            ForEachAttribute(child, [&](const WCHAR* attr, const _bstr_t& value) {
                if (Is(attr, u"model")) {
                    StoreWide(View(value), directive.model, kSecTextChars);
                } else if (Is(attr, u"serial")) {
                    StoreWide(View(value), directive.serial, kSecTextChars);
                } else if (Is(attr, u"nonce")) {
                    StoreWide(View(value), directive.nonce, kSecTextChars);
                }
            });
        } else if (Is(name, u"hmac")) {
            _bstr_t text;
            if (TextOf(child, text))
                StoreWide(View(text), directive.hmac, kSecTextChars);
        }
    });
}

// Here the action is the name attribute of a child element, so it is stored whole and needs no
// cutting by GetActionName, unlike a directive's.
int QVJSecAction::ParseReqValues(IXMLDOMNode* root, _tagSecReqXML& request) {
    return qvj::ForEachChild(root, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (Is(name, u"action")) {
            ForEachAttribute(child, [&](const WCHAR* attr, const _bstr_t& value) {
                if (Is(attr, u"name"))
                    StoreWide(View(value), request.action, kSecTextChars);
            });
        } else if (Is(name, u"printer")) {
            ForEachAttribute(child, [&](const WCHAR* attr, const _bstr_t& value) {
                if (Is(attr, u"model")) {
                    StoreWide(View(value), request.model, kSecTextChars);
                } else if (Is(attr, u"serial")) {
                    StoreWide(View(value), request.serial, kSecTextChars);
                } else if (Is(attr, u"nonce")) {
                    StoreWide(View(value), request.nonce, kSecTextChars);
                }
            });
        }
    });
}

int QVJSecAction::ParseHostNEncryptKey(IXMLDOMNode* root, _tagSecKeys& keys) {
    return qvj::ForEachChild(root, [&](IXMLDOMNode* child, const WCHAR* name) {
        // Stays null for an element that is not one of the three keys, and its text is then not
        // even fetched.
        char* field = nullptr;
        if (Is(name, u"data_encryption_key")) {
            field = keys.data_encryption_key;
        } else if (Is(name, u"host_authentication_key")) {
            field = keys.host_authentication_key;
        } else if (Is(name, u"printer_lock_key")) {
            field = keys.printer_lock_key;
        }
        _bstr_t text;
        if (field != nullptr && TextOf(child, text))
            StoreNarrow(View(text), field, 260);
    });
}

// Matches the children of one set element against a table that ties each name to its 64-byte field
// and its flag. The fields of _tagSecSetKeys that receive text must all keep that size, since the
// store below uses 64 for each of them.
int QVJSecAction::ParsePassKey1(IXMLDOMNode* set, _tagSecSetKeys& keys) {
    struct Field {
        const char16_t* name;
        char* text;
        // Zero for the current keys: OR-ing it in changes nothing, so only new keys are announced
        // in flags. A new passkey and a new printer lock key together give 1 | 8 = 9.
        DWORD flag;
    };
    const Field fields[] = {
        {u"current_data_encryption_key", keys.current_data_encryption_key, 0},
        {u"new_data_encryption_key", keys.new_data_encryption_key, kNewDataEncryptionKey},
        {u"current_host_authentication_key", keys.current_host_authentication_key, 0},
        {u"new_host_authentication_key", keys.new_host_authentication_key,
         kNewHostAuthenticationKey},
        {u"current_printer_lock_key", keys.current_printer_lock_key, 0},
        {u"new_printer_lock_key", keys.new_printer_lock_key, kNewPrinterLockKey},
        {u"current_passkey", keys.current_passkey, 0},
        {u"new_passkey", keys.new_passkey, kNewPasskey},
    };
    // Flags are only ever added, so bits already set in keys.flags survive; the caller zeroes the
    // field before reading.
    return qvj::ForEachField(set, fields, [&](IXMLDOMNode* child, const Field& f) {
        _bstr_t text;
        // A new key counts only when its text was taken: a flag over an old or empty
        // field would change a key to something nobody gave.
        if (TextOf(child, text) && StoreNarrow(View(text), f.text, 64))
            keys.flags |= f.flag;
    });
}

// Each set element is read into the same structure, so several of them merge: their flags add up,
// and a key given again replaces the earlier text.
int QVJSecAction::ParsePassKey(IXMLDOMNode* root, _tagSecSetKeys& keys) {
    return qvj::ForEachChild(root, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (Is(name, u"set"))
            ParsePassKey1(child, keys);
    });
}

namespace {

// The element's text taken as the 32-byte reader takes it: an over-long text reads as empty.
std::string ShortText(IXMLDOMNode* node, bool& ok) {
    // Zero-filled, so the return below has a terminated string to copy even if nothing was
    // written. Callers look at ok to tell an empty text from one that was not taken.
    char buffer[32] = {};
    ok = qvj::NodeTextToField(node, buffer, sizeof buffer);
    return buffer;
}

// "%u": white space, then decimal digits; false (field unchanged) without a digit.
void ScanUnsigned(const std::string& text, std::uint32_t& field) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return;
    // Collected apart from field, which is written only once a digit was seen. The arithmetic is
    // modulo 2^32, so "4294967296" gives 0.
    std::uint32_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    field = v;
}

// Six bytes from the character pairs at fixed positions of the lower-cased text.
void ReadHardwareAddress(std::string text, unsigned char* address) {
    // The highest position read is 3 * 5 + 1 = 16, so padding to 32 keeps a short text within
    // bounds; the padding characters count as zero nibbles.
    text.resize(32, '\0');
    auto nibble = [](char c) -> unsigned {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c >= '0' && c <= '9')
            return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<unsigned>(c - 'a' + 10);
        return 0;
    };
    // Each byte takes two characters and the third is passed over unread, whatever the separator
    // is. In "00:1a:..." the round i = 1 reads positions 3 and 4, '1' and 'a', giving 0x1a.
    for (int i = 0; i < 6; ++i) {
        address[i] = static_cast<unsigned char>((nibble(text[std::size_t(3 * i)]) << 4) |
                                                nibble(text[std::size_t(3 * i + 1)]));
    }
}

}  // namespace

int QVJSecAction::PrinterIDValues(IXMLDOMNode* root, QVPrinterInfo& info) {
    return qvj::ForEachChild(root, [&](IXMLDOMNode* child, const WCHAR* name) {
        bool ok = false;
        if (Is(name, u"printer_serial") || Is(name, u"laminator_serial")) {
            // The record is packed: its numbers are read and written by value.
            const bool printer = Is(name, u"printer_serial");
            // Starts from the stored number, so writing it back after an over-long or non-numeric
            // text changes nothing. ScanUnsigned takes a reference, which is why it gets this
            // local copy and not the packed member.
            std::uint32_t value = printer ? info.printer_serial : info.laminator_serial;
            const std::string text = ShortText(child, ok);
            if (ok) {
                ScanUnsigned(text, value);
            }
            if (printer) {
                info.printer_serial = value;
            } else {
                info.laminator_serial = value;
            }
        } else if (Is(name, u"physical_address")) {
            const std::string text = ShortText(child, ok);
            if (ok)
                ReadHardwareAddress(text, info.physical_address);
        } else if (Is(name, u"printhead_serial")) {
            qvj::NodeTextToField(child, info.printhead_serial, sizeof info.printhead_serial);
        } else if (Is(name, u"oem_country")) {
            _bstr_t text;
            if (TextOf(child, text)) {
                StoreNarrow(View(text), info.oem_country, sizeof info.oem_country);
            }
        }
    });
}

// The step's result is dropped, so 1 does not say that any identity field was filled.
int QVJSecAction::ParsePrinterIDValues(const WCHAR& reply, ULONG, QVPrinterInfo& info) {
    return qvj::ReadReply(&reply, {u"printer_id"}, qvj::ResultRule::kLoadedReply,
                          [&](IXMLDOMNode* root) {
                              PrinterIDValues(root, info);
                              return 1;
                          });
}

// ---- Readers -----------------------------------------------------------------------------------

int QVJSecAction::GetNonceValue(const WCHAR& reply, int, WCHAR* nonce, int capacity) {
    // The result does not tell whether a nonce was stored. GetNOnce therefore starts with a zeroed
    // buffer and judges by the text it finds there afterwards.
    return qvj::ReadReply(&reply, {u"nonce"}, qvj::ResultRule::kLoadedReply,
                          [&](IXMLDOMNode* root) {
                              _bstr_t text;
                              // The capacity is tested before the cast to size_t, where a negative
                              // number would turn into a huge one and defeat the length check in
                              // StoreWide.
                              if (nonce != nullptr && capacity > 0 && TextOf(root, text)) {
                                  StoreWide(View(text), nonce, std::size_t(capacity));
                              }
                              return 1;
                          });
}

int QVJSecAction::GetNonceValue(const WCHAR& reply, int length, WCHAR* nonce) {
    return qvj::ReadReply(&reply, {u"nonce"}, qvj::ResultRule::kLoadedReply,
                          [&](IXMLDOMNode* root) {
                              _bstr_t text;
                              (void)length;
                              if (nonce != nullptr && TextOf(root, text)) {
                                  StoreWide(View(text), nonce, text.length() + 1);
                              }
                              return 1;
                          });
}

int QVJSecAction::ParseHostDHKeyValues(const WCHAR& reply, ULONG, _tagHostDHKeys& keys) {
    return qvj::ReadReply(&reply, {u"diffie_hellman"}, qvj::ResultRule::kLoadedReply,
                          [&](IXMLDOMNode* root) {
                              // Receives a printer_interim_key if the reply carries one; it is
                              // thrown away, as this reader reports host values only.
                              LONGLONG scratch = 0;
                              ParseDHKeys(root, keys, scratch);
                              return 1;
                          });
}

// Returns 1 even when no printer key was read, leaving printerInterimKey as it was.
// ReadPrinterInterimKey is the variant whose result depends on the key.
int QVJSecAction::ParsePrinterDHKeyValues(const WCHAR& reply, LONGLONG& printerInterimKey) {
    return qvj::ReadReply(&reply, {u"diffie_hellman"}, qvj::ResultRule::kLoadedReply,
                          [&](IXMLDOMNode* root) {
                              _tagHostDHKeys scratch{};
                              ParseDHKeys(root, scratch, printerInterimKey);
                              return 1;
                          });
}

int QVJSecAction::ParseSecureDirectiveValues(const WCHAR& reply, ULONG,
                                             _tagSecDirecXML& directive) {
    // Kept outside the callback, which returns 1 in any case, so that the final result can also
    // require the action text.
    int textRead = 0;
    const int loaded =
        qvj::ReadReply(&reply, {u"action"}, qvj::ResultRule::kFoundRoot, [&](IXMLDOMNode* root) {
            _bstr_t text;
            if (TextOf(root, text)) {
                // The root's text runs the name together with the hmac and timeout texts, so a
                // directive whose fields each fit may still give a longer text: the name comes
                // first and is cut down from the part that fits.
                StoreWide(View(text).substr(0, kSecTextChars - 1), directive.action, kSecTextChars);
                // Must follow the store above, as it searches and rewrites the field in place. The
                // cut to 259 characters leaves room for the NUL, so that store is not refused for
                // length.
                GetActionName(directive.action);
                textRead = 1;
            }
            // Runs even when the root's text could not be read, so the other fields may be filled
            // although the result is 0.
            ParseDirectiveValues(root, directive);
            return 1;
        });
    return loaded == 1 && textRead == 1 ? 1 : 0;
}

int QVJSecAction::ParseSecureRequestValues(const WCHAR* reply, ULONG, _tagSecReqXML& request) {
    return qvj::ReadReply(reply, {u"secure_action_request"}, qvj::ResultRule::kLoadedReply,
                          [&](IXMLDOMNode* root) {
                              ParseReqValues(root, request);
                              return 1;
                          });
}

int QVJSecAction::ParseSecurityKeys(const WCHAR& reply, ULONG, _tagSecKeys& keys) {
    return qvj::ReadReply(&reply, {u"keys"}, qvj::ResultRule::kLoadedReply, [&](IXMLDOMNode* root) {
        ParseHostNEncryptKey(root, keys);
        return 1;
    });
}

// Reads the key-change form, where the keys sit inside set elements under the root;
// ParseSecurityKeys expects them directly under a root of the same name.
int QVJSecAction::ParseSetSecurityKeys(const WCHAR& reply, ULONG, _tagSecSetKeys& keys) {
    return qvj::ReadReply(&reply, {u"keys"}, qvj::ResultRule::kLoadedReply, [&](IXMLDOMNode* root) {
        ParsePassKey(root, keys);
        return 1;
    });
}

// The passkey is the text of the root itself, so no children are walked. Only current_passkey is
// written and flags is left alone; the result is 1 even when the text was not stored.
int QVJSecAction::ParseGetSecureActionRequest(const WCHAR& reply, ULONG, _tagSecSetKeys& keys) {
    return qvj::ReadReply(&reply, {u"passkey"}, qvj::ResultRule::kFoundRoot,
                          [&](IXMLDOMNode* root) {
                              _bstr_t text;
                              if (TextOf(root, text)) {
                                  StoreNarrow(View(text), keys.current_passkey, 64);
                              }
                              return 1;
                          });
}

}  // namespace Corvix

namespace Corvix {

// Walks the children itself instead of calling ParseDHKeys, because that step does not report
// which values it read. Here a result of 1 needs both the root and a readable number.
int ReadPrinterInterimKey(const WCHAR* reply, LONGLONG& value) {
    int found = 0;
    const int loaded = qvj::ReadReply(
        reply, {u"diffie_hellman"}, qvj::ResultRule::kFoundRoot, [&](IXMLDOMNode* root) {
            qvj::ForEachChild(root, [&](IXMLDOMNode* child, const WCHAR* name) {
                if (Is(name, u"printer_interim_key") && ReadDHChild(child, value))
                    found = 1;
            });
            return 1;
        });
    return loaded == 1 && found == 1 ? 1 : 0;
}

// Shares the child walk with ParseSecurityKeys but applies the kFoundRoot rule. A keys root with
// none of the three known children still gives 1, so a caller who must tell which keys arrived
// clears the structure first.
int ReadSecurityKeys(const WCHAR* reply, _tagSecKeys& keys) {
    QVJSecAction reader;
    return qvj::ReadReply(reply, {u"keys"}, qvj::ResultRule::kFoundRoot, [&](IXMLDOMNode* root) {
        reader.ParseHostNEncryptKey(root, keys);
        return 1;
    });
}

}  // namespace Corvix
