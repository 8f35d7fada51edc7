// Local memory blocks: what a platform call allocates for its caller (security descriptors,
// access lists, protected data), given back with LocalFree.
#pragma once

#include "base/wintypes.h"

using HLOCAL = void*;

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

extern "C" {
// Only fixed blocks; a null result sets ERROR_NOT_ENOUGH_MEMORY.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Null on success (and for a null block).
HLOCAL LocalFree(HLOCAL hMem);
}
