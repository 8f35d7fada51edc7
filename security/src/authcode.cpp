// The host authentication codes: the print-action export and the directive object.
#include <crypto/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/codepage.h"
#include "base/crt.h"
#include "base/wstr.h"
#include "keytext.h"
#include "secrets/secrets.h"
#include "security/authcode.h"
#include "security/tvlk.h"

namespace {

// Both messages give the model exactly this width, so the serial lands at offset 12 and the nonce
// at 16 however long the name is.
constexpr int kModelBytes = 12;

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Up to maxChars characters of text, in the ANSI code page, into a zeroed buffer.
std::uint8_t* NarrowCopy(const WCHAR* text, std::size_t maxChars, std::size_t bufferBytes) {
    // Callers pass bufferBytes as maxChars + 1, so the last byte stays 0 and the number parsing in
    // Compute stops inside the buffer. A null text gives an all-zero buffer; null comes back only
    // when the allocation fails.
    auto* out = new (std::nothrow) std::uint8_t[bufferBytes]();
    if (out == nullptr || text == nullptr)
        return out;
    std::u16string cut(text, wcsnlen(text, maxChars));
    if (!cut.empty()) {
        char narrow[64] = {};
        const int n = WideCharToMultiByte(CP_ACP, 0, cut.data(), static_cast<int>(cut.size()),
                                          narrow, static_cast<int>(maxChars), nullptr, nullptr);
        if (n > 0)
            std::memcpy(out, narrow, std::min<std::size_t>(static_cast<std::size_t>(n), maxChars));
    }
    return out;
}

}  // namespace

extern "C" int GetAuthCode(std::int32_t nonce, std::int32_t serial, const char* model,
                           const std::uint8_t* key, std::uint8_t* code) {
    if (model == nullptr || key == nullptr || code == nullptr)
        return 0;
    std::uint8_t message[20] = {};
    // Reads at most 12 bytes, so a model that fills the field needs no NUL. A 5-character model
    // leaves bytes 5 to 11 zero.
    std::memcpy(message, model, strnlen(model, kModelBytes));
    PutLe32(message + 12, static_cast<std::uint32_t>(serial));
    PutLe32(message + 16, static_cast<std::uint32_t>(nonce));
    HMACSHA1(message, sizeof message, key, 16, code);
    return 1;
}

CAuthCode::CAuthCode(const WCHAR* action, const WCHAR* model, const WCHAR* serial,
                     const WCHAR* nonce, const std::uint8_t* key)
    : m_pResult(nullptr),
      m_dwResultLength(0),
      m_pKey(nullptr),
      m_pAction(NarrowCopy(action, 35, 36)),
      m_pModel(NarrowCopy(model, 31, 32)),
      m_pSerial(NarrowCopy(serial, 31, 32)),
      m_pNonce(NarrowCopy(nonce, 15, 16)) {
    // With a caller's key the setting is never read. If the allocation fails, m_pKey stays null
    // and Compute returns false.
    if (key != nullptr) {
        m_pKey = new (std::nothrow) std::uint8_t[16];
        if (m_pKey != nullptr)
            std::memcpy(m_pKey, key, 16);
        return;
    }
    std::string text;
    if (!corvix::secrets::Read(corvix::secrets::kAuthCodeDefaultKey, &text))
        return;
    std::uint8_t bytes[16];
    if (tvlk::DecodeKeyText(text.c_str(), bytes)) {
        m_pKey = new (std::nothrow) std::uint8_t[16];
        if (m_pKey != nullptr)
            std::memcpy(m_pKey, bytes, 16);
    }
    // The wipe also runs when decoding fails, because text still holds the setting's key in the
    // clear.
    explicit_bzero(bytes, sizeof bytes);
    explicit_bzero(text.data(), text.size());
}

CAuthCode::~CAuthCode() {
    FreeAll();
}

void CAuthCode::FreeAll() {
    if (m_pKey != nullptr)
        explicit_bzero(m_pKey, 16);
    delete[] m_pResult;
    delete[] m_pKey;
    delete[] m_pAction;
    delete[] m_pModel;
    delete[] m_pSerial;
    delete[] m_pNonce;
    // Nulling the pointers makes a second call harmless: Compute frees everything when it cannot
    // allocate its result, and the destructor then comes here again.
    m_pResult = m_pKey = m_pAction = m_pModel = m_pSerial = m_pNonce = nullptr;
    m_dwResultLength = 0;
}

bool CAuthCode::Compute() {
    // A missing key (no default key setting) or a buffer that could not be made.
    if (m_pKey == nullptr || m_pAction == nullptr || m_pModel == nullptr || m_pSerial == nullptr ||
        m_pNonce == nullptr)
        return false;
    char* end = nullptr;
    // The serial text "305" becomes 0x131 and enters the message as 31 01 00 00.
    const LONG serial = ms_strtol(reinterpret_cast<const char*>(m_pSerial), &end, 10);
    const ULONG nonce = ms_strtoul(reinterpret_cast<const char*>(m_pNonce), &end, 16);
    std::uint8_t message[56] = {};
    std::memcpy(message, m_pModel, kModelBytes);
    PutLe32(message + 12, static_cast<std::uint32_t>(serial));
    PutLe32(message + 16, static_cast<std::uint32_t>(nonce));
    // Copies the whole action buffer with its zero padding, which fills the message exactly: 12 +
    // 4 + 4 + 36 = 56.
    std::memcpy(message + 20, m_pAction, 36);
    std::uint8_t code[20];
    HMACSHA1(message, sizeof message, m_pKey, 16, code);
    // A repeated call replaces the result, so a pointer taken from m_pResult earlier is no longer
    // valid.
    delete[] m_pResult;
    m_pResult = new (std::nothrow) std::uint8_t[21]();
    if (m_pResult == nullptr) {
        std::fputs("unable to allocate memory\n", stdout);
        // This also drops the key and the texts, so later calls on this object return false too.
        FreeAll();
        return false;
    }
    std::memcpy(m_pResult, code, 20);
    m_dwResultLength = 20;
    return true;
}
