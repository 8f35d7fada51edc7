// Data protection in the machine scope: what one local account protects, every local account
// of the same root unprotects, and nothing else does. AES-256-GCM under a 32-byte key file in
// the root that every local account reads and only administrators write.
#pragma once

#include <string>

#include "base/wintypes.h"

struct DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = DATA_BLOB;
static_assert(sizeof(DATA_BLOB) == 16);
struct CRYPTPROTECT_PROMPTSTRUCT;

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

extern "C" {
// Only CRYPTPROTECT_LOCAL_MACHINE; the output is freed with LocalFree. The entropy is bound to
// the blob: unprotecting needs the same.
BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                      PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                      DATA_BLOB* pDataOut);
// FALSE (nothing written) for a changed blob, other entropy or another key.
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                        PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                        DATA_BLOB* pDataOut);
}

namespace corvix::access {
// The key file of the root.
std::string MachineKeyPath();
}  // namespace corvix::access
