// The identity of the USB printer behind a port, from which the printer's named device mutex is
// formed, and the crash dump of the process.
#pragma once

#include <string>

#include "base/dbghelp.h"
#include "base/wintypes.h"

namespace corvix::printer {

// The printer's USB vendor and product id: DWORD settings "UsbVendorId" and "UsbProductId" under
// HKLM "Software\Tarsen\KWX Series Q Card Printer", these defaults without them.
inline constexpr DWORD kDefaultUsbVendorId = 0x3C5E;
inline constexpr DWORD kDefaultUsbProductId = 0x0A01;
void GetPrinterUsbIds(DWORD* vendor, DWORD* product);
// "USB\VID_vvvv&PID_pppp\" with the ids as four upper-case hexadecimal digits.
std::u16string UsbIdPrefix();

// True with "Global\<<<KWX-Mutex-%s>>>" in `out` (4096 characters) when a USBPRINT device of
// the printer class names the port in its hardware key.
bool GetUsbMutexName(const WCHAR* portName, WCHAR* out);
void FormatDeviceMutexName(const WCHAR* identity, WCHAR* out);

// Installs the fatal-signal handler that writes "<ALLUSERSPROFILE>\KWX Series Q\<name>.dmp"
// through "DBGHELP.DLL" of the folder named by the setting "KWXDir".
void InstallCrashDumpFilter(const WCHAR* applicationName);
// 1 when a dump was written, else 0.
LONG CrashDumpFilter(EXCEPTION_POINTERS* info);

}  // namespace corvix::printer
