// The bridge against the language monitor and a simulated printer, by USB and by the network
// port monitor: status, passwords and the reader's unit number of the USB twin.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bridge_loader.h"
#include "lm_queue.h"
#include "printer/cardblock.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace bridgetest {
namespace {

using lmtest::Link;

// gtest builds a new fixture object for each test and each link, so q_ is started and stopped
// around one test body. A simulator setting such as "set state_word standby" is made on that
// test's own queue object.
class SimTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs, so q_.Stop() must
        // also cope with a queue that was not started.
        ASSERT_NE(TheBridge().handle(), nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(q_.Start(GetParam(), &error)) << error;
        // CommandsSince counts log lines, so command logging has to be on before a test takes its
        // first LogSize. Without it the tests that expect 0 commands would prove nothing.
        ASSERT_EQ(q_.sim->control("set log_commands 1"), "ok");
    }
    void TearDown() override { q_.Stop(); }
    // The commands the printer received since `from`.
    int CommandsSince(std::size_t from) const {
        // Adds 1 per log line that holds "command ", however often the text occurs in that line.
        // Callers take `from` with LogSize just before the call they measure.
        int n = 0;
        for (const std::string& line : q_.LogSince(from))
            n += line.find("command ") != std::string::npos;
        return n;
    }
    const WCHAR* queue() const { return q_.queue.c_str(); }
    lmtest::LmQueue q_;
};

TEST_P(SimTest, PrinterStatusThroughTheMonitor) {
    auto status = BRIDGE_FN(QVWGetPrinterStatus);
    std::uint32_t s = 0;
    QVGeneralStatus g{};
    bool parsed = false;
    ASSERT_TRUE(status(queue(), &s, &g, &parsed));
    // `parsed` starts false, so true here shows that the export set it.
    EXPECT_TRUE(parsed);
    EXPECT_EQ(s, 1u);  // idle
    // Changing the state after the first query makes a stale answer visible: an old reply would
    // still give 1, a new one gives 3.
    ASSERT_EQ(q_.sim->control("set state_word standby"), "ok");
    // Taken after the control call, so that nothing logged for the state change itself is counted
    // as a command of the query.
    const std::size_t from = q_.LogSize();
    ASSERT_TRUE(status(queue(), &s, &g, &parsed));
    EXPECT_EQ(s, 3u);
    EXPECT_EQ(g.printer_state, 3);
    EXPECT_GE(CommandsSince(from), 1);
    QVGeneralStatus g2{};
    ASSERT_TRUE(BRIDGE_FN(QVWGetPrinterStatusG)(queue(), &g2));
    EXPECT_EQ(g2.printer_state, 3);
}

TEST_P(SimTest, PasswordsRoundTripOnTheQueue) {
    // The 9 characters and their terminator fit the 33 WCHARs offered for reading back. `enabled`
    // starts at 0, so the 1 expected below has to come from the queue.
    ASSERT_TRUE(BRIDGE_FN(QVWSetAdvPassword)(queue(), u"Advanced1", 0, 1));
    WCHAR text[33] = {};
    std::int32_t enabled = 0;
    ASSERT_TRUE(BRIDGE_FN(QVWGetAdvPassword)(queue(), text, 33, &enabled));
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(std::u16string(text), u"Advanced1");
}

TEST_P(SimTest, ReaderUnitNumberOfTheUsbTwin) {
    const bool usb = GetParam() == Link::kUsb;
    const std::int32_t n = BRIDGE_FN(GetReaderSN)(queue(), q_.portName.c_str());
    // The USB link gives the unit number, 0x12345 or 74565 in decimal. The network link has none
    // to give and returns -1.
    EXPECT_EQ(n, usb ? 0x12345 : -1);
    DWORD stored = 0, type = 0, got = 0;
    // Looks behind the export: a number that was found is also kept in the queue's data as a
    // 4-byte value, and a lookup that failed leaves no such value.
    const DWORD rc = GetPrinterDataExW(q_.printer, corvix::printer::kSettingsKey, u"ReaderSN",
                                       &type, reinterpret_cast<LPBYTE>(&stored), 4, &got);
    if (usb) {
        ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(stored, 0x12345u);
    } else {
        EXPECT_NE(rc, static_cast<DWORD>(ERROR_SUCCESS));
    }
}

}  // namespace
}  // namespace bridgetest

