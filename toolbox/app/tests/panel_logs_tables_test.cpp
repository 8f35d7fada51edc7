// The maintenance panels' rules without windows: log names, firmware names and versions, the
// LUT text form and its cal_luts XML, and the printer-settings file's parts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "registry/winreg.h"
#include "toolbox/panel_firmware_names.h"
#include "toolbox/panel_joblog_files.h"
#include "toolbox/panel_luts.h"
#include "toolbox/panel_saverestore_parts.h"
#include "toolbox/settings.h"

namespace toolbox {
namespace {

namespace fs = std::filesystem;

// Eight characters are tried, each in the middle of an otherwise good name, as in "job:log".
TEST(JobLogNames, EachForbiddenCharacterIsRefused) {
    for (char16_t c : std::u16string(u":\\?/<>*|")) {
        EXPECT_TRUE(HasInvalidLogNameChars(u"job" + std::u16string(1, c) + u"log")) << char(c);
    }
    EXPECT_FALSE(HasInvalidLogNameChars(u"KWXLog"));
    EXPECT_FALSE(HasInvalidLogNameChars(u"caf\u00e9 log"));  // in the code page
    // A character the code page lacks turns into '?' in the 8-bit form.
    EXPECT_TRUE(HasInvalidLogNameChars(u"log\u4e00"));
}

// Gives each test an empty folder of its own and points CORVIX_ROOT to it. The variable belongs to
// the whole process, so tests on this fixture can't run side by side in one process.
class TempRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the six X's, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/toolbox-logs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("CORVIX_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        fs::remove_all(root_);
    }
    // Stores the family code under the toolbox's machine key. A failed ASSERT here leaves just
    // this function and the test carries on, which is why a test should read the code back, as the
    // firmware test does with FirmwareCode.
    static void SetCode(const std::u16string& code) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kToolboxKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  0);
        // The size is in bytes and counts the closing zero: "QVK5A" takes (5 + 1) * 2 = 12.
        RegSetValueExW(k, kFirmwareCodeValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(code.c_str()),
                       static_cast<DWORD>((code.size() + 1) * 2));
        RegCloseKey(k);
    }
    fs::path root_;
};

using JobLogFiles = TempRoot;

// A file goes if its name contains ".log" or is the printer's error log. The search doesn't enter
// subfolders.
TEST_F(JobLogFiles, DeleteTakesLogsOfTheFolderOnly) {
    const fs::path folder = root_ / "logs";
    fs::create_directories(folder / "sub");
    // A folder whose name matches the rule; it must survive, since the rule is meant for files.
    fs::create_directories(folder / "dir.log");
    for (const char* name : {"GetLogErrors.xml", "a.log", "a.txt", "sub/x.log", "old.log.1"})
        std::ofstream(folder / name) << "x";
    std::vector<std::string> failed;
    ASSERT_TRUE(DeleteLogFiles(folder, &failed));
    EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(fs::exists(folder / "GetLogErrors.xml"));
    EXPECT_FALSE(fs::exists(folder / "a.log"));
    EXPECT_FALSE(fs::exists(folder / "old.log.1"));  // the name contains ".log"
    EXPECT_TRUE(fs::exists(folder / "a.txt"));
    EXPECT_TRUE(fs::exists(folder / "sub/x.log"));
    EXPECT_TRUE(fs::is_directory(folder / "dir.log"));
    // A folder that doesn't exist makes the call return false, unlike a folder in which nothing
    // had to be deleted by force of failure, where failed stays empty and the result is true.
    EXPECT_FALSE(DeleteLogFiles(root_ / "missing", &failed));
}

using FirmwareNames = TempRoot;

