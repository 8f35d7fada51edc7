// The uninstall against spoolerd with the system's real monitors: queues, drivers, ports,
// monitors, keys, INF files and the printer's devices go; what is not the system's stays.
#include <sys/socket.h>
#include <sys/un.h>

#include "cleanup_fixture.h"

namespace install_test {
namespace {

using corvix::install::kLanguageMonitor;
using corvix::install::kNetworkDriver;
using corvix::install::kPortMonitor;
using corvix::install::kUsbDriver;
using corvix::install::ProgramBuild;
using corvix::install::TInstaller;

// Both keys end in a backslash, so that the name of a monitor or a printer can be appended
// directly.
const std::u16string kMonitorsKey = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\";
const std::u16string kPrintersKey = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";

// Lists what the spooler knows by name: 0 for drivers, 1 for ports, any other number for monitors.
// A failed call gives an empty list, the same as nothing to list, so a check that a name is absent
// is stronger beside one that another name is present.
std::vector<std::u16string> Names(DWORD what) {
    std::vector<std::u16string> out;
    DWORD need = 0, count = 0;
    std::u16string env = u"Windows x64";
    // need and count are captured by reference, so the sizing call and the filling call both
    // update them through the same lambda.
    auto call = [&](LPBYTE buf, DWORD size) -> BOOL {
        switch (what) {
            case 0:
                return EnumPrinterDriversW(nullptr, env.data(), 2, buf, size, &need, &count);
            case 1:
                return EnumPortsW(nullptr, 1, buf, size, &need, &count);
            default:
                return EnumMonitorsW(nullptr, 1, buf, size, &need, &count);
        }
    };
    call(nullptr, 0);
    // The spooler asks for no space when there is nothing to report.
    if (need == 0)
        return out;
    std::vector<BYTE> buf(need);
    if (!call(buf.data(), need))
        return out;
    // The records lie one after another at the start of the buffer and point to strings further on
    // in it, so each name is copied out before the buffer goes.
    for (DWORD i = 0; i < count; ++i) {
        // Every level-1 and level-2 record here starts with its name (after cVersion for drivers).
        const BYTE* rec = buf.data() + i * (what == 0   ? sizeof(DRIVER_INFO_2W)
                                            : what == 1 ? sizeof(PORT_INFO_1W)
                                                        : sizeof(MONITOR_INFO_1W));
        out.emplace_back(what == 0   ? reinterpret_cast<const DRIVER_INFO_2W*>(rec)->pName
                         : what == 1 ? reinterpret_cast<const PORT_INFO_1W*>(rec)->pName
                                     : reinterpret_cast<const MONITOR_INFO_1W*>(rec)->pName);
    }
    return out;
}

bool Has(const std::vector<std::u16string>& list, const std::u16string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The log's text as UTF-8 (the header dropped).
std::string LogText(const fs::path& file) {
    const std::string bytes = ReadAll(file);
    std::u16string text;
    // Starts after the four header bytes and joins two bytes into one character, low byte first:
    // 0x41 0x00 becomes "A". The casts to unsigned keep a byte of 0x80 or more from spreading its
    // sign bit over the high half. A single byte left at the end is ignored.
    for (std::size_t i = 4; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    return corvix::Utf16ToUtf8(text);
}

// Builds a root with the system installed next to parts that belong to others, so each test can
// check both what goes and what stays. The fixture owns the listening socket that plays the USB
// printer.
class UninstallTest : public SpoolerTest {
protected:
    void PrepareBeforeStart() override {
        ASSERT_TRUE(SetMachineDword(kProductKey, u"DebugLevel", 1));
        // The USB port reaches its printer through a socket of the root.
        usbSocket_ = (root_ / "run" / "usb-printer.sock").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address is zeroed and the last byte is never written, so the path stays terminated;
        // a path too long for the field would be cut short.
        std::strncpy(addr.sun_path, usbSocket_.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // A connection can complete while it waits in the backlog, so a port can connect without
        // the test accepting it. The test that needs to know about the connection calls accept
        // itself.
        ASSERT_EQ(::listen(listener_, 4), 0);
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  (kMonitorsKey + u"USB Monitor\\Ports\\USB001").c_str(), 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The port's Socket value ties USB001 to the listener above, so the two must hold the same
        // path.
        const std::u16string v = corvix::Utf8ToUtf16(usbSocket_);
        RegSetValueExW(k, u"Socket", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * 2));
        RegCloseKey(k);
    }
    void TearDown() override {
        // The socket is closed after the base's teardown. The value -1 marks a listener that was
        // never made.
        SpoolerTest::TearDown();
        if (listener_ >= 0)
            ::close(listener_);
    }

    // The DLLs must be in place before AddMonitorW, because the spooler loads a monitor by its
    // file name when it is added.
    void InstallMonitors() {
        for (const char* f : {"CorvixPM.dll", "CorvixLM.dll", "DBGHELP.DLL"})
            fs::copy_file(Bin() / f, System() / f, fs::copy_options::overwrite_existing);
        fs::copy_file(KWXINSTALL_TEST_PORTUI, System() / "CorvixPMUI.dll",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(Bin() / "CorvixQVJ.dll", corvix::SpoolerDriverFolder() / "CorvixQVJ.dll",
                      fs::copy_options::overwrite_existing);
        for (auto [name, dll] : {std::pair{std::u16string(kPortMonitor), u"CorvixPM.dll"},
                                 std::pair{std::u16string(kLanguageMonitor), u"CorvixLM.dll"}}) {
            // The spooler's structures take pointers to writable text, so the names are copied
            // into local strings that live until the call returns.
            std::u16string n = name, env = u"Windows x64", d = dll;
            MONITOR_INFO_2W m{n.data(), env.data(), d.data()};
            ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) << GetLastError();
        }
    }
    static void AddNetworkPort(const char16_t* address) {
        std::u16string a = address, monitor = kPortMonitor;
        PORT_INFO_1W p{a.data()};
        ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&p), monitor.data()))
            << GetLastError();
    }
    // Everything the system puts into a root, beside a queue of another driver.
    void InstallSystem() {
        // The order matters: the port monitor has to exist before a port can be added to it, and a
        // queue needs both its port and its driver.
        InstallMonitors();
        AddNetworkPort(u"127.0.0.91");
        // No queue uses this second port, which checks that the uninstall goes through the
        // monitor's ports and not just those of the queues it deletes.
        AddNetworkPort(u"127.0.0.92");
        AddDriver(kUsbDriver, u"CorvixDrv.dll");
        AddDriver(kNetworkDriver, u"CorvixDrv.dll");
        AddDriver(u"Other Card Printer", u"OtherDrv.dll");
        // The name of this queue says nothing about the system, so it has to be recognised by its
        // driver.
        AddQueue(u"USB Card", u"USB001", kUsbDriver);
        AddQueue(kNetworkDriver, u"127.0.0.91", kNetworkDriver);
        // This queue belongs to another driver but shares USB001 with the system's queue, so the
        // port and the queue must both survive.
        AddQueue(u"Other", u"USB001", u"Other Card Printer");
        HKEY k = nullptr;
        // A registry key left from a printer that has no queue any more. The uninstall has to find
        // it by its name, since the spooler does not list it.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  (kPrintersKey + u"Old Tarsen KWX Series Q Printer\\Data").c_str(),
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        staged_ = StageAll();
        devices_ = AddDevices(root_);
    }

