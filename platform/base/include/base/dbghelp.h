// The crash-dump call of "DBGHELP.DLL" and the records it takes. Our stand-in writes a text
// dump: the fault, the process and thread, and a backtrace of the faulting thread; no memory,
// so no keys or card data can end up in it.
#pragma once

#include "base/wintypes.h"

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003;
constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
};
struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;
    PEXCEPTION_POINTERS ExceptionPointers;
    BOOL ClientPointers;
};
using MINIDUMP_TYPE = DWORD;
constexpr MINIDUMP_TYPE MiniDumpNormal = 0x00000000;
constexpr MINIDUMP_TYPE MiniDumpWithFullMemory = 0x00000002;

// The export of the stand-in, as callers look it up by name.
using PFN_MiniDumpWriteDump = BOOL (*)(HANDLE hProcess, DWORD ProcessId, HANDLE hFile,
                                       MINIDUMP_TYPE DumpType,
                                       MINIDUMP_EXCEPTION_INFORMATION* ExceptionParam,
                                       PVOID UserStreamParam, PVOID CallbackParam);
