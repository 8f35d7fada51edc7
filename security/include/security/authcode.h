// The authentication code of a secure-action directive: HMAC-SHA1 under a 16-byte key of the
// printer's model (12 bytes), serial (decimal text), nonce (hexadecimal text) and the action
// name (36 bytes).
//
//   CAuthCode code(u"lock_printer", model, serial, nonce, lockKey);
//   if (code.Compute()) use(code.m_pResult, code.m_dwResultLength);
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"

class CAuthCode {
public:
    // Copies the key's first 16 bytes; a null key takes the AuthCodeDefaultKey setting, and
    // without that setting Compute fails. Texts are cut to 35 (action), 31 (model, serial) and
    // 15 (nonce) characters.
    CAuthCode(const WCHAR* action, const WCHAR* model, const WCHAR* serial, const WCHAR* nonce,
              const std::uint8_t* key);
    ~CAuthCode();
    CAuthCode(const CAuthCode&) = delete;
    CAuthCode& operator=(const CAuthCode&) = delete;

    // Builds the 56-byte message and stores the 20-byte code in m_pResult.
    bool Compute();

    std::uint8_t* m_pResult;         // 21 bytes once computed (code and a 0), else null
    std::uint32_t m_dwResultLength;  // 20 once computed
    std::uint8_t* m_pKey;            // 16 bytes
    std::uint8_t* m_pAction;         // 36 bytes
    std::uint8_t* m_pModel;          // 32 bytes
    std::uint8_t* m_pSerial;         // 32 bytes
    std::uint8_t* m_pNonce;          // 16 bytes

private:
    void FreeAll();
};
static_assert(sizeof(CAuthCode) == 56);
static_assert(offsetof(CAuthCode, m_dwResultLength) == 8);
static_assert(offsetof(CAuthCode, m_pKey) == 16);
static_assert(offsetof(CAuthCode, m_pNonce) == 48);
