// spoolerd loads CorvixPM from the system folder of its root; a RAW queue on a port that
// splctl adds prints a framed card on the printer simulator at the port's address.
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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare environ; Spawn passes it on so that children run with
// this test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kMonitor = "Tarsen KWX Series Q Card Printer Network Port Monitor";

// The build's programs: CORVIX_BIN_DIR, else the bin folder beside this test's folder.
fs::path Bin() {
    if (const char* dir = std::getenv("CORVIX_BIN_DIR"))
        return dir;
    // For a test at /b/tests/endtoend_test the link gives that path, two parent_path steps give
    // /b, and the result is /b/bin.
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin";
}

// args is taken by value because argv points into its strings, which must stay alive and unmoved
// until posix_spawn returns. args[0] must be a path, as PATH is not searched. The result is -1 if
// the program could not be started.
pid_t Spawn(std::vector<std::string> args, const fs::path& log) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 is opened first and then duplicated to 2, so both streams share one file offset
    // and do not overwrite each other. O_TRUNC means that a second start with the same log loses
    // the first one's text.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Runs a program to its end; its exit status and what it printed.
int RunProgram(const std::string& command, std::string* out = nullptr) {
    // The command goes through the shell, so its arguments must be quoted already. Standard error
    // is merged into the pipe to let failed assertions show it.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string text;
    char buf[512];
    // The output is read to its end before pclose, or a child with much to print could block on a
    // full pipe while we wait for it.
    while (std::fgets(buf, sizeof buf, p))
        text += buf;
    int status = ::pclose(p);
    if (out)
        *out = text;
    // A wait status is not an exit status: it is unpacked here, and an end by a signal gives -1,
    // which no normal exit can give.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside single quotes the shell leaves spaces and backslashes alone, which the monitor name and
// the registry paths need. The text itself must hold no single quote.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Polls f about every 20 ms for up to 20 s. The last call after the deadline catches a condition
// that came true during the final sleep. f may run many times, so it must bear repeating.
template <class F>
bool Eventually(F f) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        if (f())
            return true;
    return f();
}

// Each test gets a fresh root and a loopback address of its own, starts its programs itself and
// records them in pids_ for TearDown to stop.
class NetworkQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(Bin() / "spoolerd")) << Bin();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // literal pointer.
        char tmpl[] = "/tmp/portmon-e2e-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        fs::create_directories(root_ / "run");
        unsigned pid = static_cast<unsigned>(::getpid());
        address_ = "127.19." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
    }
    void TearDown() override {
        // Each program is waited for after its signal, so none still writes under root_ when the
        // folder is removed.
        for (pid_t p : pids_) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // args is handed to the shell as it stands; callers quote the values that contain spaces.
    int Splctl(const std::string& args, std::string* out = nullptr) {
        return RunProgram(
            Quote((Bin() / "splctl").string()) + " --root " + Quote(root_.string()) + " " + args,
            out);
    }

    fs::path root_;
    std::string address_;
    // The order matters: the simulator is pushed first and spoolerd second, and the restart below
    // relies on spoolerd being pids_[1].
    std::vector<pid_t> pids_;
};

TEST_F(NetworkQueueTest, RawCardPrintsOnTheSimulatorAtThePortAddress) {
    fs::path out = root_ / "printer", usb = root_ / "run" / "printer-usb.sock";
    pids_.push_back(
        Spawn({(Bin() / "printer-sim").string(), "--address", address_, "--port", "9100",
               "--usb-socket", usb.string(), "--output", out.string(), "--step-ms", "50"},
              root_ / "printer-sim.out"));
    pids_.push_back(
        Spawn({(Bin() / "spoolerd").string(), "--root", root_.string()}, root_ / "spoolerd.log"));
    // Both sockets must exist before going on: splctl needs a running service, and the copy below
    // needs the System32 folder, which this test does not create itself.
    ASSERT_TRUE(
        Eventually([&] { return fs::exists(usb) && fs::exists(root_ / "run" / "spoolerd.sock"); }));
    fs::path system = root_ / "drive_c/Windows/System32";
    fs::copy_file(Bin() / "CorvixPM.dll", system / "CorvixPM.dll");

    std::string text;
    ASSERT_EQ(Splctl("add-monitor " + Quote(kMonitor) + " CorvixPM.dll", &text), 0) << text;
    ASSERT_EQ(Splctl("add-net-port " + address_ + " --monitor " + Quote(kMonitor), &text), 0)
        << text;
    // The same command that has just succeeded must now fail, so one address cannot get two ports.
    EXPECT_NE(Splctl("add-net-port " + address_ + " --monitor " + Quote(kMonitor), &text), 0)
        << "the address is in use";
    ASSERT_EQ(Splctl("ports", &text), 0);
    // The port is named by its bare address, and the listing separates port and monitor with a
    // tab.
    EXPECT_NE(text.find(address_ + "\t" + kMonitor), std::string::npos) << text;
    ASSERT_EQ(Splctl("add-driver 'KWX Series Q Card Printer'", &text), 0) << text;
    ASSERT_EQ(
        Splctl("add-queue Net --port " + address_ + " --driver 'KWX Series Q Card Printer'", &text),
        0)
        << text;

    fs::path card = root_ / "card.prn";
    ASSERT_EQ(
        RunProgram(Quote((Bin() / "democard").string()) + " --framed --out " + Quote(card.string()),
                   &text),
        0)
        << text;
    ASSERT_EQ(Splctl("print Net " + Quote(card.string()) + " --doc 'Net card'", &text), 0) << text;
    // atoi gives 0 for text that does not start with a number, so this also proves that the output
    // opens with a job number.
    EXPECT_GT(std::atoi(text.c_str()), 0) << text;

    // The log is read anew on each poll. Until the simulator has created it the stream stays
    // empty, which counts as not yet done.
    ASSERT_TRUE(Eventually([&] {
        std::ifstream log(out / "printer-sim.log");
        std::stringstream s;
        s << log.rdbuf();
        return s.str().find("done") != std::string::npos;
    })) << "the simulator stored no card";
    bool stored = false;
    for (auto& e : fs::directory_iterator(out))
        stored = stored || e.path().filename().string().rfind("card-", 0) == 0;
    EXPECT_TRUE(stored);
    // The job may outlast the printing for a moment, so the test waits for an empty list; the exit
    // status is checked too, since a failed command could also print nothing.
    EXPECT_TRUE(Eventually([&] { return Splctl("jobs Net", &text) == 0 && text.empty(); })) << text;

    // After a restart the service loads the monitor again, which finds its port in its key.
    ::kill(pids_[1], SIGTERM);
    ::waitpid(pids_[1], nullptr, 0);
    pids_[1] =
        Spawn({(Bin() / "spoolerd").string(), "--root", root_.string()}, root_ / "spoolerd.log");
    // A successful command shows that the new process answers, which a socket file alone would
    // not. No port is added after the restart, so what is listed must come from stored settings.
    ASSERT_TRUE(Eventually([&] { return Splctl("ports", &text) == 0 && !text.empty(); }));
    EXPECT_NE(text.find(address_ + "\t" + kMonitor), std::string::npos) << text;
}