// A file counts as newer if its name is exactly code, three numbers and ".bin", the printer's
// version has the same code and three numbers, and the file's version is higher. Other spellings
// are refused, not repaired.
TEST_F(FirmwareNames, NewerOnlyForExactNamesOfTheFamilyCode) {
    SetCode(u"QVK5A");
    ASSERT_EQ(FirmwareCode(), "QVK5A");
    // Versions compare as one number, first * 10000 + second * 100 + third: 1.10.0 gives 11000 and
    // 1.2.3 gives 10203. So 2.0.0 with 20000 beats 1.99.99 with 19999. Equal versions are not
    // newer.
    struct Case {
        const char* file;
        const char* printer;
        bool newer;
    } cases[] = {
        {"QVK5A.1.10.0.bin", "QVK5A.1.2.3", true},  // 11000 against 10203
        {"QVK5A.1.2.3.bin", "QVK5A.1.2.3", false},
        {"QVK5A.1.2.2.bin", "QVK5A.1.2.3", false},
        {"QVK5A.2.0.0.bin", "QVK5A.1.99.99", true},
        {"ZZZZZ.9.9.9.bin", "QVK5A.1.2.3", false},    // another code
        {"QVK5A.9.9.9.bin", "ZZZZZ.1.2.3", false},    // a printer of another family
        {"QVK5A.1.2.3.4.bin", "QVK5A.1.0.0", false},  // four numbers
        {"QVK5A.9.9.9.bin", "QVK5A.1.2.3.4", false},
        {"QVK5A.9.9.9.binx", "QVK5A.1.2.3", false},
        {"QVK5A.9.9.9.bin.exe", "QVK5A.1.2.3", false},
        {"../QVK5A.9.9.9.bin", "QVK5A.1.2.3", false},
        {"/x/QVK5A.9.9.9.bin", "QVK5A.1.2.3", false},
        {"QVK5A.9.9.9.BIN", "QVK5A.1.2.3", false},
        {"QVK5A.9.9.-9.bin", "QVK5A.1.2.3", false},
        {"QVK5A.9.9.999999.bin", "QVK5A.1.2.3", false},
        {"QVK5A.9..9.bin", "QVK5A.1.2.3", false},
        {"QVK5A.9.9.9.bin", "D3.17.4-7", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckNewFirmware(c.file, c.printer), c.newer) << c.file << " / " << c.printer;
    // Both 1.10.0 and 1.11.0 are newer than the printer's version, and the one that comes first in
    // the list is returned. The result is a newer file, not necessarily the newest.
    EXPECT_EQ(SelectNewerFirmware(
                  {"readme.txt", "QVK5A.1.2.3.bin", "QVK5A.1.10.0.bin", "QVK5A.1.11.0.bin"},
                  "QVK5A.1.2.3"),
              "QVK5A.1.10.0.bin");
    // An empty string means that no name in the list is newer.
    EXPECT_EQ(SelectNewerFirmware({"QVK5A.1.2.3.bin"}, "QVK5A.1.2.3"), "");

    // Without a valid code nothing is newer.
    SetCode(u"QVK5");
    EXPECT_EQ(FirmwareCode(), "");
    EXPECT_FALSE(CheckNewFirmware("QVK5A.1.10.0.bin", "QVK5A.1.2.3"));
}

// Returns a struct of zeros, so each text table starts as an empty string. Clearing it with memset
// holds only while stLutParams has plain members; one with a constructor, such as std::string,
// would be damaged.
std::unique_ptr<stLutParams> NewLut() {
    auto lut = std::make_unique<stLutParams>();
    std::memset(lut.get(), 0, sizeof *lut);
    return lut;
}

// All rows fill the same struct in turn, so the checks after the loop also prove that a refused
// line leaves earlier values alone: type is still 3 after "type:x", "type:3x" and "type:".
TEST(Luts, FillLinesTable) {
    auto lut = NewLut();
    struct Case {
        std::string line;
        bool ok;
    } cases[] = {
        {"type:3", true},
        {"cyan:0 10 20 30", true},
        {"k-resin:1 2", true},
        {"uv:a:b", true},  // the key ends at the first colon
        {"", false},
        {"no colon", false},
        {":value", false},
        {"Cyan:1", false},  // keys are exact
        {"black:1", false},
        {"type:x", false},
        {"type:3x", false},
        {"type:", false},
        {"helper:" + std::string(1025, '7'), true},
        {"helper:" + std::string(1026, '7'), false},
    };
    // The key and a short piece of the value name the failing row; the long rows would flood the
    // output.
    for (const Case& c : cases)
        EXPECT_EQ(FillLUTParams(lut.get(), c.line), c.ok) << c.line.substr(0, 40);
    EXPECT_EQ(lut->type, 3);
    EXPECT_STREQ(lut->cyan, "0 10 20 30");
    EXPECT_STREQ(lut->kresin, "1 2");
    EXPECT_STREQ(lut->uv, "a:b");
    // A value may have 1025 characters. The row with 1026 came later and was refused whole, not
    // cut to fit, so the earlier value is still there.
    EXPECT_EQ(std::string(lut->helper), std::string(1025, '7'));
}

// Follows a text file from its name to the finished XML. The tables come out in a fixed order,
// yellow before cyan here, although the file names cyan first.
TEST(Luts, CalLutsTextOfACyanFirstFile) {
    auto lut = NewLut();
    // The folder and the extension are dropped and the rest is cut to 20 characters, so a to x (24
    // letters) becomes a to t. The call also puts the name into the struct, where the XML's name
    // attribute gets it; it has to run before PrepareLutUpload.
    EXPECT_EQ(VerifyBinFileName(lut.get(),
                                u"C:\\ProgramData\\KWX Series Q\\LUTs\\"
                                u"abcdefghijklmnopqrstuvwx.txt"),
              u"abcdefghijklmnopqrst");
    std::string xml;
    // After a good first line, "comment here" and the unknown key red are skipped. A first line
    // without a colon refuses the whole file, as the next test shows. The yellow value checks that
    // markup is escaped, and the \r\n ends that no \r reaches the XML.
    const std::string file =
        "cyan:1 2 3\r\ntype:7\r\nyellow:<&>\r\nmagenta:4 5\r\ncomment here\r\nred:9\r\n"
        "helper:h\r\n";
    ASSERT_EQ(PrepareLutUpload(file, lut.get(), &xml), LutUpload::Xml);
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<cal_luts>\n"
              "<cal_lut type=\"7\" name=\"abcdefghijklmnopqrst\">\n"
              "<yellow>&lt;&amp;&gt;</yellow>\n"
              "<cyan>1 2 3</cyan>\n"
              "<magenta>4 5</magenta>\n"
              "<helper>h</helper>\n"
              "</cal_lut>\n"
              "</cal_luts>\n");
    // A table that the file doesn't mention gets no element, not an empty one.
    EXPECT_EQ(xml.find("<uv>"), std::string::npos);
    EXPECT_EQ(xml.find('\r'), std::string::npos);
}