    std::string usbSocket_;
    int listener_ = -1;
    StagedStore staged_;
    Devices devices_;
};

// Installs everything, removes it in one call and then looks at the spooler, the files, the
// registry, the devices and the log in turn.
TEST_F(UninstallTest, RemovesWhatTheSystemPutIntoTheRoot) {
    InstallSystem();
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.IsOlderKWXQDriverPresent(), 1);
    ASSERT_TRUE(Has(Names(1), u"127.0.0.91"));

    // The log is attached to a failure, since the number alone says little about the step that
    // stopped.
    EXPECT_EQ(installer.UnInstall(), 0) << LogText(LogFile());

    // The whole list is compared, so this shows at once that the system's queues are gone and that
    // the other one is kept.
    EXPECT_EQ(QueueNames(), std::vector<std::u16string>{u"Other"});
    EXPECT_EQ(Names(0), std::vector<std::u16string>{u"Other Card Printer"});
    EXPECT_FALSE(fs::exists(corvix::SpoolerDriverFolder() / "CorvixDrv.dll"));
    EXPECT_TRUE(fs::exists(corvix::SpoolerDriverFolder() / "OtherDrv.dll"));
    const auto ports = Names(1);
    EXPECT_FALSE(Has(ports, u"127.0.0.91"));
    EXPECT_FALSE(Has(ports, u"127.0.0.92"));
    EXPECT_TRUE(Has(ports, u"USB001"));
    const auto monitors = Names(2);
    EXPECT_FALSE(Has(monitors, kPortMonitor));
    EXPECT_FALSE(Has(monitors, kLanguageMonitor));
    // The keys are checked beside the spooler's lists because a monitor, queue or driver can
    // vanish from a list and still leave its key behind.
    for (const std::u16string& key :
         {kMonitorsKey + kPortMonitor, kMonitorsKey + kLanguageMonitor,
          kPrintersKey + kNetworkDriver, kPrintersKey + u"Old Tarsen KWX Series Q Printer",
          u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\"
          u"Version-3\\" +
              std::u16string(kUsbDriver)})
        EXPECT_FALSE(MachineKeyExists(key)) << corvix::Utf16ToUtf8(key);
    EXPECT_TRUE(MachineKeyExists(kPrintersKey + u"Other"));
    EXPECT_FALSE(fs::exists(Inf() / staged_.system));
    // The uninstall leaves the card reader's INF and device alone; just the system's own INF and
    // the printer's device are removed.
    EXPECT_TRUE(fs::exists(Inf() / staged_.usbReader));
    EXPECT_FALSE(fs::exists(devices_.printer));
    EXPECT_TRUE(fs::exists(devices_.usbReader));
    EXPECT_EQ(installer.IsOlderKWXQDriverPresent(), 0);

