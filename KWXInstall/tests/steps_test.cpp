// The installer steps that put the system in place, against spoolerd: files from the source
// media, monitors, drivers, the network queue, folder access and the small helpers.
#include <arpa/inet.h>

#include "base/wstr.h"
#include "cleanup_fixture.h"

namespace install_test {
namespace {

using corvix::install::GetIntIPAddress;
using corvix::install::GetStringIPAddress;
using corvix::install::kConfigScramble;
using corvix::install::kNetworkDriver;
using corvix::install::kPortMonitor;
using corvix::install::ProgramBuild;
using corvix::install::ReadConfig;
using corvix::install::TInstaller;

// SetUp writes each of these to the top of the media with its own name as content, so a copy that
// ended up under the wrong name shows in the comparison.
const char* const kBitmaps[] = {"KWX Series Q Test Card Landscape Front.bmp",
                                "KWX Landscape Back.bmp",
                                "KWX Series Q Test Card Portrait Front.bmp",
                                "KWX Portrait test card Back.bmp",
                                "magstripe.bmp",
                                "smartcard_4428.bmp",
                                "smartcard_4442.bmp",
                                "magstripe_portrait.bmp",
                                "smartcard_4428_portrait.bmp",
                                "smartcard_4442_portrait.bmp",
                                "Front_Hologram_Inhibit.bmp",
                                "Front_Hologram_Inhibit_Portrait.bmp",
                                "Mag_Signature_Inhibit.bmp",
                                "Mag_Signature_Inhibit_Portrait.bmp",
                                "JIS-II Mag Inhibit.bmp",
                                "JIS-II Mag Inhibit_portrait.bmp"};
// These go into the media's x64 folder as short texts, which is enough for the copying steps. A
// test that needs the spooler to load the monitors has to put real DLLs over the copies first, as
// DriverMonitorsAndNetworkQueue does.
const char* const kExecutables[] = {"CorvixPM.dll",         "CorvixLM.dll",  "CorvixPMUI.dll",
                                    "TVLKAuthenEncDec.dll", "CorvixRes.dll", "CorvixDrv.dll",
                                    "KWXNotify.exe",        "KWXNotify.dll", "ZonePlanner.dll",
                                    "CorvixUI.dll",         "CorvixDDM.dll", "CorvixQVJ.dll"};

// The source media with a file of its own text for each name, and the current folder there
// while the test runs.
class StepsTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        if (HasFatalFailure())
            return;
        // Set before any installer is made, because some of the tests read their result from the
        // log.
        ASSERT_TRUE(SetMachineDword(kProductKey, u"DebugLevel", 1));
        media_ = root_ / "media";
        // The "x64 " in front of the name proves that a copied file came from this folder.
        for (const char* f : kExecutables)
            WriteAll(media_ / "x64" / f, std::string("x64 ") + f);
        // The port monitor's interface is the test stand-in, which deletes ports as the real one.
        fs::copy_file(KWXINSTALL_TEST_PORTUI, media_ / "x64" / "CorvixPMUI.dll",
                      fs::copy_options::overwrite_existing);
        for (const char* f : kBitmaps)
            WriteAll(media_ / f, f);
        for (const char* f : {"KWX_SeriesQ.CHM", "CorvixDDM.xml"})
            WriteAll(media_ / f, f);
        // Remembered right before the change of folder, so TearDown restores it if SetUp got this
        // far and otherwise leaves the process where it is.
        previous_ = fs::current_path();
        fs::current_path(media_);
    }
    void TearDown() override {
        if (!previous_.empty())
            fs::current_path(previous_);
        SpoolerTest::TearDown();
    }
    // The port monitor's "AddPort" command, which also records the port as "LastPort".
    static void AddPortAsTheDialogDoes(const std::u16string& address) {
        // The spooler opens a direct channel to a monitor under a name of the form ",XcvMonitor
        // <name>". Commands that change ports need the administer right, which is why the defaults
        // are passed.
        std::u16string object = u",XcvMonitor " + std::u16string(kPortMonitor);
        PRINTER_DEFAULTSW d{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(object.data(), &h, &d)) << GetLastError();
        std::u16string in = address;
        DWORD needed = 0, status = 0;
        EXPECT_TRUE(XcvDataW(h, u"AddPort", reinterpret_cast<PBYTE>(in.data()),
                             static_cast<DWORD>((in.size() + 1) * 2), nullptr, 0, &needed,
                             &status));
        EXPECT_EQ(status, 0u);
        ClosePrinter(h);
    }
    static bool HasPort(const std::u16string& name) {
        DWORD need = 0, count = 0;
        // Made for the size it leaves in need.
        EnumPortsW(nullptr, 1, nullptr, 0, &need, &count);
        // The extra byte keeps the buffer from being empty when there are no ports and need is 0,
        // so data() still gives a usable pointer.
        std::vector<BYTE> buf(need + 1);
        if (!EnumPortsW(nullptr, 1, buf.data(), need, &need, &count))
            return false;
        const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buf.data());
        for (DWORD i = 0; i < count; ++i)
            if (name == ports[i].pName)
                return true;
        return false;
    }
    // CopyFiles puts the driver's files here. Installing the driver then brings them into the
    // version folder below it, which is what SpoolerDriverFolder() names.
    fs::path DriverFolder() const { return corvix::SpoolerDriverFolder().parent_path(); }

    fs::path media_, previous_;
};

