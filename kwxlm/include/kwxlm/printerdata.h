// The printer-data command server: a spooler printer-data read whose value name is one of the
// monitor's request names commands the printer through the port; arguments are values of the
// queue under "CORVIX_SETTING".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/wintypes.h"
#include "printer/jobwatch.h"

class CQVCPort;

namespace kwxlm {

inline constexpr int kPrinterDataCommandCount = 47;
// The request names in table order; the index is the command's number.
extern const WCHAR* const kPrinterDataCommand[kPrinterDataCommandCount];
// The index of a request name (exact comparison, with case), or -1.
int FindPrinterDataCommand(const WCHAR* name);

enum PrinterDataIndex : int {
    kCmdRefreshCfg = 0,
    kCmdGetStatus = 5,
    kCmdGetStatusNError = 13,
    kCmdEmfDespooling = 46,
};

// The answer of "GetStatusNError": what the error display program of a job shows; the record
// the job error watch reads.
using JobErrorRecord = corvix::printer::JobErrorRecord;

// A request that names its printer and job: "GetStatusNError,<printer>,<job>" or
// "ClearErrorMsg,<printer>,<job>,<answer>".
struct PrefixedRequest {
    enum Kind { kGetStatusNError, kClearErrorMsg } kind = kGetStatusNError;
    std::u16string printer;  // the connection name as written
    std::u16string lookFor;  // the queue name behind the server part; empty without one
    DWORD jobId = 0;
    DWORD answer = 0;
};
// Splits a prefixed request; 0 when every part is there and fits, else 87.
DWORD ParsePrefixedRequest(std::u16string_view name, PrefixedRequest* out);
// The queue name of a connection name ("\\server\queue"): the text behind the first backslash
// from the third character on, empty when there is none.
std::u16string QueueOfConnectionName(std::u16string_view name);

// Runs one command of the table on the port (the null port answers nothing); the job id is used
// only by "GetStatusNError". The result code becomes the client's error.
DWORD GetPrintDataPort(CQVCPort& port, int index, BYTE* out, DWORD size, DWORD* returned,
                       DWORD jobId);

// Settings of the server that tests and installers may change.
// The data file of the "Start Action" and "Write Data" requests (default the mapped
// "C:\temp_job.bin"); read only when nobody but administrators can write it.
std::u16string ManualActionFile();

}  // namespace kwxlm
