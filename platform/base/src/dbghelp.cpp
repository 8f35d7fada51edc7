// "DBGHELP.DLL": MiniDumpWriteDump writes a text dump of the faulting thread.
#include "base/dbghelp.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>

#include "base/fileapi.h"
#include "base/winerror.h"

extern "C" __attribute__((visibility("default"))) BOOL MiniDumpWriteDump(
    HANDLE, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
    MINIDUMP_EXCEPTION_INFORMATION* ExceptionParam, PVOID, PVOID) {
    const int fd = corvix::FileDescriptorOf(hFile);
    if (fd < 0)
        return FALSE;
    char head[256];
    DWORD code = 0, thread = 0;
    const void* address = nullptr;
    if (ExceptionParam) {
        thread = ExceptionParam->ThreadId;
        if (ExceptionParam->ExceptionPointers &&
            ExceptionParam->ExceptionPointers->ExceptionRecord) {
            code = ExceptionParam->ExceptionPointers->ExceptionRecord->ExceptionCode;
            address = ExceptionParam->ExceptionPointers->ExceptionRecord->ExceptionAddress;
        }
    }
    // Whatever dump type was asked for, memory is never written.
    const int n = std::snprintf(head, sizeof head,
                                "exception 0x%08X at %p\nprocess %u thread %u\ndump type %u "
                                "(backtrace only)\n",
                                code, address, ProcessId, thread, DumpType);
    if (n > 0 && ::write(fd, head, static_cast<size_t>(n)) != n) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    return TRUE;
}
