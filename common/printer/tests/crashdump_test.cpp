// A fatal signal leaves an owner-only text dump through the system folder's DBGHELP.DLL.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "printer/usbident.h"

namespace {

namespace fs = std::filesystem;

int CrashChild() {
    pid_t child = fork();
    if (child == 0) {
        corvix::printer::InstallCrashDumpFilter(u"spoolsv");
        std::raise(SIGSEGV);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(CrashDumpTest, FatalSignalWritesABacktraceOwnerOnly) {
    char tmpl[] = "/tmp/crashdump-test-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    setenv("CORVIX_ROOT", root.c_str(), 1);
    const fs::path folder = root / "drive_c/ProgramData/KWX Series Q";
    fs::create_directories(folder);
    fs::create_directories(root / "drive_c/Windows/System32");
    const fs::path dump = folder / "spoolsv.dmp";

    // Without the writer in the system folder nothing is left, and the signal still ends it.
    int status = CrashChild();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    EXPECT_FALSE(fs::exists(dump));

    fs::copy_file(DBGHELP_DLL, root / "drive_c/Windows/System32/DBGHELP.DLL");
    for (int round = 0; round < 2; ++round) {  // a second crash overwrites the same dump
        status = CrashChild();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
        ASSERT_TRUE(fs::exists(dump));
        struct stat st {};
        ASSERT_EQ(::stat(dump.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream in(dump);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.rfind("exception 0xC0000005", 0), 0u) << text;
        EXPECT_NE(text.find("backtrace only"), std::string::npos);
    }
    unsetenv("CORVIX_ROOT");
    fs::remove_all(root);
}

}  // namespace
