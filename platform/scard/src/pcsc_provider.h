// The provider on pcsc-lite (loaded at first use; without it every call gives
// SCARD_E_NO_SERVICE).
#pragma once

#include "scard/provider.h"

namespace corvix::scard {
Provider& PcscProvider();
}
