/*
 * Runs the host's side of the printer's secure exchange. KeyExchange derives a session key from
 * Diffie-Hellman numbers and a stored key half; SendSecureAction encrypts a message under that key
 * and triggers it in the printer, so the exchange must come first. The other functions supply what
 * such messages carry: the pass-phrase text, the printer's identity and its nonce.
 */
#include "exchange.h"

#include <cstring>

#include "base/format.h"
#include "base/wstr.h"
#include "qvj/identity.h"
#include "qvj/secmessages.h"
#include "secrets/secrets.h"
#include "security/diffie_hellman.h"
#include "security/md5.h"

namespace corvix::bridge::sec {
namespace {

constexpr DWORD kReplyBytes = 1024;
constexpr int kExchangeChars = 2048;
constexpr DWORD kIdentityBytes = 40240;

}  // namespace

bool DefaultPassKey(std::string* out) {
    return secrets::Read(secrets::kDefaultPassKey, out);
}

bool PassPhraseText(const char* phrase, std::string* out) {
    if (phrase == nullptr || *phrase == '\0')
        return DefaultPassKey(out);
    CMD5Hash md5;
    CMD5Hash::MD5_CTX ctx{};
    md5.MD5Init(&ctx, 0);
    md5.MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(phrase),
                  static_cast<std::uint32_t>(std::strlen(phrase)));
    md5.MD5Final(&ctx);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(32, '\0');
    // Each digest byte becomes two digits, the high half first: 0x4F gives 4, then f.
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kDigits[ctx.digest[i] >> 4];
        text[2 * i + 1] = kDigits[ctx.digest[i] & 15];
    }
    Wipe(&ctx, sizeof ctx);
    *out = std::move(text);
    return true;
}

bool KeyExchange(const Queue& q, bool trigger, std::string* session) {
    CDiffieHellman dh;
    std::int64_t generator = 0, modulus = 0, interim = 0;
    // The same `dh` object later turns the printer's interim key into the shared number, so it has
    // to live through the whole exchange.
    if (dh.CreateKeys(generator, modulus) != 0 || dh.CreateSenderInterKey(interim) != 0)
        return false;
    const auto hex = [](std::int64_t v) {
        return FormatW(u"0x%I64x", static_cast<unsigned long long>(v));
    };
    std::vector<WCHAR> xml(kExchangeChars, 0);
    Corvix::QVJSetSecActions composer;
    composer.HostDHKeyExchangeXML(xml.data(), hex(modulus).c_str(), hex(generator).c_str(),
                                  hex(interim).c_str(), kExchangeChars);
    xml.back() = 0;
    std::string request = AnsiText(xml.data());
    // Guards the subtraction below, which would wrap around on a shorter text.
    if (request.size() < 2)
        return false;
    // Without the line break that ends the composed text.
    request.resize(request.size() - 2);
    std::vector<BYTE> reply(kReplyBytes, 0);
    DWORD length = 0;
    const DWORD size = static_cast<DWORD>(request.size());
    if (trigger) {
        if (!ArgumentTriggerRead(q, u"Key Exchange", request.data(), size, reply.data(),
                                 kReplyBytes, &length) ||
            length < 2)
            return false;
    } else if (!ArgumentThenRead(q, u"Key Exchange", request.data(), size, reply.data(),
                                 kReplyBytes, &length)) {
        return false;
    }
    const std::u16string text = WideReply(reply.data(), kReplyBytes, length);
    LONGLONG peer = 0;
    Corvix::QVJSecAction reader;
    if (!reader.ParsePrinterDHKeyValues(*text.c_str(), peer))
        return false;
    std::int64_t shared = 0;
    if (dh.CreateSenderEncryptionKey(shared, peer) != 0)
        return false;
    SecretText half;
    if (!secrets::Read(secrets::kSessionKeyHalf, &half.text) || half.text.size() != 16)
        return false;
    // The shared number is padded to 16 digits and the stored half adds 16 more: 0x1a2b becomes
    // 0000000000001a2b before the half is joined. Without the leading zeros a small number would
    // leave the key short of 32.
    std::string key = FormatA("%016I64x", static_cast<unsigned long long>(shared)) + half.text;
    shared = 0;
    *session = std::move(key);
    // *session is already set when this test fails, so callers use it only on true.
    return IsKeyText(session->c_str());
}

bool SendSecureAction(const Queue& q, const std::string& session, const std::string& text,
                      DWORD level) {
    std::vector<std::uint8_t> cipher;
    if (!EncryptHex(session, text.data(), text.size(), &cipher))
        return false;
    std::vector<BYTE> reply(kReplyBytes, 0);
    DWORD length = 0;
    // Held until the return, so both arguments, the trigger and the read of the reply stay
    // together against other users of the same lock. The arguments must be written before the
    // trigger that acts on them.
    auto lock = q.LockRequests();
    if (WriteArgument(q.handle(), u"Secure Action", cipher.data(),
                      static_cast<DWORD>(cipher.size())) != ERROR_SUCCESS ||
        WriteArgument(q.handle(), u"Secure Level", level) != ERROR_SUCCESS)
        return false;
    if (TriggerRequest(q.handle(), u"Secure Action") != ERROR_SUCCESS ||
        !DirectRead(q.handle(), u"Secure Action", reply.data(), kReplyBytes, &length))
        return false;
    return ReplyHeaderOk(reply.data(), length);
}

bool PrinterIdentity(HANDLE printer, Corvix::QVPrinterInfo* info) {
    std::memset(info, 0, sizeof *info);
    std::vector<BYTE> reply(kIdentityBytes, 0);
    DWORD length = 0;
    if (!QueryPrinterData(printer, u"Get Printer ID", reply.data(), kIdentityBytes, &length))
        return false;
    const std::u16string text = WideReply(reply.data(), kIdentityBytes, length);
    Corvix::QVSensorParser parser;
    // A non-zero result means the reply was parsed. A failed parse may have filled some fields,
    // which is why the record is zeroed a second time below.
    if (parser.ParsePrinterInfo(*text.c_str(), static_cast<int>(text.size()), *info) != 0)
        return true;
    std::memset(info, 0, sizeof *info);
    return false;
}

bool ReadNonce(const WCHAR* queue, std::u16string* nonce) {
    Queue second(queue);
    if (!second)
        return false;
    std::vector<BYTE> reply(kReplyBytes, 0);
    DWORD length = 0;
    if (!QueryPrinterData(second.handle(), u"GetNONCE", reply.data(), kReplyBytes, &length))
        return false;
    const std::u16string text = WideReply(reply.data(), kReplyBytes, length);
    // Zeroed beforehand, so the nonce comes out empty if the reader writes nothing. The return
    // value tells only whether the request was answered.
    WCHAR value[256] = {};
    Corvix::QVJSecAction reader;
    reader.GetNonceValue(*text.c_str(), static_cast<int>(text.size()), value, 256);
    *nonce = value;
    return true;
}

}  // namespace corvix::bridge::sec
