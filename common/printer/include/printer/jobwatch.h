// The job error watch of a printer connection's job: asks the language monitor once a second
// for the job's error, shows each new one as an own popup on a thread of its own and sends the
// user's answer back; ends when the job has left the queue or the monitor stays unreachable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"

namespace corvix::printer {

// The monitor's answer to "GetStatusNError,<printer>,<job>".
#pragma pack(push, 2)
struct JobErrorRecord {
    WCHAR PrinterName[1024];
    WCHAR PortName[1024];
    std::int32_t TitleId;
    std::int32_t TextId;
    std::int32_t ErrorCode;
    std::int16_t ActionId;
    std::int16_t JobId;
    std::int16_t PrintState;
    std::int16_t RibbonRemaining;
    std::int16_t FilmRemaining;
    std::int16_t TopLaminateRemaining;
    std::int16_t BottomLaminateRemaining;
    std::int32_t OemPrinter;
    std::int32_t PrinterLocked;
};
#pragma pack(pop)
static_assert(sizeof(JobErrorRecord) == 4130);
static_assert(offsetof(JobErrorRecord, PortName) == 2048 &&
              offsetof(JobErrorRecord, TitleId) == 4096 &&
              offsetof(JobErrorRecord, TextId) == 4100 &&
              offsetof(JobErrorRecord, ErrorCode) == 4104 &&
              offsetof(JobErrorRecord, JobId) == 4110 &&
              offsetof(JobErrorRecord, RibbonRemaining) == 4114 &&
              offsetof(JobErrorRecord, BottomLaminateRemaining) == 4120 &&
              offsetof(JobErrorRecord, OemPrinter) == 4122 &&
              offsetof(JobErrorRecord, PrinterLocked) == 4126);

// What a popup thread of the watch gets and frees: the record, and whether the answer goes
// back to the monitor. The thread opens the printer itself for that, so the watch may close its
// own handle when the job ends.
struct JobPopupRequest {
    JobErrorRecord record;
    bool answer = false;
};

inline constexpr DWORD kMediaWarningCode = 165;
// Reads of the channel after a failure, and the wait after each failed one.
inline constexpr int kChannelRetries = 90;
inline constexpr DWORD kChannelRetryMs = 2000;

// Watches the job until it is gone; always 2 (the error display program's exit code).
DWORD MonitorJobErrors(LPCWSTR printer, LONG jobId);
// Thread routines; each takes a JobPopupRequest made with new and deletes it.
DWORD MessageBoxProc(LPVOID request);
DWORD ShowMediaWarningPopup(LPVOID request);

}  // namespace corvix::printer
