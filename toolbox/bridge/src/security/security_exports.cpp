// The security panel's exports: printer keys stored for the driver, keys and pass phrase changed
// in the printer through the secure-action exchange, lock and unlock, and the encrypted request
// of the advanced configuration. No key, pass phrase or decrypted reply is logged.
#include <cstring>
#include <string>
#include <vector>

#include "../access/access.h"
#include "../queue/devmode_access.h"
#include "base/format.h"
#include "base/wstr.h"
#include "bridge/toolbridge.h"
#include "crypto/crypto.h"
#include "exchange.h"
#include "printer/devmode.h"
#include "printer/printerdata.h"
#include "qvj/identity.h"
#include "qvj/secmessages.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "security/authcode.h"
#include "security/keys_record.h"
#include "security/md5.h"

namespace corvix::bridge {
namespace {

using sec::SecretText;
using sec::Wipe;

constexpr int kTextChars = Corvix::kFixedOutputChars;
constexpr DWORD kReplyBytes = 1024;
constexpr DWORD kStatusBytes = 128;
constexpr std::size_t kKeyOut = 128;
// A text of 95 bytes pads to 96, and the IV brings the entry to 112 bytes.
constexpr std::size_t kMaxEntryText = 95;  // 16 + padded ciphertext within 128 bytes

// A composed text in 8 bits, the wide buffer cleared.
std::string Narrow(std::vector<WCHAR>& wide) {
    // Needs a non-empty buffer, whose last character is overwritten to end the text whatever the
    // composer left there. A composed text can carry keys, so the wide copy is cleared once the
    // 8-bit one exists.
    wide.back() = 0;
    std::string text = AnsiText(wide.data());
    Wipe(wide.data(), wide.size() * sizeof(WCHAR));
    return text;
}

// Each call opens the queue and runs a key exchange of its own, so a session key serves one
// message only. `level` travels beside the encrypted text.
bool SendResponse(const WCHAR* queue, const std::string& text, DWORD level) {
    Queue q(queue);
    if (!q)
        return false;
    SecretText session;
    return sec::KeyExchange(q, true, &session.text) &&
           sec::SendSecureAction(q, session.text, text, level);
}

// Copies a key text into a caller's 128-byte output.
void PutKey(char* out, const char* key) {
    // A null output means the caller does not want this key.
    if (out == nullptr)
        return;
    // A key of 200 characters is cut to 127, which leaves the last byte for the terminator.
    const std::size_t n = strnlen(key, kKeyOut - 1);
    std::memcpy(out, key, n);
    out[n] = '\0';
}

// The keys read from a printer, wiped on destruction. Copying is barred so that no second set is
// left about. The three flags stay false until ReadPrinterKeys has passed its last step.
struct PrinterKeys {
    Corvix::_tagSecKeys keys{};
    bool host = false, data = false, lock = false;
    PrinterKeys() = default;
    PrinterKeys(const PrinterKeys&) = delete;
    PrinterKeys& operator=(const PrinterKeys&) = delete;
    ~PrinterKeys() { Wipe(&keys, sizeof keys); }
};

// Fetches the keys in one encrypted round: the pass phrase goes into a request, a key exchange
// gives the session key, and the reply to the encrypted request is decrypted with that same key
// and parsed into out->keys. The optional hostFlag and dataFlag report the printer's status
// instead, and hold their values even when a later step fails.
bool ReadPrinterKeys(const WCHAR* queue, const char* phrase, PrinterKeys* out, bool* hostFlag,
                     bool* dataFlag) {
    SecretText pass;
    if (!sec::PassPhraseText(phrase, &pass.text))
        return false;
    std::vector<WCHAR> wide(kTextChars, 0);
    Corvix::QVJSetSecActions composer;
    if (!composer.GetSecureActionXML(wide.data(), WidenAscii(pass.text).c_str()))
        return false;
    SecretText request;
    request.text = Narrow(wide);
    Queue q(queue);
    if (!q)
        return false;
    std::vector<BYTE> status(kStatusBytes, 0);
    DWORD length = 0;
    // A failed status read sets both flags to false, while the returns above leave them untouched.
    if (!DwordThenRead(q, u"Get Status", 0, status.data(), kStatusBytes, &length)) {
        if (hostFlag)
            *hostFlag = false;
        if (dataFlag)
            *dataFlag = false;
        return false;
    }
    // A reply of 12 bytes or fewer has no byte 12 and counts as no flags. A value of 0xC0 sets
    // both flags, 0x80 the host flag alone.
    const BYTE flags = length > 12 ? status[12] : 0;
    if (hostFlag)
        *hostFlag = (flags & 0x80) != 0;
    if (dataFlag)
        *dataFlag = (flags & 0x40) != 0;

    SecretText session;
    if (!sec::KeyExchange(q, false, &session.text))
        return false;
    std::vector<std::uint8_t> cipher;
    if (!sec::EncryptHex(session.text, request.text.data(), request.text.size(), &cipher))
        return false;
    std::vector<std::uint8_t> reply(kReplyBytes, 0);
    if (!ArgumentThenRead(q, u"Get Secure Action", cipher.data(), static_cast<DWORD>(cipher.size()),
                          reply.data(), kReplyBytes, &length))
        return false;
    SecretText plain;
    const bool decrypted = sec::DecryptHex(session.text, reply.data(), length, &plain.text);
    // Cleared before the result is tested, so the failure path is covered too.
    Wipe(reply);
    if (!decrypted)
        return false;
    std::u16string text = WidenAscii(plain.text);
    Corvix::QVJSecAction reader;
    const bool parsed =
        reader.ParseSecurityKeys(*text.c_str(), static_cast<ULONG>(text.size()), out->keys) != 0;
    Wipe(text.data(), text.size() * sizeof(char16_t));
    if (!parsed)
        return false;
    // The last element of each array is zeroed so that the comparisons below, and PutKey later,
    // find a terminator even when the parser filled the array.
    out->keys.data_encryption_key[259] = 0;
    out->keys.host_authentication_key[259] = 0;
    out->keys.printer_lock_key[259] = 0;
    SecretText fallback;
    if (!sec::DefaultPassKey(&fallback.text))
        return false;
    // The default pass key stands for a key that was never set, so a printer reporting it, or an
    // empty text, counts as holding no host or data key. The lock key is judged only by its
    // difference from the default.
    out->host = out->keys.host_authentication_key[0] != 0 &&
                fallback.text != out->keys.host_authentication_key;
    out->data =
        out->keys.data_encryption_key[0] != 0 && fallback.text != out->keys.data_encryption_key;
    out->lock = fallback.text != out->keys.printer_lock_key;
    return true;
}

// One flagged key of a key change: old and new texts.
void KeyTexts(bool set, bool held, const char* key, const std::string& fallback,
              std::u16string* oldText, std::u16string* newText) {
    // `held` is the matching flag from ReadPrinterKeys. A key not being set gives two empty texts.
    // For one being set, the old text is the default key when the printer holds none of its own
    // and stays empty when it does. The new text is the caller's key, or the default when that is
    // null or empty, so clearing a held key gives an empty old text and the default as the new
    // one.
    oldText->clear();
    newText->clear();
    if (!set)
        return;
    if (!held)
        *oldText = WidenAscii(fallback);
    *newText = WidenAscii(key != nullptr && *key != '\0' ? std::string(key) : fallback);
}

void WipeText(std::u16string& s) {
    // Wipe counts bytes, hence the multiplication. The clear has to come second, because it sets
    // the size to 0.
    Wipe(s.data(), s.size() * sizeof(char16_t));
    s.clear();
}

// The stored entry of one key: a fresh IV and the ciphertext under the key-encryption key.
bool FillEntry(const std::string& kek, const std::string& text, std::int32_t* present,
               std::uint8_t* entry, std::int32_t* length) {
    // An empty text removes the key: the entry is marked absent and its bytes and length are
    // zeroed.
    if (text.empty()) {
        *present = 0;
        std::memset(entry, 0, 128);
        *length = 0;
        return true;
    }
    std::vector<std::uint8_t> cipher;
    // A 32-digit key pads to 48 bytes and the IV makes it 64, which becomes the stored length. A
    // result over 128 bytes is refused before the entry is touched.
    if (!sec::EncryptHex(kek, text.data(), text.size(), &cipher) || cipher.size() > 128)
        return false;
    // Zeroing first keeps the end of a longer earlier entry from staying behind the new one.
    std::memset(entry, 0, 128);
    std::memcpy(entry, cipher.data(), cipher.size());
    *length = static_cast<std::int32_t>(cipher.size());
    *present = 1;
    return true;
}

// The 8-bit text of a caller's key; false when it is longer than an entry holds.
bool EntryText(const WCHAR* key, std::string* out) {
    *out = key != nullptr ? AnsiText(key) : std::string();
    // A null key has become an empty text by now, which FillEntry takes as a removal.
    return out->size() <= kMaxEntryText;
}

}  // namespace
}  // namespace corvix::bridge

