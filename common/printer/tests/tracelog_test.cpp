// The trace log's file: header, record form, thresholds and the size cut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "printer/tracelog.h"
#include "registry/winreg.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line ends and zero bytes as they are in the file.
std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts a zero byte after each character, which is little-endian UTF-16 for ASCII input only.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Each test has its own root with the log's folder already in it, because CTraceLog does not
// create a missing folder, as the last test shows.
class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tracelog-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(root_ / "drive_c/ProgramData/KWX Series Q");
        file_ = root_ / "drive_c/ProgramData/KWX Series Q/test.log";
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Stores the threshold in the registry. The tests set it before they construct the log that
    // should obey it.
    void SetDebugLevel(DWORD level) {
        HKEY k = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        RegSetValueExW(k, u"DebugLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4);
        RegCloseKey(k);
    }
    fs::path root_, file_;
};

TEST_F(TraceLogTest, RecordsFollowTheHeaderAndEndWithCrLfNul) {
    SetDebugLevel(4);
    {
        // The inner block closes the log before its bytes are read back.
        CTraceLog log(u"test.log");
        ASSERT_TRUE(log.IsOpen());
        EXPECT_TRUE(log.Write(8, nullptr, 0, u"port %s error %d", u"USB001", 7));
        // With a source name given, the name and the line number go before the message, and the
        // number is padded to two digits: 5 becomes 05.
        EXPECT_TRUE(log.Write(8, "cmds.cpp", 5, u"x"));
        // At level 4 a record of severity 8 is written, while 2 and 1 are held back and Write
        // returns false.
        EXPECT_FALSE(log.Write(2, nullptr, 0, u"progress"));
        EXPECT_FALSE(log.Write(1, nullptr, 0, u"detail"));
        // A message beyond the first buffer is written whole.
        EXPECT_TRUE(log.Write(8, nullptr, 0, u"%s", std::u16string(5000, u'a').c_str()));
    }
    const std::string b = Bytes(file_);
    ASSERT_GE(b.size(), 4u);
    // The length is given because the header contains zero bytes: the UTF-16 byte order mark and
    // one zero character.
    EXPECT_EQ(b.substr(0, 4), std::string("\xFF\xFE\x00\x00", 4));
    // "MM/DD/YYYY:hh:mm:ss " then the message.
    ASSERT_GE(b.size(), 4u + 40u);
    // Offsets are in bytes, two for each character after the 4-byte header. Character 2 is the
    // first slash of the date, and character 10 is the colon after the year.
    EXPECT_EQ(b[4 + 2 * 2], '/');
    EXPECT_EQ(b[4 + 2 * 10], ':');
    const std::string first = Utf16("port USB001 error 7") + std::string("\r\0\n\0\0\0", 6);
    // The stamp takes 20 characters, so the message starts at byte 4 + 40 = 44. CR, LF and NUL add
    // 6 bytes after it.
    EXPECT_EQ(b.substr(4 + 20 * 2, first.size()), first);
    EXPECT_NE(b.find(Utf16(" cmds.cpp 05 x")), std::string::npos);
    EXPECT_EQ(b.find(Utf16("progress")), std::string::npos);
    EXPECT_NE(b.find(Utf16(std::string(5000, 'a'))), std::string::npos);
    EXPECT_EQ(b.substr(b.size() - 6), std::string("\r\0\n\0\0\0", 6));

    // An existing file gets no second header.
    {
        CTraceLog log(u"test.log");
        log.Write(8, nullptr, 0, u"again");
    }
    const std::string again = Bytes(file_);
    EXPECT_EQ(again.substr(0, b.size()), b);
    // The search starts at offset 4 to step over the one header that belongs there.
    EXPECT_EQ(again.find(std::string("\xFF\xFE\x00\x00", 4), 4), std::string::npos);
}

TEST_F(TraceLogTest, ThresholdsAndTheCut) {
    struct Case {
        DWORD level;
        bool detailWritten;
    };
    // Levels 0 and 1 both let severity 1 through. Level 8 stops it but still writes severity 8.
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{8, false}}) {
        SetDebugLevel(c.level);
        fs::remove(file_);
        CTraceLog log(u"test.log");
        EXPECT_EQ(log.Write(1, nullptr, 0, u"detail"), c.detailWritten) << c.level;
        EXPECT_TRUE(log.Write(8, nullptr, 0, u"error"));
    }
    SetDebugLevel(4);
    fs::remove(file_);
    CTraceLog log(u"test.log");
    // One of these records is 20 + 40 + 3 = 63 characters, or 126 bytes. The first brings the file
    // to 130 bytes, the second to 256, past the cap, which cuts it to 4, and the third leaves it
    // at 130.
    log.SetSizeCap(200);
    for (int i = 0; i < 3; ++i)
        log.Write(8, nullptr, 0, u"0123456789012345678901234567890123456789");
    // The record that reached the cap cut the file back to its header; the next follows it.
    const std::string b = Bytes(file_);
    EXPECT_LT(b.size(), 200u);
    EXPECT_EQ(b.substr(0, 4), std::string("\xFF\xFE\x00\x00", 4));
    log.Write(8, nullptr, 0, u"after");
    const std::string c = Bytes(file_);
    // This record adds 28 characters, 56 bytes, for 186 in all. That stays below the cap, so the
    // text is still there.
    EXPECT_NE(c.find(Utf16("after")), std::string::npos);
    EXPECT_EQ(c.substr(0, 4), std::string("\xFF\xFE\x00\x00", 4));
}

TEST_F(TraceLogTest, MissingFolderGivesAClosedLog) {
    fs::remove_all(root_ / "drive_c/ProgramData/KWX Series Q");
    CTraceLog log(u"test.log");
    EXPECT_FALSE(log.IsOpen());
    // A closed log refuses even severity 8 by returning false, so callers need not test IsOpen
    // first.
    EXPECT_FALSE(log.Write(8, nullptr, 0, u"lost"));
}

}  // namespace
