// Small printer queries and text checks shared by the deliverables.
#pragma once

#include <string>

#include "base/wintypes.h"

namespace corvix::printer {

// The printer answers ARP, else one ICMP echo within 1000 ms (IPv4, network byte order).
bool IsPrinterReachable(DWORD address);
// One ICMP echo of a 32-byte request answered within `timeoutMs`. Its reply buffer holds the
// reply record, the echoed data and room for an error message, as IcmpSendEcho needs.
bool EchoAnswered(DWORD address, DWORD timeoutMs);
bool IsLocalPrinter(HANDLE printer);
bool IsRemotePrinter(const WCHAR* printerName);
bool IsPooledPrinter(const WCHAR* printerName);
// "Init" under "CORVIX_SETTING" is missing or not 1.
bool NeedsPrinterInit(HANDLE printer);
// The running program's file name is "spoolsv.exe" (any case).
bool IsSpoolerProcess();
// The packed serial number as "%s%02d%02d%05d" (prefix, two numbers, sequence); `out` holds at
// least 256 characters.
void FormatSerialNumber(DWORD packed, WCHAR* out);
std::u16string FormatSerialNumber(DWORD packed);
// A new buffer of 65536 characters with the spooler's driver folder (the caller frees it with
// delete[]); null and false on failure.
bool GetDriverRootPath(WCHAR** out);
bool IsInvalidFloatText(const WCHAR* text);
bool IsInvalidIntText(const WCHAR* text);
bool IsOsVersion6();
bool IsOsVersion50();

}  // namespace corvix::printer