using namespace corvix::bridge;
using corvix::FormatW;
using corvix::WidenAscii;

// The unnamed number is ignored; the text ends at its terminator.
extern "C" bool QVWSendResponse(const WCHAR* queue, const char* text, std::int32_t,
                                std::uint32_t level) {
    return Guarded(false, [&] {
        if (text == nullptr)
            return false;
        return SendResponse(queue, text, level);
    });
}

extern "C" bool QVWSetPrinterPasskey(const WCHAR* queue, const char* oldPhrase,
                                     const char* newPhrase) {
    return Guarded(false, [&] {
        SecretText oldText, newText;
        // Each phrase becomes its MD5 digits, or the default pass key when it is empty, so an
        // empty newPhrase asks the printer to go back to the default.
        if (!sec::PassPhraseText(oldPhrase, &oldText.text) ||
            !sec::PassPhraseText(newPhrase, &newText.text))
            return false;
        std::vector<WCHAR> wide(kTextChars, 0);
        Corvix::QVJSetSecActions composer;
        std::u16string o = WidenAscii(oldText.text), n = WidenAscii(newText.text);
        const int composed = composer.GetPasskeyXML(wide.data(), o.c_str(), n.c_str());
        // Both texts are wiped before the result is looked at, so a failed composition leaves
        // neither behind.
        WipeText(o);
        WipeText(n);
        if (!composed)
            return false;
        SecretText request;
        request.text = Narrow(wide);
        return SendResponse(queue, request.text, 0);
    });
}

