// KWXNotify.exe as a process in a machine root of its own: the forms its command line selects,
// the answers as exit codes, and the section its starter makes for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "access/winsec.h"
#include "base/codepage.h"
#include "base/format.h"
#include "base/kobjects.h"
#include "base/localmem.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sync.h"
#include "base/wstr.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr DWORD kMinusOne = 0xFFFFFFFFu;  // an exit status of 255

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The section as the popup companion makes it: the program's user, administrators and the
// system, nobody else.
HANDLE MakeSection(DWORD pid, const char* sddl = nullptr) {
    const std::string text =
        sddl
            ? sddl
            : corvix::FormatA("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-5-21-0-0-0-%u)", ::getuid());
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(corvix::Utf8ToUtf16(text).c_str(),
                                                              SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, TRUE};
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 260,
                                  corvix::FormatW(u"Global\\KWXQ_%x", pid).c_str());
    LocalFree(sd);
    return h;
}

std::u16string SectionText(HANDLE section, std::vector<BYTE>* raw = nullptr) {
    std::u16string text;
    if (const auto* view =
            static_cast<const char16_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 260))) {
        text.assign(view, wcsnlen(view, 130));
        if (raw)
            raw->assign(reinterpret_cast<const BYTE*>(view),
                        reinterpret_cast<const BYTE*>(view) + 260);
        UnmapViewOfFile(view);
    }
    return text;
}

void WriteSection(HANDLE section, const std::u16string& text) {
    if (void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 260)) {
        std::memset(view, 0, 260);
        std::memcpy(view, text.data(), text.size() * 2);
        UnmapViewOfFile(view);
    }
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvix-notify-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        ::chmod(root_.c_str(), 0755);
        ::setenv("CORVIX_ROOT", root_.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        fs::create_directories(root_ / "xdg");
        ::chmod((root_ / "xdg").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "xdg").c_str(), 1);
        fs::create_directories(corvix::SpoolerDriverFolder());
        fs::copy_file(CORVIX_RES_MODULE, corvix::SpoolerDriverFolder() / "CorvixRes.dll");
        fs::copy_file(KWXNOTIFY_PROGRAM, corvix::SpoolerDriverFolder() / "KWXNotify.exe");
    }
    void TearDown() override {
        ::unsetenv("CORVIX_UI_SCRIPT");
        ::unsetenv("CORVIX_UI_TRACE");
        ::unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    struct Outcome {
        DWORD code = 0;
        std::string trace;
    };
    // Runs the program with the words given (as its starter writes them) and the script; `started`
    // runs with its pid as soon as it is started, then the test waits for its end.
    Outcome Run(const std::u16string& words, const std::string& script,
                const std::function<void(DWORD pid)>& started = {}) {
        const fs::path scriptFile = root_ / corvix::FormatA("script%d.txt", runs_);
        const fs::path traceFile = root_ / corvix::FormatA("trace%d.txt", runs_);
        ++runs_;
        std::ofstream(scriptFile) << script;
        ::setenv("CORVIX_UI_SCRIPT", scriptFile.c_str(), 1);
        ::setenv("CORVIX_UI_TRACE", traceFile.c_str(), 1);
        const std::u16string app = corvix::SpoolerDriverDirectory() + u"KWXNotify.exe";
        std::u16string line = corvix::QuoteArgument(app) + (words.empty() ? u"" : u" " + words);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        Outcome o;
        if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &si, &pi)) {
            ADD_FAILURE() << "not started: " << GetLastError();
            return o;
        }
        if (started)
            started(pi.dwProcessId);
        if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "still running: " << corvix::Utf16ToUtf8(words);
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, 5000);
        }
        GetExitCodeProcess(pi.hProcess, &o.code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        o.trace = ReadFile(traceFile);
        return o;
    }
    // Waits until the trace shows the dialog of the template started.
    bool WaitForTrace(int runIndex, const std::string& what,
                      std::chrono::milliseconds limit = 10s) {
        const fs::path traceFile = root_ / corvix::FormatA("trace%d.txt", runIndex);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadFile(traceFile).find(what) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    static bool Shows(const Outcome& o, int templateId) {
        return o.trace.find(corvix::FormatA("dialog %d WM_INITDIALOG", templateId)) !=
               std::string::npos;
    }
    static bool ShowsNothing(const Outcome& o) {
        return o.trace.find("WM_INITDIALOG") == std::string::npos;
    }

    fs::path root_;
    int runs_ = 0;
};

