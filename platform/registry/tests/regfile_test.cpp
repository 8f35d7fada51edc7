// The export file as other tools write it: with a byte-order mark, in UTF-16, with CR LF ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regfile.h"

namespace {

using namespace corvix::regfile;

// Checks that the export file's parser gives the same sections for one text in three encodings,
// and that the formatter breaks long data into lines and refuses a name it cannot write on one
// line. The text is built once and wrapped for each encoding. The conversion here writes the FF FE
// mark and then a zero byte after each character, which is right for ASCII only.
std::string Utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(RegFile, ReadsEveryEncodingAndLineEndAlike) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n; a comment\r\n"
        "[HKEY_CURRENT_USER\\Software\\X]\r\n"
        "\"S\"=\"C:\\\\dir\\\\\"\r\n"
        "\"M\"=hex(7):61,00,00,00,\\\r\n"
        "    00,00\r\n"
        "@=dword:0000002a\r\n"
        "\"Gone\"=-\r\n";
    for (const std::string& file : {text, "\xEF\xBB\xBF" + text, Utf16le(text)}) {
        std::vector<Section> sections;
        ParseError error;
        ASSERT_TRUE(Parse(file, sections, error)) << error.line << ": " << error.message;
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_EQ(sections[0].path, "HKEY_CURRENT_USER\\Software\\X");
        // Lines are counted from 1 and include the heading, the blank line and the comment.
        EXPECT_EQ(sections[0].line, 4u);
        const auto& v = sections[0].values;
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(v[0].type, 1u);
        // Seven characters and the terminator, two bytes each, make 16.
        EXPECT_EQ(v[0].data, std::string("C\0:\0\\\0d\0i\0r\0\\\0\0\0", 16));
        EXPECT_EQ(v[1].type, 7u);
        // The six bytes come from two lines joined at the backslash.
        EXPECT_EQ(v[1].data, std::string("a\0\0\0\0\0", 6));
        EXPECT_EQ(v[2].name, "");
        EXPECT_EQ(v[2].data, std::string("\x2a\0\0\0", 4));
        EXPECT_TRUE(v[3].remove);
    }
}

TEST(RegFile, LongDataIsContinuedAndNamesWithLineBreaksAreRefused) {
    const std::string line = FormatValue("Name", 3, std::string(100, '\x11'));
    std::size_t start = 0, lines = 0;
    // The last line has no line feed, so nl becomes the size and start moves past it, which ends
    // the loop.
    for (std::size_t nl; start <= line.size(); start = nl + 1, ++lines) {
        nl = line.find('\n', start);
        if (nl == std::string::npos)
            nl = line.size();
        EXPECT_LE(nl - start, 79u);
        if (nl < line.size()) {
            EXPECT_EQ(line[nl - 1], '\\');
            EXPECT_EQ(line[nl - 2], ',');
        }
    }
    EXPECT_EQ(lines, 5u);
    EXPECT_EQ(line.compare(0, 15, "\"Name\"=hex:11,1"), 0);
    EXPECT_EQ(FormatValue("two\nlines", 1, std::string("a\0\0\0", 4)), "");
}

}  // namespace
