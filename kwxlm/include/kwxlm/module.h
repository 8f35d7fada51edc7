// State of the language monitor module: its trace log and what the spooler handed to it.
#pragma once

#include "printer/tracelog.h"
#include "spooler/winsplp.h"

namespace kwxlm {

CTraceLog& Log();
// The MONITORINIT of InitializePrintMonitor2; null before it.
PMONITORINIT MonitorInit();
void SetMonitorInit(PMONITORINIT init);
// The monitor's diagnostic level (8 until InitializePrintMonitor2 read "DebugLevel").
DWORD DebugLevel();
void SetDebugLevel(DWORD level);

}  // namespace kwxlm

#define LMLOG(level, ...) ::kwxlm::Log().Write((level), nullptr, 0, __VA_ARGS__)
