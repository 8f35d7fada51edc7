// The job watch on the client of a printer connection: the error display program started
// once per document, right after the document started.
#pragma once

#include <string>

#include "base/wintypes.h"

struct HDC__;

namespace corvix::driverui {

int DocumentEvent(HANDLE printer, HDC__* hdc, int event, ULONG cbIn, PVOID in, ULONG cbOut,
                  PVOID out);
// Non-zero when the error display program was started for the job.
int LaunchClientNotify(const WCHAR* printerName, DWORD jobId);
// "program" "printer" "port" job, each text quoted so that the command-line split gives back
// exactly these four words.
std::u16string ClientNotifyCommandLine(const std::u16string& program, const std::u16string& printer,
                                       const std::u16string& port, DWORD jobId);

}  // namespace corvix::driverui
