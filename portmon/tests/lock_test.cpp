// A locked printer unlocked through a spoolerd process: the language monitor CorvixLM over the
// network port monitor CorvixPM, or over the USB port monitor, serves the printer-data commands
// of the security library's LockPrinter, which this process calls directly and through
// CallLockPrinter.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "printer/passphrase.h"
#include "printer_sim/devicetree.h"
#include "printer_sim/simulator.h"
#include "secrets/secrets.h"
#include "security/tvlk.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNetMonitor = "Tarsen KWX Series Q Card Printer Network Port Monitor";
constexpr const char* kLangMonitor = "Tarsen KWX Series Q Card Printer Language Monitor";
constexpr const char* kLockKey = "3c4d5e6f708192a3b4c5d6e7f8091a2b";

// The connection between queue and printer; the whole test runs once for each.
enum class Route { kNet, kUsb };

// CORVIX_BIN_DIR must be set for this test, as no other folder is tried.
fs::path Bin() {
    return std::getenv("CORVIX_BIN_DIR");
}

// argv borrows the strings of args, hence the copy. Both output streams go to log through one
// shared offset, and -1 reports a failed start.
pid_t Spawn(std::vector<std::string> args, const fs::path& log) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// out must not be null. It receives standard output and error together; the result is the exit
// status, or -1 if the command could not be run or was ended by a signal.
int RunProgram(const std::string& command, std::string* out) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[512];
    out->clear();
    while (std::fgets(buf, sizeof buf, p))
        *out += buf;
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// The simulator runs inside this process, so tests can read the printer's state directly, while
// spoolerd is a child process. SetUp builds the chain from printer to queue, and TearDown takes it
// apart from the spooler's end.
class SpoolerdLockTest : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/portmon-lock-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        ::setenv("CORVIX_ROOT", root_.c_str(), 1);
        // WriteSetupValues and LockPrinter are called in this process without a root argument, so
        // CORVIX_ROOT is set before either of them runs; spoolerd is given the root on its command
        // line as well.
        fs::create_directories(root_ / "run");
        const unsigned pid = static_cast<unsigned>(::getpid());
        const std::string address =
            "127.23." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
        const bool usb = GetParam() == Route::kUsb;
        printer_sim::SimulatorOptions o;
        o.address = address;
        // On the USB route both ports are -1 instead of 9100, and the printer is reached through
        // the socket and the device tree written below.
        o.tcp_port = usb ? -1 : 9100;
        o.udp_port = usb ? -1 : 9100;
        if (usb) {
            o.usb_socket = root_ / "run" / "printer-usb.sock";
            printer_sim::UsbTwin twin;
            twin.serial = 104233;
            std::string error;
            ASSERT_TRUE(printer_sim::write_usb_twin(root_ / "sys", twin, &error)) << error;
        }
        o.output_dir = root_ / "printer";
        o.step_ms = 1;
        sim_ = std::make_unique<printer_sim::Simulator>(o);
        std::string error;
        // The printer is up before spoolerd starts and before a port is made for it.
        ASSERT_TRUE(sim_->start(&error)) << error;

        spooler_ = Spawn({(Bin() / "spoolerd").string(), "--root", root_.string()},
                         root_ / "spoolerd.log");
        ASSERT_GT(spooler_, 0);
        // Waits at most 500 times 10 ms, about 5 s; the assertion after the loop tells a time-out
        // from success.
        for (int i = 0; i < 500 && !fs::exists(root_ / "run" / "spoolerd.sock"); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(root_ / "run" / "spoolerd.sock"));
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
        const fs::path system = root_ / "drive_c/Windows/System32";
        const fs::path drivers = system / "spool/drivers/x64/3";
        // This creates System32 on the way, since the driver folder lies beneath it, so both copy
        // loops have their targets.
        fs::create_directories(drivers);
        fs::create_directories(root_ / "drive_c/ProgramData/KWX Series Q");
        for (const char* file : {"CorvixLM.dll", "CorvixPM.dll", "DBGHELP.DLL"})
            fs::copy_file(Bin() / file, system / file);
        for (const char* file : {"CorvixQVJ.dll", "TVLKAuthenEncDec.dll"})
            fs::copy_file(Bin() / file, drivers / file);

        // The order follows the references: a port names its monitor, the driver names the
        // language monitor, and the queue names port and driver, so each must exist before it is
        // used. The DLLs have to be in place before that.
        Splctl("add-monitor " + Quote(kLangMonitor) + " CorvixLM.dll");
        std::string port = "USB001";
        if (usb) {
            Splctl("add-usb-port USB001 --socket " + Quote(o.usb_socket.string()));
        } else {
            Splctl("add-monitor " + Quote(kNetMonitor) + " CorvixPM.dll");
            Splctl("add-net-port " + address + " --monitor " + Quote(kNetMonitor));
            // A network port is named by its address, so the queue refers to it by that.
            port = address;
        }
        Splctl("add-driver 'KWX Series Q Card Printer' --monitor " + Quote(kLangMonitor));
        Splctl("add-queue 'KWX Lock' --port " + port + " --driver 'KWX Series Q Card Printer'");
    }
    void TearDown() override {
        // The spooler is stopped and waited for first, so it no longer talks to the simulator when
        // that is destroyed.
        if (spooler_ > 0) {
            ::kill(spooler_, SIGTERM);
            ::waitpid(spooler_, nullptr, 0);
        }
        // sim_ is still null if SetUp failed before creating it. The log has to be printed before
        // the reset, which discards it.
        if (HasFailure() && sim_)
            for (const auto& l : sim_->log())
                std::cerr << "  sim: " << l << "\n";
        sim_.reset();
        ::unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // EXPECT is used so that a failed step is recorded with its output while the setup goes on; an
    // ASSERT here would leave only this helper anyway.
    void Splctl(const std::string& args) {
        std::string out;
        EXPECT_EQ(RunProgram(Quote((Bin() / "splctl").string()) + " --root " +
                                 Quote(root_.string()) + " " + args,
                             &out),
                  0)
            << args << ": " << out;
    }
    bool Locked() const { return sim_->state().printer_locked; }

    fs::path root_;
    pid_t spooler_ = -1;
    std::unique_ptr<printer_sim::Simulator> sim_;
};

