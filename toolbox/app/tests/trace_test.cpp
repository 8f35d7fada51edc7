// The trace log: texts run together in call order, whole even from many threads, and never
// written through a link.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "base/sysinfo.h"
#include "toolbox/trace.h"

namespace toolbox {
namespace {

// Gives each test a fresh temporary folder and points ALLUSERSPROFILE at it, so SaveErrorMsg
// writes to a Toolbox.log of the test's own. The tests write texts, from one thread or several,
// and read the raw bytes back through Log(). The folder is removed afterwards, while the variable
// keeps its last value until the next SetUp.
class TraceLog : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/toolbox_trace_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const std::u16string win = corvix::ToWindowsPath(dir_);
        ASSERT_TRUE(SetEnvironmentVariableW(u"ALLUSERSPROFILE", win.c_str()));
        ASSERT_EQ(TraceLogPath(), dir_ / "Toolbox.log");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Log() {
        std::ifstream in(dir_ / "Toolbox.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
};

TEST_F(TraceLog, TextsRunTogetherInOrder) {
    SaveErrorMsg("Duskwork - Form1_Load::Admin user");
    SaveErrorMsg(std::u16string(u"Ren\u00e9"));
    // No separator between the texts, and U+00E9 is stored as the single byte E9.
    EXPECT_EQ(Log(), "Duskwork - Form1_Load::Admin userRen\xe9");
}

TEST_F(TraceLog, ManyThreadsLoseNothing) {
    constexpr int kThreads = 8, kTexts = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kTexts; ++i)
                SaveErrorMsg("<" + std::to_string(t) + ":" + std::to_string(i) + ">");
        });
    }
    for (auto& th : threads)
        th.join();
    const std::string log = Log();
    for (int t = 0; t < kThreads; ++t) {
        std::size_t at = 0;
        for (int i = 0; i < kTexts; ++i) {
            // The brackets keep <1:1> from matching inside <1:10>.
            const std::string text = "<" + std::to_string(t) + ":" + std::to_string(i) + ">";
            at = log.find(text, at);
            ASSERT_NE(at, std::string::npos) << text;  // whole, and in each thread's order
        }
    }
}

TEST_F(TraceLog, NeverThroughALink) {
    // The link's target does not exist, so a write through the link would create it.
    std::filesystem::create_symlink(dir_ / "target", dir_ / "Toolbox.log");
    SaveErrorMsg("x");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target"));
}

}  // namespace
}  // namespace toolbox