    const std::string log = LogText(LogFile());
    // Each text is searched for on its own, so the order of the steps is not checked here.
    for (const char* line :
         {"called Uninstall()", "Removing installed USB printers",
          "Checking printer:USB Card driver:Tarsen KWX Series Q USB Card Printer",
          "Matched printer and driver", "Deleted printer", "matched driver",
          "Deleted printer drivers", "Deleted port 127.0.0.92", "Deleted port monitor",
          "Deleted language monitor", "Removing USB device:usb\\vid_3c5e&pid_0a01"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Running the uninstall where nothing was installed must succeed, and an absent port monitor must
// not be logged as a failure to delete it.
TEST_F(UninstallTest, BareRootGivesZero) {
    TInstaller installer(ProgramBuild());
    EXPECT_EQ(installer.UnInstall(), 0);
    const std::string log = LogText(LogFile());
    EXPECT_NE(log.find("No printers found"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to delete port monitor"), std::string::npos) << log;
    EXPECT_EQ(installer.IsOlderKWXQDriverPresent(), 0);
}

TEST_F(UninstallTest, DriverStillInUseGivesMinusSix) {
    InstallSystem();
    // A job that the printer never takes keeps its queue, and so the driver, in use.
    HANDLE h = nullptr;
    std::u16string name = u"USB Card", doc = u"doc", raw = u"RAW";
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
    // The call returns the job's number, so 0 is the failure value.
    ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di)), 0u);
    // 8 << 20 is 8,388,608 bytes, far more than a socket holds while nobody reads from it. The
    // port therefore stays stuck in its write and the job does not finish.
    std::string data(8 << 20, 'x');
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, data.data(), static_cast<DWORD>(data.size()), &written));
    ASSERT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    // Wait until the job is printing (its port has the printer's connection).
    const int printer = ::accept(listener_, nullptr, nullptr);
    // accept waits until the port has connected, so the uninstall below cannot start before the
    // job is under way. The connection is kept open, unread, until the checks are done.
    ASSERT_GE(printer, 0);

    TInstaller installer(ProgramBuild());
    // -6 is the result when a driver could not be deleted. The logged 3001 is the spooler's code
    // for a driver that is in use.
    EXPECT_EQ(installer.UnInstall(), -6);
    const std::string log = LogText(LogFile());
    EXPECT_NE(log.find("Failed to delete printer drivers.Error:3001"), std::string::npos) << log;
    // The driver held by the stuck job stays, but the failure must not end the loop over the
    // drivers, so the network driver is still removed.
    EXPECT_TRUE(Has(Names(0), kUsbDriver));
    EXPECT_FALSE(Has(Names(0), kNetworkDriver)) << "the other system driver still goes";
    ::close(printer);
}

}  // namespace
}  // namespace install_test