TEST_F(Program, WordCountsSelectTheForm) {
    struct Case {
        const char* label;
        std::u16string words;
        std::string script;
        DWORD code;
        int templateId;  // 0: no window
    } cases[] = {
        {"no words", u"", "", 1, 0},
        {"one word", u"\"Card Printer\"", "", 1, 0},
        {"four words", u"\"Card Printer\" USB001 148 149", "", 1, 0},
        {"five words", u"\"Card Printer\" USB001 148 149 4001", "", 1, 0},
        {"six words", u"\"Card Printer\" USB001 148 149 4001 0", "", 1, 0},
        {"pass key failed", u"\"Card Printer\" PASSKEYFAIL", "dialog 1123: press 2\n", 2, 1123},
        {"invalid pass key", u"\"Card Printer\" invalidpasskey", "dialog 1101: press 1\n", 1, 1101},
        {"authentication refused", u"\"Card Printer\" 16003", "dialog 1125: press 2\n", 2, 1125},
        {"job not decrypted", u"\"Card Printer\" 1012", "dialog 1126: press 2\n", 2, 1126},
        {"code that is no number", u"\"Card Printer\" abc", "dialog 1122: press 2\n", 2, 1122},
        {"title-bar close of a pass phrase", u"\"Card Printer\" 0", "dialog 1122: close\n", 2,
         1122},
        {"job id 0", u"\"Card Printer\" TPRT001: 0", "", 2, 0},
        {"job id not a number", u"\"Card Printer\" TPRT001: x", "", 2, 0},
        {"error OEM 4001", u"\"Card Printer\" USB001 148 149 4001 1 0", "dialog 1135: press 2\n", 2,
         1135},
        {"error 4001", u"\"Card Printer\" USB001 148 149 4001 0 0", "dialog 1119: press 1\n", 1,
         1119},
        {"third button", u"\"Card Printer\" USB001 406 500 4011 0 0", "dialog 1102: press 4\n", 4,
         1102},
        {"title-bar close of an error", u"\"Card Printer\" USB001 148 149 4001 0 0",
         "dialog 1119: close\n", 1, 1119},
        {"numbers that are none read 0", u"\"Card Printer\" USB001 a b c d e",
         "dialog 1101: press 1\n", 1, 1101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome o = Run(c.words, c.script);
        EXPECT_EQ(o.code, c.code);
        if (c.templateId == 0)
            EXPECT_TRUE(ShowsNothing(o)) << o.trace;
        else
            EXPECT_TRUE(Shows(o, c.templateId)) << o.trace;
    }
}

TEST_F(Program, WithoutTheResourceLibraryNoWindowCanBeMade) {
    fs::remove(corvix::SpoolerDriverFolder() / "CorvixRes.dll");
    EXPECT_EQ(Run(u"\"Card Printer\" USB001 148 149 4001 0 0", "").code, kMinusOne);
    EXPECT_EQ(Run(u"\"Card Printer\" passkeyfail", "").code, kMinusOne);
    EXPECT_EQ(Run(u"\"Card Printer\" 16003", "").code, kMinusOne);
    // The job watch does not need it.
    EXPECT_EQ(Run(u"\"Card Printer\" \"TPRT 001:\" 0", "").code, 2u);
}

TEST_F(Program, CloseInTheSectionEndsTheErrorWindowWithSix) {
    struct Case {
        std::u16string text;
        bool closes;
    } cases[] = {{u"open", false}, {u"closeX", false}, {u"close", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(corvix::Utf16ToUtf8(c.text));
        const int run = runs_;
        HANDLE section = nullptr;
        std::chrono::steady_clock::time_point written;
        const Outcome o = Run(u"\"Card Printer\" USB001 148 149 4001 0 0",
                              "dialog 1119: wait 1500; press 1\n", [&](DWORD pid) {
                                  section = MakeSection(pid);
                                  ASSERT_NE(section, nullptr);
                                  ASSERT_TRUE(WaitForTrace(run, "dialog 1119 WM_INITDIALOG"));
                                  WriteSection(section, c.text);
                                  written = std::chrono::steady_clock::now();
                              });
        EXPECT_EQ(o.code, c.closes ? 6u : 1u);
        if (c.closes) {
            EXPECT_LT(std::chrono::steady_clock::now() - written, 1000ms);
        }
        CloseHandle(section);
    }
}

TEST_F(Program, AConfirmedPassPhraseReachesTheSection) {
    const std::string p19(19, 'a'), p20 = "0123456789abcdefghij", p130(130, 'z');
    struct Case {
        const char* label;
        std::string script;
        DWORD code;
        std::u16string phrase;
    } cases[] = {
        {"19 refused, then 20",
         "dialog 1122: wait 300; type 4297 " + p19 + "; press 1; wait 1000; type 4297 " + p20 +
             "; press 1\nmessage Pass-phrase should contain minimum of 20 characters: press 1\n",
         1, corvix::Utf8ToUtf16(p20)},
        {"the edit takes 128", "dialog 1122: wait 300; type 4297 " + p130 + "; press 1\n", 1,
         std::u16string(128, u'z')},
        {"19 only",
         "dialog 1122: wait 300; type 4297 " + p19 +
             "; press 1; wait 1000; press 2\nmessage Pass-phrase should*: press 1\n",
         2, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HANDLE section = nullptr;
        const Outcome o = Run(u"\"Card Printer\" 7", c.script, [&](DWORD pid) {
            section = MakeSection(pid);
            ASSERT_NE(section, nullptr);
        });
        EXPECT_EQ(o.code, c.code);
        std::vector<BYTE> raw;
        EXPECT_EQ(SectionText(section, &raw), c.phrase);
        ASSERT_EQ(raw.size(), 260u);
        for (std::size_t i = c.phrase.size() * 2; i < raw.size(); ++i)
            ASSERT_EQ(raw[i], 0) << i;
        CloseHandle(section);
    }
    // Without a section the window works and the phrase goes nowhere.
    EXPECT_EQ(
        Run(u"\"Card Printer\" 7", "dialog 1122: wait 300; type 4297 " + p20 + "; press 1\n").code,
        1u);
}

// A section that is not the starter's own is as good as none: the window ignores its "close".
TEST_F(Program, ASectionOthersCanReadOrMadeByAnotherAccountIsNotUsed) {
    const Outcome open = Run(u"\"Card Printer\" USB001 148 149 4001 0 0",
                             "dialog 1119: wait 1500; press 1\n", [&](DWORD pid) {
                                 HANDLE s = MakeSection(pid, "D:(A;;GA;;;WD)");
                                 ASSERT_NE(s, nullptr);
                                 WriteSection(s, u"close");
                                 // Kept open until the program has looked at it for a while.
                                 std::thread([s] {
                                     std::this_thread::sleep_for(3s);
                                     CloseHandle(s);
                                 }).detach();
                             });
    EXPECT_EQ(open.code, 1u);

    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    // Another account makes the section for the pid before anyone else: its own, open to all.
    const fs::path maker = root_ / "section_maker";
    fs::copy_file(SECTION_MAKER, maker);
    ::chmod(maker.c_str(), 0755);
    // The spooler's account is not root here, so root's program looks beyond the service's own
    // folder, where anyone may have made an object.
    fs::create_directories(root_ / "run" / "kobj");
    ASSERT_EQ(::chown((root_ / "run").c_str(), 65533, 65533), 0);
    ::chmod((root_ / "run").c_str(), 0755);
    ::chmod((root_ / "run" / "kobj").c_str(), 01777);
    pid_t child = 0;
    int toChild = -1;
    const Outcome other = Run(u"\"Card Printer\" USB001 148 149 4001 0 0",
                              "dialog 1119: wait 1500; press 1\n", [&](DWORD pid) {
                                  int in[2], out[2];
                                  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
                                  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
                                  const std::string name = corvix::FormatA("Global\\KWXQ_%x", pid);
                                  child = ::fork();
                                  if (child == 0) {
                                      ::dup2(in[0], 0);
                                      ::dup2(out[1], 1);
                                      if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                                          ::_exit(99);
                                      ::execl(maker.c_str(), maker.c_str(), name.c_str(),
                                              "D:(A;;GA;;;WD)", "close", nullptr);
                                      ::_exit(98);
                                  }
                                  ::close(in[0]);
                                  ::close(out[1]);
                                  toChild = in[1];
                                  char buffer[8] = {};
                                  ASSERT_GT(::read(out[0], buffer, sizeof buffer), 0);
                                  ::close(out[0]);
                              });
    if (toChild >= 0)
        ::close(toChild);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    EXPECT_EQ(other.code, 1u);
}

}  // namespace
