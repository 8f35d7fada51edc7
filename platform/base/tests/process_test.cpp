// Processes, dynamic loading, time, the OS facts and the debugger output.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/codepage.h"
#include "base/localmem.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/shellapi.h"
#include "base/sync.h"
#include "base/sysinfo.h"
#include "base/time.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "test_root.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Processes : public ::testing::Test {
protected:
    void SetUp() override {
        child = BASE_TEST_CHILD;
        ASSERT_TRUE(fs::exists(child)) << child;
        // The program as the system installs it: under the root's system folder, with a
        // Windows file name.
        fs::create_directories(corvix::SystemFolder());
        fs::copy_file(child, corvix::SystemFolder() / "KWXChild.exe");
        fs::permissions(corvix::SystemFolder() / "KWXChild.exe", fs::perms::owner_all);
    }
    DWORD Run(std::u16string line, const WCHAR* app = nullptr, const WCHAR* dir = nullptr,
              LPVOID env = nullptr, DWORD flags = 0) {
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(app, line.data(), nullptr, nullptr, FALSE, flags, env, dir, &si, &pi))
            return 0xDEAD0000 | GetLastError();
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }
    TestRoot root;
    fs::path child;
};

TEST_F(Processes, ExitCodesReadAsOnWindows) {
    struct Case {
        std::u16string line;
        DWORD code;
    };
    const Case cases[] = {
        {u"KWXChild.exe exit 0", 0},
        {u"KWXChild exit 3", 3},  // ".exe" is added to a bare name
        {u"\"C:\\Windows\\System32\\KWXChild.exe\" exit 254", 254},
        {u"C:\\WINDOWS\\system32\\kwxchild.EXE exit 255", 0xFFFFFFFF},  // 255 reads as -1
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.line), c.code);
}

TEST_F(Processes, CommandLineArgumentsFolderAndEnvironment) {
    const fs::path out = root.path() / "drive_c/out.txt";
    fs::create_directories(root.path() / "drive_c/work");
    const std::u16string line =
        u"KWXChild.exe record C:\\out.txt \"two words\" a\\\\\\\"b \"\" tail\\";
    std::u16string env = u"CORVIX_CHILD_VALUE=\u00E9t\u00E9";
    env.push_back(0);
    env.push_back(0);
    ASSERT_EQ(Run(line, nullptr, u"C:\\Work", env.data(), CREATE_UNICODE_ENVIRONMENT), 0u);
    const std::string text = ReadAll(out);
    EXPECT_NE(text.find(corvix::Utf16ToUtf8(line) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[two words]\n[a\\\"b]\n[]\n[tail\\]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cwd=" + (root.path() / "drive_c/work").string()), std::string::npos);
    EXPECT_NE(text.find("env=\xC3\xA9t\xC3\xA9"), std::string::npos);
}

TEST_F(Processes, MissingProgramsAndFoldersFail) {
    EXPECT_EQ(Run(u"NoSuchProgram.exe"), 0xDEAD0000 | ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Run(u"KWXChild.exe exit 0", nullptr, u"C:\\NoSuchFolder"),
              0xDEAD0000 | ERROR_DIRECTORY);
    // The current folder is not searched.
    const fs::path here = fs::current_path();
    const fs::path elsewhere = root.path() / "drive_c/elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(child, elsewhere / "Here.exe");
    fs::current_path(elsewhere);
    const DWORD r = Run(u"Here.exe exit 0");
    fs::current_path(here);
    EXPECT_EQ(r, 0xDEAD0000 | ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Run(u"C:\\elsewhere\\Here.exe exit 5"), 5u);  // by its path it runs
    PROCESS_INFORMATION pi{};
    EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                nullptr, &pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Processes, TerminateAndStillActive) {
    std::u16string line = u"KWXChild.exe wait";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               nullptr, &pi));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 42));
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(CommandLines, SplitAsTheMicrosoftRunTime) {
    struct Case {
        std::u16string line;
        std::vector<std::u16string> args;
    };
    const Case cases[] = {
        {u"prog a b", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" \"a b\"", {u"C:\\Program Files\\x.exe", u"a b"}},
        {u"p a\\\\b", {u"p", u"a\\\\b"}},        // backslashes alone are literal
        {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},  // 2n backslashes and a quote
        {u"p a\\\"b", {u"p", u"a\"b"}},          // 2n+1 backslashes and a quote
        {u"p \"a\"\"b\"", {u"p", u"a\"b"}},      // "" inside quotes
        {u"p \"\"", {u"p", u""}},
        {u"p   \t x  ", {u"p", u"x"}},
        {u"C:\\dir\\p.exe", {u"C:\\dir\\p.exe"}},  // the program name keeps its backslashes
    };
    for (const auto& c : cases)
        EXPECT_EQ(corvix::SplitCommandLine(c.line), c.args);
    for (const std::u16string a : {u"", u"a b", u"a\"b", u"tail\\", u"x\\\"y\\\\"}) {
        const auto split = corvix::SplitCommandLine(u"p " + corvix::QuoteArgument(a));
        ASSERT_EQ(split.size(), 2u);
        EXPECT_EQ(split[1], a);
    }
}

