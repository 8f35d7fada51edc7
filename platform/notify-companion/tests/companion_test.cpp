// The whole road of a popup: the spooler holds a job of this user, the companion asks the
// job owner's agent, the agent's window answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/module.h"
#include "base/paths.h"
#include "notifycomp/agent.h"
#include "spooler/winspool.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs args[0] with env added to the child's environment. execv does not search PATH, so args[0]
// must be a path. A failed start is not reported here; the child just ends with status 127.
pid_t Spawn(const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        // The pointers lead into args, which must outlive them, and execv needs the null at the
        // end.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits until the process is gone. Zero and negative numbers are skipped, because kill would take
// them as a process group or as many processes at once.
void Stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// Stops a started program however the test leaves, so no daemon outlives it.
struct Running {
    pid_t pid;
    // Setting pid to -1 makes a second End do nothing, so the destructor cannot signal a number
    // that has since gone to another process.
    void End() {
        Stop(pid);
        pid = -1;
    }
    ~Running() { End(); }
};

// The order of the steps matters: the spooler makes the session folder that the agent's socket
// goes into, and the driver, the printer and the job each need the one before.
TEST(Companion, PopupOfAJobShowsInItsOwnersSessionAndAnswers) {
    std::string tmpl = (fs::temp_directory_path() / "corvix-companion-XXXXXX").string();
    const fs::path root = ::mkdtemp(tmpl.data());
    ::chmod(root.c_str(), 0755);
    ::setenv("CORVIX_ROOT", root.c_str(), 1);
    Running spooler{Spawn({SPOOLERD_PROGRAM, "--root", root.string()}, {})};
    const fs::path socket = root / "run" / "spoolerd.sock";
    for (int i = 0; i < 500 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(socket));
    // The spooler makes the folder of the session sockets: anyone adds, nobody lists.
    struct stat st {};
    ASSERT_EQ(::stat(corvix::notify::SessionFolder().c_str(), &st), 0);
    // The mask keeps the permission and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 01733u);

    fs::copy_file(CORVIX_RES_MODULE, corvix::SpoolerDriverFolder() / "CorvixRes.dll");
    fs::copy_file(KWXNOTIFY_PROGRAM, corvix::SpoolerDriverFolder() / "KWXNotify.exe");
    const fs::path script = root / "script.txt";
    std::ofstream(script) << "dialog 1119: wait 50; press 1\n";
    // Declared after spooler, so when an ASSERT leaves the test early the agent is stopped first.
    Running agent{Spawn({AGENT_PROGRAM, "--root", root.string()},
                        {{"CORVIX_UI_SCRIPT", script.string()}, {"QT_QPA_PLATFORM", "offscreen"}})};
    // The job is submitted by this process, so its owner is this uid and the popup goes to this
    // socket.
    for (int i = 0; i < 500 && !fs::exists(corvix::notify::AgentSocketPath(::getuid())); ++i)
        std::this_thread::sleep_for(10ms);

    // The structures below take pointers to writable text, so the strings are variables and not
    // literals.
    std::u16string driver = u"Card Driver", env = u"Windows x64", file = u"CorvixDrv.dll", empty;
    // The files a driver names are in the driver folder.
    std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = driver.data();
    d.pEnvironment = env.data();
    d.pDriverPath = file.data();
    d.pDataFile = empty.data();
    d.pConfigFile = empty.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
    std::u16string name = u"Card Printer", port = u"NUL:";
    PRINTER_INFO_2W p{};
    p.pPrinterName = name.data();
    p.pPortName = port.data();
    p.pDriverName = driver.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(h, nullptr) << GetLastError();
    std::u16string doc = u"card", raw = u"RAW";
    DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
    // The document stays open until both calls to show are done, because the companion reads the
    // owner's name from the job.
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
    ASSERT_NE(job, 0u);

    HMODULE companion = LoadLibraryW(corvix::ToWindowsPath(fs::path(COMPANION_MODULE)).c_str());
    ASSERT_NE(companion, nullptr);
    using Show = DWORD (*)(LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
    auto show = reinterpret_cast<Show>(GetProcAddress(companion, "DoShowErrorMessage"));
    ASSERT_NE(show, nullptr);
    // The script's press of button 1 comes back through the agent and the companion as the result.
    EXPECT_EQ(show(name.c_str(), port.c_str(), job, 148, 149, 4001, 0, 0), 1u);
    // A job that does not exist has no owner to ask.
    EXPECT_EQ(show(name.c_str(), port.c_str(), job + 100, 148, 149, 4001, 0, 0), 0u);

    EndDocPrinter(h);
    ClosePrinter(h);
    FreeLibrary(companion);
    // Both programs are stopped before the root is removed, so neither is still working in a
    // folder that is being deleted.
    agent.End();
    spooler.End();
    ::unsetenv("CORVIX_ROOT");
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