// hostSet and dataSet come from the printer's status byte, lockSet from comparing the lock key
// with the default. The key texts are written only after a complete read. Any of the six outputs
// may be null.
extern "C" bool QVWGetHostAndEncryptionKey(const WCHAR* queue, const char* phrase, char* host,
                                           char* data, char* lock, bool* hostSet, bool* dataSet,
                                           bool* lockSet) {
    return Guarded(false, [&] {
        PrinterKeys keys;
        if (!ReadPrinterKeys(queue, phrase, &keys, hostSet, dataSet))
            return false;
        PutKey(host, keys.keys.host_authentication_key);
        PutKey(data, keys.keys.data_encryption_key);
        PutKey(lock, keys.keys.printer_lock_key);
        if (lockSet)
            *lockSet = keys.lock;
        return true;
    });
}

// Reads the present keys, sends one message with the old and new texts of the flagged keys, then
// records the host and data keys as on or off in the queue's DEVMODE.
extern "C" bool QVWSetHostAndEncryptKey(const WCHAR* queue, const char* phrase, const char* host,
                                        const char* data, const char* lock, bool setHost,
                                        bool setData, bool setLock) {
    return Guarded(false, [&] {
        PrinterKeys current;
        // The result is not used. After a failed read the three flags in `current` are false, so
        // KeyTexts gives the default pass key as the old text of each key being set.
        ReadPrinterKeys(queue, phrase, &current, nullptr, nullptr);
        SecretText pass, fallback;
        if (!sec::PassPhraseText(phrase, &pass.text) || !sec::DefaultPassKey(&fallback.text))
            return false;
        std::u16string oldHost, newHost, oldData, newData, oldLock, newLock;
        KeyTexts(setHost, current.host, host, fallback.text, &oldHost, &newHost);
        KeyTexts(setData, current.data, data, fallback.text, &oldData, &newData);
        KeyTexts(setLock, current.lock, lock, fallback.text, &oldLock, &newLock);
        std::u16string passWide = WidenAscii(pass.text);
        std::vector<WCHAR> wide(kTextChars, 0);
        Corvix::QVJSetSecActions composer;
        const int composed = composer.SetHostAndEncryptXML(
            wide.data(), passWide.c_str(), oldHost.c_str(), newHost.c_str(), oldData.c_str(),
            newData.c_str(), oldLock.c_str(), newLock.c_str(), setHost, setData, setLock);
        // The composed message holds its own text by now, so the parts are cleared ahead of the
        // test that may return.
        for (std::u16string* s :
             {&passWide, &oldHost, &newHost, &oldData, &newData, &oldLock, &newLock})
            WipeText(*s);
        if (!composed)
            return false;
        SecretText request;
        request.text = Narrow(wide);
        if (!SendResponse(queue, request.text, 0))
            return false;
        // Each key set decides its own bit: on when the new key is not empty.
        if (setHost || setData) {
            // Placed after the send so that the DEVMODE changes only when the printer's reply was
            // good. Its own outcome does not alter the result, since the printer has answered by
            // then. The lock key has no bit here.
            Queue q(queue);
            if (q) {
                ChangeDevMode(q.handle(), [&](_tagCorvixDevMode& dm) {
                    BYTE bits = dm.FeatureBits;
                    if (setHost) {
                        // With setHost true and an empty `host` the authentication bit goes off,
                        // while with setData false the encryption bit stays as it was.
                        const bool on = host != nullptr && *host != '\0';
                        bits = on ? (bits | corvix::printer::kFeatureAuthenticationEnabled)
                                  : (bits & ~corvix::printer::kFeatureAuthenticationEnabled);
                    }
                    if (setData) {
                        const bool on = data != nullptr && *data != '\0';
                        bits = on ? (bits | corvix::printer::kFeatureEncryptionEnabled)
                                  : (bits & ~corvix::printer::kFeatureEncryptionEnabled);
                    }
                    dm.FeatureBits = bits;
                    return true;
                });
            }
        }
        return true;
    });
}