TEST(CommandLines, ShellSplitInOneBlockFreedWithLocalFree) {
    struct Case {
        std::u16string line;
        std::vector<std::u16string> args;
    };
    const Case cases[] = {
        {u"\"Card Printer\" PASSKEYFAIL", {u"Card Printer", u"PASSKEYFAIL"}},
        {u"\"Card Printer\" \"TPRT 001:\" 17", {u"Card Printer", u"TPRT 001:", u"17"}},
        {u"C:\\a\\ b\\\"c", {u"C:\\a\\", u"b\"c"}},  // the first word keeps backslashes
        {u"p \"a\"\" b\"", {u"p", u"a\"", u"b"}},    // "" inside quotes ends them
        {u"p \"\"", {u"p", u""}},
        {u" x", {u"", u"x"}},  // a leading blank is an empty program name
        {u"p \"open", {u"p", u"open"}},
    };
    for (const auto& c : cases) {
        int n = -1;
        LPWSTR* argv = CommandLineToArgvW(c.line.c_str(), &n);
        ASSERT_NE(argv, nullptr);
        std::vector<std::u16string> got(argv, argv + n);
        EXPECT_EQ(got, c.args) << corvix::Utf16ToUtf8(c.line);
        EXPECT_EQ(argv[n], nullptr);
        EXPECT_EQ(LocalFree(argv), nullptr);
    }
    int n = 0;
    LPWSTR* self = CommandLineToArgvW(u"", &n);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_NE(std::u16string(self[0]), u"");
    LocalFree(self);
    EXPECT_EQ(CommandLineToArgvW(nullptr, &n), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

class Modules : public ::testing::Test {
protected:
    TestRoot root;
};

TEST_F(Modules, LoadedByTheirWindowsFileNames) {
    const fs::path lib = BASE_TEST_MODULE;
    ASSERT_TRUE(fs::exists(lib));
    fs::create_directories(corvix::SystemFolder());
    fs::copy_file(lib, corvix::SystemFolder() / "CorvixTestMod.dll");
    using Add = int (*)(int, int);
    for (const WCHAR* name : {u"CorvixTestMod.dll", u"corvixtestmod.DLL", u"CorvixTestMod",
                              u"C:\\Windows\\System32\\CORVIXTESTMOD.dll"}) {
        HMODULE h = LoadLibraryW(name);
        ASSERT_NE(h, nullptr) << corvix::Utf16ToUtf8(name);
        auto add = reinterpret_cast<Add>(GetProcAddress(h, "CorvixTestAdd"));
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add(2, 3), 5);
        WCHAR path[MAX_PATH];
        EXPECT_GT(GetModuleFileNameW(h, path, MAX_PATH), 0u);
        EXPECT_EQ(std::u16string(path), u"C:\\Windows\\System32\\CorvixTestMod.dll");
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        EXPECT_TRUE(FreeLibrary(h));
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"NoSuchModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // Relative paths would depend on the current folder.
    EXPECT_EQ(LoadLibraryW(u"sub\\CorvixTestMod.dll"), nullptr);
    // A file that is no shared object.
    std::ofstream(corvix::SystemFolder() / "Broken.dll") << "not an ELF";
    EXPECT_EQ(LoadLibraryW(u"Broken.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
}

TEST_F(Modules, ShareTheProcessPlatformState) {
    fs::create_directories(corvix::SystemFolder());
    fs::copy_file(BASE_TEST_MODULE, corvix::SystemFolder() / "CorvixTestMod.dll",
                  fs::copy_options::overwrite_existing);
    HMODULE h = LoadLibraryW(u"CorvixTestMod.dll");
    ASSERT_NE(h, nullptr);
    using Make = HANDLE (*)(DWORD);
    auto make = reinterpret_cast<Make>(GetProcAddress(h, "CorvixTestEventWithError"));
    ASSERT_NE(make, nullptr);
    SetLastError(0);
    HANDLE event = make(ERROR_MORE_DATA);
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(Modules, MainModuleFileName) {
    WCHAR buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::u16string(buf).substr(0, 3), u"Z:\\");
    corvix::SetMainModuleFileName(u"C:\\Windows\\System32\\spoolsv.exe");
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, MAX_PATH), 31u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\System32\\spoolsv.exe");
    WCHAR small[8];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);  // cut, with its NUL
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), u"C:\\Wind");
    corvix::SetMainModuleFileName(u"");
}

