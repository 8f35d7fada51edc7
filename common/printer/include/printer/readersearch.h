// The unit number of the smart-card reader built into a USB printer: the printer's USBPRINT
// device is found by the port its hardware key names, and the reader is a child of the
// printer's composite device (two levels up). The reader is asked through its interface path
// with the vendor attribute of the unit number.
#pragma once

#include "base/wintypes.h"

namespace corvix::printer {

inline constexpr LONG kNoReaderUnit = -1;

struct ReaderSearchOptions {
    // Ask a first child that gives no number again through the second interface class.
    bool secondInterfaceClass = true;
    // Report a failed open or request to the debugger output ("Failed:%d" and
    // "Failed to get device unit number:%d" with the system error).
    bool reportFailures = true;
};

// Stops the smart-card service, searches the present printer-class devices and starts the
// service again (also when the stop failed); the unit number or -1. Nothing is stored.
LONG DetectReaderUnitNumber(const WCHAR* portName, const ReaderSearchOptions& options = {});

// The search alone, without the service steps.
LONG SearchReaderUnitNumber(const WCHAR* portName, const ReaderSearchOptions& options = {});

// One reader interface path asked for its unit number; -1 when it does not open or answer.
LONG ReadReaderUnitNumber(const WCHAR* devicePath, bool reportFailures);

// Stop or start a service of the service manager, waiting up to 51 polls 50 ms apart for the
// state; true when it reached it.
bool StopServiceAndWait(const WCHAR* serviceName);
bool StartServiceAndWait(const WCHAR* serviceName);

}  // namespace corvix::printer
