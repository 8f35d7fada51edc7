// regtool on a root of its own: what set-up scripts and diagnosis rely on.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fixture.h"

using namespace regtest;

namespace {

// The build's program folder: named by the environment, else beside the tests' folder.
std::string BinDir() {
    // Without the variable, a program at build/tests/x yields build/bin: the link is resolved and
    // two levels are taken off.
    if (const char* bin = std::getenv("CORVIX_BIN_DIR"))
        return bin;
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin")
        .string();
}

// Each Run starts a new process, so what one step leaves for the next goes through the files under
// root_ and not through memory.
class RegTool : public RootTest {
protected:
    // Runs regtool with the test's root; returns its exit code and what it printed.
    int Run(const std::string& args, std::string* out = nullptr) {
        // The root is quoted here, but args goes to the shell as it stands, so callers quote their
        // own keys and may add a pipe. Error output is merged in, because the tests look for
        // messages as well.
        std::string cmd = BinDir() + "/regtool --root '" + root_.string() + "' " + args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return -1;
        std::string text;
        char buf[512];
        // Reads to the end before pclose, so that a long output cannot block the program on a full
        // pipe.
        while (std::size_t n = fread(buf, 1, sizeof buf, p))
            text.append(buf, n);
        int status = pclose(p);
        if (out)
            *out = text;
        // Exit codes are returned as they are; -1 stands for an end by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(RegTool, SetGetListExportDelete) {
    // The single quotes are for the shell, so that the blanks and backslashes reach regtool
    // unchanged.
    const std::string key = "'HKLM\\Software\\Tarsen\\KWX Series Q Card Printer'";
    struct Step {
        std::string args;
        int rc;
        std::string out;  // expected output (empty: not checked)
    };
    // The steps run in order and build on each other. Exit code 1 means not found and 2 means
    // unusable input; 4294967296 is one more than a DWORD holds. With --32 the same key path leads
    // to a separate copy under Wow6432Node, so deleting one KWXDir leaves the other. Raw lacks a
    // terminator, so it is exported as hex(1) and not as quoted text.
    const Step steps[] = {
        {"set " + key + " DebugLevel REG_DWORD 0x10", 0, ""},
        {"set " + key + " KWXDir REG_SZ 'C:\\Program Files\\Tarsen\\'", 0, ""},
        {"--32 set " + key + " KWXDir REG_SZ 'C:\\x86'", 0, ""},
        {"set " + key + " Raw hex:1 41004200", 0, ""},
        {"set " + key + " List REG_MULTI_SZ one two", 0, ""},
        {"set " + key + " Bad REG_DWORD 4294967296", 2, ""},
        {"set " + key + " Bad REG_BINARY 0g", 2, ""},
        {"set HKXX\\Software V REG_SZ x", 2, ""},
        {"get " + key + " debuglevel", 0, "REG_DWORD\t16 (0x00000010)\n"},
        {"get " + key + " KWXDir", 0, "REG_SZ\tC:\\Program Files\\Tarsen\\\n"},
        {"--32 get " + key + " KWXDir", 0, "REG_SZ\tC:\\x86\n"},
        {"get " + key + " List", 0, "REG_MULTI_SZ\tone\\0two\n"},
        {"get " + key + " Missing", 1, ""},
        {"list 'HKLM\\Software'", 0, "Tarsen\\\nWow6432Node\\\n"},
        {"export 'HKLM\\Software\\Tarsen'", 0,
         "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Tarsen]\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Tarsen\\KWX Series Q Card Printer]\n"
         "\"DebugLevel\"=dword:00000010\n"
         "\"KWXDir\"=\"C:\\\\Program Files\\\\Tarsen\\\\\"\n"
         "\"Raw\"=hex(1):41,00,42,00\n"
         "\"List\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00\n\n"},
        {"delete " + key + " Raw", 0, ""},
        {"delete " + key + " Raw", 1, ""},
        {"--32 delete 'HKLM\\Software\\Tarsen'", 0, ""},
        {"--32 get " + key + " KWXDir", 1, ""},
        {"get " + key + " KWXDir", 0, "REG_SZ\tC:\\Program Files\\Tarsen\\\n"},
        {"delete 'HKLM\\Software\\Tarsen'", 0, ""},
        {"list 'HKLM\\Software'", 0, "Wow6432Node\\\n"},
        {"frobnicate HKLM", 2, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args);
        std::string out;
        EXPECT_EQ(Run(s.args, &out), s.rc) << out;
        if (!s.out.empty()) {
            EXPECT_EQ(out, s.out);
        }
    }
}

// Every kind of value in a tree of keys, in both views, comes back byte for byte from its export.
TEST_F(RegTool, ExportOfATreeImportsBackWhole) {
    const std::string key = "'HKLM\\Software\\Tarsen\\Tree'";
    const std::string long_hex(300, 'a');  // 150 bytes: continued over several lines
    // Several values cannot be written in the plain form of their type: Raw has no terminator, Nul
    // has a zero inside, Lines has a line break and Short is a DWORD type with two bytes. The last
    // two steps leave a key with no values. A quoted part added to key joins it in the shell to
    // form one path.
    const std::string sets[] = {
        "set " + key + " Text REG_SZ 'a \"quoted\" \\ path \xc3\xa9'",
        "set " + key + " @ REG_SZ default",
        "set " + key + " Number REG_DWORD 0xdeadbeef",
        "set " + key + " Big REG_QWORD 0x0123456789abcdef",
        "set " + key + " Bin REG_BINARY 0102ff",
        "set " + key + " Long REG_BINARY " + long_hex,
        "set " + key + " Empty REG_BINARY",
        "set " + key + " Expand REG_EXPAND_SZ '%SystemRoot%\\x'",
        "set " + key + " List REG_MULTI_SZ one two",
        "set " + key + " Raw hex:1 41004200",
        "set " + key + " Nul hex:1 4100000042000000",
        "set " + key + " Lines REG_SZ 'one\ntwo'",
        "set " + key + " Short hex:4 0102",
        "set " + key + " Odd hex:12345 ff",
        "set " + key + "'\\Sub\\Deeper' Deep REG_DWORD 7",
        "set " + key + "'\\Sub Two' @ REG_SZ ''",
        "set " + key + "'\\Empty Key' X REG_SZ x",
        "delete " + key + "'\\Empty Key' X",
    };
    for (const auto& s : sets)
        ASSERT_EQ(Run(s), 0) << s;
    std::string before;
    ASSERT_EQ(Run("export " + key, &before), 0) << before;
    EXPECT_NE(before.find("\"Bin\"=hex:01,02,ff\n"), std::string::npos) << before;
    EXPECT_NE(before.find("\"Number\"=dword:deadbeef\n"), std::string::npos);
    EXPECT_NE(before.find("\"Expand\"=hex(2):25,00,53,00"), std::string::npos);
    EXPECT_NE(before.find("\"List\"=hex(7):6f,00,6e,00,65,00,00,00"), std::string::npos);
    // The number 0x0123456789abcdef is exported with its lowest byte first.
    EXPECT_NE(before.find("\"Big\"=hex(b):ef,cd,ab,89,67,45,23,01\n"), std::string::npos);
    EXPECT_NE(before.find("\"Empty\"=hex:\n"), std::string::npos);
    std::size_t longest = 0, start = 0, continued = 0;
    for (std::size_t nl; (nl = before.find('\n', start)) != std::string::npos; start = nl + 1) {
        longest = std::max(longest, nl - start);
        // The test nl > start keeps an empty line from looking at the character before it.
        continued += nl > start && before[nl - 1] == '\\';
    }
    EXPECT_LE(longest, 80u);
    // 150 bytes take 449 characters of digits and commas, more than five lines of 80, so Long has
    // at least five breaks. The 30 bytes of Expand take 89 and add a sixth.
    EXPECT_GE(continued, 6u);

    const std::string file = (root_ / "tree.reg").string();
    { std::ofstream(file) << before; }
    // With the tree gone, whatever the next export shows can only have come from the import.
    ASSERT_EQ(Run("delete " + key), 0);
    std::string out;
    ASSERT_EQ(Run("import '" + file + "'", &out), 0) << out;
    std::string after;
    ASSERT_EQ(Run("export " + key, &after), 0);
    // Plain text equality also demands that keys and values come back in the same order.
    EXPECT_EQ(after, before);
    // Through a pipe, into the 32-bit view.
    ASSERT_EQ(Run("export " + key + " | " + BinDir() + "/regtool --root '" + root_.string() +
                  "' --32 import -"),
              0);
    // The export names the same path in either view, so the text must match here as well.
    ASSERT_EQ(Run("--32 export " + key, &after), 0);
    EXPECT_EQ(after, before);
}

// A file with a fault anywhere changes nothing, and the message names the fault's line.
TEST_F(RegTool, MalformedFileChangesNothingAndNamesItsLine) {
    ASSERT_EQ(Run("set 'HKLM\\Software\\Kept' V REG_SZ old"), 0);
    const std::string head =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Kept]\n"
        "\"V\"=\"new\"\n\"W\"=dword:1\n[-HKEY_LOCAL_MACHINE\\Software\\Kept]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\New]\n";
    struct Case {
        std::string text;
        std::string line;  // "file:N:" in the message
    };
    const Case cases[] = {
        {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\New]\n", ":1:"},
        {head + "\"A\"=hex:01,0g\n", ":8:"},
        {head + "\"A\"=hex:01,\\\n  02,\\\n  zz\n", ":8:"},
        {head + "\"A\"=hex:01,\\\n", ":8:"},
        {head + "\"A\"=dword:123456789\n", ":8:"},
        {head + "\"A\"=\"open\n", ":8:"},
        {head + "\"A\"=\"bad \\q escape\"\n", ":8:"},
        {head + "\"A\"=hex(zz):00\n", ":8:"},
        {head + "\"A\"=word:1\n", ":8:"},
        {head + "\"A\" \"B\"\n", ":8:"},
        {head + "A=\"x\"\n", ":8:"},
        {head + "[HKEY_LOCAL_MACHINE\\Software\\Open\n", ":8:"},
        {head + "\n\n[HKEY_CLASSES_ROOT\\X]\n", ":10:"},
        {head + "[-HKEY_LOCAL_MACHINE]\n", ":8:"},
        {head + "[-HKEY_LOCAL_MACHINE\\Software\\X]\n\"A\"=\"x\"\n", ":9:"},
        {"Windows Registry Editor Version 5.00\n\"A\"=\"x\"\n", ":2:"},
    };
    const std::string file = (root_ / "bad.reg").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        { std::ofstream(file, std::ios::trunc) << c.text; }
        std::string out;
        EXPECT_EQ(Run("import '" + file + "'", &out), 2);
        // The message must hold the path and the line together, as in bad.reg:8:.
        EXPECT_NE(out.find(file + c.line), std::string::npos) << out;
        EXPECT_EQ(Run("get 'HKLM\\Software\\Kept' V", &out), 0);
        // The valid lines before the fault would have set V to new, so the old text shows that
        // none of them was applied.
        EXPECT_EQ(out, "REG_SZ\told\n");
        EXPECT_EQ(Run("get 'HKLM\\Software\\Kept' W"), 1);
        EXPECT_EQ(Run("list 'HKLM\\Software\\New'"), 1);
    }
    // A step the registry refuses (a key name over 255 characters) puts back every step before.
    ASSERT_EQ(Run("set 'HKLM\\Software\\Old\\Deep' D REG_DWORD 1"), 0);
    ASSERT_EQ(Run("set 'HKLM\\Software\\Old' @ REG_SZ kept"), 0);
    {
        std::ofstream(file, std::ios::trunc)
            << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Kept]\n"
               "\"V\"=\"new\"\n\"W\"=dword:1\n[-HKEY_LOCAL_MACHINE\\Software\\Old]\n"
               "[HKEY_LOCAL_MACHINE\\Software\\New\\Sub]\n\"A\"=hex:01\n"
               "[HKEY_LOCAL_MACHINE\\Software\\"
            << std::string(300, 'k') << "]\n";
    }
    std::string before, after;
    ASSERT_EQ(Run("export HKLM", &before), 0);
    // Exit code 1 and not 2: the file is well formed, and it is the registry that refuses a step.
    EXPECT_EQ(Run("import '" + file + "'", &after), 1);
    EXPECT_NE(after.find(file + ":9 "), std::string::npos) << after;
    EXPECT_NE(after.find("nothing imported"), std::string::npos) << after;
    ASSERT_EQ(Run("export HKLM", &after), 0);
    // Comparing the whole machine hive covers each kind of step: V is old again, the deleted Old
    // tree is back with its sub key, and New is gone.
    EXPECT_EQ(after, before);
    ASSERT_EQ(Run("delete 'HKLM\\Software\\Old'"), 0);

    // The same file without the fault is applied in its order: the key is set, then deleted.
    { std::ofstream(file, std::ios::trunc) << head << "\"A\"=hex:01\n"; }
    std::string out;
    EXPECT_EQ(Run("import '" + file + "'", &out), 0) << out;
    EXPECT_EQ(Run("list 'HKLM\\Software\\Kept'"), 1);
    EXPECT_EQ(Run("get 'HKLM\\Software\\New' A", &out), 0);
    EXPECT_EQ(out, "REG_BINARY\t01\n");
}

}  // namespace