// The monitor files go to System(), the rest to the driver folder. The installer takes its sources
// from the current folder, which is the media.
TEST_F(StepsTest, CopyFilesPlacesTheMediaWhereTheSpoolerSays) {
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.CopyFiles(true), 0);
    // Compared inside EXPECT_TRUE because CorvixPMUI.dll is a real binary; EXPECT_EQ would print
    // its whole content on a failure.
    for (const char* f : {"CorvixPM.dll", "CorvixLM.dll", "CorvixPMUI.dll"})
        EXPECT_TRUE(ReadAll(System() / f) == ReadAll(media_ / "x64" / f)) << f;
    for (const char* f : kBitmaps)
        EXPECT_EQ(ReadAll(DriverFolder() / f), f);
    EXPECT_EQ(ReadAll(DriverFolder() / "CorvixDDM.dll"), "x64 CorvixDDM.dll");
    EXPECT_EQ(ReadAll(DriverFolder() / "CorvixDDM.xml"), "CorvixDDM.xml");
    // A second run replaces what is there, and a link at a name is replaced, not followed.
    WriteAll(root_ / "victim", "keep");
    // Puts a link to another file where a driver file belongs. A copy that wrote through the link
    // would turn "keep" into "x64 CorvixQVJ.dll" in the victim, so both the victim and the name in
    // the driver folder are checked afterwards.
    fs::remove(DriverFolder() / "CorvixQVJ.dll");
    fs::create_symlink(root_ / "victim", DriverFolder() / "CorvixQVJ.dll");
    EXPECT_EQ(installer.CopyFiles(true), 0);
    EXPECT_EQ(ReadAll(root_ / "victim"), "keep");
    EXPECT_EQ(ReadAll(DriverFolder() / "CorvixQVJ.dll"), "x64 CorvixQVJ.dll");
}

// Fixes the order of the copying. The monitor files and TVLKAuthenEncDec.dll come before the
// resource library and stay where they are when it fails; the bitmaps come after it and must not
// appear.
TEST_F(StepsTest, MissingResourceLibraryStopsBeforeTheBitmaps) {
    fs::remove(media_ / "x64" / "CorvixRes.dll");
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.CopyFiles(true), -1);
    EXPECT_TRUE(fs::exists(System() / "CorvixPM.dll"));
    EXPECT_TRUE(fs::exists(DriverFolder() / "TVLKAuthenEncDec.dll"));
    for (const char* f : kBitmaps)
        EXPECT_FALSE(fs::exists(DriverFolder() / f)) << f;
    const std::string log = ReadAll(LogFile());
    // Error 2 is Windows' code for a file that was not found. The log is UTF-16, hence the search
    // by bytes below.
    const std::u16string line = u"Failed to copy UI resource DLL.Error:2";
    EXPECT_NE(log.find(std::string(reinterpret_cast<const char*>(line.data()), line.size() * 2)),
              std::string::npos);
}

TEST_F(StepsTest, TheOtherEnvironmentCopiesNoMonitorFile) {
    TInstaller installer(corvix::install::LibraryBuild());
    // The result of this call is not examined; what counts is that the library's build leaves the
    // monitor files alone.
    installer.CopyFiles(true);
    EXPECT_FALSE(fs::exists(System() / "CorvixPM.dll"));
    // This spooler has no 32-bit environment: the library's own copy ends at the folder query.
    EXPECT_EQ(installer.CopyFiles(false), -1);
    EXPECT_FALSE(fs::exists(System() / "CorvixPM.dll"));
}

