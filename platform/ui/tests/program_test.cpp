#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

int RunProgram(const fs::path& script, const fs::path& trace) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("CORVIX_UI_SCRIPT", script.c_str(), 1);
        ::setenv("CORVIX_UI_TRACE", trace.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(UI_TEST_PROGRAM, UI_TEST_PROGRAM, UI_TEST_MODULE, nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program whose main thread is Qt's: its dialog is answered from the script file and its
// messages go to the trace file.
TEST(Program, MainThreadGuiScriptFileAndTraceFile) {
    const fs::path dir = fs::temp_directory_path() / ("ui-program-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "script") << "# answers\ndialog 100: type 3005 hello; press 1\n";
    EXPECT_EQ(RunProgram(dir / "script", dir / "trace"), 40);
    std::ifstream in(dir / "trace");
    std::stringstream s;
    s << in.rdbuf();
    const std::string trace = s.str();
    EXPECT_NE(trace.find("dialog 100 WM_INITDIALOG"), std::string::npos);
    EXPECT_NE(trace.find("dialog 100 WM_COMMAND 3005 EN_CHANGE"), std::string::npos);
    EXPECT_NE(trace.find("dialog 100 WM_COMMAND 1 BN_CLICKED"), std::string::npos);
    // Without an answer the window is cancelled.
    std::ofstream(dir / "empty") << "";
    EXPECT_EQ(RunProgram(dir / "empty", dir / "trace2"), 41);
    fs::remove_all(dir);
}

}  // namespace
