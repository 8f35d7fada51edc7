// Run-time binding to the message library "CorvixQVJ.dll" and the security library
// "TVLKAuthenEncDec.dll" of the driver folder: each call loads the library by its full path,
// looks one export up, calls it and frees the library again, so a driver update can replace
// them while the spooler runs. 0 for a missing library or export or an exception in the call.
#pragma once

#include "base/wintypes.h"

struct MediaStatus;
namespace Corvix {
struct QVGeneralStatus;
struct QVJobStatus;
struct QVPrinterInfo;
struct _QVConfiguration;
struct _tagSecKeys;
}  // namespace Corvix

namespace kwxlm {

int BindGetJobStatus(Corvix::QVJobStatus* status, const WCHAR* reply);
// The reply as 8-bit text; the export gets a UTF-16 copy.
int BindGetStatusGeneral(Corvix::QVGeneralStatus* status, const char* reply);
int BindGetMediaStatus(MediaStatus* status, const char* reply);
int BindGetPrinterInfo(Corvix::QVPrinterInfo* info, const WCHAR* reply);
int BindGetNOnce(DWORD* nonce, const WCHAR* reply);
int BindParseConfiguration(Corvix::_QVConfiguration* config, const char* reply);
int BindGetKeyExchangeXML(WCHAR* out, const WCHAR* modulus, const WCHAR* base,
                          const WCHAR* hostInterimKey, int capacity);
int BindGetPrinterDHKeyValues(const WCHAR* reply, LONGLONG* printerInterimKey);
int BindGetSecurityKeys(const WCHAR* reply, ULONG length, Corvix::_tagSecKeys* keys);
int BindGetAuthenticationKey(const WCHAR* queue, BYTE* out, DWORD* plainLength, int form);
int BindGetAuthCode(LONG nonce, LONG serial, const char* model, const BYTE* key, BYTE* code);
int BindEncryptXML(const char* key, const char* plain, int length, BYTE* out, int* outLength);
int BindDecryptXML(const char* key, BYTE* buffer, int length);
int BindGetMD5Key(const char* text, char* out, int outSize, int form);

}  // namespace kwxlm
