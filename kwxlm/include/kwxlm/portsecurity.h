// The descriptor of the objects the monitor shares between processes (the printer's mutexes,
// the job log): the system and administrators own them; every local account may use them.
#pragma once

#include "base/wintypes.h"

inline constexpr const WCHAR* kPortObjectSddl = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGWGX;;;AU)";
