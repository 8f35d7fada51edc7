// The installer log file: its header, line form, threshold, growth, cut, concurrent writers and a
// planted name.
#include <functional>
#include <regex>

#include "installer_fixture.h"

namespace install_test {
namespace {

using corvix::install::CInstallLog;

// The text after the header, as UTF-8; the header's absence fails the test.
std::string LinesOf(const std::string& bytes) {
    EXPECT_GE(bytes.size(), 4u);
    // FF FE is the UTF-16 little-endian byte order mark; a zero unit follows it.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE\x00\x00", 4));
    std::u16string text;
    // Starts behind the header and joins two bytes, low one first: 41 00 becomes "A". The unsigned
    // casts keep bytes from 80 up from being sign-extended into the high half.
    for (std::size_t i = 4; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    return corvix::Utf16ToUtf8(text);
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines.push_back(text.substr(from, end - from));
    // After the loop, from stands just behind the last line end. For "a", CR, LF, "b" it is 3
    // while the size is 4, so the unfinished line fails the test.
    EXPECT_EQ(from, text.size()) << "a line without its end";
    return lines;
}

// Group 1 is the message number, padded to at least two digits, and group 2 is the message text.
const std::regex kLine(R"(\d\d/\d\d/\d{4}:\d\d:\d\d:\d\d TAG (\d\d+) (.*))");

class LogTest : public RootTest {
protected:
    void SetLevel(DWORD level) { ASSERT_TRUE(SetMachineDword(kProductKey, u"DebugLevel", level)); }
};

TEST_F(LogTest, OneLineAfterTheHeaderInUtf16) {
    SetLevel(0);
    CInstallLog log("TAG");
    ASSERT_TRUE(log.IsOpen());
    // The header is there as soon as the log is opened, before any line.
    EXPECT_EQ(ReadAll(LogFile()), std::string("\xFF\xFE\x00\x00", 4));
    ASSERT_TRUE(log.Write(7, u"Checking printer:%s driver:%d", u"Card", 3));
    const std::string bytes = ReadAll(LogFile());
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x0D\x00\x0A\x00", 4));
    const auto lines = Split(LinesOf(bytes));
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    EXPECT_EQ(m[1], "07");
    EXPECT_EQ(m[2], "Checking printer:Card driver:3");
    // A second log of the same file keeps what is there.
    CInstallLog again("TAG");
    // The first log is still open here, so this also covers two logs on one file within a process.
    again.Write(8, u"next");
    EXPECT_EQ(Split(LinesOf(ReadAll(LogFile()))).size(), 2u);
}

TEST_F(LogTest, ThresholdDecidesLinesAndTheDebuggerCopy) {
    struct Case {
        int level;  // -1: no value
        bool written, debugger;
    };
    // Message number 1 reaches the file when the threshold is 0 or 1, and not at 2 or at the
    // default of 8. The debugger copy appears at 1 but not at 0.
    for (const Case c : {Case{-1, false, false}, Case{0, true, false}, Case{1, true, true},
                         Case{2, false, false}}) {
        SCOPED_TRACE(c.level);
        fs::remove(LogFile());
        fs::remove(root_ / "run" / "debug-output.log");
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key) ==
            ERROR_SUCCESS) {
            // Removes the value left by the previous case, so that the -1 case really has none.
            RegDeleteValueW(key, u"DebugLevel");
            RegCloseKey(key);
        }
        if (c.level >= 0)
            SetLevel(static_cast<DWORD>(c.level));
        CInstallLog log("TAG");
        EXPECT_EQ(log.Threshold(), c.level < 0 ? 8 : c.level);
        EXPECT_EQ(log.Write(1, u"Deleted port monitor"), c.written);
        // A dropped line still leaves a file with its header, which LinesOf checks.
        EXPECT_EQ(Split(LinesOf(ReadAll(LogFile()))).size(), c.written ? 1u : 0u);
        EXPECT_EQ(DebugOutput().find("Deleted port monitor") != std::string::npos, c.debugger);
    }
}

TEST_F(LogTest, LongMessageIsWrittenWhole) {
    SetLevel(1);
    CInstallLog log("TAG");
    const std::u16string message(5000, u'x');
    // The mark behind the 5000 characters shows that the end of the text was not lost.
    ASSERT_TRUE(log.Write(1, u"%s!", message.c_str()));
    const auto lines = Split(LinesOf(ReadAll(LogFile())));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string(5000, 'x') + "!"), std::string::npos);
}