// Text must begin with a usable line, stay within the length limits and hold at least one table; a
// type alone is not enough. Content that is already XML is passed as it is, and its 3000-space
// line shows that the limits for text don't apply to it.
TEST(Luts, RefusedAndXmlFiles) {
    std::string xml;
    struct Case {
        std::string content;
        LutUpload want;
    } cases[] = {
        {"no colon here\ncyan:1\n", LutUpload::Refused},
        {"cyan:1\nmagenta:" + std::string(1037 - 8, '1') + "\n", LutUpload::Refused},
        {"cyan:1\nk:" + std::string(1026, '1') + "\n", LutUpload::Refused},
        {"cyan:" + std::string(1026, '1') + "\n", LutUpload::Refused},
        {"type:3\n", LutUpload::Refused},  // no table
        {"", LutUpload::Refused},
        {"<?xml version=\"1.0\"?>\n<cal_luts/>\n", LutUpload::AsFile},
        {"<?xml version=\"1.0\"?><cal_luts>" + std::string(3000, ' ') + "</cal_luts>",
         LutUpload::AsFile},
    };
    for (const Case& c : cases) {
        auto lut = NewLut();
        EXPECT_EQ(PrepareLutUpload(c.content, lut.get(), &xml), c.want) << c.content.substr(0, 30);
        // No row here expects Xml, so the shared string must stay empty through the whole loop.
        if (c.want != LutUpload::Xml) {
            EXPECT_EQ(xml, "");
        }
    }
    // The 1036-character line is the longest taken.
    auto lut = NewLut();
    // The uv value has 1025 characters and is taken; the k and cyan rows above have 1026 and are
    // refused.
    const std::string longest = "cyan:1\nuv:" + std::string(1025, '1') + "\n";
    EXPECT_EQ(PrepareLutUpload(longest, lut.get(), &xml), LutUpload::Xml);
}

