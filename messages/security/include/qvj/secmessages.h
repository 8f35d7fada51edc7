// The messages of the printer's security features: nonce, Diffie-Hellman key exchange, secure
// action requests and directives, printer identity set, key sets and pass keys.
//
//   Corvix::QVJSetSecActions composer;
//   WCHAR text[2048];
//   composer.HostDHKeyExchangeXML(text, u"0x17", u"0x5", u"0x1f", 2048);
//   Corvix::QVJSecAction reader;
//   LONGLONG printerKey = 0;
//   reader.ParsePrinterDHKeyValues(*reply, printerKey);
#pragma once

#include <cstddef>

#include "base/wintypes.h"
#include "com/comutil.h"
#include "xml/dom.h"

namespace Corvix {

struct QVPrinterInfo;

// The host's Diffie-Hellman values.
struct _tagHostDHKeys {
    LONGLONG modulus;
    LONGLONG base;
    LONGLONG host_interim_key;
};
static_assert(sizeof(_tagHostDHKeys) == 24);

constexpr int kSecTextChars = 260;

// A secure action directive, as read back.
struct _tagSecDirecXML {
    WCHAR model[kSecTextChars];
    WCHAR serial[kSecTextChars];
    WCHAR action[kSecTextChars];
    WCHAR nonce[kSecTextChars];
    WCHAR hmac[kSecTextChars];
};
static_assert(sizeof(_tagSecDirecXML) == 2600);
static_assert(offsetof(_tagSecDirecXML, serial) == 520);
static_assert(offsetof(_tagSecDirecXML, action) == 1040);
static_assert(offsetof(_tagSecDirecXML, nonce) == 1560);
static_assert(offsetof(_tagSecDirecXML, hmac) == 2080);

// A secure action request, as read back.
struct _tagSecReqXML {
    WCHAR model[kSecTextChars];
    WCHAR serial[kSecTextChars];
    WCHAR action[kSecTextChars];
    WCHAR nonce[kSecTextChars];
};
static_assert(sizeof(_tagSecReqXML) == 2080);
static_assert(offsetof(_tagSecReqXML, nonce) == 1560);

// The printer's three keys, 8-bit texts.
struct _tagSecKeys {
    char data_encryption_key[260];
    char host_authentication_key[260];
    char printer_lock_key[260];
};
static_assert(sizeof(_tagSecKeys) == 780);
static_assert(offsetof(_tagSecKeys, host_authentication_key) == 260);
static_assert(offsetof(_tagSecKeys, printer_lock_key) == 520);

// A key change: current and new texts of each key, then which new ones were read.
struct _tagSecSetKeys {
    char current_data_encryption_key[64];
    char new_data_encryption_key[64];
    char current_host_authentication_key[64];
    char new_host_authentication_key[64];
    char current_printer_lock_key[64];
    char new_printer_lock_key[64];
    char current_passkey[64];
    char new_passkey[64];
    DWORD flags;
};
static_assert(sizeof(_tagSecSetKeys) == 516);
static_assert(offsetof(_tagSecSetKeys, new_data_encryption_key) == 64);
static_assert(offsetof(_tagSecSetKeys, current_host_authentication_key) == 128);
static_assert(offsetof(_tagSecSetKeys, new_host_authentication_key) == 192);
static_assert(offsetof(_tagSecSetKeys, current_printer_lock_key) == 256);
static_assert(offsetof(_tagSecSetKeys, new_printer_lock_key) == 320);
static_assert(offsetof(_tagSecSetKeys, current_passkey) == 384);
static_assert(offsetof(_tagSecSetKeys, new_passkey) == 448);
static_assert(offsetof(_tagSecSetKeys, flags) == 512);

// Bits of _tagSecSetKeys::flags.
constexpr DWORD kNewPasskey = 1;
constexpr DWORD kNewHostAuthenticationKey = 2;
constexpr DWORD kNewDataEncryptionKey = 4;
constexpr DWORD kNewPrinterLockKey = 8;

// The texts of a secure action request or directive; the caller owns them.
struct _tagSecActionXMLValues {
    const WCHAR* action;
    const WCHAR* model;
    const WCHAR* serial;
    const WCHAR* nonce;
    const WCHAR* hmac;
};
static_assert(sizeof(_tagSecActionXMLValues) == 40);

// The printer identity set; the kind selects one field.
struct _tagSetPrinterIDValues {
    WCHAR printer_serial[32];
    WCHAR physical_address[32];
    WCHAR printhead_serial[64];
    WCHAR oem_country[8];
    WCHAR laminator_serial[32];
    WCHAR media_auth_cfg[32];
};
static_assert(sizeof(_tagSetPrinterIDValues) == 400);
static_assert(offsetof(_tagSetPrinterIDValues, physical_address) == 64);
static_assert(offsetof(_tagSetPrinterIDValues, printhead_serial) == 128);
static_assert(offsetof(_tagSetPrinterIDValues, oem_country) == 256);
static_assert(offsetof(_tagSetPrinterIDValues, laminator_serial) == 272);
static_assert(offsetof(_tagSetPrinterIDValues, media_auth_cfg) == 336);

// Readers of the security messages (no state). Results 1 or 0 by the rule each names.
class QVJSecAction {
public:
    QVJSecAction() {}
    ~QVJSecAction() {}
    QVJSecAction& operator=(const QVJSecAction&) { return *this; }