// The installer's way: the printer's address as the preset, AddPortW through the monitor's
// user interface without a window, the new port's name from "LastPort", a RAW queue on it.
TEST_F(NetworkQueueTest, PresetPortAddedThroughTheUserInterfacePrints) {
    fs::path out = root_ / "printer";
    pids_.push_back(Spawn({(Bin() / "printer-sim").string(), "--address", address_, "--port",
                           "9100", "--no-udp", "--output", out.string(), "--step-ms", "50"},
                          root_ / "printer-sim.out"));
    pids_.push_back(
        Spawn({(Bin() / "spoolerd").string(), "--root", root_.string()}, root_ / "spoolerd.log"));
    ASSERT_TRUE(Eventually([&] { return fs::exists(root_ / "run" / "spoolerd.sock"); }));
    fs::path system = root_ / "drive_c/Windows/System32";
    fs::copy_file(Bin() / "CorvixPM.dll", system / "CorvixPM.dll");
    fs::copy_file(Bin() / "CorvixPMUI.dll", system / "CorvixPMUI.dll");
    std::string text;
    const std::string regtool =
        Quote((Bin() / "regtool").string()) + " --root " + Quote(root_.string()) + " ";
    ASSERT_EQ(Splctl("add-monitor " + Quote(kMonitor) + " CorvixPM.dll", &text), 0) << text;
    // The preset must be in the registry before add-port, which is given only the monitor's name
    // and no address.
    ASSERT_EQ(RunProgram(regtool +
                             "set 'HKLM\\Software\\Tarsen\\KWX Series Q Card Printer' "
                             "IpAddress REG_SZ " +
                             address_,
                         &text),
              0)
        << text;
    ASSERT_EQ(Splctl("add-port " + Quote(kMonitor), &text), 0) << text;
    ASSERT_EQ(RunProgram(regtool +
                             "get 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\"
                             "Monitors\\" +
                             kMonitor + "' LastPort",
                         &text),
              0)
        << text;
    // regtool prints type, tab, value and newline. The root is new, so the first generated name
    // has number 001; the colon belongs to the name and is needed again in add-queue.
    EXPECT_EQ(text, "REG_SZ\tTPRT001:\n");
    ASSERT_EQ(Splctl("ports", &text), 0);
    EXPECT_NE(text.find(std::string("TPRT001:\t") + kMonitor), std::string::npos) << text;
    // The same preset again: the address has its port, which message 402 says (answered by
    // a script, as no user is here).
    const fs::path script = root_ / "answers.txt";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before splctl reads it.
    std::ofstream(script) << "message Port * already exists.: press 1\n";
    // The assignment in front of the command sets the variable for this one splctl run and leaves
    // the test's own environment unchanged.
    EXPECT_NE(RunProgram("CORVIX_UI_SCRIPT=" + Quote(script.string()) + " " +
                             Quote((Bin() / "splctl").string()) + " --root " +
                             Quote(root_.string()) + " add-port " + Quote(kMonitor),
                         &text),
              0);
    // 183 is the Windows code ERROR_ALREADY_EXISTS, so the refusal is for the duplicate and not
    // for some other failure.
    EXPECT_NE(text.find("183"), std::string::npos) << text;

    ASSERT_EQ(Splctl("add-driver 'KWX Series Q Card Printer'", &text), 0) << text;
    ASSERT_EQ(Splctl("add-queue Net --port TPRT001: --driver 'KWX Series Q Card Printer'", &text),
              0)
        << text;
    fs::path card = root_ / "card.prn";
    ASSERT_EQ(
        RunProgram(Quote((Bin() / "democard").string()) + " --framed --out " + Quote(card.string()),
                   &text),
        0)
        << text;
    ASSERT_EQ(Splctl("print Net " + Quote(card.string()) + " --doc 'Net card'", &text), 0) << text;
    ASSERT_TRUE(Eventually([&] {
        std::ifstream log(out / "printer-sim.log");
        std::stringstream s;
        s << log.rdbuf();
        return s.str().find("done") != std::string::npos;
    })) << "the simulator stored no card";
    EXPECT_TRUE(Eventually([&] { return Splctl("jobs Net", &text) == 0 && text.empty(); })) << text;
}

}  // namespace
