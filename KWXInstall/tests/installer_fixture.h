// A machine root of its own for the installer tests, and a spoolerd process serving it with the
// system's monitors, settings library and drivers in place.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/module.h"
#include "base/paths.h"
#include "kwxinstall/installer.h"
#include "registry/winreg.h"
#include "spooler/testing.h"
#include "spooler/winspool.h"

namespace install_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a temporary directory that stands for the whole machine, made known to the
// libraries through CORVIX_ROOT and deleted afterwards. Helpers read and write files and registry
// values in it, so the root must be set up before they are used. The spooler fixture builds on
// this: it starts spoolerd on the same root, waits for its socket, and stops it before the root
// goes. Programs and libraries come from the folder returned here, which CORVIX_BIN_DIR overrides.
inline fs::path Bin() {
    if (const char* dir = std::getenv("CORVIX_BIN_DIR"))
        return dir;
    std::error_code ec;
    // Goes from the running test up two levels and into bin, so /b/tests/t gives /b/bin.
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin";
}

// A file that is missing or cannot be opened reads as an empty string, so an empty result does not
// prove that the file exists.
inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier content. The temporary stream closes at the end of its statement, so the bytes
// are in the file when the function returns.
inline void WriteAll(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool SetMachineDword(const char16_t* path, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                   sizeof value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Any failure to open counts as absent, not just a missing key.
inline bool MachineKeyExists(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

inline constexpr const char16_t* kProductKey = u"Software\\Tarsen\\KWX Series Q Card Printer";

// CORVIX_ROOT belongs to the whole process, so two of these tests cannot run side by side in one
// process.
class RootTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array. It
        // creates the directory for its owner alone, hence the wider mode set afterwards.
        char tmpl[] = "/tmp/kwxinstall-test-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        ::setenv("CORVIX_ROOT", root_.c_str(), 1);
        for (const char* d : {"run", "drive_c/Windows/Temp", "drive_c/Windows/inf",
                              "drive_c/ProgramData/KWX Series Q"})
            fs::create_directories(root_ / d);
        fs::create_directories(corvix::SpoolerDriverFolder());
        // The platform's libraries that the steps load by name ("Setupapi.dll") are the build's.
        static const bool added = [] {
            // The static initializer runs once per process, so the folder is not added again for
            // each test.
            corvix::AddModuleSearchFolder(Bin());
            return true;
        }();
        (void)added;
    }
    void TearDown() override {
        ::unsetenv("CORVIX_ROOT");
        // With an error code a failed removal does not throw out of the tear-down.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path Temp() const { return root_ / "drive_c/Windows/Temp"; }
    fs::path Inf() const { return root_ / "drive_c/Windows/inf"; }
    fs::path LogFile() const { return root_ / "drive_c/ProgramData/KWX Series Q/KWXInstall.log"; }
    fs::path System() const { return corvix::SystemFolder(); }
    std::string DebugOutput() const { return ReadAll(root_ / "run" / "debug-output.log"); }

    fs::path root_;
};

// spoolerd of the root, stopped however the test ends (and with the test process).
class SpoolerTest : public RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_TRUE(fs::exists(Bin() / "spoolerd")) << Bin();
        // Runs when the root exists and spoolerd does not yet, so an override can place files that
        // must be there at its start.
        PrepareBeforeStart();
        StartSpooler();
        ASSERT_TRUE(spooler_ > 0);
    }
    void TearDown() override {
        // The process goes first because its log and socket lie in the root that is removed below.
        StopSpooler();
        if (HasFailure())
            std::cerr << "spoolerd's output:\n" << ReadAll(root_ / "spoolerd.log");
        RootTest::TearDown();
    }
    virtual void PrepareBeforeStart() {}

    void StartSpooler() {
        const std::string program = (Bin() / "spoolerd").string();
        const std::string log = (root_ / "spoolerd.log").string();
        const pid_t parent = ::getpid();
        spooler_ = ::fork();
        if (spooler_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before the death signal was armed, that signal would not come.
            // The changed parent id shows this, and the child leaves instead of staying behind.
            if (::getppid() != parent)
                ::_exit(127);
            FILE* out = std::freopen(log.c_str(), "w", stdout);
            (void)out;
            ::dup2(1, 2);
            ::execl(program.c_str(), program.c_str(), "--root", root_.c_str(), nullptr);
            ::_exit(127);
        }
        const fs::path socket = root_ / "run" / "spoolerd.sock";
        // Waits up to 1000 times 10 ms, about ten seconds, for the socket that shows spoolerd is
        // up.
        for (int i = 0; i < 1000 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(socket)) << ReadAll(root_ / "spoolerd.log");
    }
    void StopSpooler() {
        // The check matters beyond tidiness: kill with -1 would signal every process the test may
        // signal. Resetting the id below also makes a second stop do nothing.
        if (spooler_ > 0) {
            ::kill(spooler_, SIGTERM);
            ::waitpid(spooler_, nullptr, 0);
            spooler_ = -1;
        }
    }

    // The settings library in the driver folder, as the driver's package puts it there.
    void InstallSettingsLibrary() {
        fs::copy_file(Bin() / "CorvixDDM.dll", corvix::SpoolerDriverFolder() / "CorvixDDM.dll",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(Bin() / "CorvixDDM.xml", corvix::SpoolerDriverFolder() / "CorvixDDM.xml",
                      fs::copy_options::overwrite_existing);
    }

    static void AddDriver(const std::u16string& name, const std::u16string& file) {
        ASSERT_TRUE(corvix::spooler::test_support::AddTestDriver(name, u"", file))
            << GetLastError();
    }
    static void AddQueue(const std::u16string& name, const std::u16string& port,
                         const std::u16string& driver) {
        HANDLE h = corvix::spooler::test_support::AddTestQueue(name, port, driver);
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
    }
    static std::vector<std::u16string> QueueNames() {
        std::vector<std::u16string> out;
        DWORD need = 0, count = 0;
        // The first call passes no buffer and just asks for the size; a size of 0 means there are
        // no queues. If the list outgrows the buffer before the second call, that call fails and
        // the result is empty.
        EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
        if (need == 0)
            return out;
        std::vector<BYTE> buf(need);
        if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), need, &need, &count))
            return out;
        // The names point into buf, so they are copied into strings before it is freed.
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
        for (DWORD i = 0; i < count; ++i)
            out.emplace_back(info[i].pPrinterName);
        return out;
    }

    pid_t spooler_ = -1;
};

}  // namespace install_test
