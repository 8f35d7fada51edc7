#include "exchange.h"

#include <cctype>
#include <cstring>

#include "base/format.h"
#include "base/wstr.h"
#include "crypto/crypto.h"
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
constexpr std::size_t kBlock = 16;

bool MakeContext(const std::uint8_t key[16], bool decrypt, AESContext* ctx) {
    AESInit(ctx);
    if (!AESSetBlockAndKeySize(ctx, 128, 128))
        return false;
    if (decrypt)
        AESMakeDecryptKey(ctx, key);
    else
        AESExpandKey(ctx, key);
    return true;
}

bool KeyBytes(const std::string& hexKey, std::uint8_t key[16]) {
    return IsKeyText(hexKey.c_str()) && HexToBytes(hexKey.c_str(), 32, key, 16) == 16;
}

}  // namespace

void Wipe(void* data, std::size_t size) {
    if (data == nullptr || size == 0)
        return;
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
    while (size-- != 0)
        *p++ = 0;
}

void Wipe(std::string& s) {
    Wipe(s.data(), s.size());
    s.clear();
}

void Wipe(std::vector<std::uint8_t>& v) {
    Wipe(v.data(), v.size());
    v.clear();
}

bool IsKeyText(const char* text) {
    if (text == nullptr || std::strlen(text) != 32)
        return false;
    for (int i = 0; i < 32; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

bool EncryptRaw(const std::uint8_t key[16], const void* plain, std::size_t length,
                std::vector<std::uint8_t>* out) {
    if (length == 0 || length > 0x100000)
        return false;
    AESContext ctx{};
    if (!MakeContext(key, false, &ctx))
        return false;
    std::vector<std::uint8_t> input(length + kBlock, 0);
    std::memcpy(input.data(), plain, length);
    std::vector<std::uint8_t> output((length / kBlock + 2) * kBlock, 0);
    const int n = AESEncrypt(&ctx, input.data(), output.data(), static_cast<int>(length), nullptr);
    Wipe(input);
    Wipe(&ctx, sizeof ctx);
    if (n <= 0)
        return false;
    output.resize(static_cast<std::size_t>(n));
    *out = std::move(output);
    return true;
}

bool EncryptHex(const std::string& hexKey, const void* plain, std::size_t length,
                std::vector<std::uint8_t>* out) {
    std::uint8_t key[16] = {};
    const bool ok = KeyBytes(hexKey, key) && EncryptRaw(key, plain, length, out);
    Wipe(key, sizeof key);
    return ok;
}

bool DecryptHex(const std::string& hexKey, const std::uint8_t* data, std::size_t length,
                std::string* plain) {
    if (data == nullptr || length < 2 * kBlock || length % kBlock != 0 || length > 0x100000)
        return false;
    std::uint8_t key[16] = {};
    AESContext ctx{};
    const bool keyed = KeyBytes(hexKey, key) && MakeContext(key, true, &ctx);
    Wipe(key, sizeof key);
    if (!keyed)
        return false;
    std::vector<std::uint8_t> buffer(data, data + length);
    const int n = AESDecrypt(&ctx, buffer.data(), static_cast<int>(length), 1);
    Wipe(&ctx, sizeof ctx);
    // Every padding byte must name the padding length.
    const std::size_t body = length - kBlock;
    bool ok = n >= 0 && static_cast<std::size_t>(n) < body;
    if (ok) {
        const std::uint8_t pad = buffer[body - 1];
        ok = pad >= 1 && pad <= kBlock && static_cast<std::size_t>(n) == body - pad;
        for (std::size_t i = static_cast<std::size_t>(n); ok && i < body; ++i)
            ok = buffer[i] == pad;
    }
    if (ok)
        plain->assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    Wipe(buffer);
    return ok;
}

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
    std::string key = FormatA("%016I64x", static_cast<unsigned long long>(shared)) + half.text;
    shared = 0;
    *session = std::move(key);
    return IsKeyText(session->c_str());
}

bool SendSecureAction(const Queue& q, const std::string& session, const std::string& text,
                      DWORD level) {
    std::vector<std::uint8_t> cipher;
    if (!EncryptHex(session, text.data(), text.size(), &cipher))
        return false;
    std::vector<BYTE> reply(kReplyBytes, 0);
    DWORD length = 0;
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
    WCHAR value[256] = {};
    Corvix::QVJSecAction reader;
    reader.GetNonceValue(*text.c_str(), static_cast<int>(text.size()), value, 256);
    *nonce = value;
    return true;
}

}  // namespace corvix::bridge::sec