// The steps build on each other: the printer is locked, refused calls must leave it locked, a
// timed unlock must run out, and the last call unlocks it again.
TEST_P(SpoolerdLockTest, LockThenUnlockForATime) {
    ASSERT_EQ(LockPrinter(u"KWX Lock", kLockKey, 0, 1), 1);
    EXPECT_TRUE(Locked());
    EXPECT_NE(sim_->state().last_directive.find("lock_printer"), std::string::npos);

    // A refusal must show twice: the call returns false, and the printer itself is still locked.
    EXPECT_FALSE(
        corvix::printer::CallLockPrinter(u"KWX Lock", "00000000000000000000000000000000", 2));
    EXPECT_TRUE(Locked()) << "a wrong key";
    EXPECT_FALSE(corvix::printer::CallLockPrinter(u"No Such Queue", kLockKey, 2));

    // Blanks around the name and a trailing dot must still lead to the queue KWX Lock.
    ASSERT_TRUE(corvix::printer::CallLockPrinter(u"  KWX Lock . ", kLockKey, 2));
    EXPECT_FALSE(Locked());
    // Checks what reached the printer: the 2 passed to CallLockPrinter has to arrive as its
    // time-out, so an unlock without a limit would not pass.
    const std::string directive = sim_->state().last_directive;
    EXPECT_NE(directive.find("unlock_printer"), std::string::npos) << directive;
    EXPECT_NE(directive.find("<timeout>2</timeout>"), std::string::npos) << directive;
    // The unlock lasts 2 s, so 2.2 s leaves a margin of 200 ms for the printer to lock itself
    // again.
    std::this_thread::sleep_for(2200ms);
    EXPECT_TRUE(Locked()) << "locked again after the time-out";
    // The exported call unlocks as well, for as long as it is asked.
    ASSERT_EQ(LockPrinter(u"KWX Lock", kLockKey, 60, 0x100), 1);
    EXPECT_FALSE(Locked());
}

INSTANTIATE_TEST_SUITE_P(Routes, SpoolerdLockTest, ::testing::Values(Route::kNet, Route::kUsb),
                         [](const auto& info) {
                             // GoogleTest puts this suffix into the test's name, so it must be
                             // unique and made of letters, digits or underscores.
                             return info.param == Route::kUsb ? std::string("Usb")
                                                              : std::string("Net");
                         });

}  // namespace
