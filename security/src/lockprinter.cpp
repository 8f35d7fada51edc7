// LockPrinter: the secure-action exchange that locks or unlocks a printer, over the language
// monitor's printer-data commands of the queue.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/format.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "queue.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "security/authcode.h"
#include "security/diffie_hellman.h"
#include "security/tvlk.h"
#include "spooler/winspool.h"

namespace {

constexpr char16_t kSettingKey[] = u"CORVIX_SETTING";
// In bytes, so a reply holds up to 512 UTF-16 characters.
constexpr DWORD kReplyBytes = 1024;
constexpr DWORD kIdentityBytes = 40240;

// The message library's record of a printer's identity, by the offsets of the two fields read
// here; the library fills the whole record.
constexpr std::size_t kInfoBytes = 608;
constexpr std::size_t kInfoModel = 32;   // char[32]
constexpr std::size_t kInfoSerial = 64;  // uint32

// The five directive texts in the message library's order.
struct DirectiveValues {
    // The message library reads these pointers by position, so the order of the fields must not
    // change.
    const WCHAR* action;
    const WCHAR* model;
    const WCHAR* serial;
    const WCHAR* nonce;
    const WCHAR* hmac;
};
// Five pointers of 8 bytes each; a 32-bit build stops here.
static_assert(sizeof(DirectiveValues) == 40);

// Binds one export of the message library for a single call, by full path from the driver
// folder; a missing library or export gives 0, an exception inside the call is caught.
template <class Fn, class Call>
int BindMessages(const char* exportName, Call call) {
    const std::u16string path = corvix::SpoolerDriverDirectory() + u"CorvixQVJ.dll";
    HMODULE lib = LoadLibraryW(path.c_str());
    if (lib == nullptr)
        return 0;
    int result = 0;
    // Fn must match the export's real signature, as nothing checks the cast.
    if (auto fn = reinterpret_cast<Fn>(GetProcAddress(lib, exportName))) {
        try {
            result = call(fn);
        } catch (...) {
            const std::string line = corvix::FormatA("%s raised an exception\n", exportName);
            OutputDebugStringA(line.c_str());
        }
    }
    // The library is released after each call, so call must leave its results in the caller's own
    // buffers and keep no pointer into the library.
    FreeLibrary(lib);
    return result;
}

// Stores a value under the CORVIX_SETTING key. Unlike Trigger, it does not read a reply.
DWORD SetBytes(HANDLE h, const char16_t* name, const void* data, DWORD size, DWORD type) {
    return SetPrinterDataExW(h, kSettingKey, name, type,
                             reinterpret_cast<LPBYTE>(const_cast<void*>(data)), size);
}

// Triggers a printer-data command and reads its reply; false when the read fails.
bool Trigger(HANDLE h, const char16_t* name, std::vector<BYTE>* reply, DWORD* count) {
    std::u16string n(name);
    // Writing a single 0 byte under the command's name starts the command; reading the same name
    // then fetches the reply. The result of the write is not looked at, only that of the read.
    BYTE one = 0;
    SetPrinterDataW(h, n.data(), REG_SZ, &one, 1);
    DWORD type = 0;
    *count = 0;
    if (GetPrinterDataW(h, n.data(), &type, reply->data(), static_cast<DWORD>(reply->size()),
                        count) != ERROR_SUCCESS)
        return false;
    // Keeps count within the buffer, since ReplyText copies that many bytes.
    if (*count > reply->size())
        *count = static_cast<DWORD>(reply->size());
    return true;
}

// The reply as a terminated UTF-16 text.
std::u16string ReplyText(const std::vector<BYTE>& reply, DWORD count) {
    // count is in bytes; an odd last byte is dropped, so 7 bytes give 3 characters. The text then
    // ends at the first 0 character, if there is one.
    std::u16string text(count / 2, u'\0');
    std::memcpy(text.data(), reply.data(), text.size() * 2);
    if (const auto z = text.find(u'\0'); z != std::u16string::npos)
        text.resize(z);
    return text;
}

bool IsKeyText(const char* key) {
    if (std::strlen(key) != 32)
        return false;
    for (int i = 0; i < 32; ++i) {
        // The cast matters because isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(key[i])))
            return false;
    }
    return true;
}

// Runs the exchange on an open queue handle (which may be null); 1 on the printer's success.
int Exchange(HANDLE queue, const WCHAR* queueName, const char* lockKey, int timeout, int flag) {
    // Only the low byte of flag decides: 1 locks, while 256 unlocks.
    const char16_t* action = (flag & 0xff) != 0 ? u"lock_printer" : u"unlock_printer";
    std::vector<BYTE> info(kInfoBytes, 0);

    // The same object has to live until the printer has answered, because the shared value is
    // computed from its state and the printer's interim key.
    CDiffieHellman dh;
    std::int64_t generator = 0, modulus = 0, interim = 0;
    dh.CreateKeys(generator, modulus);
    dh.CreateSenderInterKey(interim);
    const std::u16string m = corvix::FormatW(u"0x%I64x", static_cast<unsigned long long>(modulus));
    const std::u16string g =
        corvix::FormatW(u"0x%I64x", static_cast<unsigned long long>(generator));
    const std::u16string i = corvix::FormatW(u"0x%I64x", static_cast<unsigned long long>(interim));

    std::vector<WCHAR> xml(2048, 0);
    using KeyXmlFn = int (*)(WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, int);
    int ok = BindMessages<KeyXmlFn>("GetKeyExchangeXML", [&](KeyXmlFn f) {
        const int r = f(xml.data(), m.c_str(), g.c_str(), i.c_str(), 2048);
        // A composed text counts as success whatever the export returned.
        return xml[0] != 0 ? 1 : r;
    });
    // Forces a terminator, so the conversion below cannot run past the buffer.
    xml.back() = 0;
    if (!ok)
        return 0;
    // One byte per character, without the line break that ends the composed text.
    std::string request = corvix::Utf16ToAnsi(xml.data());
    if (request.size() >= 2)
        request.resize(request.size() - 2);
    SetBytes(queue, u"Key Exchange", request.data(), static_cast<DWORD>(request.size()),
             REG_BINARY);
    std::vector<BYTE> reply(kReplyBytes, 0);
    DWORD count = 0;
    // Fewer than 2 bytes do not make one UTF-16 character.
    if (!Trigger(queue, u"Key Exchange", &reply, &count) || count < 2)
        return 0;
    std::u16string text = ReplyText(reply, count);
    LONGLONG peer = 0;
    using PeerFn = int (*)(const WCHAR*, LONGLONG*);
    if (!BindMessages<PeerFn>("GetPrinterDHKeyValues",
                              [&](PeerFn f) { return f(text.c_str(), &peer); }))
        return 0;
    // Only a residue of the modulus is an interim key.
    if (peer < 1 || peer >= modulus)
        return 0;
    std::int64_t shared = 0;
    dh.CreateSenderEncryptionKey(shared, peer);
    std::string half;
    if (!corvix::secrets::Read(corvix::secrets::kSessionKeyHalf, &half) || half.size() != 16)
        return 0;
    // 16 zero-padded digits of the shared value and the 16 stored characters make the 32 digits
    // that EncryptXML requires as a key. A shared value of 0xAB starts the key with
    // "00000000000000ab".
    std::string session =
        corvix::FormatA("%016I64x", static_cast<unsigned long long>(shared)) + half;

    DWORD nonce = 0;
    {
        // The nonce is fetched over a handle of its own. If that handle cannot be opened, nonce
        // stays 0 and the exchange goes on; if it opens but gives no reply, the call ends.
        HANDLE second = security_internal::OpenQueue(queueName);
        if (second != nullptr) {
            std::vector<BYTE> n(kReplyBytes, 0);
            const bool read = Trigger(second, u"GetNONCE", &n, &count) && count >= 2;
            ClosePrinter(second);
            if (!read)
                return 0;
            const std::u16string nt = ReplyText(n, count);
            using NonceFn = int (*)(DWORD*, const WCHAR*);
            BindMessages<NonceFn>("GetNOnce", [&](NonceFn f) { return f(&nonce, nt.c_str()); });
        }
    }
    {
        // The identity is optional: without it info stays all zero, which yields an empty model
        // and the serial text "0". A failed parse clears the record again, so half-filled fields
        // are not used.
        HANDLE third = security_internal::OpenQueue(queueName);
        if (third != nullptr) {
            std::vector<BYTE> id(kIdentityBytes, 0);
            if (Trigger(third, u"Get Printer ID", &id, &count)) {
                const std::u16string it = ReplyText(id, count);
                using InfoFn = int (*)(void*, const WCHAR*);
                if (!BindMessages<InfoFn>("GetPrinterInfo",
                                          [&](InfoFn f) { return f(info.data(), it.c_str()); }))
                    std::fill(info.begin(), info.end(), 0);
            }
            ClosePrinter(third);
        }
    }
    // One byte more than the field, because a model name of 32 characters leaves no room for a
    // terminator.
    char modelText[33] = {};
    std::memcpy(modelText, info.data() + kInfoModel, 32);
    std::uint32_t serialValue = 0;
    std::memcpy(&serialValue, info.data() + kInfoSerial, 4);
    const std::u16string model = corvix::AnsiToUtf16(modelText);
    // The serial is written in decimal and the nonce in hexadecimal without a prefix, so 255
    // becomes "255" as a serial and "ff" as a nonce.
    const std::u16string serial = corvix::FormatW(u"%u", serialValue);
    const std::u16string nonceText = corvix::FormatW(u"%x", nonce);

    // A lock key that is not 32 hexadecimal digits ends the call where an empty one does.
    if (lockKey == nullptr || !IsKeyText(lockKey)) {
        OutputDebugStringA("LockPrinter: no valid lock key\n");
        return 0;
    }
    // Char2HexTVLK writes 16 key bytes and a 0 byte, hence 17. The 33 passed to it counts the
    // terminator of the 32 digits.
    std::uint8_t key[17] = {};
    Char2HexTVLK(lockKey, 33, key, nullptr);
    std::u16string hmac;
    {
        // The code is computed over the same action, model, serial and nonce strings that go into
        // the directive below. Changing the format of one for only one of the two uses would make
        // them disagree.
        CAuthCode code(action, model.c_str(), serial.c_str(), nonceText.c_str(), key);
        if (!code.Compute())
            return 0;
        // Two upper-case digits for each of the 20 result bytes, 40 in all.
        for (int b = 0; b < 20; ++b)
            hmac += corvix::FormatW(u"%02X", code.m_pResult[b]);
    }
    std::memset(key, 0, sizeof key);
    // Holds pointers only; the strings must stay alive and unchanged until the directive has been
    // composed.
    DirectiveValues values{action, model.c_str(), serial.c_str(), nonceText.c_str(), hmac.c_str()};
    std::vector<WCHAR> directive(4096, 0);
    using DirectiveFn = int (*)(WCHAR*, DirectiveValues*, int, int);
    if (!BindMessages<DirectiveFn>("SecureActionDirectiveXML", [&](DirectiveFn f) {
            return f(directive.data(), &values, 1024, timeout);
        }))
        return 0;
    directive.back() = 0;
    const std::string plain = corvix::Utf16ToAnsi(directive.data());
    // 1007 is the longest text EncryptXML accepts. An empty one is refused here because EncryptXML
    // would report success for it with nothing to send.
    if (plain.empty() || plain.size() > 1007)
        return 0;
    // The IV and padding add at most 32 bytes: 100 characters become 112 with padding and 128 with
    // the IV, within the 148 reserved.
    std::vector<std::uint8_t> cipher(plain.size() + 48, 0);
    int cipherLength = 0;
    const int encrypted = EncryptXML(session.c_str(), plain.c_str(), static_cast<int>(plain.size()),
                                     cipher.data(), &cipherLength);
    std::fill(session.begin(), session.end(), '\0');
    if (!encrypted)
        return 0;
    // The order counts: the encrypted directive is stored first, then the level, and only then
    // does Trigger start the action under the same name.
    SetBytes(queue, u"Secure Action", cipher.data(), static_cast<DWORD>(cipherLength), REG_BINARY);
    if (queue == nullptr)
        return 0;
    const DWORD level = 1;
    if (SetBytes(queue, u"Secure Level", &level, sizeof level, REG_DWORD) != ERROR_SUCCESS)
        return 0;
    // Clears the key-exchange reply, so that its old bytes are not read as the status of the
    // action.
    std::fill(reply.begin(), reply.end(), 0);
    if (!Trigger(queue, u"Secure Action", &reply, &count))
        return 0;
    // The status is a 16-bit value at offset 13, low byte first, and 0 means success. Bytes 5 and
    // 1 would read as 261 and give 0.
    return (reply[13] | reply[14] << 8) == 0 ? 1 : 0;
}

}  // namespace

// Owns the main handle, while Exchange closes only the two it opens itself from the queue name. A
// null handle is passed on too, but Exchange returns 0 for it before reaching the printer's
// status.
extern "C" int LockPrinter(const WCHAR* queue, const char* lockKey, int timeout, int flag) {
    if (queue == nullptr)
        return 0;
    HANDLE h = security_internal::OpenQueue(queue);
    const int result = Exchange(h, queue, lockKey, timeout, flag);
    if (h != nullptr)
        ClosePrinter(h);
    return result;
}
