// The printer-data client that every program talking to the language monitor builds in: a
// request is a printer-data read named after the request; while the monitor is busy only the
// busy-exempt requests reach it and the others are answered from "CachedPrinterData".
#pragma once

#include "base/wintypes.h"

namespace corvix::printer {

inline constexpr const WCHAR* kSettingsKey = u"CORVIX_SETTING";
inline constexpr const WCHAR* kCacheKey = u"CachedPrinterData";

// The queue's level-4 information names no server; false when its size query reports 0 bytes.
bool IsLocalQueue(HANDLE printer);
// The request names that the monitor answers while busy (exact comparison, with case).
bool IsBusyExempt(const WCHAR* request);

bool IsPrinterBusy(HANDLE printer);
bool GetMonitorData(HANDLE printer, const WCHAR* request, BYTE* buffer, DWORD size, DWORD* needed);
bool GetCachedPrinterData(HANDLE printer, const WCHAR* value, BYTE* buffer, DWORD size,
                          DWORD* needed);
bool SetCachedPrinterData(HANDLE printer, const WCHAR* value, const BYTE* data, DWORD size,
                          BOOL force);
// 1 written, 0 the write failed, 5 not a local queue (nothing written).
DWORD SetPrinterDataDword(HANDLE printer, const WCHAR* value, DWORD data);
bool RefreshPrinterName(const WCHAR* printerName);
HANDLE OpenPrinterAnyAccess(const WCHAR* printerName);
HANDLE OpenPrinterNoCache(const WCHAR* printerName);

}  // namespace corvix::printer
