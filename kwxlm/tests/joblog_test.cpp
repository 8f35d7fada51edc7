// The job log: lines built from the line format, the file name rules and the appending of lines.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/fileapi.h"
#include "base/winerror.h"
#include "jobflow_fixture.h"
#include "kwxlm/joblog.h"
#include "lm_root.h"

namespace {

// The values differ from one another, so a wrong field shows in the line at once. Month, day,
// minute and second are single digits, so the expected lines also prove the padding to two digits.
// The formats, the separator and the address stay unset; a test sets the ones it needs.
JobLogLineInputs Inputs() {
    JobLogLineInputs in;
    in.tracks[0] = u"T1";
    in.tracks[1] = u"T2";
    in.tracks[2] = u"T3";
    in.customText = u"custom";
    in.jobGuid = u"{guid}";
    in.userName = u"bob";
    in.jobId = 12;
    in.serial = u"A0102";
    in.time.wYear = 2024;
    in.time.wMonth = 3;
    in.time.wDay = 7;
    in.time.wHour = 14;
    in.time.wMinute = 5;
    in.time.wSecond = 9;
    return in;
}

// A comma or bar in these formats ends a field, and the separator goes only between fields:
// "%J,%U," with ';' gives "12;bob". The date comes out as year, month and day joined by colons
// although the format asks for "%m/%d/%Y", and "%I" keeps the 24-hour value. An empty field still
// counts, so "%P" without an address gives ",12".
TEST(JobLogLine, FieldsJoinedBySeparator) {
    struct Case {
        const char16_t* format;
        char16_t separator;
        const char16_t* address;
        const char16_t* line;
    } cases[] = {
        {u"%J,%U,", u';', u"", u"12;bob\r\n"},
        {u"%m/%d/%Y|%I:%M:%S|", u'|', u"", u"2024:03:07|14:05:09\r\n"},
        {u"%D2,", u',', u"", u"T2\r\n"},
        // A track digit out of range gives an empty field but keeps its separator.
        {u"%D7,%J,", u',', u"", u",12\r\n"},
        {u"%Tabc,%J,", u',', u"", u"abc,12\r\n"},
        {u"%P,%J,", u',', u"", u",12\r\n"},
        {u"%P,%J,", u',', u"10.0.0.5", u"10.0.0.5,12\r\n"},
        {u"%L,%Z,%s,%R1,%U,", u',', u"", u"custom,{guid},A0102,,bob\r\n"},
        {u"", u'|', u"", u"\r\n"},
        // A format cut after "%" or after "%D" ends the walk.
        {u"%J,%", u',', u"", u"12\r\n"},
        {u"%J,%D", u',', u"", u"12\r\n"},
    };
    for (const Case& c : cases) {
        // Copying the UTF-16 units into a std::string narrows them one by one, which works because
        // every format here is ASCII.
        SCOPED_TRACE(
            std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format)));
        JobLogLineInputs in = Inputs();
        in.format = c.format;
        in.recordFormat = c.format;
        in.separator = c.separator;
        in.address = c.address;
        EXPECT_EQ(BuildJobLogLine(in), std::u16string(c.line));
    }
}

// Two limits apply. Text after "%T" stops at 64 characters, and the next field still follows. The
// whole line stops at 1023 characters before its line end: 600 c, one separator and 422 c make
// 1023, so the second custom text is cut, "%J" is lost and "\r\n" is still added.
TEST(JobLogLine, TextsAreCut) {
    JobLogLineInputs in = Inputs();
    const std::u16string format = u"%T" + std::u16string(100, u'x') + u",%J,";
    in.format = format.c_str();
    in.separator = u',';
    EXPECT_EQ(BuildJobLogLine(in), std::u16string(64, u'x') + u",12\r\n");

    const std::u16string custom(600, u'c');
    in.customText = custom.c_str();
    in.format = u"%L,%L,%J,";
    const std::u16string line = BuildJobLogLine(in);
    EXPECT_EQ(line, std::u16string(600, u'c') + u"," + std::u16string(422, u'c') + u"\r\n");
}

// The folder is fixed and only the text after the last slash of either kind is used. A last
// component that is empty, is ".." or holds a colon is refused. With eachDay the zero-padded date
// goes before the extension.
TEST(JobLogPathTest, OnlyTheLastComponentNamesTheFile) {
    lmtest::LmRoot root;
    SYSTEMTIME day{};
    day.wYear = 2024;
    day.wMonth = 3;
    day.wDay = 7;
    struct Case {
        const char16_t* name;
        bool eachDay;
        const char16_t* path;  // null: refused
    } cases[] = {
        {u"cards", false, u"C:\\ProgramData\\KWX Series Q\\cards.log"},
        {u"cards", true, u"C:\\ProgramData\\KWX Series Q\\cards_2024_03_07.log"},
        {u"C:\\Windows\\System32/cards", false, u"C:\\ProgramData\\KWX Series Q\\cards.log"},
        {u"..\\..\\Windows\\cards", false, u"C:\\ProgramData\\KWX Series Q\\cards.log"},
        {u"", false, nullptr},
        {u"..", false, nullptr},
        {u"logs\\..", false, nullptr},
        {u"logs/", false, nullptr},
        {u"c:cards", false, nullptr},
    };
    for (const Case& c : cases) {
        std::u16string path;
        // Reset for each case, so a non-null reason after a refusal comes from this call.
        const WCHAR* why = nullptr;
        const bool ok = JobLogPath(c.name, c.eachDay, day, &path, &why);
        EXPECT_EQ(ok, c.path != nullptr);
        if (ok)
            EXPECT_EQ(path, std::u16string(c.path));
        else
            EXPECT_NE(why, nullptr);
    }
}

