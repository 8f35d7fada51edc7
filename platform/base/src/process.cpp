#include "base/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/codepage.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "handles.h"

extern char** environ;
namespace fs = std::filesystem;

namespace corvix {

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    std::size_t i = 0;
    // The program name: up to the closing quote, or the first blank.
    {
        std::u16string prog;
        if (i < line.size() && line[i] == u'"') {
            ++i;
            while (i < line.size() && line[i] != u'"')
                prog.push_back(line[i++]);
            if (i < line.size())
                ++i;
        } else {
            while (i < line.size() && line[i] != u' ' && line[i] != u'\t')
                prog.push_back(line[i++]);
        }
        args.push_back(prog);
    }
    for (;;) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= line.size())
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < line.size()) {
            const char16_t c = line[i];
            if (!quoted && (c == u' ' || c == u'\t'))
                break;
            if (c == u'\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++n;
                    ++i;
                }
                if (i < line.size() && line[i] == u'"') {
                    arg.append(n / 2, u'\\');
                    if (n % 2) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(n, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg.push_back(u'"');  // "" inside quotes is a literal quote
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::u16string QuoteArgument(std::u16string_view arg) {
    if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string_view::npos)
        return std::u16string(arg);
    std::u16string out = u"\"";
    std::size_t slashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++slashes;
        } else if (c == u'"') {
            out.append(slashes + 1, u'\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        out.push_back(c);
    }
    out.append(slashes, u'\\');
    out.push_back(u'"');
    return out;
}

}  // namespace corvix

namespace corvix::detail {
namespace {

constexpr DWORD kExceptionAccessViolation = 0xC0000005;

class Process : public KObject {
public:
    explicit Process(pid_t pid) : pid_(pid) {}
    ~Process() override {
        std::lock_guard lock(m_);
        if (!done_) {
            // Nobody waits any more: reap it when it ends, so it leaves no zombie.
            const pid_t pid = pid_;
            std::thread([pid] {
                int st;
                while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
    DWORD TryWait() override { return Poll() ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
    DWORD ExitCode() { return Poll() ? code_ : STILL_ACTIVE; }
    BOOL Terminate(UINT code) {
        std::lock_guard lock(m_);
        if (done_) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (!terminated_) {
            terminated_ = true;
            termCode_ = code;
        }
        kill(pid_, SIGKILL);
        return TRUE;
    }
    pid_t pid() const { return pid_; }

private:
    bool Poll() {
        std::lock_guard lock(m_);
        if (done_)
            return true;
        int st = 0;
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == 0)
            return false;
        done_ = true;
        if (r < 0) {
            code_ = 0xFFFFFFFF;  // reaped elsewhere: the code is lost
        } else if (terminated_) {
            code_ = termCode_;
        } else if (WIFEXITED(st)) {
            const int c = WEXITSTATUS(st);
            code_ = c == 255 ? 0xFFFFFFFF : static_cast<DWORD>(c);
        } else if (WIFSIGNALED(st)) {
            const int sig = WTERMSIG(st);
            code_ = (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)
                        ? kExceptionAccessViolation
                    : sig == SIGABRT ? 3
                                     : 1;
        }
        return true;
    }

    std::mutex m_;
    pid_t pid_;
    bool done_ = false;
    bool terminated_ = false;
    UINT termCode_ = 0;
    DWORD code_ = 0;
};

// The process's main thread: waits and exit codes are the process's.
class MainThread : public KObject {
public:
    explicit MainThread(std::shared_ptr<Process> p) : p_(std::move(p)) {}
    DWORD TryWait() override { return p_->TryWait(); }

private:
    std::shared_ptr<Process> p_;
};

bool HasExtension(std::u16string_view name) {
    const auto slash = name.find_last_of(u"\\/");
    const auto dot = name.find_last_of(u'.');
    return dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
}

bool IsFile(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// The native file of a program name, or empty.
fs::path FindProgram(std::u16string name, bool addExe) {
    if (name.empty())
        return {};
    if (addExe && !HasExtension(name))
        name += u".exe";
    const bool hasDir =
        name.find_first_of(u"\\/") != std::u16string::npos || (name.size() >= 2 && name[1] == u':');
    if (hasDir) {
        const fs::path p = MapWindowsPath(name);
        return IsFile(p) ? p : fs::path();
    }
    std::vector<fs::path> folders;
    const fs::path exe = ModulePath(nullptr);
    if (!exe.empty())
        folders.push_back(exe.parent_path());
    folders.push_back(SystemFolder());
    folders.push_back(MachineRoot() / "drive_c" / "Windows");
    for (const auto& f : folders) {
        std::u16string win = ToWindowsPath(f);
        if (win.back() != u'\\')
            win += u'\\';
        const fs::path p = MapWindowsPath(win + name);
        if (IsFile(p))
            return p;
    }
    return {};
}

// The program from the command line's first token.
fs::path ProgramOfCommandLine(std::u16string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    line = line.substr(i);
    if (!line.empty() && line[0] == u'"') {
        const auto close = line.find(u'"', 1);
        return FindProgram(
            std::u16string(line.substr(
                1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1)),
            true);
    }
    // Unquoted: each blank may end the name, the shortest one that names a file wins.
    std::size_t pos = 0;
    for (;;) {
        const auto blank = line.find_first_of(u" \t", pos);
        const fs::path p = FindProgram(std::u16string(line.substr(0, blank)), true);
        if (!p.empty() || blank == std::u16string_view::npos)
            return p;
        pos = blank + 1;
    }
}

std::vector<std::string> EnvironmentOf(LPVOID block, bool unicode) {
    std::vector<std::string> env;
    if (!block) {
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "CORVIX_COMMAND_LINE=", 20) != 0)
                env.emplace_back(*e);
        return env;
    }
    if (unicode) {
        for (auto* p = static_cast<const char16_t*>(block); *p;) {
            std::u16string_view entry(p);
            env.push_back(Utf16ToUtf8(entry));
            p += entry.size() + 1;
        }
    } else {
        for (auto* p = static_cast<const char*>(block); *p;) {
            std::string_view entry(p);
            env.push_back(Utf16ToUtf8(AnsiToUtf16(entry)));
            p += entry.size() + 1;
        }
    }
    return env;
}

}  // namespace
}  // namespace corvix::detail

using namespace corvix::detail;

extern "C" BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                               LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                               DWORD dwCreationFlags, LPVOID lpEnvironment,
                               LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW,
                               LPPROCESS_INFORMATION lpProcessInformation) {
    if ((!lpApplicationName && !lpCommandLine) || !lpProcessInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwCreationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const std::u16string line =
        lpCommandLine ? corvix::FromWide(lpCommandLine) : corvix::FromWide(lpApplicationName);
    const fs::path program = lpApplicationName
                                 ? FindProgram(corvix::FromWide(lpApplicationName), false)
                                 : ProgramOfCommandLine(line);
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<std::u16string> args =
        lpCommandLine ? corvix::SplitCommandLine(line) : std::vector<std::u16string>{line};
    std::vector<std::string> argStore;
    for (const auto& a : args)
        argStore.push_back(corvix::Utf16ToUtf8(a));
    std::vector<std::string> envStore =
        EnvironmentOf(lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
    envStore.push_back("CORVIX_COMMAND_LINE=" + corvix::Utf16ToUtf8(line));
    // The machine root is the installation, not part of a caller's environment: a child
    // always runs on the same one.
    if (const char* rootVar = std::getenv("CORVIX_ROOT"); rootVar && lpEnvironment) {
        std::erase_if(envStore,
                      [](const std::string& e) { return e.rfind("CORVIX_ROOT=", 0) == 0; });
        envStore.push_back(std::string("CORVIX_ROOT=") + rootVar);
    }
    std::vector<char*> argv, envp;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string dir;
    if (lpCurrentDirectory && *lpCurrentDirectory) {
        const fs::path d = corvix::MapWindowsPath(corvix::FromWide(lpCurrentDirectory));
        std::error_code ec;
        if (d.empty() || !fs::is_directory(d, ec)) {
            posix_spawn_file_actions_destroy(&actions);
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        dir = d.string();
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    pid_t pid = 0;
    const int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        SetLastError(corvix::ErrnoToWin32Error(r));
        return FALSE;
    }
    auto process = std::make_shared<Process>(pid);
    lpProcessInformation->hProcess = Insert(process);
    lpProcessInformation->hThread = Insert(std::make_shared<MainThread>(process));
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

extern "C" BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hProcess == GetCurrentProcess()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    const auto p = LookupAs<Process>(hProcess);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = p->ExitCode();
    return TRUE;
}

extern "C" BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    if (hProcess == GetCurrentProcess())
        ExitProcess(uExitCode);
    const auto p = LookupAs<Process>(hProcess);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return p->Terminate(uExitCode);
}

extern "C" DWORD GetProcessId(HANDLE hProcess) {
    if (hProcess == GetCurrentProcess())
        return static_cast<DWORD>(getpid());
    const auto p = LookupAs<Process>(hProcess);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(p->pid());
}

extern "C" void ExitProcess(UINT uExitCode) {
    std::exit(static_cast<int>(uExitCode));
}

extern "C" HANDLE GetCurrentProcess() {
    return INVALID_HANDLE_VALUE;
}

extern "C" LPWSTR GetCommandLineW() {
    static std::u16string* line = [] {
        std::vector<std::u16string> args;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        while (start < all.size()) {
            const auto end = all.find('\0', start);
            args.push_back(corvix::Utf8ToUtf16(all.substr(start, end - start)));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // The starter's own text when it still splits into this process's arguments.
        if (const char* given = std::getenv("CORVIX_COMMAND_LINE")) {
            const std::u16string text = corvix::Utf8ToUtf16(given);
            const auto split = corvix::SplitCommandLine(text);
            if (split.size() == args.size() &&
                std::equal(split.begin() + (split.empty() ? 0 : 1), split.end(),
                           args.begin() + (args.empty() ? 0 : 1)))
                return new std::u16string(text);
        }
        std::u16string text;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i)
                text += u' ';
            text += corvix::QuoteArgument(args[i]);
        }
        return new std::u16string(text);
    }();
    return line->data();
}
