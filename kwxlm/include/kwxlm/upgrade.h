// The printer errors that end a firmware or calibration-table download at one of its steps.
#pragma once

#include "base/wintypes.h"

bool IsFatalError(DWORD code, BYTE command);
