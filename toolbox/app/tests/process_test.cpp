// KWXToolbox.exe as its own process: one instance per machine, exit 0 in every case.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// Runs the toolbox as real child processes under a throwaway root folder and judges them by exit
// code and by the log they leave there. A test writes the script, Start spawns a child with a
// hand-built environment, and Wait polls it to its end. The list of running pids ties these
// together: Start adds a pid, Wait takes out the one it reaped, and TearDown kills what is left.
// The children of one test share script and log, so log counts are sums over all of them.
extern char** environ;

namespace {

namespace fs = std::filesystem;

class ToolboxProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/toolbox-proc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "drive_c/ProgramData/KWX Series Q");
        fs::create_directories(root_ / "drive_c/Windows/System32");
        script_ = root_ / "script.txt";
    }
    void TearDown() override {
        // The children have to be gone before their folder is removed. SIGKILL cannot be caught,
        // so the blocking waitpid returns and no zombie stays behind.
        for (pid_t pid : running_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    pid_t Start(const std::vector<std::string>& args) {
        const std::string exe = std::string(std::getenv("CORVIX_BIN_DIR")) + "/KWXToolbox.exe";
        std::vector<std::string> env = {"CORVIX_ROOT=" + root_.string(),
                                        "CORVIX_UI_SCRIPT=" + script_.string(),
                                        "QT_QPA_PLATFORM=offscreen",
                                        "CORVIX_TOOLBOX_TIME_SCALE=0.01", "HOME=" + root_.string()};
        // The child sees only the variables in env, nothing else from this process. The sanitizer
        // options are passed on so that an instrumented child runs under the same settings as the
        // tests.
        for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        }
        std::vector<char*> argv = {const_cast<char*>(exe.c_str())}, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // envp points into the strings of env, so env must not grow after this loop; a
        // reallocation would leave the pointers dangling.
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        // The number is the count of pids held now, so Errors(i) means the i-th start only while
        // no Wait has removed a pid between the starts.
        const std::string err = (root_ / ("stderr-" + std::to_string(running_.size()))).string();
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        EXPECT_EQ(rc, 0);
        // A pid of -1 must not get into the list: kill with -1 signals every process the caller
        // may reach.
        if (rc == 0)
            running_.push_back(pid);
        return pid;
    }
    // The exit code, or -1 when the program did not end within `ms`.
    int Wait(pid_t pid, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // A reaped pid may be given to another process, so it must leave the list before
                // TearDown kills by number.
                std::erase(running_, pid);
                // Death by a signal is told as 128 plus its number, so an abort (6) gives 134 and
                // cannot pass for exit 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The pid stays in the list, so TearDown still ends the child.
        return -1;
    }
    // What the i-th program started wrote to its standard error.
    std::string Errors(std::size_t i) const {
        std::ifstream in(root_ / ("stderr-" + std::to_string(i)));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Trace() const {
        std::ifstream in(root_ / "drive_c/ProgramData/Toolbox.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static int Occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        // The search goes on one character after each hit; an empty log gives 0.
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    fs::path root_, script_;
    std::vector<pid_t> running_;
};

TEST_F(ToolboxProgram, StartsTogetherGiveOneWindow) {
    // No spooler runs: the chooser comes up (after its message), waits, and is cancelled.
    std::ofstream(script_) << "message Spooler service is not running.: press 1\n"
                              "form SearchPrinter: wait 1500; press btnCancel\n"
                              "message Another instance is already running.: press 1\n";
    constexpr int kStarts = 20;
    std::vector<pid_t> pids;
    // All starts come before the first Wait, so the children overlap and error file i belongs to
    // pids[i].
    for (int i = 0; i < kStarts; ++i)
        pids.push_back(Start({}));
    for (std::size_t i = 0; i < pids.size(); ++i)
        EXPECT_EQ(Wait(pids[i], 60000), 0) << Errors(i);
    const std::string log = Trace();
    EXPECT_EQ(Occurrences(log, "Form1_Load::Show select printer dialog"), 1);
    // One window and 19 refusals make up the 20 starts, so none is lost or counted twice.
    EXPECT_EQ(Occurrences(log, "main::Another instance is already running"), kStarts - 1);
    EXPECT_EQ(Occurrences(log, "Form1_Load::close the application"), 1);
    // The text must match the program's log letter for letter, its spelling included.
    EXPECT_EQ(Occurrences(log, "main::Application laucned without printername"), 1);
}

TEST_F(ToolboxProgram, SecondStartAfterTheFirstEnded) {
    std::ofstream(script_) << "message Spooler service is not running.: press 1\n"
                              "form SearchPrinter: press btnCancel\n";
    // Wait reaps the first child before the second starts, so a claim that outlived its process
    // would show in the count below.
    EXPECT_EQ(Wait(Start({}), 30000), 0);
    std::ofstream(script_) << "message Spooler service is not running.: press 1\n"
                              "form SearchPrinter: press btnCancel\n";
    EXPECT_EQ(Wait(Start({}), 30000), 0);
    EXPECT_EQ(Occurrences(Trace(), "main::Another instance is already running"), 0);
}

}  // namespace
