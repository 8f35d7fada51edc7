// The pass-key exchange: the printer hands its keys to a host that knows its pass key, under a
// session key agreed for the one exchange.
#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/format.h"
#include "kwxlm/bindings.h"
#include "kwxlm/cmds.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/protocol.h"
#include "qvj/secmessages.h"
#include "secrets/secrets.h"
#include "security/diffie_hellman.h"

namespace {

// The most bytes accepted in a reply. The buffers are one byte longer, which leaves room for a
// closing zero.
constexpr DWORD kReplyBytes = 1024;

// Clears a secret's bytes in a way the compiler keeps.
void Wipe(void* p, std::size_t n) {
    volatile auto* b = static_cast<volatile unsigned char*>(p);
    while (n-- != 0)
        *b++ = 0;
}

}  // namespace

// Makes two round trips. The first sends modulus, generator and interim key as XML and gets the
// printer's value, from which the session key is made; the second sends the pass key encrypted and
// decrypts the answer with the same key. keys is handed on only at the last step, and a failure on
// the way returns false.
bool CQVCPort::ExchangeSecurityKeys(const char* passPhrase, Corvix::_tagSecKeys* keys) {
    if (keys == nullptr || Cmds() == nullptr)
        return false;
    // The pass key: the phrase's MD5 digits, or the default pass key for no phrase.
    std::string passKey;
    // An empty phrase counts as no phrase, just like null.
    if (passPhrase != nullptr && *passPhrase != '\0') {
        // 32 digits and the closing zero; only the digits go into passKey.
        char digest[33] = {};
        if (!kwxlm::BindGetMD5Key(passPhrase, digest, 33, 0))
            return false;
        passKey.assign(digest, 32);
        Wipe(digest, sizeof digest);
    } else if (!corvix::secrets::Read(corvix::secrets::kDefaultPassKey, &passKey)) {
        LMLOG(8, u"ExchangeSecurityKeys: no default pass key");
        return false;
    }
    std::string message = corvix::FormatA(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<passkey>%s</passkey>", passKey.c_str());
    // message now holds the pass key as well, so this copy is cleared at once.
    Wipe(passKey.data(), passKey.size());
    if (message.empty() || message.size() > 1007)
        return false;

    // The same object must serve all three calls, since the shared key is worked out from the
    // numbers it made here.
    CDiffieHellman dh;
    std::int64_t generator = 0, modulus = 0, interim = 0;
    dh.CreateKeys(generator, modulus);
    dh.CreateSenderInterKey(interim);
    const std::u16string m = corvix::FormatW(u"%I64u", static_cast<unsigned long long>(modulus));
    const std::u16string g = corvix::FormatW(u"%I64u", static_cast<unsigned long long>(generator));
    const std::u16string i = corvix::FormatW(u"%I64u", static_cast<unsigned long long>(interim));
    std::vector<WCHAR> xml(2048, 0);
    if (!kwxlm::BindGetKeyExchangeXML(xml.data(), m.c_str(), g.c_str(), i.c_str(), 2048)) {
        Wipe(message.data(), message.size());
        return false;
    }
    // Ends the text inside the vector even if all 2048 units were filled, as the conversion below
    // looks for a zero.
    xml.back() = 0;
    const std::string request = corvix::Utf16ToAnsi(xml.data());

    std::vector<BYTE> buffer(kReplyBytes + 1, 0);
    QVCResponseHdr reply{};
    const int sent = Cmds()->TransceiveWriteRead(
        &reply, kKeyExchange, reinterpret_cast<const BYTE*>(request.data()),
        static_cast<DWORD>(request.size()), buffer.data(), kReplyBytes, 0, 0);
    // Done before the reply is judged, so a failed exchange ends its document too.
    EndWrappedDoc();
    std::u16string peerText;
    if (sent && reply.commandError == 0) {
        // The length is the printer's word, so it is capped at the buffer. The text then ends
        // there or at the first zero: a length of 300 with a zero at offset 280 gives 280
        // characters.
        const DWORD n = reply.payloadLength < kReplyBytes ? reply.payloadLength : kReplyBytes;
        peerText = corvix::AnsiToUtf16(
            std::string_view(reinterpret_cast<const char*>(buffer.data()), n)
                .substr(0, std::strlen(reinterpret_cast<const char*>(buffer.data()))));
    }
    LONGLONG peer = 0;
    // The printer's value must lie from 1 to modulus - 1; anything else ends the exchange before a
    // key is made.
    if (peerText.empty() || !kwxlm::BindGetPrinterDHKeyValues(peerText.c_str(), &peer) ||
        peer < 1 || peer >= modulus) {
        Wipe(message.data(), message.size());
        return false;
    }
    std::int64_t shared = 0;
    dh.CreateSenderEncryptionKey(shared, peer);
    std::string half;
    if (!corvix::secrets::Read(corvix::secrets::kSessionKeyHalf, &half) || half.size() != 16) {
        Wipe(message.data(), message.size());
        return false;
    }
    // Always 32 characters: the shared number as 16 hex digits, zero-padded so that 255 gives
    // 00000000000000ff, then the stored 16.
    std::string session =
        corvix::FormatA("%016I64x", static_cast<unsigned long long>(shared)) + half;

    std::vector<BYTE> cipher(kReplyBytes + 1, 0);
    int cipherLength = 0;
    const int encrypted =
        kwxlm::BindEncryptXML(session.c_str(), message.c_str(), static_cast<int>(message.size()),
                              cipher.data(), &cipherLength);
    Wipe(message.data(), message.size());
    bool ok = false;
    if (encrypted && cipherLength > 0) {
        // Cleared so that the length and error of the first exchange cannot be taken for those of
        // the second.
        reply = QVCResponseHdr{};
        // cipher is both request and reply buffer, so the encrypted message is gone once the
        // answer arrives.
        const int asked = Cmds()->TransceiveWriteRead(&reply, kGetSecureAction, cipher.data(),
                                                      static_cast<DWORD>(cipherLength),
                                                      cipher.data(), kReplyBytes, 0, 0);
        EndWrappedDoc();
        // Only what arrived is decrypted, never more than the buffer holds.
        const DWORD n = reply.payloadLength < kReplyBytes ? reply.payloadLength : kReplyBytes;
        // The cipher works on whole 16-byte blocks and at least two are expected: 48 bytes pass,
        // 16 and 40 do not.
        if (asked && reply.commandError == 0 && n >= 32 && n % 16 == 0 &&
            kwxlm::BindDecryptXML(session.c_str(), cipher.data(), static_cast<int>(n))) {
            // A reply of 1024 bytes leaves no zero of its own, and the text is read as a C string
            // next.
            cipher[kReplyBytes] = 0;
            std::u16string text = corvix::AnsiToUtf16(reinterpret_cast<const char*>(cipher.data()));
            // The length passed counts the closing zero.
            ok = kwxlm::BindGetSecurityKeys(text.c_str(), static_cast<ULONG>(text.size() + 1),
                                            keys) != 0;
            Wipe(text.data(), text.size() * sizeof(char16_t));
        }
    }
    // There is no early return after the encryption, so success and failure both come through
    // here.
    Wipe(cipher.data(), cipher.size());
    Wipe(session.data(), session.size());
    return ok;
}