// Goes through the steps in the order they depend on: files, monitors, driver, port, queue. The
// driver step is first left out on purpose to see how the queue step cleans up after a failure.
TEST_F(StepsTest, DriverMonitorsAndNetworkQueue) {
    TInstaller installer(ProgramBuild());
    ASSERT_EQ(installer.CopyFiles(true), 0);
    // Real monitors, so that the spooler can load them.
    for (const char* f : {"CorvixPM.dll", "CorvixLM.dll", "DBGHELP.DLL"})
        fs::copy_file(Bin() / f, System() / f, fs::copy_options::overwrite_existing);
    // The copy made by CopyFiles is a text from SetUp, so it is replaced before the driver is
    // installed.
    fs::copy_file(Bin() / "CorvixQVJ.dll", DriverFolder() / "CorvixQVJ.dll",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(installer.AddLangMonitorEntry(), 0);
    EXPECT_EQ(installer.AddPortMonitorEntry(), 0);

    // Without the driver the queue cannot be made, and the port goes again.
    AddPortAsTheDialogDoes(u"127.0.0.93");
    // 1797 is the spooler's code for an unknown printer driver, and the step passes it on as its
    // result. It also takes away the port, since no queue will use it.
    EXPECT_EQ(installer.AddPrinterToEthPort("hall", "first"), 1797);
    EXPECT_FALSE(HasPort(u"127.0.0.93"));

    ASSERT_EQ(installer.InstallPrinterDriver(true, false), 0);
    // The failed attempt removed the port, so it has to be added again. AddPrinterToEthPort
    // receives a location and a comment but no address, so the port has to be there before it is
    // called.
    AddPortAsTheDialogDoes(u"127.0.0.93");
    EXPECT_EQ(installer.AddPrinterToEthPort("hall", "first"), 0);
    // The driver's name is now taken by the first queue, so the second one is expected under the
    // same name followed by " 1" and must not replace or fail on the first.
    EXPECT_EQ(installer.AddPrinterToEthPort("hall", "second"), 0);
    const auto queues = QueueNames();
    EXPECT_EQ(std::count(queues.begin(), queues.end(), std::u16string(kNetworkDriver)), 1);
    EXPECT_EQ(std::count(queues.begin(), queues.end(), std::u16string(kNetworkDriver) + u" 1"), 1);

    HANDLE h = nullptr;
    // The record read here is that of the first queue, so its comment must still be "first" after
    // the second one was added.
    std::u16string name = kNetworkDriver;
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
    const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    EXPECT_EQ(std::u16string(pi->pPortName), u"127.0.0.93");
    EXPECT_EQ(std::u16string(pi->pLocation), u"hall");
    EXPECT_EQ(std::u16string(pi->pComment), u"first");
    // The case of the print processor's name is not fixed, so it is compared without regard to it.
    EXPECT_TRUE(corvix::IEquals(std::u16string(pi->pPrintProcessor), u"WinPrint"));
    ClosePrinter(h);

    // The driver's files went into "3\", the dependent files in their order.
    std::u16string env = u"Windows x64";
    need = 0;
    DWORD count = 0;
    // Asks for the size; the second call fills the buffer. Level 6 is used because its records
    // carry the driver version, which is checked below.
    EnumPrinterDriversW(nullptr, env.data(), 6, nullptr, 0, &need, &count);
    std::vector<BYTE> drivers(need);
    ASSERT_TRUE(EnumPrinterDriversW(nullptr, env.data(), 6, drivers.data(), need, &need, &count));
    const auto* d = reinterpret_cast<const DRIVER_INFO_6W*>(drivers.data());
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::u16string(d->pName), kNetworkDriver);
    EXPECT_EQ(std::u16string(d->pMonitorName), corvix::install::kLanguageMonitor);
    // The version is packed as four 16-bit parts with the major number on top, so 5 shifted up by
    // 48 bits stands for 5.0.0.0.
    EXPECT_EQ(d->dwlDriverVersion, 0x0005000000000000ULL);
    std::vector<std::u16string> dependent;
    // The list is a run of null-terminated strings closed by an empty one. Each step skips a name
    // and its terminator, and reaching the empty string ends the loop; a null pointer counts as an
    // empty list.
    for (const WCHAR* f = d->pDependentFiles; f && *f;
         f += std::char_traits<char16_t>::length(f) + 1)
        dependent.emplace_back(f);
    // The number of files and three positions are pinned: the settings file at 0, the first bitmap
    // at 7 and the resource library at 23. A file added to the driver's list changes the count and
    // may shift the others.
    ASSERT_EQ(dependent.size(), 24u);
    EXPECT_NE(dependent.front().find(u"\\3\\CorvixDDM.xml"), std::u16string::npos);
    EXPECT_NE(dependent[7].find(u"KWX Series Q Test Card Landscape Front.bmp"),
              std::u16string::npos);
    EXPECT_NE(dependent.back().find(u"CorvixRes.dll"), std::u16string::npos);
    // The text shows that the file in the version folder is the one from the media's x64 folder.
    EXPECT_EQ(ReadAll(corvix::SpoolerDriverFolder() / "CorvixUI.dll"), "x64 CorvixUI.dll");
}