TEST(Time, ConversionsAndTheSleepHook) {
    SYSTEMTIME st{2026, 12, 0, 21, 19, 30, 5, 250};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2026);
    EXPECT_EQ(back.wDay, 21);
    EXPECT_EQ(back.wDayOfWeek, 1);  // a Monday
    EXPECT_EQ(back.wMilliseconds, 250);
    FILETIME epoch{};
    SYSTEMTIME unix{1970, 1, 0, 1, 0, 0, 0, 0};
    SystemTimeToFileTime(&unix, &epoch);
    EXPECT_EQ((ULONGLONG(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime, 116444736000000000ULL);
    const SYSTEMTIME bad[] = {{2026, 2, 0, 30, 0, 0, 0, 0},
                              {2026, 13, 0, 1, 0, 0, 0, 0},
                              {1600, 1, 0, 1, 0, 0, 0, 0},
                              {2026, 1, 0, 1, 24, 0, 0, 0}};
    for (const auto& b : bad)
        EXPECT_FALSE(SystemTimeToFileTime(&b, &ft));
    SYSTEMTIME leap{2024, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));

    DWORD slept = 0;
    auto old = corvix::SetSleepHook([&](DWORD ms) { slept += ms; });
    const ULONGLONG before = GetTickCount64();
    Sleep(600000);
    Sleep(5);
    EXPECT_EQ(slept, 600005u);
    EXPECT_LT(GetTickCount64() - before, 60000u);  // no real sleep happened
    corvix::SetSleepHook(std::move(old));
}

TEST(SystemFacts, VersionComputerNameAndDebugOutput) {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof(v);
    ASSERT_TRUE(GetVersionExW(&v));
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof(ex);
    EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    v.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&v));

    WCHAR name[256];
    DWORD size = 256;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(size, wcslen(name));
    EXPECT_EQ(std::u16string(name).find(u'.'), std::u16string::npos);
    DWORD tiny = 1;
    EXPECT_FALSE(GetComputerNameW(name, &tiny));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(tiny, size + 1);

    TestRoot root;
    OutputDebugStringW(u"CorvixLM.dll version:\u00E9");
    OutputDebugStringW(nullptr);
    const std::string text = ReadAll(corvix::DebugOutputPath());
    EXPECT_NE(text.find("CorvixLM.dll version:\xC3\xA9\n"), std::string::npos);
    EXPECT_EQ(fs::status(corvix::DebugOutputPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