TEST(PrinterSettings, FileLayoutAndSerial) {
    EXPECT_EQ(PrinterSettingsHead(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<settings>\r\n");
    EXPECT_EQ(PrinterSettingsTail(513),
              "<printerinfo><Serial_no>513</Serial_no></printerinfo></settings>");
    EXPECT_EQ(SavedPrinterSerial(PrinterSettingsTail(513)), 513u);
    // This serial is above the largest signed 32-bit number, so its top bit must survive being
    // written as text and read back.
    EXPECT_EQ(SavedPrinterSerial(PrinterSettingsTail(0xF0000001u)), 0xF0000001u);
    // A file without a serial reads as 0, so 0 can't be told apart from "not given".
    EXPECT_EQ(SavedPrinterSerial("<settings></settings>"), 0u);
    // The prefix goes in front of the file name, after the last backslash, or at the very start if
    // there is no folder.
    EXPECT_EQ(PrefixFileName(u"C:\\ProgramData\\KWX Series Q\\Config\\mine.xml", u"P_"),
              u"C:\\ProgramData\\KWX Series Q\\Config\\P_mine.xml");
    EXPECT_EQ(PrefixFileName(u"mine.xml", u"D_"), u"D_mine.xml");
}

// The four callbacks stand in for the printer and record what they're given. That makes visible
// both the order of the sends and that nothing is sent from a file with a part missing.
TEST(PrinterSettings, SendFindsEveryPartFirstAndStopsAtARefusal) {
    const std::string config = "<?xml version=\"1.0\"?><configuration>c</configuration>";
    const std::string caps = "<?xml version=\"1.0\"?><capabilities>k</capabilities>";
    const std::string id = "<?xml version=\"1.0\"?><printer_id>i</printer_id>";
    const std::string whole = PrinterSettingsHead() + config + caps + id + PrinterSettingsTail(42);
    std::vector<std::string> sent;
    // The caps callback holds this flag by reference, so setting it later changes the answer
    // without building the callbacks again.
    bool refuse_caps = false;
    PrinterSettingsSends sends;
    sends.setting = [&](const char* t) {
        sent.push_back("setting " + std::string(t));
        return true;
    };
    // The parts come with a length, and the callback builds its string from exactly that many
    // characters. The setting callback above gets no length and reads up to the closing zero.
    sends.config = [&](const char* t, std::int32_t n) {
        sent.push_back("config " + std::string(t, n));
        return true;
    };
    sends.caps = [&](const char* t, std::int32_t n) {
        sent.push_back("caps " + std::string(t, n));
        return !refuse_caps;
    };
    sends.identity = [&](const char* t, std::int32_t n) {
        sent.push_back("id " + std::string(t, n));
        return true;
    };
    ASSERT_TRUE(SendprinterSettings(sends, whole));
    // Each part runs from its own XML declaration to the next one. The last runs up to
    // "</settings>", so printerinfo travels with the identity, while the head and the closing tag
    // aren't sent.
    EXPECT_THAT(sent, ::testing::ElementsAre(
                          "config " + config, "caps " + caps,
                          "id " + id + "<printerinfo><Serial_no>42</Serial_no></printerinfo>"));

    // A full file has four declarations: the head's, then configuration, capabilities and
    // identity. Two or three are refused, and so are four without the closing tag.
    struct Case {
        std::string text;
        const char* why;
    } incomplete[] = {
        {"", "empty"},
        {"<settings/>", "no declaration"},
        {PrinterSettingsHead() + config + caps + PrinterSettingsTail(1), "no fourth"},
        {PrinterSettingsHead() + config + PrinterSettingsTail(1), "no third"},
        {PrinterSettingsHead() + config + caps + id, "no end"},
    };
    for (const Case& c : incomplete) {
        sent.clear();
        EXPECT_FALSE(SendprinterSettings(sends, c.text)) << c.why;
        // An empty list proves that the parts are all located before the first one is sent.
        EXPECT_TRUE(sent.empty()) << c.why;
    }

    refuse_caps = true;
    sent.clear();
    EXPECT_FALSE(SendprinterSettings(sends, whole));
    // The callback records the text before it answers, so the refused capabilities count as the
    // second entry.
    EXPECT_EQ(sent.size(), 2u);  // the identity is not sent after a refusal

    sent.clear();
    // With a single declaration the text is one document and goes whole through the setting
    // callback, with no splitting.
    const std::string single = "<?xml version=\"1.0\"?><configuration>only</configuration>";
    EXPECT_TRUE(SendprinterSettings(sends, single));
    EXPECT_THAT(sent, ::testing::ElementsAre("setting " + single));
}

}  // namespace
}  // namespace toolbox
