// The crash dump: a fatal signal writes "<ALLUSERSPROFILE>\KWX Series Q\<name>.dmp" through
// MiniDumpWriteDump of "DBGHELP.DLL" (our stand-in writes a backtrace, owner-only, no memory).
#include <csignal>
#include <cstring>

#include "base/dbghelp.h"
#include "base/fileapi.h"
#include "base/format.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sysinfo.h"
#include "base/thread.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "printer/usbident.h"
#include "registry/winreg.h"

namespace corvix::printer {
namespace {

WCHAR g_appName[MAX_PATH] = u"Application";
bool g_installed = false;

DWORD CodeOf(int sig) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS:
            return EXCEPTION_ACCESS_VIOLATION;
        case SIGILL:
            return EXCEPTION_ILLEGAL_INSTRUCTION;
        case SIGFPE:
            return EXCEPTION_INT_DIVIDE_BY_ZERO;
        default:
            return EXCEPTION_BREAKPOINT;
    }
}

void OnFatalSignal(int sig, siginfo_t* si, void* context) {
    EXCEPTION_RECORD record{CodeOf(sig), 0, nullptr, si ? si->si_addr : nullptr};
    EXCEPTION_POINTERS info{&record, context};
    CrashDumpFilter(&info);
    // Default handling is back before the signal is raised again, so the process still ends by
    // that signal whether or not a dump was written.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void InstallCrashDumpFilter(const WCHAR* applicationName) {
    CopyTo(g_appName, MAX_PATH, applicationName ? applicationName : u"Application");
    SetLastError(ERROR_SUCCESS);
    // A later call just changes the name; the handlers are already in place.
    if (g_installed)
        return;
    g_installed = true;
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    // SA_SIGINFO selects the three-argument handler that gets the fault address. SA_RESETHAND
    // drops the handler on entry, so the same fault inside the dump code ends the process instead
    // of recursing.
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(sig, &sa, nullptr);
}

// Returns 1 when the writer reports success, 0 at the first step that fails; once loaded, the
// module is freed on each way out.
LONG CrashDumpFilter(EXCEPTION_POINTERS* info) {
    std::string line = FormatA("%S Crashed!!!!\n", g_appName);
    OutputDebugStringA(line.c_str());
    // The dump writer is a platform module of the system folder, never one of a settings path.
    const std::u16string lib = SystemDirectory() + u"\\DBGHELP.DLL";
    HMODULE dbghelp = LoadLibraryW(lib.c_str());
    if (dbghelp == nullptr)
        return 0;
    auto write =
        reinterpret_cast<PFN_MiniDumpWriteDump>(GetProcAddress(dbghelp, "MiniDumpWriteDump"));
    if (write == nullptr) {
        FreeLibrary(dbghelp);
        return 0;
    }
    WCHAR profile[MAX_PATH] = {};
    GetEnvironmentVariableW(u"ALLUSERSPROFILE", profile, MAX_PATH);
    WCHAR path[MAX_PATH * 2] = {};
    // For C:\ProgramData and the name Spooler this gives C:\ProgramData\KWX Series Q\Spooler.dmp;
    // _TRUNCATE cuts a longer path to the buffer. The folder is not created here, so without it
    // the open below fails.
    _snwprintf_s(path, MAX_PATH * 2, _TRUNCATE, u"%s\\KWX Series Q\\%s.dmp", profile, g_appName);
    // CREATE_ALWAYS overwrites the earlier dump of the same name.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FreeLibrary(dbghelp);
        return 0;
    }
    // FALSE says the exception pointers belong to this process's own address space.
    MINIDUMP_EXCEPTION_INFORMATION mei{GetCurrentThreadId(), info, FALSE};
    BOOL ok = write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithFullMemory, &mei,
                    nullptr, nullptr);
    CloseHandle(file);
    FreeLibrary(dbghelp);
    return ok ? 1 : 0;
}

}  // namespace corvix::printer