// Shows the printer that the caller has the lock key without sending it: action, model, serial
// number and nonce go with the key into an authentication code, and only that code travels in the
// directive, encrypted under the session key. Gives 1 when the printer's reply header is good,
// otherwise 0.
extern "C" std::int32_t QVWLockPrinter(const WCHAR* queue, const char* lockKey,
                                       std::int32_t timeout, bool lock) {
    return Guarded(std::int32_t{0}, [&]() -> std::int32_t {
        const char16_t* action = lock ? u"lock_printer" : u"unlock_printer";
        Queue q(queue);
        if (!q)
            return 0;
        SecretText session;
        if (!sec::KeyExchange(q, true, &session.text))
            return 0;
        std::u16string nonce;
        if (!sec::ReadNonce(queue, &nonce))
            return 0;
        Corvix::QVPrinterInfo info{};
        sec::PrinterIdentity(q.handle(), &info);
        // One byte more than the 32 copied, so a model name that fills its field still ends in a
        // terminator.
        char modelText[33] = {};
        std::memcpy(modelText, info.printer_model, 32);
        const std::u16string model = WidenAscii(modelText);
        const std::u16string serial = FormatW(u"%u", info.printer_serial);
        // A key that is not 32 hexadecimal digits ends the call as an empty one does.
        if (!sec::IsKeyText(lockKey))
            return 0;
        std::uint8_t key[16] = {};
        HexToBytes(lockKey, 32, key, 16);
        std::u16string hmac;
        {
            CAuthCode code(action, model.c_str(), serial.c_str(), nonce.c_str(), key);
            Wipe(key, sizeof key);
            if (!code.Compute())
                return 0;
            // Twenty bytes give 40 upper-case digits. The padding to two matters for small values:
            // 0x0A must become 0A, not A.
            for (int b = 0; b < 20; ++b)
                hmac += FormatW(u"%02X", code.m_pResult[b]);
        }
        // These must be the same strings that went into the code above, or the code would not
        // belong to the message.
        Corvix::_tagSecActionXMLValues values{action, model.c_str(), serial.c_str(), nonce.c_str(),
                                              hmac.c_str()};
        std::vector<WCHAR> wide(kTextChars, 0);
        Corvix::QVJSetSecActions composer;
        if (!composer.SecureActionDirectiveXML(wide.data(), values, kTextChars, timeout))
            return 0;
        const std::string directive = Narrow(wide);
        // Sent at level 1, where the pass-phrase and key changes use 0.
        return sec::SendSecureAction(q, session.text, directive, 1) ? 1 : 0;
    });
}