TEST_F(LogTest, FileAtTheCapIsCutToItsHeader) {
    SetLevel(1);
    CInstallLog log("TAG");
    log.SetSizeCap(400);
    std::uintmax_t last = fs::file_size(LogFile());
    int n = 0;
    for (; n < 100; ++n) {
        ASSERT_TRUE(log.Write(n, u"line %d", n));
        const std::uintmax_t size = fs::file_size(LogFile());
        // A cut is recognised by the file being smaller than after the previous write.
        if (size < last)
            break;
        last = size;
    }
    ASSERT_LT(n, 100) << "never cut";
    // The write that brought the cut returned true, yet its line is not in the file: just the
    // header remains.
    EXPECT_EQ(fs::file_size(LogFile()), 4u);
    ASSERT_TRUE(log.Write(1, u"after the cut"));
    const auto lines = Split(LinesOf(ReadAll(LogFile())));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("after the cut"), std::string::npos);
}

TEST_F(LogTest, TwoProcessesWriteWholeLines) {
    SetLevel(1);
    constexpr int kLines = 1000;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Each child opens the log itself after the fork, so the two do not share one file
            // position as they would with a log opened by the parent.
            CInstallLog log("TAG");
            bool ok = true;
            // Write stands before the && so that one failed line does not keep the later ones from
            // being tried. The child then leaves through _exit, which skips the test's tear-down
            // and so keeps the root for the parent.
            for (int i = 0; i < kLines; ++i)
                ok =
                    log.Write(10 + child, u"process %d line %d of a line long enough to interleave",
                              child, i) &&
                    ok;
            ::_exit(ok ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    // Both children must have ended before the file is read, or the count of 2000 lines could fall
    // short.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = Split(LinesOf(ReadAll(LogFile())));
    ASSERT_EQ(lines.size(), 2u * kLines);
    // Holds the line number expected next from each process. Lines of the two may alternate in any
    // way, but each process must count 0, 1, 2 without a gap.
    std::vector<int> next(2, 0);
    const std::regex body(R"(process (\d) line (\d+) of a line long enough to interleave)");
    for (const std::string& line : lines) {
        std::smatch m, b;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        // The match results point into the searched string, so the text needs a variable that
        // outlives the match.
        const std::string text = m[2];
        ASSERT_TRUE(std::regex_match(text, b, body)) << line;
        const int child = std::stoi(b[1]);
        EXPECT_EQ(std::stoi(b[2]), next[child]++) << "lines of one process in order";
    }
}

TEST_F(LogTest, PlantedNameIsNotWritten) {
    SetLevel(1);
    const fs::path victim = root_ / "victim";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link", [&] { fs::create_symlink(victim, LogFile()); }},
        {"another account's file",
         [&] {
             WriteAll(LogFile(), "");
             // Giving a file to another account needs privileges, so this case fails when the
             // tests run without them. The assertion leaves just the lambda, and the loop goes on.
             ASSERT_EQ(::chown(LogFile().c_str(), 1000, 1000), 0);
         }},
        {"a folder", [&] { fs::create_directory(LogFile()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(victim, "keep");
        // Removes a planted link itself and not the file it points to, and a planted folder as
        // well.
        fs::remove_all(LogFile());
        fs::remove(root_ / "run" / "debug-output.log");
        c.plant();
        CInstallLog log("TAG");
        EXPECT_FALSE(log.IsOpen());
        EXPECT_FALSE(log.Write(1, u"text"));
        EXPECT_EQ(ReadAll(victim), "keep");
        // symlink_status looks at the name without following a link, so this applies to the
        // planted regular file, which must not even have received a header.
        if (fs::is_regular_file(fs::symlink_status(LogFile()))) {
            EXPECT_EQ(fs::file_size(LogFile()), 0u);
        }
        // The failure to open is still reported to the debugger output, under the Windows form of
        // the path.
        EXPECT_NE(DebugOutput().find(
                      "Failed to open file: C:\\ProgramData\\KWX Series Q\\KWXInstall.log"),
                  std::string::npos)
            << DebugOutput();
    }
}

}  // namespace
}  // namespace install_test
