// The exports of CorvixDDM.dll, which callers bind by name at run time.
#pragma once

#include "base/wintypes.h"
#include "spooler/winspool.h"

extern "C" {
// 0, or -1 with no file written. `devmode` is the queue's DEVMODE (dmSize 220).
int ExportToXML(HANDLE printer, const WCHAR* printerName, const DEVMODEW* devmode,
                const WCHAR* path);
// 0 with the DEVMODE (8387 bytes) filled and the queue's stores written, or -1 with nothing
// changed.
int ImportFromXML(HANDLE printer, const WCHAR* printerName, DEVMODEW* devmode, const WCHAR* path);
// Kind 0 UV, 1 overlay, 2 inhibit; `front` non-zero for the front.
bool SaveFileNameW(HANDLE printer, const WCHAR* printerName, const WCHAR* fileName, BYTE front,
                   int kind);
// `out` holds 65,536 characters; it is emptied first.
bool GetFileNameW(HANDLE printer, const WCHAR* printerName, WCHAR* out, BYTE front, int kind);
}

using ExportToXMLFn = int (*)(HANDLE, const WCHAR*, const DEVMODEW*, const WCHAR*);
using ImportFromXMLFn = int (*)(HANDLE, const WCHAR*, DEVMODEW*, const WCHAR*);
using SaveFileNameWFn = bool (*)(HANDLE, const WCHAR*, const WCHAR*, BYTE, int);
using GetFileNameWFn = bool (*)(HANDLE, const WCHAR*, WCHAR*, BYTE, int);