// Builds one record of encrypted keys and stores it twice: with the queue, and in the machine's
// registry under the printer's serial number. A flagged key that is null or empty is removed, and
// an unflagged one keeps the entry it had.
extern "C" bool QVWSetPrinterKeys(const WCHAR* queue, const WCHAR* host, std::int32_t hostSet,
                                  const WCHAR* data, std::int32_t dataSet, const WCHAR* lock,
                                  std::int32_t lockSet) {
    return Guarded(false, [&] {
        Queue q(queue);
        if (!q)
            return false;
        SecretText hostText, dataText, lockText, kek;
        // Only flagged keys are checked for length, and this happens before any stored record is
        // read or changed.
        if ((hostSet && !EntryText(host, &hostText.text)) ||
            (dataSet && !EntryText(data, &dataText.text)) ||
            (lockSet && !EntryText(lock, &lockText.text)))
            return false;
        if (!corvix::secrets::Read(corvix::secrets::kKeyEncryptionKey, &kek.text))
            return false;
        SecurityKeysRecord record{};
        DWORD type = 0, got = 0;
        // The present record is the starting point, so that unflagged keys survive. A missing
        // value, or one of another size, counts as no record and leaves each entry absent.
        if (GetPrinterDataExW(q.handle(), corvix::printer::kSettingsKey, u"SecurityKeys", &type,
                              reinterpret_cast<LPBYTE>(&record), sizeof record,
                              &got) != ERROR_SUCCESS ||
            got != sizeof record)
            std::memset(&record, 0, sizeof record);
        SecurityKeysRecord next = record;
        bool ok = true;
        // After a first failure the remaining entries are skipped, and the record is not stored at
        // all.
        if (hostSet)
            ok = ok && FillEntry(kek.text, hostText.text, &next.hostAuthPresent, next.hostAuthEntry,
                                 &next.hostAuthLength);
        if (dataSet)
            ok = ok && FillEntry(kek.text, dataText.text, &next.dataEncryptionPresent,
                                 next.dataEncryptionEntry, &next.dataEncryptionLength);
        if (lockSet)
            ok = ok && FillEntry(kek.text, lockText.text, &next.printerLockPresent,
                                 next.printerLockEntry, &next.printerLockLength);
        if (!ok)
            return false;
        // The queue's copy is written first, and a false from the steps below does not take it
        // back.
        if (WriteArgument(q.handle(), u"SecurityKeys", &next, sizeof next) != ERROR_SUCCESS)
            return false;
        Corvix::QVPrinterInfo info{};
        sec::PrinterIdentity(q.handle(), &info);
        // A failed identity read leaves the record zeroed, so 0 also stands for no answer. The
        // registry path below needs a real number to tell one printer from another.
        if (info.printer_serial == 0)
            return false;
        const std::u16string path =
            corvix::FormatW(u"Software\\Tarsen\\Tarsen KWX Series Q Card Printer\\%d",
                            static_cast<int>(info.printer_serial));
        HKEY key = nullptr;
        // Opens the key or creates it. Full access under HKEY_LOCAL_MACHINE normally takes
        // administrator rights; without them the call ends in false.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        const LSTATUS rc = RegSetValueExW(key, u"SecurityKeys", 0, REG_BINARY,
                                          reinterpret_cast<const BYTE*>(&next), sizeof next);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    });
}

