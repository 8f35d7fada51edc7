// The process heap: blocks that one module allocates and another frees (a port name handed
// back by a port monitor's user interface, freed by the spooler's client).
#pragma once

#include "base/wintypes.h"

constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

extern "C" {
// The one heap of the process; never null.
HANDLE GetProcessHeap();
// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had, or with
// ERROR_INVALID_HANDLE for a heap other than the process heap.
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// TRUE; a null block is no block. FALSE with ERROR_INVALID_HANDLE for another heap.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
}
