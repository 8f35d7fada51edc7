// What the driver learns of the printer through its queue: the configuration (cached or asked
// of the language monitor), the security state and the data-encryption key.
#pragma once

#include "base/wintypes.h"
#include "qvj/configuration.h"

namespace corvix::render {

class CDrvPDev;

// Security-state bits.
inline constexpr BYTE kStateEncryption = 0x01, kStateAuthentication = 0x02, kStatePassPhrase = 0x04;

int ReadCachedConfiguration(CDrvPDev* pdev, HANDLE printer, Corvix::_QVConfiguration* out);
int ReadPrinterConfiguration(CDrvPDev* pdev, HANDLE printer, Corvix::_QVConfiguration* out);
BOOL GetPrinterSecurityState(HANDLE printer, BYTE* state);
int GetEncryptionKey(HANDLE printer, BYTE* key, DWORD* length);
// The state bits a "Get Status" reply's flag byte gives; `state`'s other bits are kept.
BYTE SecurityStateFromFlags(BYTE flags, BYTE state);
// The media type code of a configuration's ribbon kind.
int MediaTypeOfRibbon(int kind);

}  // namespace corvix::render