// Composes a request from the action, model, serial number and nonce and encrypts it under a key
// made from a stored text. No key exchange is run, and the result goes to the caller, not to the
// printer.
extern "C" bool GetSecureXML(const WCHAR* queue, const WCHAR* action, std::uint8_t* out,
                             std::int32_t* length) {
    return Guarded(false, [&] {
        if (out == nullptr || length == nullptr)
            return false;
        std::u16string nonce;
        Corvix::QVPrinterInfo info{};
        {
            Queue q(queue);
            // A queue that does not open is passed over: the nonce stays empty, the identity stays
            // zeroed, and the request is still composed. On an open queue a failed nonce request
            // ends the call.
            if (q) {
                std::vector<BYTE> reply(kReplyBytes, 0);
                DWORD got = 0;
                if (!QueryPrinterData(q.handle(), u"GetNONCE", reply.data(), kReplyBytes, &got))
                    return false;
                const std::u16string text = WideReply(reply.data(), kReplyBytes, got);
                WCHAR value[256] = {};
                Corvix::QVJSecAction reader;
                reader.GetNonceValue(*text.c_str(), static_cast<int>(text.size()), value, 256);
                nonce = value;
            }
        }
        {
            Queue q(queue);
            if (q)
                sec::PrinterIdentity(q.handle(), &info);
        }
        char modelText[33] = {};
        std::memcpy(modelText, info.printer_model, 32);
        const std::u16string model = WidenAscii(modelText);
        const std::u16string serial = FormatW(u"%u", info.printer_serial);
        // The last member is null because this request carries no authentication code. A null
        // action is sent as an empty text.
        Corvix::_tagSecActionXMLValues values{action != nullptr ? action : u"", model.c_str(),
                                              serial.c_str(), nonce.c_str(), nullptr};
        std::vector<WCHAR> wide(kTextChars, 0);
        Corvix::QVJSetSecActions composer;
        if (!composer.SecureActionRequestXML(wide.data(), values, kTextChars))
            return false;
        const std::string request = Narrow(wide);
        if (request.empty())
            return false;
        SecretText secret;
        if (!corvix::secrets::Read(corvix::secrets::kSupportRequestText, &secret.text))
            return false;
        CMD5Hash md5;
        CMD5Hash::MD5_CTX ctx{};
        md5.MD5Init(&ctx, 0);
        // The 16-byte digest of the stored text serves directly as the AES-128 key, which is why
        // EncryptRaw is called and not the form that takes hexadecimal digits.
        md5.MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(secret.text.data()),
                      static_cast<std::uint32_t>(secret.text.size()));
        md5.MD5Final(&ctx);
        std::vector<std::uint8_t> cipher;
        const bool ok = sec::EncryptRaw(ctx.digest, request.data(), request.size(), &cipher);
        Wipe(&ctx, sizeof ctx);
        if (!ok)
            return false;
        // `out` must have room for the IV and the padded text: a request of 500 bytes pads to 512
        // and gives 528. *length then reports that count.
        std::memcpy(out, cipher.data(), cipher.size());
        *length = static_cast<std::int32_t>(cipher.size());
        return true;
    });
}
