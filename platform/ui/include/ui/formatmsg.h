// The system's message texts live in the base layer; this name stays for the windows' callers.
#pragma once

#include "base/formatmsg.h"