    // The nonce text into a buffer of capacity characters; a text that does not fit is not
    // stored. Loaded-reply.
    int GetNonceValue(const WCHAR& reply, int length, WCHAR* nonce, int capacity);
    // The same for a buffer that the caller promises holds the whole text.
    [[deprecated("pass the buffer's capacity")]] int GetNonceValue(const WCHAR& reply, int length,
                                                                   WCHAR* nonce);
    int ParseHostDHKeyValues(const WCHAR& reply, ULONG length, _tagHostDHKeys& keys);
    int ParsePrinterDHKeyValues(const WCHAR& reply, LONGLONG& printerInterimKey);
    int ParseSecureDirectiveValues(const WCHAR& reply, ULONG length, _tagSecDirecXML& directive);
    int ParseSecureRequestValues(const WCHAR* reply, ULONG length, _tagSecReqXML& request);
    int ParsePrinterIDValues(const WCHAR& reply, ULONG length, QVPrinterInfo& info);
    int ParseSecurityKeys(const WCHAR& reply, ULONG length, _tagSecKeys& keys);
    int ParseSetSecurityKeys(const WCHAR& reply, ULONG length, _tagSecSetKeys& keys);
    int ParseGetSecureActionRequest(const WCHAR& reply, ULONG length, _tagSecSetKeys& keys);

    // Steps on the root node; 0 when its children cannot be listed.
    int ParseDHKeys(IXMLDOMNode* root, _tagHostDHKeys& keys, LONGLONG& printerInterimKey);
    int ParseDirectiveValues(IXMLDOMNode* root, _tagSecDirecXML& directive);
    int ParseReqValues(IXMLDOMNode* root, _tagSecReqXML& request);
    int PrinterIDValues(IXMLDOMNode* root, QVPrinterInfo& info);
    int ParseHostNEncryptKey(IXMLDOMNode* root, _tagSecKeys& keys);
    int ParsePassKey(IXMLDOMNode* root, _tagSecSetKeys& keys);
    int ParsePassKey1(IXMLDOMNode* set, _tagSecSetKeys& keys);
    // Cuts a directive's action text (260 characters) down to the secure action name it holds.
    void GetActionName(WCHAR* action);
};

// Composers of the security messages; the object keeps the last document.
class QVJSetSecActions {
public:
    QVJSetSecActions() = default;
    QVJSetSecActions(const QVJSetSecActions& other) = default;
    QVJSetSecActions& operator=(const QVJSetSecActions& other) = default;
    ~QVJSetSecActions() = default;

    int GetNonceXML(WCHAR* out, const WCHAR* nonce, int size);
    int SecureActionRequestXML(WCHAR* out, const _tagSecActionXMLValues& values, int size);
    int SecureActionDirectiveXML(WCHAR* out, const _tagSecActionXMLValues& values, int size,
                                 int timeout);
    int HostDHKeyExchangeXML(WCHAR* out, const WCHAR* modulus, const WCHAR* base,
                             const WCHAR* hostInterimKey, int size);
    int GetPIKXML(WCHAR* out, LONGLONG printerInterimKey, ULONG size);
    int SetPrinterIDXML(WCHAR* out, const _tagSetPrinterIDValues& values, int size, int kind);
    // The four below write into a buffer of 1024 characters.
    int GetPasskeyXML(WCHAR* out, const WCHAR* currentPasskey, const WCHAR* newPasskey);
    int GetSecureActionXML(WCHAR* out, const WCHAR* passkey);
    int SetSecureActionXML(WCHAR* out, const _tagSecKeys& keys);
    int SetHostAndEncryptXML(WCHAR* out, const WCHAR* currentPasskey, const WCHAR* currentHostKey,
                             const WCHAR* newHostKey, const WCHAR* currentDataKey,
                             const WCHAR* newDataKey, const WCHAR* currentLockKey,
                             const WCHAR* newLockKey, bool hostKey, bool dataKey, bool lockKey);

    int addSetPrinterIDInfo(const _tagSetPrinterIDValues& values, WCHAR* unused, int kind);

    // Drops the document the object holds.
    void Release() { document_ = nullptr; }

private:
    void GetExeFolderPath(WCHAR (&folder)[260]);

    IXMLDOMDocumentPtr document_;
};

constexpr int kFixedOutputChars = 1024;

}  // namespace Corvix

// Plain exports, bound by name at run time.
extern "C" {
int GetNOnce(DWORD* nonce, const WCHAR* reply);
int GetKeyExchangeXML(WCHAR* out, const WCHAR* modulus, const WCHAR* base,
                      const WCHAR* hostInterimKey, int size);
int GetPrinterDHKeyValues(const WCHAR* reply, LONGLONG* printerInterimKey);
int GetSecurityKeys(const WCHAR* reply, ULONG length, Corvix::_tagSecKeys* keys);
int SecureActionDirectiveXML(WCHAR* out, Corvix::_tagSecActionXMLValues* values, int size,
                             int timeout);
}
