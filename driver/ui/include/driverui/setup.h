// The driver-default DEVMODE the spooler asks for, and with its first request for a queue
// the queue's first-use set-up: access list, default settings, the printer's facts, "Init".
#pragma once

#include "base/wintypes.h"
#include "spooler/winspool.h"

namespace corvix::driverui {

BOOL ConvertDevMode(LPWSTR printerName, PDEVMODEW in, PDEVMODEW out, LONG* needed, DWORD mode);
// Replaces the queue's access list (owner and group stay); non-zero when stored.
int InitSecurity(const WCHAR* printerName);
// On a USB port ("USB00" in its name): the built-in card reader's unit number as "ReaderSN",
// -1 when none is found.
void StoreReaderUnitNumber(const WCHAR* printerName, const WCHAR* port);
int IsPrinterInitialized(const WCHAR* printerName);
// "Init" = 1, except on a printer connection (nothing written, success).
int SetPrinterInitialized(const WCHAR* printerName);
// The built-in defaults written when no settings file was imported.
void WriteBuiltInDefaults(DEVMODEW& dm);

}  // namespace corvix::driverui