// Binary mode keeps zero bytes and "\r\n" as stored. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(JobLogFile, LinesAreAppendedAsUtf16WithoutMark) {
    lmtest::LmRoot root;
    const std::u16string path = u"C:\\ProgramData\\KWX Series Q\\cards.log";
    ASSERT_TRUE(AppendJobLogLine(path, u"12;bob\r\n"));
    ASSERT_TRUE(AppendJobLogLine(path, u"\r\n"));
    const std::string bytes = ReadAll(root.path() / "drive_c/ProgramData/KWX Series Q/cards.log");
    // Ten UTF-16 units make 20 bytes, low byte first. The length is passed because the text holds
    // zero bytes, and each zero has three octal digits so that the '2' after the first one is not
    // taken into the escape.
    EXPECT_EQ(bytes, std::string("1\0002\000;\000b\000o\000b\000\r\000\n\000\r\000\n\000", 20));
}

// Each line is 8 units or 16 bytes, so 2000 lines make 32000 bytes, and a line overwritten by the
// other thread would leave the file shorter.
TEST(JobLogFile, TwoWritersLoseNoLine) {
    lmtest::LmRoot root;
    const std::u16string path = u"C:\\ProgramData\\KWX Series Q\\both.log";
    auto writer = [&](const char16_t* line) {
        for (int i = 0; i < 1000; ++i)
            EXPECT_TRUE(AppendJobLogLine(path, line));
    };
    std::thread a(writer, u"port a\r\n"), b(writer, u"port b\r\n");
    a.join();
    b.join();
    const std::string bytes = ReadAll(root.path() / "drive_c/ProgramData/KWX Series Q/both.log");
    EXPECT_EQ(bytes.size(), 2000u * 16);
    // Bytes 12 to 15 of each 16 must be the line end; a line torn by the other writer would shift
    // it. The bound keeps substr inside a short file.
    for (std::size_t i = 0; i + 16 <= bytes.size(); i += 16)
        ASSERT_EQ(bytes.substr(i + 12, 4), std::string("\r\0\n\0", 4)) << "line at " << i;
}

TEST(JobLogFile, WaitsWhileAnotherHolderHasTheFile) {
    lmtest::LmRoot root;
    const std::u16string path = u"C:\\ProgramData\\KWX Series Q\\held.log";
    // Share mode 0 keeps other opens out until the handle is closed. OPEN_ALWAYS creates the file
    // empty, so the 6 bytes expected at the end are the appended line alone.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CloseHandle(held);
    });
    EXPECT_TRUE(AppendJobLogLine(path, u"x\r\n"));
    release.join();
    EXPECT_EQ(ReadAll(root.path() / "drive_c/ProgramData/KWX Series Q/held.log").size(), 6u);
}

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(JobLogFlow, EachLoggedCardAddsALine) {
    lmtest::JobFlowFixture f(lmtest::Link::kUsb);
    ASSERT_NE(f.Port(), nullptr);
    _tagCorvixDevMode dm = lmtest::JobFlowFixture::DevModeWith(0);
    dm.LogBits = corvix::printer::kLogEnabled;
    std::u16string format = u"%J,%L,%P,";
    // The copy brings no terminator, so the text ends where the field already holds a zero.
    std::memcpy(dm.LogFormat, format.data(), format.size() * 2);
    dm.Seperator[0] = u';';
    const std::u16string name = u"..\\..\\Windows\\cards";
    std::memcpy(dm.LogFileName, name.data(), name.size() * 2);
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"hold\"/></job>";
    const std::string card = lmtest::CardBlockOf(xml, "img");
    const DWORD job = f.Print(
        card + lmtest::JobLogRecordOf("first") + card + lmtest::JobLogRecordOf("second"), 0, &dm);
    ASSERT_NE(job, 0u);
    // The lines are written while the job is processed, so the file is read only once the queue is
    // empty.
    ASSERT_TRUE(f.WaitQueueEmpty());
    const std::string id = std::to_string(job);
    // Only the name's last component counts; "%P" on a USB port is an empty field.
    EXPECT_EQ(ReadAll(f.Root() / "drive_c/ProgramData/KWX Series Q/cards.log"),
              Utf16(id + ";first;\r\n" + id + ";second;\r\n"));
    EXPECT_FALSE(std::filesystem::exists(f.Root() / "drive_c/Windows/cards.log"));

    // A name that is only ".." writes nothing.
    std::memset(dm.LogFileName, 0, sizeof dm.LogFileName);
    // Four bytes are the two dots without a terminator. The clearing above is needed: the old name
    // also starts with "..", so this copy alone would change nothing.
    std::memcpy(dm.LogFileName, u"..", 4);
    // The job still prints and leaves the queue; only its log line is dropped, and the two older
    // lines stay.
    ASSERT_NE(f.Print(card + lmtest::JobLogRecordOf("third"), 0, &dm), 0u);
    ASSERT_TRUE(f.WaitQueueEmpty());
    EXPECT_EQ(ReadAll(f.Root() / "drive_c/ProgramData/KWX Series Q/cards.log"),
              Utf16(id + ";first;\r\n" + id + ";second;\r\n"));
}

}  // namespace
