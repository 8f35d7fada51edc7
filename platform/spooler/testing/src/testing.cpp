/*
 * Sets up a driver or a queue through the public winspool calls and runs test code in a forked
 * process. The two Add functions fill a Windows structure with pointers into local strings and
 * give back the call's own result. RunInChild turns the outcome of the child into one number,
 * trying again when the child hangs.
 */
#include "spooler/testing.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/codepage.h"
#include "base/paths.h"

namespace corvix::spooler::test_support {

BOOL AddTestDriver(const std::u16string& name, const std::u16string& monitor,
                   const std::u16string& file) {
    // The files a driver names are in the driver folder.
    const std::filesystem::path path = corvix::SpoolerDriverFolder() / corvix::Utf16ToUtf8(file);
    // A driver file that is already there is left alone, so a test can put a real library in place
    // first.
    if (!std::filesystem::exists(path))
        std::ofstream(path) << "driver";
    // The structure takes writable pointers, hence the copies; they have to live until
    // AddPrinterDriverW returns.
    std::u16string n = name, env = u"Windows x64", f = file, m = monitor, empty;
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = n.data();
    d.pEnvironment = env.data();
    d.pDriverPath = f.data();
    d.pDataFile = empty.data();
    d.pConfigFile = empty.data();
    d.pMonitorName = m.empty() ? nullptr : m.data();
    return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
}

HANDLE AddTestQueue(const std::u16string& name, const std::u16string& port,
                    const std::u16string& driver) {
    std::u16string n = name, p = port, d = driver;
    PRINTER_INFO_2W info{};
    info.pPrinterName = n.data();
    info.pPortName = p.data();
    info.pDriverName = d.data();
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
}

int RunInChild(const std::function<int()>& body, int uid) {
    using namespace std::chrono;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const pid_t pid = fork();
        if (pid < 0)
            return 200;
        if (pid == 0) {
            // The group goes first: once setuid has given up root, the process may no longer
            // change its group.
            if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0))
                _exit(100);
            _exit(body());
        }
        // Set anew for each attempt, so a body that hangs every time takes about three minutes
        // before 200 comes back.
        const auto deadline = steady_clock::now() + seconds(60);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(5));
        // Only a child that ended by itself gives a result. One killed by a signal counts as 200
        // and is not run again.
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
        kill(pid, SIGKILL);
        // Reaps the killed child before the next fork, so no zombie stays behind.
        waitpid(pid, &status, 0);
    }
    return 200;
}

}  // namespace corvix::spooler::test_support