// The INF is looked for in the current folder, so the first call has nothing to stage. The same
// installer then succeeds once the file is there, so the failure leaves nothing behind that blocks
// a second try.
TEST_F(StepsTest, InfFileOfTheMediaGoesIntoTheStore) {
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.CopyInfFile(), -1) << "no INF on the media";
    fs::copy_file(TestData("KWXSQ.inf"), media_ / "KWXSQ.inf");
    EXPECT_EQ(installer.CopyInfFile(), 0);
    EXPECT_EQ(ReadAll(Inf() / "oem0.inf"), ReadAll(TestData("KWXSQ.inf")));
}

// The value must be exactly 1 to count as installed: a missing value gives 0, and so does 2.
TEST_F(StepsTest, UsbInstalledFlagOfThePortMonitor) {
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.IsUsbInstalled(), 0);
    const std::u16string key =
        std::u16string(u"System\\CurrentControlSet\\Control\\Print\\Monitors\\") + kPortMonitor;
    ASSERT_TRUE(SetMachineDword(key.c_str(), u"USBInstalled", 2));
    EXPECT_EQ(installer.IsUsbInstalled(), 0);
    ASSERT_TRUE(SetMachineDword(key.c_str(), u"USBInstalled", 1));
    EXPECT_EQ(installer.IsUsbInstalled(), 1);
}

// This step returns 1 for success and 0 for a folder that does not exist, the other way round from
// steps such as CopyFiles, where 0 is success.
TEST_F(StepsTest, FolderAccessForAdministratorsAndUsers) {
    TInstaller installer(ProgramBuild());
    const fs::path folder = root_ / "drive_c/ProgramData/KWX Series Q";
    EXPECT_EQ(installer.SetFolderAccess(u"C:\\ProgramData\\KWX Series Q"), 1);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type and the special bits, leaving the permissions of owner, group
    // and others. All nine must be set; the message prints the full mode in octal.
    EXPECT_EQ(st.st_mode & 0777, 0777u) << std::oct << st.st_mode;
    EXPECT_EQ(installer.SetFolderAccess(u"C:\\ProgramData\\Absent"), 0);
}

TEST(ReadConfigTest, ScrambleOfEachLengthAndItsInverse) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The test needs no served root, just this folder.
    char tmpl[] = "/tmp/kwxinstall-config-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    // The sizes cover an empty file, part of a group, one full group of four, one byte more, and
    // one byte on either side of the 65,536-byte chunk.
    for (std::size_t size : {0u, 1u, 4u, 5u, 65535u, 65537u}) {
        SCOPED_TRACE(size);
        std::string plain(size, '\0');
        // The step of 31 is odd, so the pattern passes through all 256 byte values before it
        // repeats: 7, 38, 69 and so on.
        for (std::size_t i = 0; i < size; ++i)
            plain[i] = static_cast<char>(i * 31 + 7);
        WriteAll(dir / "plain", plain);
        ReadConfig((dir / "scrambled").c_str(), (dir / "plain").c_str());
        const std::string scrambled = ReadAll(dir / "scrambled");
        ASSERT_EQ(scrambled.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
            // Groups start again at each 65,536-byte chunk, which is a multiple of four.
            const auto key = static_cast<unsigned char>(kConfigScramble >> (8 * (i % 4)));
            // The key is used from its lowest byte up and starts over every four bytes. At i = 5
            // the remainder is 1, so bits 8 to 15 of the constant apply.
            ASSERT_EQ(static_cast<unsigned char>(scrambled[i]),
                      static_cast<unsigned char>(plain[i]) ^ key)
                << i;
        }
        // XOR with the same key twice gives back the input, so one function serves for both
        // directions.
        ReadConfig((dir / "back").c_str(), (dir / "scrambled").c_str());
        EXPECT_TRUE(ReadAll(dir / "back") == plain);
    }
    // No input: nothing written.
    ReadConfig((dir / "none").c_str(), (dir / "absent").c_str());
    EXPECT_FALSE(fs::exists(dir / "none"));
    fs::remove_all(dir);
}

TEST(AddressTest, TextAndNumberOrders) {
    const std::uint32_t n = GetIntIPAddress("1.2.3.4");
    const auto* bytes = reinterpret_cast<const unsigned char*>(&n);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 4);
    // Text that is no address gives all ones, the same number that stands for 255.255.255.255.
    EXPECT_EQ(GetIntIPAddress("not an address"), 0xFFFFFFFFu);
    char text[32];
    EXPECT_EQ(GetStringIPAddress(0x01020304, text), 0);
    EXPECT_STREQ(text, "1.2.3.4");
    GetStringIPAddress(0xFFFFFFFF, text);
    EXPECT_STREQ(text, "255.255.255.255");
}

}  // namespace
}  // namespace install_test
