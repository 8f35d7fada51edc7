// Device control, maintenance requests, the queue's switches, the configuration backup and the
// firmware and lookup-table files, against a scripted language monitor.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scripted_queue.h"

namespace bridgetest {
namespace {

namespace fs = std::filesystem;

// A 32-byte reply header with the flag byte and the command error.
std::string Header(BYTE flags, std::uint16_t error) {
    std::string h(32, '\0');
    h[12] = static_cast<char>(flags);
    // Low byte first, as in 3005 = 0x0BBD, stored as BD 0B.
    h[13] = static_cast<char>(error & 0xFF);
    h[14] = static_cast<char>(error >> 8);
    return h;
}

// Opened in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DeviceTest : public ScriptedQueue {
protected:
    // Returns the stored bytes with their full length, so terminators and DWORD values can be
    // compared as they are.
    std::string Setting(const WCHAR* value) {
        std::vector<BYTE> v;
        Value(u"CORVIX_SETTING", value, &v);
        return std::string(v.begin(), v.end());
    }
};

TEST_F(DeviceTest, DeviceControlTextCodeAndVerdict) {
    auto motor = BRIDGE_FN(QVWDeviceControlCmdMotor);
    Answer(u"Device Control", Header(0, 0));
    // 77 is a marker: a reply without the busy flag must leave the caller's code alone.
    std::int32_t code = 77;
    ASSERT_TRUE(motor(name_.c_str(), u"card_feed", 12.5f, 300, true, 1, 4, &code));
    EXPECT_EQ(code, 77);
    const std::string sent = Setting(u"Device Control");
    // Guards the subtraction below, which would wrap around on a text shorter than 17 characters.
    ASSERT_GT(sent.size(), 20u);
    // The closing tag is 17 characters long and must be the very end of the value, with no
    // terminator after it.
    EXPECT_EQ(sent.substr(sent.size() - 17), "</device_control>");
    EXPECT_EQ(sent.find('\0'), std::string::npos);
    EXPECT_NE(sent.find("card_feed"), std::string::npos);

    // Busy: code 5, still true; a command error: false.
    Answer(u"Device Control", Header(0x01, 0));
    EXPECT_TRUE(
        BRIDGE_FN(QVWDeviceControlCmdOthers)(name_.c_str(), u"sensor", u"door", "", true, &code));
    EXPECT_EQ(code, 5);
    // Clears the 5 from the busy reply, to show that a command error does not write the code.
    code = 0;
    Answer(u"Device Control", Header(0, 3005));
    EXPECT_FALSE(
        BRIDGE_FN(QVWDeviceControlCmdCalibrate)(name_.c_str(), u"tricolor", 1, 1.f, 2.f, &code));
    EXPECT_EQ(code, 0);
    // FALSE makes the monitor's call itself fail, as opposed to a reply that carries an error
    // number.
    Answer(u"Device Control", "", FALSE);
    EXPECT_FALSE(BRIDGE_FN(QVWDeviceControlCmdRFID)(name_.c_str(), u"rfid", 1, 2, &code));
    EXPECT_FALSE(motor(u"No Such Queue", u"card_feed", 1.f, 1, true, 1, 1, &code));

    // The laminator's own command text goes as it is.
    Answer(u"Device Control", Header(0, 0));
    EXPECT_TRUE(BRIDGE_FN(QVWDeviceControlCmdLaminator)(name_.c_str(), "scal 1"));
    EXPECT_EQ(Setting(u"Device Control"), "scal 1");
}

TEST_F(DeviceTest, LaminatorResponseIsExtractedAndBounded) {
    auto response = BRIDGE_FN(QVWLaminatorCmdResponse);
    // The export is given no size, so its bound is fixed at 260 bytes; the last four are guard
    // bytes.
    char out[260 + 4];
    std::memset(out, 'G', sizeof out);
    Answer(u"Laminator Response",
           Utf16Bytes(u"<?xml version=\"1.0\"?><laminator><lam_ndc_rsp>OK 12</lam_ndc_rsp>"
                      u"</laminator>"));
    ASSERT_TRUE(response(name_.c_str(), out));
    // The element is returned with its own tags, while the XML declaration and the enclosing
    // laminator element are dropped.
    EXPECT_EQ(std::string(out), "<lam_ndc_rsp>OK 12</lam_ndc_rsp>");
    // A reply longer than its buffer is none: false, the caller's text emptied, never overrun.
    const std::u16string longText(400, u'x');
    Answer(u"Laminator Response",
           Utf16Bytes(u"<laminator><lam_ndc_rsp>" + longText + u"</lam_ndc_rsp></laminator>"));
    std::memset(out, 'G', sizeof out);
    EXPECT_FALSE(response(name_.c_str(), out));
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(std::string(out + 260, 4), "GGGG");
    Answer(u"Laminator Response", "", FALSE);
    EXPECT_FALSE(response(name_.c_str(), out));
    EXPECT_EQ(out[0], '\0');
}

TEST_F(DeviceTest, RequestsAndSettings) {
    Answer(u"Clear Error", Header(0, 0));
    EXPECT_TRUE(BRIDGE_FN(QVWClearError)(name_.c_str()));
    Answer(u"Reprint Last", Header(0, 0));
    EXPECT_TRUE(BRIDGE_FN(QVWReprintLast)(name_.c_str(), 1));
    // The argument travels as a four-byte DWORD stored under the same name as the request.
    EXPECT_EQ(Setting(u"Reprint Last"), DwordBytes(1));
    Answer(u"Reprint Last", Header(0, 3005));
    EXPECT_FALSE(BRIDGE_FN(QVWReprintLast)(name_.c_str(), 1));
    Answer(u"Job Control", Header(0, 0));
    EXPECT_TRUE(BRIDGE_FN(QVWJobControl)(name_.c_str(), 5));
    EXPECT_EQ(Setting(u"Job Control"), DwordBytes(5));
    // An empty reply is enough for this request, which does not need a header to succeed.
    Answer(u"DisablePolling", "");
    EXPECT_TRUE(BRIDGE_FN(QVWDisablePolling)(name_.c_str(), true));
    EXPECT_EQ(Setting(u"DisablePolling"), DwordBytes(1));
    Answer(u"Refresh PrinterNameCard", "");
    EXPECT_EQ(BRIDGE_FN(QVWRefreshPrinterName)(name_.c_str()), 1);
    EXPECT_EQ(BRIDGE_FN(QVWRefreshPrinterName)(u"No Such Queue"), 0);

    // No ReaderSN value exists yet, and -1 stands for that. The same result is expected below for
    // an unknown queue.
    EXPECT_EQ(BRIDGE_FN(QVWGetReaderSN)(name_.c_str()), -1);
    EXPECT_EQ(BRIDGE_FN(QVWGetSuppressErrorMessages)(name_.c_str()), 0);
    EXPECT_EQ(BRIDGE_FN(QVWSuppressErrorMessages)(name_.c_str(), 1), 1);
    // Reads back what the call before stored; until then the answer was 0.
    EXPECT_EQ(BRIDGE_FN(QVWGetSuppressErrorMessages)(name_.c_str()), 1);
    const DWORD sn = 0x1234;
    SetValue(u"CORVIX_SETTING", u"ReaderSN", REG_DWORD, &sn, 4);
    EXPECT_EQ(BRIDGE_FN(QVWGetReaderSN)(name_.c_str()), 0x1234);
    EXPECT_EQ(BRIDGE_FN(QVWGetReaderSN)(u"No Such Queue"), -1);

    // Firmware requests are answered with a DWORD, 0 for success, and not with a 32-byte header.
    Answer(u"Upgrade Firmware", DwordBytes(0));
    EXPECT_TRUE(BRIDGE_FN(QVWUpgradeFirmware)(name_.c_str(), "C:\\fw\\q8.bin", 1));
    // The path and the firmware type are separate values, and the path is stored without a
    // terminator.
    EXPECT_EQ(Setting(u"Upgrade Firmware"), "C:\\fw\\q8.bin");
    EXPECT_EQ(Setting(u"Firmware Type"), DwordBytes(1));
}

TEST_F(DeviceTest, BackupIsWrittenBeforeTheResetIsAsked) {
    // The accented letter tells the encodings apart: the configuration arrives as UTF-16, and the
    // backup file has to hold it in the ANSI code page.
    const std::u16string config =
        u"<?xml version=\"1.0\"?><configuration><a>\u00e9</a></configuration>";
    Answer(u"Get Config", Utf16Bytes(config));
    Answer(u"Set New backup", Header(0, 0));
    fs::create_directories(root_ / "drive_c/backup");
    ClearCalls();
    ASSERT_TRUE(BRIDGE_FN(QVWSetNewBackup)(name_.c_str(), u"C:\\backup\\Configuration_1.xml"));
    EXPECT_EQ(FileText(root_ / "drive_c/backup/Configuration_1.xml"), corvix::Utf16ToAnsi(config));
    // The order matters: the configuration must have been fetched before the reset is requested,
    // or the backup would hold the reset state.
    EXPECT_EQ(Asked(), (std::vector<std::u16string>{u"Get Config", u"Set New backup"}));
    EXPECT_EQ(Setting(u"Set New backup"), DwordBytes(2));

    // No folder for the file, or no configuration: no reset.
    ClearCalls();
    EXPECT_FALSE(BRIDGE_FN(QVWSetNewBackup)(name_.c_str(), u"C:\\missing\\Configuration_1.xml"));
    // The configuration was read but the file could not be written, so the request that resets the
    // printer is missing from the list.
    EXPECT_EQ(Asked(), std::vector<std::u16string>{u"Get Config"});
    Answer(u"Get Config", "", FALSE);
    ClearCalls();
    EXPECT_FALSE(BRIDGE_FN(QVWSetNewBackup)(name_.c_str(), u"C:\\backup\\Configuration_2.xml"));
    EXPECT_EQ(Asked(), std::vector<std::u16string>{u"Get Config"});
}

// The job file exists only while the request runs, so it has to be examined from inside the
// monitor. The path is stored under Upload LUT, whereas the request is named Upgrade LUT.
TEST_F(DeviceTest, LookupTableJobFileOfItsOwnRemovedAfterTheRequest) {
    fs::create_directories(root_ / "drive_c/Windows/Temp");
    std::string seenPath, seenFile;
    fs::perms seenPerms{};
    {
        std::lock_guard lock(testmon::Get().mu);
        // The hook captures locals by reference and must be cleared before they go out of scope.
        testmon::Get().onGetData = [&] {
            std::vector<BYTE> path;
            // Does nothing until the path has been stored, and captures only once, so a later
            // query cannot overwrite the findings.
            if (!seenPath.empty() || !Value(u"CORVIX_SETTING", u"Upload LUT", &path))
                return;
            seenPath.assign(path.begin(), path.end());
            // Going through c_str() drops the terminator that is stored with the path.
            const fs::path native = corvix::MapWindowsPath(corvix::AnsiToUtf16(seenPath.c_str()));
            seenFile = FileText(native);
            seenPerms = fs::status(native).permissions();
        };
    }
    Answer(u"Upgrade LUT", DwordBytes(0));
    const std::uint8_t table[] = {'<', 'l', 'u', 't', '/', '>'};
    // The table in memory is used, so the named file does not have to exist.
    ASSERT_TRUE(BRIDGE_FN(QVWUploadLUT)(name_.c_str(), "C:\\none.xml", table, sizeof table));
    {
        std::lock_guard lock(testmon::Get().mu);
        testmon::Get().onGetData = nullptr;
    }
    ASSERT_FALSE(seenPath.empty());
    // Unlike the firmware path, this one is stored with its terminator.
    EXPECT_EQ(seenPath.back(), '\0');
    EXPECT_EQ(seenPath.rfind("C:\\Windows\\Temp\\caltjob-", 0), 0u);
    EXPECT_EQ(seenPerms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    // One chunk {TRS1, BGJB, flags 0, kind 3, length} with the table and its terminator, then
    // the end trailer.
    ASSERT_EQ(seenFile.size(), 16u + 7u + 16u);
    EXPECT_EQ(seenFile.substr(0, 8), "TRS1BGJB");
    EXPECT_EQ(seenFile[8] | seenFile[9], 0);
    EXPECT_EQ(seenFile[10], 3);
    EXPECT_EQ(static_cast<BYTE>(seenFile[12]), 7);
    EXPECT_EQ(seenFile.substr(16, 7), std::string("<lut/>\0", 7));
    EXPECT_EQ(seenFile.substr(23, 8), "TRS1ENJB");
    const fs::path native = corvix::MapWindowsPath(corvix::AnsiToUtf16(seenPath.c_str()));
    // The file must be gone as soon as the export returns.
    EXPECT_FALSE(fs::exists(native));

    // Empty table and a missing file: false, nothing asked.
    ClearCalls();
    EXPECT_FALSE(BRIDGE_FN(QVWUploadLUT)(name_.c_str(), "C:\\none.xml", nullptr, 0));
    EXPECT_TRUE(Asked().empty());
    // The table from a file.
    std::ofstream(root_ / "drive_c/lut.xml") << "<cal_luts/>";
    // With no table in memory, the one in the named file is sent and the call succeeds.
    ASSERT_TRUE(BRIDGE_FN(QVWUploadLUT)(name_.c_str(), "C:\\lut.xml", nullptr, 0));
}

}  // namespace
}  // namespace bridgetest