namespace bridgetest {
namespace {

TEST_P(SimTest, DeviceControlAndMaintenanceAtThePrinter) {
    const std::size_t from = q_.LogSize();
    std::int32_t code = 0;
    ASSERT_TRUE(
        BRIDGE_FN(QVWDeviceControlCmdMotor)(queue(), u"card_feed", 0.f, 0, true, 1, 3, &code));
    // The checks inside the loop run only for matching lines, so with no match they would pass
    // unseen. `seen` turns that case into a failure.
    bool seen = false;
    for (const std::string& line : q_.LogSince(from))
        if (line.find("Device Control: ") != std::string::npos) {
            seen = true;
            EXPECT_NE(line.find("card_feed"), std::string::npos) << line;
            EXPECT_NE(line.find("<device_control"), std::string::npos) << line;
        }
    EXPECT_TRUE(seen);
    const std::string sent = q_.sim->state().last_device_control;
    // "</device_control>" is 17 characters long. On a shorter text, size() - 17 would wrap round
    // to a huge offset and substr would throw, so the size is asserted first.
    ASSERT_GT(sent.size(), 17u);
    EXPECT_EQ(sent.substr(sent.size() - 17), "</device_control>");
    // The text must end at its closing tag, with no string terminator sent along as data.
    EXPECT_EQ(sent.find('\0'), std::string::npos);
    EXPECT_TRUE(BRIDGE_FN(QVWDisablePolling)(queue(), true));
    EXPECT_TRUE(BRIDGE_FN(QVWDisablePolling)(queue(), false));

    // C:\backup of the export's path is drive_c/backup below the queue's root. The folder is made
    // first, and the file is then read back by its native path.
    const std::filesystem::path dir = q_.root.path() / "drive_c/backup";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(BRIDGE_FN(QVWSetNewBackup)(queue(), u"C:\\backup\\Configuration_1.xml"));
    std::ifstream in(dir / "Configuration_1.xml");
    // The extra parentheses round the first iterator keep the line from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("configuration"), std::string::npos);
}

TEST_P(SimTest, StatusQueriesAtThePrinter) {
    MediaStatus media{};
    EXPECT_TRUE(BRIDGE_FN(QVWGetMediaStatus)(queue(), &media));
    _SENSOR sensors{};
    EXPECT_TRUE(BRIDGE_FN(QVWGetSensorStatus)(queue(), &sensors));
    // The -1 start values lie outside what the checks accept, so a call that reports success
    // without writing its results still fails.
    std::int32_t a = -1, b = -1, c = -1;
    EXPECT_EQ(BRIDGE_FN(QVWGetCardCount)(queue(), &a, &b, &c), 1);
    EXPECT_GE(a, 0);
    std::int32_t first = -1, second = -1;
    // The free flash is set to a number the test knows, which shows that the second result is the
    // free amount and that the two results are not swapped.
    ASSERT_EQ(q_.sim->control("set free_flash 123456"), "ok");
    EXPECT_TRUE(BRIDGE_FN(QVWGetMemoryStatus)(queue(), &first, &second));
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, 123456);
    std::int32_t cards = -1;
    EXPECT_TRUE(BRIDGE_FN(QVWGetCleaningLog)(queue(), 1, &cards));
    // Filled with 'G' and holding no zero byte, so building a string from log.data() below relies
    // on the export writing the terminator.
    std::vector<char> log(66560, 'G');
    EXPECT_TRUE(BRIDGE_FN(QVWGetPrinterLog)(queue(), 5, log.data()));
    EXPECT_NE(std::string(log.data()).find("service"), std::string::npos);
    std::int32_t pass = -1;
    EXPECT_TRUE(BRIDGE_FN(QVWGetPrinterPassPhrase)(queue(), &pass));
    EXPECT_EQ(pass, 0);
}

TEST_P(SimTest, ConfigurationCapabilitiesIdentityAndMedia) {
    _QVConfiguration config{};
    ASSERT_TRUE(BRIDGE_FN(QVWGetConfig)(queue(), &config));
    // QVWGetConfig also leaves its struct in the queue's cache as "Configuration". Size and bytes
    // must equal what the caller got. A struct larger than 4096 bytes would make this read fail
    // with ERROR_MORE_DATA, and the buffer would have to grow.
    BYTE cached[4096];
    DWORD type = 0, got = 0;
    ASSERT_EQ(GetPrinterDataExW(q_.printer, corvix::printer::kCacheKey, u"Configuration", &type,
                                cached, sizeof cached, &got),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(got, sizeof(_QVConfiguration));
    EXPECT_EQ(std::memcmp(cached, &config, sizeof config), 0);

    std::vector<char> xml(10240, 'G');
    ASSERT_TRUE(BRIDGE_FN(QVWGetConfigXML)(queue(), &config, xml.data(), 0x1FFFFF));
    EXPECT_NE(std::string(xml.data()).find("<configuration"), std::string::npos);
    _QVConfiguration again{};
    // Takes the XML of the call before and a null queue, so the struct is filled without naming a
    // printer.
    ASSERT_TRUE(BRIDGE_FN(QVWGetConfigInfo)(nullptr, xml.data(), 0, &again));
    EXPECT_TRUE(BRIDGE_FN(QVWSetConfig)(queue(), &config, 0x2));
    // What the simulator received is checked, not just the return value. Mask 0x2 must send less
    // than the full configuration, hence the comparison with the length of the whole XML.
    const std::string set = q_.sim->state().last_set_config;
    EXPECT_NE(set.find("<configuration"), std::string::npos);
    EXPECT_EQ(set.find('\0'), std::string::npos);
    EXPECT_LT(set.size(), std::string(xml.data()).size());  // one section of all

    // The struct belongs to the caller until it goes back through QVWFreeCaps, which must also
    // accept null.
    _Capabilities* caps = BRIDGE_FN(QVWGetCap)(queue());
    ASSERT_NE(caps, nullptr);
    BRIDGE_FN(QVWFreeCaps)(caps);
    BRIDGE_FN(QVWFreeCaps)(nullptr);

    QVPrinterInfo info{};
    // Starts at 1 while info.printer_serial starts at 0, so a call that fills neither of them
    // fails the comparison.
    std::uint32_t serial = 1;
    ASSERT_TRUE(BRIDGE_FN(QVWGetPrinterID)(queue(), &info, &serial));
    EXPECT_EQ(serial, info.printer_serial);

    std::vector<char> all(3 * 40240, 'G');
    EXPECT_TRUE(BRIDGE_FN(QVWGetPrinterSetting)(queue(), all.data(),
                                                static_cast<std::int32_t>(all.size())));
    // The export is told 100 of the 104 bytes. The answer does not fit, so it must return false,
    // leave an empty string and keep the four 'G' bytes after the stated size.
    std::vector<char> small(100 + 4, 'G');
    EXPECT_FALSE(BRIDGE_FN(QVWGetPrinterSetting)(queue(), small.data(), 100));
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(std::string(small.data() + 100, 4), "GGGG");

    char name[64 + 4];
    std::memset(name, 'G', sizeof name);
    ASSERT_TRUE(BRIDGE_FN(QVWGetMediaName)(queue(), name, 0));
    EXPECT_EQ(std::string(name), "Custom 1");  // no "Custom1" value
    // Filled again because the first call left "Custom 1" there. Only with fresh 'G' bytes does
    // name[0] show that the second call wrote nothing at the start.
    std::memset(name, 'G', sizeof name);
    ASSERT_TRUE(BRIDGE_FN(QVWGetMediaName)(queue(), name, 55));
    EXPECT_EQ(name[0], 'G');  // an id not in the catalogue: the buffer as it was
    // The queue has no DEVMODE: no card by name.
    EXPECT_EQ(BRIDGE_FN(QVWGetMediaType)(queue(), "PVC 30 mil"), -1);
}

// The exports as another local account (uid 1000) calls them from a process of its own.
TEST_P(SimTest, AnotherAccountReadsButDoesNotChange) {
    if (GetParam() != Link::kUsb)
        GTEST_SKIP() << "one link is enough for the account's rights";
    // A DEVMODE of the driver's size, the reader's hardware key known, a stored number.
    std::vector<BYTE> image(8387, 0);
    // The sizes add up to the image: 220 public bytes and 8167 driver bytes make 8387. Index 223
    // is therefore byte 3 of the driver's part.
    auto* dm = reinterpret_cast<DEVMODEW*>(image.data());
    dm->dmSize = 220;
    dm->dmDriverExtra = 8167;
    image[223] = 0x40;  // EraseCardImmediately
    DWORD need = 0;
    // The first call has no buffer and is made for the size alone. The second fills the buffer.
    GetPrinterW(q_.printer, 2, nullptr, 0, &need);
    std::vector<BYTE> info(need);
    ASSERT_TRUE(GetPrinterW(q_.printer, 2, info.data(), need, &need));
    // Only the DEVMODE pointer is replaced; the other fields go back as they were read. Their
    // strings point into `info`, so both `info` and `image` have to live until SetPrinterW
    // returns.
    reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode = dm;
    ASSERT_TRUE(SetPrinterW(q_.printer, 2, info.data(), 0));
    ASSERT_EQ(BRIDGE_FN(GetReaderSN)(queue(), u"USB001"), 0x12345);
    // 77 differs from the reader's real 0x12345. If the child's account could store its result,
    // the value read at the end would no longer be 77.
    DWORD kept = 77;
    SetPrinterDataExW(q_.printer, corvix::printer::kSettingsKey, u"ReaderSN", REG_DWORD,
                      reinterpret_cast<LPBYTE>(&kept), 4);
    // The other account has to enter and read the root, while writing to the folder stays with its
    // owner.
    std::filesystem::permissions(q_.root.path(), std::filesystem::perms(0755));

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The strings are built before fork. Between fork and exec the child makes only plain system
    // calls, because another thread of the parent could have held the heap lock at the moment of
    // the fork.
    const std::string child = std::string(std::getenv("CORVIX_BIN_DIR")) + "/../tests/bridge_child";
    const std::string bridge = BridgePath();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        // The group goes first, since after setuid the process no longer has the right to change
        // it. The test has to run as root, or the child ends with 5.
        if (setgid(1000) != 0 || setuid(1000) != 0)
            _exit(5);
        const char* args[] = {child.c_str(), bridge.c_str(), "KWX USB", "USB001", nullptr};
        execv(child.c_str(), const_cast<char* const*>(args));
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and 6 tells this case from the 5 above.
        _exit(6);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    // read returns 0 only once no write end is open, which is why the parent closed its own copy
    // first. Reading before waitpid keeps a child with much output from blocking on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("status 1 1 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("erase 1 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("savelog 0\n"), std::string::npos) << text;
    // 74565 is 0x12345: the other account gets the reader's live number, not the stored 77.
    EXPECT_NE(text.find("readersn 74565\n"), std::string::npos) << text;
    EXPECT_NE(text.find("scm 0 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("refresh 0\n"), std::string::npos) << text;
    DWORD stored = 0, type = 0, got = 0;
    GetPrinterDataExW(q_.printer, corvix::printer::kSettingsKey, u"ReaderSN", &type,
                      reinterpret_cast<LPBYTE>(&stored), 4, &got);
    EXPECT_EQ(stored, kept);
}

// Two threads whose requests share the "Get Status" argument: each reply is its own.
TEST_P(SimTest, ArgumentsAndTheirRequestsStayTogether) {
    auto media = BRIDGE_FN(QVWGetMediaStatus);
    auto sensors = BRIDGE_FN(QVWGetSensorStatus);
    // Both threads add to it, so it is atomic. The threads only count, and the main thread makes
    // one check after both have ended.
    std::atomic<int> wrong{0};
    std::thread a([&] {
        for (int i = 0; i < 200; ++i) {
            MediaStatus m{};
            // The struct is new in each round, so an earlier reply cannot hide a wrong one. The
            // description is looked at only when the call succeeded.
            wrong += !media(queue(), &m) || std::string(m.ribbon.description) != "ymcko";
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 200; ++i) {
            _SENSOR s{};
            float volts = 0;
            const bool ok = sensors(queue(), &s);
            // Copying the bytes reads the float whatever its alignment in the struct.
            std::memcpy(&volts, reinterpret_cast<const BYTE*>(&s) + offsetof(_SENSOR, voltage_24),
                        sizeof volts);
            // A reply that belongs to the other thread's request would leave the voltage at 0 or
            // outside 24.0 to 24.2, and counts as wrong.
            wrong += !ok || volts < 24.0f || volts > 24.2f;
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

// While the port has a current job, requests other than the exempt names are answered from
// "CachedPrinterData" without a command; the exempt names and the direct reads still go out.
TEST_P(SimTest, BusyPortRowsFromTheCache) {
    // A job id other than 0 makes the port count as busy for the whole test.
    q_.port->m_dwjobid = 9;
    // The destructor clears the job id on each way out, also when an ASSERT returns early, and
    // does so before TearDown stops the queue.
    struct Restore {
        lmtest::LmQueue& q;
        ~Restore() { q.port->m_dwjobid = 0; }
    } restore{q_};
    // Runs one call and returns how many commands reached the printer during it.
    auto commands = [&](auto&& call) {
        const std::size_t from = q_.LogSize();
        call();
        return CommandsSince(from);
    };
    _QVConfiguration config{};
    MediaStatus media{};
    // Nothing is cached yet under these requests' names, so both fail, and still no command may go
    // out.
    EXPECT_EQ(commands([&] { EXPECT_FALSE(BRIDGE_FN(QVWGetConfig)(queue(), &config)); }), 0);
    EXPECT_EQ(commands([&] { EXPECT_FALSE(BRIDGE_FN(QVWGetMediaStatus)(queue(), &media)); }), 0);
    // The cached reply of the request's name answers.
    const std::u16string cached =
        u"<?xml version=\"1.0\"?><configuration><lcd_contrast min=\"0\" max=\"10\">4"
        u"</lcd_contrast></configuration>";
    // The cache holds UTF-16 with its terminator: n characters take (n + 1) * 2 bytes. The value's
    // name is that of the request, "Get Config", not the "Configuration" under which the parsed
    // struct is kept.
    ASSERT_EQ(SetPrinterDataExW(q_.printer, corvix::printer::kCacheKey, u"Get Config", REG_BINARY,
                                reinterpret_cast<LPBYTE>(const_cast<char16_t*>(cached.c_str())),
                                static_cast<DWORD>((cached.size() + 1) * 2)),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(commands([&] { EXPECT_TRUE(BRIDGE_FN(QVWGetConfig)(queue(), &config)); }), 0);
    // The third of the three numbers is the current value. The cached XML gives min 0, max 10 and
    // value 4, so contrast[2] is 4.
    std::int32_t contrast[3];
    std::memcpy(contrast, &config.lcd_contrast, sizeof contrast);
    EXPECT_EQ(contrast[2], 4);
    // Exempt and direct requests reach the printer.
    QVPrinterInfo info{};
    std::uint32_t serial = 0;
    EXPECT_GE(commands([&] { EXPECT_TRUE(BRIDGE_FN(QVWGetPrinterID)(queue(), &info, &serial)); }),
              1);
    _SENSOR sensors{};
    EXPECT_GE(commands([&] { EXPECT_TRUE(BRIDGE_FN(QVWGetSensorStatus)(queue(), &sensors)); }), 1);
}

// A firmware image as the printer takes it: one "UPGR" chunk and the block's trailer.
std::string FirmwareFile(std::size_t imageBytes) {
    std::string chunk = "TRS1UPGR";
    // Appended as a counted string, because a literal of zero bytes would be taken as empty.
    chunk += std::string(4, '\0');
    const std::uint32_t n = static_cast<std::uint32_t>(imageBytes);
    // The length is copied in the machine's byte order and covers the image alone. For 100 bytes
    // the chunk is 8 + 4 + 4 + 100 = 116 bytes long.
    chunk.append(reinterpret_cast<const char*>(&n), 4);
    chunk += std::string(imageBytes, 'f');
    const std::vector<BYTE> block =
        corvix::printer::MakeCardBlock(std::vector<BYTE>(chunk.begin(), chunk.end()));
    std::string file(block.begin(), block.end());
    // Overwrites the block's first four bytes with four others, so the chunk and the trailer keep
    // their places.
    file.replace(0, 4, "TRS1");
    return file;
}

TEST_P(SimTest, FirmwareFileReachesThePrinter) {
    const std::filesystem::path dir = q_.root.path() / "drive_c/fw";
    std::filesystem::create_directories(dir);
    // The unnamed stream is destroyed at the end of this statement, so the file is complete and
    // closed before the upgrade reads it.
    std::ofstream(dir / "image.bin", std::ios::binary) << FirmwareFile(100);
    const std::size_t from = q_.LogSize();
    ASSERT_TRUE(BRIDGE_FN(QVWUpgradeFirmware)(queue(), "C:\\fw\\image.bin", 1));
    // Exactly one line is expected. The 100 it names is the image size given to FirmwareFile, not
    // the size of the file, and a second line would mean the image was sent twice.
    int taken = 0;
    for (const std::string& line : q_.LogSince(from))
        taken += line.find("firmware download of 100 bytes taken") != std::string::npos;
    EXPECT_EQ(taken, 1);
}

// The remaining exports of the status, device and configuration families once each at the
// printer.
TEST_P(SimTest, EveryFamilyExportAnswersAtThePrinter) {
    std::vector<char> text(66560, 0);
    std::int32_t code = 0;
    QVUpTimes up{};
    _tagWirelessStatus wireless{};
    _tagWirelessRadioStatus radio{};
    _tagAccessPoints points{};
    QVPrinterInfo info{};
    std::uint32_t serial = 0;
    // Brings exports with different signatures to one yes or no. Those that return a number are
    // compared with 1. The calls write into the shared locals above, so the rows have to run one
    // after another.
    struct Row {
        const char* name;
        std::function<bool()> call;
    } rows[] = {
        {"QVWGetUpTimes", [&] { return BRIDGE_FN(QVWGetUpTimes)(queue(), &up) == 1; }},
        {"QVWGetWirelessStatus",
         [&] { return BRIDGE_FN(QVWGetWirelessStatus)(queue(), &wireless, text.data()); }},
        {"QVWGetWirelessStatusS",
         [&] { return BRIDGE_FN(QVWGetWirelessStatusS)(queue(), &wireless); }},
        {"QVWGetWirelessRadioStatus",
         [&] { return BRIDGE_FN(QVWGetWirelessRadioStatus)(queue(), &radio, text.data()); }},
        {"QVWGetWirelessAccessPoints",
         [&] { return BRIDGE_FN(QVWGetWirelessAccessPoints)(queue(), &points); }},
        {"QVWGetLUTs", [&] { return BRIDGE_FN(QVWGetLUTs)(queue(), 3, text.data(), 65000); }},
        {"QVWDeviceControlCmdRFID",
         [&] { return BRIDGE_FN(QVWDeviceControlCmdRFID)(queue(), u"rfid", 1, 0, &code); }},
        {"QVWDeviceControlCmdCalibrate",
         [&] {
             return BRIDGE_FN(QVWDeviceControlCmdCalibrate)(queue(), u"ribbon_torque", 0, 1.f, 2.f,
                                                            &code);
         }},
        {"QVWDeviceControlCmdOthers",
         [&] {
             return BRIDGE_FN(QVWDeviceControlCmdOthers)(queue(), u"fan", u"printhead", "", true,
                                                         &code);
         }},
        {"QVWDeviceControlCmdLaminator",
         [&] { return BRIDGE_FN(QVWDeviceControlCmdLaminator)(queue(), "read"); }},
        {"QVWSuppressErrorMessages",
         [&] { return BRIDGE_FN(QVWSuppressErrorMessages)(queue(), 1) == 1; }},
        {"QVWRefreshPrinterName", [&] { return BRIDGE_FN(QVWRefreshPrinterName)(queue()) == 1; }},
        {"QVWGetPrinterID", [&] { return BRIDGE_FN(QVWGetPrinterID)(queue(), &info, &serial); }},
        {"QVWSetPrinterID", [&] { return BRIDGE_FN(QVWSetPrinterID)(queue(), 4, u"EU"); }},
    };
    // EXPECT rather than ASSERT, so that one failing export does not hide the rows after it.
    for (const Row& r : rows)
        EXPECT_TRUE(r.call()) << r.name;
    // The monitor answers these two with a state text and no count, which the spooler reads as
    // "not mine": the command reaches the printer, the verdict is the stored value's.
    auto sentAfter = [&](const char* name, const std::function<void()>& call) {
        const std::size_t from = q_.LogSize();
        call();
        int sent = 0;
        for (const std::string& line : q_.LogSince(from))
            sent += line.find(name) != std::string::npos;
        return sent;
    };
    auto clearError = BRIDGE_FN(QVWClearError);
    auto jobControl = BRIDGE_FN(QVWJobControl);
    EXPECT_GE(sentAfter("Clear Error", [&] { clearError(queue()); }), 1);
    EXPECT_GE(sentAfter("Job Control", [&] { jobControl(queue(), 1); }), 1);
    // Checks the text that the table's last row, QVWSetPrinterID, sent. A later row that sets the
    // identity again would change what is found here.
    EXPECT_EQ(std::string(q_.sim->state().last_set_printer_id).find("EU") != std::string::npos,
              true);
}

// Runs each TEST_P of the suite once per link. The names end in /Usb or /Net, and gtest requires
// these suffixes to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Links, SimTest, ::testing::Values(Link::kUsb, Link::kNet),
                         [](const auto& info) {
                             return std::string(info.param == Link::kUsb ? "Usb" : "Net");
                         });

}  // namespace
}  // namespace bridgetest
