// The driver UI's printer queries: each request goes to the language monitor as printer data
// on the queue, the reply is read by the message library, and the answers are kept under
// "CachedPrinterData" so that an unchanged printer needs only its status to open a sheet.
#pragma once

#include "base/wintypes.h"
#include "qvj/configuration.h"
#include "qvj/identity.h"
#include "qvj/status.h"

namespace corvix::driverui {

// 1 ready, 0 not. On a ready printer *useCache says whether the cached answers still hold
// (configuration counter unchanged and not 0, or the printer busy with a job).
// What IsPrinterReady with show-error calls when the printer gives no usable status (the
// library with windows sets TellNotReady); null shows nothing.
void SetNotReadyNotice(void (*notice)(HANDLE printer, const WCHAR* printerName));
int IsPrinterReady(BYTE* notReady, const WCHAR* printerName, BOOL showError, BYTE* useCache);
// 1 read (from the printer, else from the cache), 0 not; error_control is -1 until read.
int QueryConfiguration(HANDLE printer, Corvix::_QVConfiguration* out, bool useCache);
int QueryPrinterInfo(HANDLE printer, Corvix::QVPrinterInfo* out);
int RefreshMediaStatus(HANDLE printer, ::MediaStatus* out);
// Keeps *useCache only while the stored "FwVersion" equals the printer's; a failed identity
// query changes neither the stored version nor *useCache.
void CheckFirmwareVersion(const WCHAR* printerName, BYTE* useCache);
// The cached configuration has exactly the record's size.
bool ValidateCache(const WCHAR* printerName);

}  // namespace corvix::driverui
