// The spooler's extensions: the Xcv channel to monitors, ports added, configured and deleted
// through a monitor's user interface (or its own entries), the driver's user interface in the
// service (first-use set-up, printer events, DevQueryPrintEx) and in the client
// (DocumentPropertiesW, DeviceCapabilitiesW), and queues used offline.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/codepage.h"
#include "base/paths.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/winddiui.h"
#include "test_monitors.h"
#include "test_xcvmon.h"
#include "ui_recorder.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvix::spooler::Identity;

// Polls f every 5 ms for up to 20 s and asks once more at the end, so a condition that came true
// during the last sleep still counts. f runs on the calling thread and has to take the locks it
// needs itself.
template <class F>
bool Eventually(F f) {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

// The installed name of the monitor with the Xcv channel; the tests append it to ",XcvMonitor " to
// open that channel.
const std::u16string kXcvMonitor = u"Xcv Monitor";

// Gives each test its own root folder and a service running in this process. The order matters:
// the test monitors are registered before Start, and are installed through the API once the
// service answers. TearDown goes the other way, with the service gone before the test libraries
// are closed and the records reset.
class ExtensionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X in place.
        char tmpl[] = "/tmp/spooler-ext-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        // Set before Start, so that the service begins in this test's folder and not in that of
        // the test before.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        // The records belong to the process, not to the fixture, so what an earlier test left in
        // them has to go first.
        testmon::Get().Reset();
        testxcv::Get().Reset();
        testmon::Register();
        testxcv::Register();
        Start();
        for (auto [name, dll] :
             {std::pair{u"Test PM", u"testpm.dll"}, std::pair{u"Test LM", u"testlm.dll"},
              std::pair{kXcvMonitor.c_str(), u"testxcv.dll"}}) {
            // The structure takes pointers to writable text, so the literals are copied into
            // strings that live until the call returns.
            std::u16string n(name), env = u"Windows x64", d(dll);
            MONITOR_INFO_2W m{n.data(), env.data(), d.data()};
            ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) << GetLastError();
        }
    }
    void TearDown() override {
        corvix::spooler::SetThreadClient(nullptr);
        // Null when Start failed: its assertion ends Start alone, and TearDown still runs.
        if (service_)
            service_->Stop();
        service_.reset();
        // Only after the service is gone, since these handles keep the libraries, and the records
        // inside them, in memory while it may still call them.
        for (void* h : held_)
            ::dlclose(h);
        testmon::Get().Reset();
        testxcv::Get().Reset();
        // With an error code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void Start() {
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
    }
    // The old service is destroyed before the new one starts. The root stays and the monitors are
    // not added again, so what a test finds afterwards was stored or was set up anew by the start.
    void Restart() {
        service_->Stop();
        service_.reset();
        Start();
    }

    // Places a test library in the root and keeps it loaded, so that its record outlives the
    // spooler's own loads; returns its record.
    testui::Recorder* Place(const char* built, const fs::path& dest) {
        fs::create_directories(dest.parent_path());
        fs::copy_file(built, dest, fs::copy_options::overwrite_existing);
        void* h = ::dlopen(dest.c_str(), RTLD_NOW);
        if (h == nullptr)
            return nullptr;
        // Kept before the symbol is looked up, so TearDown closes the library even if it has no
        // TestRecorder.
        held_.push_back(h);
        auto fn = reinterpret_cast<testui::PFN_TestRecorder>(::dlsym(h, "TestRecorder"));
        return fn ? fn() : nullptr;
    }

    // A driver whose user interface is the test driver UI, "TestUI.dll" in the driver folder.
    testui::Recorder* AddUiDriver(std::u16string name = u"UI Driver") {
        auto* rec =
            Place(SPOOLER_TEST_DRIVERUI_LIBRARY_PATH, corvix::SpoolerDriverFolder() / "TestUI.dll");
        // The driver file is plain text; the code of this driver is all in TestUI.dll. The
        // temporary stream is closed at the end of the statement, so the file is complete before
        // the driver is added.
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        std::u16string env = u"Windows x64", drv = u"CorvixDrv.dll", ui = u"TestUI.dll",
                       lm = u"Test LM", empty;
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = name.data();
        d.pEnvironment = env.data();
        d.pDriverPath = drv.data();
        d.pDataFile = empty.data();
        d.pConfigFile = ui.data();
        d.pMonitorName = lm.data();
        EXPECT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
        return rec;
    }

    // Strings come by value because PRINTER_INFO_2W wants writable text. The caller owns the
    // returned handle and closes it; null means failure, with the reason in GetLastError.
    static HANDLE AddQueue(std::u16string name, std::u16string port,
                           std::u16string driver = u"UI Driver", DWORD attributes = 0) {
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        p.Attributes = attributes;
        return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    }

    // Requests the given access explicitly, by default just the right to print. A dm becomes the
    // default DEVMODE of the handle, which is how one job gets a form of its own; it has to stay
    // valid during the call.
    static HANDLE Open(std::u16string name, ACCESS_MASK access = PRINTER_ACCESS_USE,
                       DEVMODEW* dm = nullptr) {
        PRINTER_DEFAULTSW d{nullptr, dm, access};
        HANDLE h = nullptr;
        return OpenPrinterW(name.data(), &h, &d) ? h : nullptr;
    }

    // Gives the DEVMODE as raw bytes, private part included, so that two can be compared whole:
    // 220 + 100 = 320 bytes for the test driver. Empty means a failed call or a queue without one.
    // A level other than 2 is read as level 8.
    static std::string DevModeOf(HANDLE h, DWORD level) {
        DWORD need = 0;
        GetPrinterW(h, level, nullptr, 0, &need);
        std::vector<BYTE> buf(need + 8);
        if (!GetPrinterW(h, level, buf.data(), static_cast<DWORD>(buf.size()), &need))
            return {};
        DEVMODEW* dm = level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode
                                  : reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
        if (dm == nullptr)
            return {};
        return std::string(reinterpret_cast<char*>(dm), dm->dmSize + dm->dmDriverExtra);
    }

    // The names in the returned entries point into *buf, so the caller has to keep buf alive and
    // unchanged while it uses them.
    static std::vector<PORT_INFO_2W> Ports(std::vector<BYTE>* buf) {
        DWORD need = 0, count = 0;
        EnumPortsW(nullptr, 2, nullptr, 0, &need, &count);
        buf->assign(need + 8, 0);
        if (!EnumPortsW(nullptr, 2, buf->data(), static_cast<DWORD>(buf->size()), &need, &count))
            return {};
        auto* p = reinterpret_cast<PORT_INFO_2W*>(buf->data());
        return std::vector<PORT_INFO_2W>(p, p + count);
    }
    static bool HasPort(const std::u16string& name) {
        std::vector<BYTE> buf;
        for (auto& p : Ports(&buf))
            if (name == p.pPortName)
                return true;
        return false;
    }

    // Spools one RAW document and returns its job number, or 0 if a step failed. A number says
    // that the job was accepted, not that the port has its data; tests wait for that with
    // Eventually.
    static DWORD Print(HANDLE h, const std::string& data) {
        std::u16string doc = u"doc", raw = u"RAW";
        DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
        DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
        DWORD written = 0;
        if (job == 0 ||
            !WritePrinter(h, const_cast<char*>(data.data()), (DWORD)data.size(), &written) ||
            !EndDocPrinter(h))
            return 0;
        return job;
    }
    // Returns a copy made under the monitor's lock, so it can be polled while a job is still
    // printing.
    static std::string Received(DWORD job) {
        auto& s = testmon::Get();
        std::lock_guard lock(s.mu);
        return s.received[job];
    }
    // False means that the job could not be read, and *status is then left as it was. The status
    // text lies in buf, so it is copied out before the return, with a null text given as an empty
    // one.
    static bool JobStatus(HANDLE h, DWORD job, DWORD* status, std::u16string* text = nullptr) {
        std::vector<BYTE> buf(4096);
        DWORD need = 0;
        if (!GetJobW(h, job, 1, buf.data(), (DWORD)buf.size(), &need))
            return false;
        auto* j = reinterpret_cast<JOB_INFO_1W*>(buf.data());
        *status = j->Status;
        if (text)
            *text = j->pStatus ? j->pStatus : u"";
        return true;
    }

    std::string root_;
    std::unique_ptr<corvix::spooler::Service> service_;
    std::vector<void*> held_;
};

// Acting as a local account that is no administrator, on this thread.
struct AsUser {
    AsUser() {
        Identity who;
        who.uid = 1000;
        who.gid = 1000;
        who.pid = 1;
        corvix::spooler::SetThreadClient(&who);
    }
    // Goes back to no identity at all, not to an earlier one, so two of these must not be nested
    // on a thread.
    ~AsUser() { corvix::spooler::SetThreadClient(nullptr); }
};

// Two results side by side: ok and error tell whether the exchange took place, status is what came
// back through it. A monitor can refuse a command while ok is true.
struct Exchange {
    BOOL ok;
    DWORD error, status, needed;
};

Exchange Xcv(HANDLE h, const char16_t* command, const void* in, DWORD cbIn, void* out,
             DWORD cbOut) {
    Exchange e{};
    // A value no test expects, so a status that the call did not write cannot pass for success.
    // The last error is cleared for the same reason.
    e.status = 0xDEAD;
    SetLastError(0);
    e.ok = XcvDataW(h, command, static_cast<PBYTE>(const_cast<void*>(in)), cbIn,
                    static_cast<PBYTE>(out), cbOut, &e.needed, &e.status);
    e.error = GetLastError();
    return e;
}

// ---- Xcv ---------------------------------------------------------------------------------

TEST_F(ExtensionsTest, XcvChannelCarriesTheGrantedAccessInputAndWholeOutput) {
    auto& s = testxcv::Get();
    HANDLE admin = Open(u",XcvMonitor " + kXcvMonitor, SERVER_ACCESS_ADMINISTER);
    ASSERT_NE(admin, nullptr) << GetLastError();
    const std::u16string port = u"NEW1:";
    // Sizes are in bytes and count the final zero: "NEW1:" is 5 characters, so (5 + 1) * 2 = 12.
    auto e = Xcv(admin, u"AddPort", port.c_str(), (DWORD)(port.size() + 1) * 2, nullptr, 0);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.status, 0u);
    EXPECT_TRUE(HasPort(port));
    // A null input stays null, with the size the caller gave; the monitor's status comes back.
    e = Xcv(admin, u"AddPort", nullptr, 12, nullptr, 0);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.status, (DWORD)ERROR_INVALID_PARAMETER);
    // The output buffer comes back whole; the size the monitor needs reaches the caller.
    const char in[6] = {'a', 0, 'b', 0, 'c', 0};
    // Filled with 0xAA, so the comparison below holds only if the six bytes really came back.
    std::vector<BYTE> out(16, 0xAA);
    e = Xcv(admin, u"Echo", in, sizeof in, out.data(), (DWORD)out.size());
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(e.needed, 6u);
    EXPECT_EQ(std::memcmp(out.data(), in, 6), 0);
    // Four bytes are too few for the six of the input. The exchange still works; the status
    // carries the refusal and needed the size to come back with.
    e = Xcv(admin, u"Echo", in, sizeof in, out.data(), 4);
    EXPECT_EQ(e.status, (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(e.needed, 6u);
    {
        std::lock_guard lock(s.mu);
        // The four exchanges in order: AddPort, AddPort without input, and Echo twice. Index 1 is
        // therefore the null input and index 2 the Echo with 16 bytes of room, all over a single
        // open.
        ASSERT_EQ(s.data.size(), 4u);
        EXPECT_TRUE(s.data[1].inputNull);
        EXPECT_EQ(s.data[1].cbIn, 12u);
        EXPECT_TRUE(s.data[1].outputNull);
        EXPECT_EQ(s.data[2].cbOut, 16u);
        ASSERT_EQ(s.opens.size(), 1u);
        EXPECT_EQ(s.opens[0].first, kXcvMonitor);
        EXPECT_EQ(s.opens[0].second, SERVER_ACCESS_ADMINISTER);
    }
    EXPECT_TRUE(ClosePrinter(admin));
    EXPECT_EQ(s.closes, 1);

    // A user may open the channel only for reading, and the monitor sees that.
    {
        AsUser user;
        EXPECT_EQ(Open(u",XcvPort XCV1:", SERVER_ACCESS_ADMINISTER), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        std::u16string name = u",XcvPort XCV1:";
        HANDLE h = nullptr;
        // Called directly, because Open would ask for a certain access. With no defaults given,
        // the user gets SERVER_ACCESS_ENUMERATE, as the record shows at the end.
        ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr)) << GetLastError();
        // The call itself succeeds here: it is the monitor that turns the deletion down, from the
        // access it was told at the open.
        e = Xcv(h, u"DeletePort", u"XCV1:", 12, nullptr, 0);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.status, (DWORD)ERROR_ACCESS_DENIED);
        ClosePrinter(h);
    }
    // Held to the end of the test, so it comes after the last call that makes the monitor write
    // its record.
    std::lock_guard lock(s.mu);
    ASSERT_EQ(s.opens.size(), 2u);
    EXPECT_EQ(s.opens[1].first, u"XCV1:");
    EXPECT_EQ(s.opens[1].second, SERVER_ACCESS_ENUMERATE);
}

TEST_F(ExtensionsTest, XcvNamesTheServerOrNothingAndRefusesWhatHasNoChannel) {
    char host[256] = {};
    // One byte less than the array, which leaves a final zero even if the name is cut off.
    gethostname(host, sizeof host - 1);
    std::string h(host);
    // Keeps the part before the first dot; without a dot find gives npos and substr keeps the
    // whole name.
    h = h.substr(0, h.find('.'));
    // The part before the comma names the server, and nothing there means this one. The key word
    // is matched by case, so the last entry fails although its monitor exists. A monitor that is
    // there but has no channel gives a different error from one that is not.
    struct Case {
        std::u16string name;
        DWORD error;  // 0: opens
    } cases[] = {
        {u"\\\\" + std::u16string(h.begin(), h.end()) + u"\\,XcvMonitor " + kXcvMonitor, 0},
        {u",XcvPort XCV1:", 0},
        {u"\\\\elsewhere\\,XcvPort XCV1:", ERROR_INVALID_PRINTER_NAME},
        {u",XcvMonitor No Such Monitor", ERROR_INVALID_PRINTER_NAME},
        {u",XcvPort NOPORT:", ERROR_INVALID_PRINTER_NAME},
        {u",XcvMonitor Test PM", ERROR_NOT_SUPPORTED},  // a monitor without the channel
        {u",xcvmonitor " + kXcvMonitor, ERROR_INVALID_PRINTER_NAME},
    };
    for (auto& c : cases) {
        HANDLE x = Open(c.name, SERVER_ACCESS_ADMINISTER);
        if (c.error == 0) {
            EXPECT_NE(x, nullptr) << GetLastError();
            ClosePrinter(x);
        } else {
            EXPECT_EQ(x, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // A printer handle is no channel.
    AddUiDriver();
    HANDLE q = AddQueue(u"Q", u"TEST1:");
    ASSERT_NE(q, nullptr);
    DWORD status = 0, needed = 0;
    // Both result pointers are valid, so the refusal is due to the kind of handle.
    EXPECT_FALSE(XcvDataW(q, u"MonitorUI", nullptr, 0, nullptr, 0, &needed, &status));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    ClosePrinter(q);
}

TEST_F(ExtensionsTest, PortInUseIsNotDeletedAndADroppedClientsChannelsClose) {
    AddUiDriver();
    HANDLE q = AddQueue(u"Q", u"XCV1:");
    ASSERT_NE(q, nullptr) << GetLastError();
    HANDLE x = Open(u",XcvPort XCV1:", SERVER_ACCESS_ADMINISTER);
    ASSERT_NE(x, nullptr);
    auto e = Xcv(x, u"DeletePort", u"XCV1:", 12, nullptr, 0);
    // Unlike a refusal by the monitor, the exchange itself fails here, and both the last error and
    // the status say that the port is busy.
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.error, (DWORD)ERROR_BUSY);
    EXPECT_EQ(e.status, (DWORD)ERROR_BUSY);
    EXPECT_TRUE(HasPort(u"XCV1:"));
    ClosePrinter(x);
    ClosePrinter(q);

    // Read after x is closed, so the closes counted from here on belong to the child and to the
    // handle opened last.
    int before = testxcv::Get().closes;
    pid_t pid = fork();
    if (pid == 0) {
        // After fork the child has just this one thread and none of the service's, so it has to
        // reach the parent's service over the socket, as another process would.
        corvix::spooler::UseSocketTransport();
        HANDLE c = Open(u",XcvMonitor " + kXcvMonitor, SERVER_ACCESS_ADMINISTER);
        // _exit skips destructors and exit handlers, so the child leaves the parent's folder and
        // service alone. The exit code tells the parent whether the open worked.
        _exit(c != nullptr ? 0 : 1);  // without closing it
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The service notices the lost connection on its own threads, hence the wait. The count is
    // read here because the service runs in the parent.
    EXPECT_TRUE(Eventually([&] { return testxcv::Get().closes == before + 1; }));

    // One this process leaves open closes when the service stops.
    HANDLE open = Open(u",XcvMonitor " + kXcvMonitor, SERVER_ACCESS_ADMINISTER);
    ASSERT_NE(open, nullptr);
    // No polling this time: the channel has to be closed when Stop returns. That makes before + 2,
    // one for the child and one for this handle. TearDown calls Stop again, so a second call must
    // do no harm.
    service_->Stop();
    EXPECT_EQ(testxcv::Get().closes, before + 2);
    ClosePrinter(open);  // the client's side of it
}

// ---- ports through the monitor's user interface ------------------------------------------

TEST_F(ExtensionsTest, PortsAreAddedConfiguredAndDeletedThroughTheMonitorsUserInterface) {
    // Placed in the system folder under the very name that the monitor is told to give for its
    // interface.
    auto* ui = Place(SPOOLER_TEST_PORTUI_LIBRARY_PATH, corvix::SystemFolder() / "testpmui.dll");
    ASSERT_NE(ui, nullptr);
    {
        std::lock_guard lock(testxcv::Get().mu);
        testxcv::Get().uiLibrary = u"testpmui.dll";
    }
    std::u16string monitor = kXcvMonitor, port = u"UIPORT1:";
    ASSERT_TRUE(AddPortW(nullptr, nullptr, monitor.data())) << GetLastError();
    EXPECT_TRUE(HasPort(port));
    {
        std::lock_guard lock(ui->mu);
        EXPECT_EQ(ui->calls, std::vector<std::string>{"AddPortUI"});
        EXPECT_EQ(ui->object, u",XcvMonitor " + kXcvMonitor);
        EXPECT_NE(ui->handedName, nullptr);  // handed over, and freed by the client
    }
    ASSERT_TRUE(ConfigurePortW(nullptr, nullptr, port.data())) << GetLastError();
    // A port is configured through its own channel, ",XcvPort UIPORT1:", whereas adding one used
    // the channel of the monitor.
    EXPECT_EQ(ui->object, u",XcvPort " + port);
    ASSERT_TRUE(DeletePortW(nullptr, nullptr, port.data())) << GetLastError();
    EXPECT_FALSE(HasPort(port));
    // The interface's own failures reach the caller: a port a queue uses, one there is not.
    AddUiDriver();
    HANDLE q = AddQueue(u"Q", u"XCV1:");
    ASSERT_NE(q, nullptr);
    std::u16string used = u"XCV1:";
    EXPECT_FALSE(DeletePortW(nullptr, nullptr, used.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUSY);
    ClosePrinter(q);
    EXPECT_FALSE(DeletePortW(nullptr, nullptr, port.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_PORT);
    std::string ansi = "Xcv Monitor";
    // Works because UIPORT1: was deleted above. The interface adds the same name each time, so the
    // second call finds it there. With the first AddPortW that makes three calls of AddPortUI.
    EXPECT_TRUE(AddPortA(nullptr, nullptr, ansi.data()));
    EXPECT_FALSE(AddPortA(nullptr, nullptr, ansi.data()));  // UIPORT1: is there now
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ui->Count("AddPortUI"), 3);
    // With an interface in place, the monitor's own entries are not used for any of these calls,
    // not even the failed ones.
    EXPECT_TRUE(testxcv::Get().entries.empty());
}

TEST_F(ExtensionsTest, SplctlExchangesWithAMonitorAndNamesThisServer) {
    {
        std::lock_guard lock(testxcv::Get().mu);
        // Only the name is needed: the library is not placed in this test, since splctl just
        // prints what the monitor answers.
        testxcv::Get().uiLibrary = u"testpmui.dll";
    }
    std::string out = root_ + "/xcv.txt";
    std::string cmd = std::string(SPLCTL_PATH) + " --root " + root_ +
                      " xcv --monitor 'Xcv Monitor' MonitorUI --output-size 64 > " + out;
    // system returns the wait status, which is 0 only if the command ran and exited with 0.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string text;
    std::getline(std::ifstream(out), text);
    // "testpmui.dll" has 12 characters, so with the final zero it needs 13 * 2 = 26 bytes, well
    // within the 64 offered.
    EXPECT_EQ(text, "status=0\tneeded=26\toutput=testpmui.dll");
    cmd = std::string(SPLCTL_PATH) + " --root " + root_ +
          " xcv --monitor 'Xcv Monitor' AddPort --input NEW2: > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(HasPort(u"NEW2:"));

    // "\\\\NAME\\queue" with this server's own name is a local queue.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print", 0,
                            KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    std::u16string own = u"PRINTSRV";
    // Written while the service runs and with no Restart after it, so the open below works only if
    // the new name is picked up without one.
    RegSetValueExW(k, u"ServerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(own.c_str()),
                   static_cast<DWORD>((own.size() + 1) * 2));
    RegCloseKey(k);
    AddUiDriver();
    HANDLE q = AddQueue(u"Q", u"TEST1:");
    ASSERT_NE(q, nullptr);
    ClosePrinter(q);
    HANDLE h = Open(u"\\\\PRINTSRV\\Q");
    EXPECT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
}

TEST_F(ExtensionsTest, MonitorWithoutAUserInterfaceIsAskedThroughItsOwnEntries) {
    // Only an empty name leads to the monitor's own entry. A name with a path in it and a library
    // that is not there are errors for the caller, and no entry is tried in their place.
    struct Case {
        std::u16string ui;  // what "MonitorUI" names
        DWORD error;        // AddPortW's failure, 0: it goes to the monitor's entry
    } cases[] = {
        {u"", 0},
        {u"..\\elsewhere.dll", ERROR_INVALID_NAME},
        {u"missing.dll", ERROR_MOD_NOT_FOUND},
    };
    for (auto& c : cases) {
        {
            std::lock_guard lock(testxcv::Get().mu);
            testxcv::Get().uiLibrary = c.ui;
            // Emptied in each round, so the count below belongs to this case alone.
            testxcv::Get().entries.clear();
        }
        std::u16string monitor = kXcvMonitor;
        BOOL ok = AddPortW(nullptr, nullptr, monitor.data());
        EXPECT_EQ(ok, c.error == 0) << corvix::Utf16ToUtf8(c.ui);
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(testxcv::Get().entries.size(), c.error == 0 ? 1u : 0u);
    }
    std::u16string port = u"XCV1:";
    {
        std::lock_guard lock(testxcv::Get().mu);
        // The last round left "missing.dll" here, which would make both calls below fail. The
        // entries are empty from that round, so the list checked next holds just these two.
        testxcv::Get().uiLibrary.clear();
    }
    EXPECT_TRUE(ConfigurePortW(nullptr, nullptr, port.data()));
    EXPECT_TRUE(DeletePortW(nullptr, nullptr, port.data()));
    EXPECT_EQ(testxcv::Get().entries, (std::vector<std::string>{"ConfigurePort", "DeletePort"}));
    std::u16string unknown = u"No Such Monitor";
    EXPECT_FALSE(AddPortW(nullptr, nullptr, unknown.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_PRINT_MONITOR);
    // Neither a channel nor an entry.
    std::u16string plain = u"Test PM", plainPort = u"TEST2:";
    EXPECT_FALSE(AddPortW(nullptr, nullptr, plain.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(ConfigurePortW(nullptr, nullptr, plainPort.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

TEST_F(ExtensionsTest, PortListShowsTheMonitorsOwnNames) {
    std::vector<BYTE> buf;
    // Counts the ports that were compared; without it the loop would pass on a list that lacks
    // them or is empty.
    int seen = 0;
    for (auto& p : Ports(&buf)) {
        std::u16string name = p.pPortName;
        if (name == u"XCV1:") {
            EXPECT_EQ(std::u16string(p.pMonitorName), testxcv::kOwnName);
            EXPECT_EQ(std::u16string(p.pDescription), testxcv::kDescription);
            ++seen;
        } else if (name == u"TEST1:") {
            // A monitor that reports no name of its own goes by its installed name.
            EXPECT_EQ(std::u16string(p.pMonitorName), u"Test PM");
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);
}

// ---- the driver's user interface in the service ------------------------------------------

TEST_F(ExtensionsTest, NewQueueGetsItsDevModeFromTheDriverBeforeAddPrinterAnswers) {
    auto* rec = AddUiDriver();
    ASSERT_NE(rec, nullptr);
    HANDLE q = AddQueue(u"Q", u"TEST1:");
    ASSERT_NE(q, nullptr) << GetLastError();
    // The size first, then the call, which read the queue, stored its descriptor and wrote
    // printer data through the service without a deadlock; then the driver hears of it.
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"DrvConvertDevMode", "DrvConvertDevMode",
                                                    "DrvPrinterEvent"}));
    EXPECT_TRUE(rec->callbacksWorked);
    EXPECT_EQ(rec->events, std::vector<int>{PRINTER_EVENT_INITIALIZE});
    // Level 2 shows the queue's own DEVMODE and level 8 the global default; after the set-up both
    // must hold the same bytes.
    std::string two = DevModeOf(q, 2), eight = DevModeOf(q, 8);
    ASSERT_EQ(two.size(), 320u);
    EXPECT_EQ(two, eight);
    // The 3 comes from Fill in the driver, so this is the driver's own default.
    EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(two.data())->dmCopies, 3);
    DWORD type = 0, init = 0, need = 0;
    EXPECT_EQ(GetPrinterDataExW(q, u"CORVIX_SETTING", u"Init", &type, (LPBYTE)&init, 4, &need), 0u);
    EXPECT_EQ(init, 1u);
    ClosePrinter(q);

    // Kept over a restart, and not set up again.
    Restart();
    HANDLE again = Open(u"Q");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(DevModeOf(again, 2), two);
    // The two calls are those from before the restart. The record still has them because held_
    // kept the library loaded.
    EXPECT_EQ(rec->Count("DrvConvertDevMode"), 2);

    // The driver hears of a deleted queue while it still exists.
    HANDLE admin = Open(u"Q", PRINTER_ALL_ACCESS);
    ASSERT_TRUE(DeletePrinter(admin));
    EXPECT_EQ(rec->events.back(), PRINTER_EVENT_DELETE);
    ClosePrinter(admin);
    ClosePrinter(again);
}

TEST_F(ExtensionsTest, FailedSetUpKeepsTheQueueAndRunsAgain) {
    auto* rec = AddUiDriver();
    ASSERT_NE(rec, nullptr);
    // Affects just the second call: the driver answers the size query as before and fails when it
    // is asked to fill the buffer.
    rec->convertFails = true;
    HANDLE q = AddQueue(u"Q", u"TEST1:");
    ASSERT_NE(q, nullptr) << GetLastError();
    EXPECT_EQ(DevModeOf(q, 2), "");
    // The driver is not told of a new queue until its set-up has worked.
    EXPECT_TRUE(rec->events.empty());
    ClosePrinter(q);
    // At the next open.
    rec->convertFails = false;
    HANDLE h = Open(u"Q");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DevModeOf(h, 2).size(), 320u);
    ClosePrinter(h);

    // At the next start, for a queue that still has none.
    rec->convertFails = true;
    // Q has its DEVMODE by now and R fails to get one, so R is the one queue the next start has to
    // set up.
    HANDLE r = AddQueue(u"R", u"TEST2:");
    ASSERT_NE(r, nullptr);
    ClosePrinter(r);
    rec->convertFails = false;
    Restart();
    HANDLE admin = Open(u"Q", PRINTER_ALL_ACCESS);  // an open of another queue
    ClosePrinter(admin);
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(rec->mu);
        // One event came from the earlier open of Q, the second has to come from R. R is not
        // opened until this holds, so its set-up cannot be put down to an open.
        return rec->events.size() == 2;
    }));
    HANDLE after = Open(u"R");
    EXPECT_EQ(DevModeOf(after, 8).size(), 320u);
    ClosePrinter(after);
}

TEST_F(ExtensionsTest, JobTheDriverHoldsBackWaitsWhileTheNextPrints) {
    auto* rec = AddUiDriver();
    ASSERT_NE(rec, nullptr);
    // With this attribute the spooler asks DevQueryPrintEx before it prints a job of the queue.
    HANDLE q = AddQueue(u"Q", u"TEST1:", u"UI Driver", PRINTER_ATTRIBUTE_ENABLE_DEVQ);
    ASSERT_NE(q, nullptr);
    ClosePrinter(q);
    {
        std::lock_guard lock(rec->mu);
        rec->refuseDocument = u"HOLD";
    }
    std::string dm = [&] {
        HANDLE h = Open(u"Q");
        std::string d = DevModeOf(h, 2);
        ClosePrinter(h);
        return d;
    }();
    ASSERT_EQ(dm.size(), 320u);
    // Points into dm itself, so the form is changed in place and dm has to live until the handle
    // is opened with it.
    auto* held = reinterpret_cast<DEVMODEW*>(dm.data());
    std::u16string form = u"HOLD";
    std::memcpy(held->dmFormName, form.c_str(), (form.size() + 1) * 2);
    // Jobs of a carry the form HOLD, which the driver refuses. Jobs of b use the queue's DEVMODE,
    // where Fill left the form name empty, and so they pass.
    HANDLE a = Open(u"Q", PRINTER_ACCESS_USE, held);
    HANDLE b = Open(u"Q");
    // The held job is sent first, so the other can print only by passing it in the queue.
    DWORD first = Print(a, "held"), second = Print(b, "prints");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_TRUE(Eventually([&] { return Received(second) == "prints"; }));
    DWORD status = 0;
    std::u16string text;
    EXPECT_TRUE(Eventually(
        [&] { return JobStatus(b, first, &status, &text) && (status & JOB_STATUS_BLOCKED_DEVQ); }));
    // The reason the driver wrote in DevQueryPrintEx is shown as the text of the job's status.
    EXPECT_EQ(text, u"held by the driver");
    EXPECT_EQ(Received(first), "");
    ClosePrinter(a);
    ClosePrinter(b);
}

TEST_F(ExtensionsTest, QueueUsedOfflineHoldsItsJobsUntilItIsBack) {
    AddUiDriver();
    // Two queues on two ports, so that holding one back cannot stop the other at a shared port.
    for (auto [name, port] : {std::pair{u"Q", u"TEST1:"}, std::pair{u"Other", u"TEST2:"}}) {
        HANDLE h = AddQueue(name, port);
        ASSERT_NE(h, nullptr);
        ClosePrinter(h);
    }
    auto splctl = [&](const std::string& args) {
        std::string cmd = std::string(SPLCTL_PATH) + " --root " + root_ + " " + args;
        return std::system(cmd.c_str());
    };
    ASSERT_EQ(splctl("offline Q on"), 0);
    HANDLE q = Open(u"Q"), other = Open(u"Other");
    DWORD held = Print(q, "held");
    ASSERT_NE(held, 0u);
    DWORD attributes = 0;
    {
        std::vector<BYTE> buf(4096);
        DWORD need = 0;
        ASSERT_TRUE(GetPrinterW(q, 2, buf.data(), (DWORD)buf.size(), &need));
        attributes = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Attributes;
    }
    EXPECT_TRUE(attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
    // Another queue's job prints meanwhile; the held one has not started.
    DWORD meanwhile = Print(other, "other");
    // Once this job is through, the service is known to be printing, which gives the missing
    // output of the held job a meaning.
    EXPECT_TRUE(Eventually([&] { return Received(meanwhile) == "other"; }));
    DWORD status = 0;
    ASSERT_TRUE(JobStatus(q, held, &status));
    EXPECT_FALSE(status & JOB_STATUS_PRINTING);
    EXPECT_EQ(Received(held), "");
    ASSERT_EQ(splctl("offline Q off"), 0);
    // The same job goes on when the queue is back; nothing is sent again.
    EXPECT_TRUE(Eventually([&] { return Received(held) == "held"; }));
    EXPECT_NE(splctl("offline Q sideways"), 0);
    ClosePrinter(q);
    ClosePrinter(other);
}

// ---- the driver's user interface in the client -------------------------------------------

TEST_F(ExtensionsTest, DocumentPropertiesAsksTheDriverWithItsOwnSize) {
    auto* rec = AddUiDriver();
    ASSERT_NE(rec, nullptr);
    HANDLE q = AddQueue(u"Q", u"TEST1:");
    ASSERT_NE(q, nullptr);
    std::u16string name = u"Q";
    // Forgets anything recorded while the queue was added, so the indices below start with the
    // size query that follows.
    rec->headers.clear();
    EXPECT_EQ(DocumentPropertiesW(nullptr, q, name.data(), nullptr, nullptr, 0), 320);
    std::vector<BYTE> out(320), in(320);
    auto* dmIn = reinterpret_cast<DEVMODEW*>(in.data());
    // 220 + 100 = 320, the driver's own size. DM_COPIES has to be set, or the driver would ignore
    // the 5.
    dmIn->dmSize = 220;
    dmIn->dmDriverExtra = 100;
    dmIn->dmFields = DM_COPIES;
    dmIn->dmCopies = 5;
    auto* dmOut = reinterpret_cast<DEVMODEW*>(out.data());
    EXPECT_EQ(
        DocumentPropertiesW(nullptr, q, name.data(), dmOut, dmIn, DM_IN_BUFFER | DM_OUT_BUFFER), 1);
    EXPECT_EQ(dmOut->dmCopies, 5);
    EXPECT_EQ(dmOut->dmSize + dmOut->dmDriverExtra, 320);
    {
        std::lock_guard lock(rec->mu);
        // The first call makes one header. The second makes two, as the client asks for the size
        // again and then passes the 320 it learned as cbOut.
        ASSERT_EQ(rec->headers.size(), 3u);
        EXPECT_EQ(rec->headers[0].fMode, 0u);
        EXPECT_EQ(rec->headers[1].fMode, 0u);  // the size again
        EXPECT_EQ(rec->headers[2].fMode, DM_IN_BUFFER | DM_OUT_BUFFER);
        EXPECT_EQ(rec->headers[2].cbOut, 320u);
        EXPECT_TRUE(rec->headers[2].hasIn && rec->headers[2].hasOut);
    }
    // A driver that throws.
    rec->throwNext = true;
    // The exception must not reach the caller; it ends in the client as -1. The driver clears
    // throwNext itself, so later calls work.
    EXPECT_EQ(DocumentPropertiesW(nullptr, q, name.data(), dmOut, nullptr, DM_OUT_BUFFER), -1);

    // The sheet: without a host it cannot open; with one its answer is the result.
    EXPECT_EQ(
        DocumentPropertiesW(nullptr, q, name.data(), dmOut, nullptr, DM_IN_PROMPT | DM_OUT_BUFFER),
        -1);
    auto* host =
        Place(SPOOLER_TEST_SHEETHOST_LIBRARY_PATH, corvix::SystemFolder() / "compstui.dll");
    ASSERT_NE(host, nullptr);
    struct Case {
        DWORD answer;
        LONG result, advanced;
    } cases[] = {{1, 1, 1}, {0, 2, 0}};  // the host's OK and Cancel
    // An answer of 1 gives IDOK from one function and 1 from the other; 0 gives IDCANCEL, which is
    // 2, and 0.
    for (auto& c : cases) {
        host->sheetAnswer = c.answer;
        EXPECT_EQ(DocumentPropertiesW(nullptr, q, name.data(), dmOut, nullptr,
                                      DM_IN_PROMPT | DM_OUT_BUFFER),
                  c.result);
        EXPECT_EQ(AdvancedDocumentPropertiesW(nullptr, q, name.data(), dmOut, dmIn), c.advanced);
    }
    // Two answers with two functions each make four sheets. The attempt made before the host was
    // placed is not among them.
    EXPECT_EQ(host->Count("CommonPropertySheetUIW"), 4);
    EXPECT_EQ(AdvancedDocumentPropertiesW(nullptr, q, name.data(), nullptr, nullptr), 320);
    ClosePrinter(q);
}

TEST_F(ExtensionsTest, DeviceCapabilitiesAreTheDriversAnswers) {
    auto* rec = AddUiDriver();
    HANDLE q = AddQueue(u"Q", u"TEST1:");
    ASSERT_NE(q, nullptr);
    ClosePrinter(q);
    WORD papers[4] = {};
    EXPECT_EQ(DeviceCapabilitiesW(u"Q", nullptr, 2, nullptr, nullptr), 2);
    // The array has room for four, and the driver writes two without being told the size. The
    // return value is the count.
    EXPECT_EQ(DeviceCapabilitiesW(u"Q", nullptr, 2, reinterpret_cast<LPWSTR>(papers), nullptr), 2);
    EXPECT_EQ(papers[0], 257);
    EXPECT_EQ(papers[1], 258);
    // The driver knows index 2 alone; its -1 for any other comes back unchanged.
    EXPECT_EQ(DeviceCapabilitiesW(u"Q", nullptr, 40, nullptr, nullptr), -1);
    // Three calls, three entries: each query reached the driver exactly once, and in order.
    EXPECT_EQ(rec->capabilities, (std::vector<WORD>{2, 2, 40}));
    EXPECT_EQ(DeviceCapabilitiesW(u"Nowhere", nullptr, 2, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PRINTER_NAME);
}

}  // namespace

namespace {

// ---- 8-bit entries, level 6 and the 32-bit environment -----------------------------------

TEST_F(ExtensionsTest, EightBitEntriesAndLevelSixKeepWhatTheyAreGiven) {
    std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
    // The byte E9 is the 8-bit form of U+00E9. The names go in as bytes and are read back as
    // UTF-16 below, so a wrong conversion shows at once.
    std::string name = "Caf\xe9 Driver", env = "Windows x64", file = "CorvixDrv.dll",
                maker = "Tarsen", url = "https://example.invalid/", lm = "Test LM",
                deps = "CorvixDrv.dll";
    // A list of names ends with two zeros. This adds the first, and the string's own terminator is
    // the second.
    deps.push_back('\0');
    DRIVER_INFO_6A d{};
    d.cVersion = 3;
    d.pName = name.data();
    d.pEnvironment = env.data();
    d.pDriverPath = file.data();
    d.pDataFile = file.data();
    d.pDependentFiles = deps.data();
    d.pMonitorName = lm.data();
    d.ftDriverDate = {0x11223344, 0x01D00000};
    d.dwlDriverVersion = 0x0005000000000000ull;
    d.pszMfgName = maker.data();
    d.pszOEMUrl = url.data();
    ASSERT_TRUE(AddPrinterDriverA(nullptr, 6, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
    std::string queue = "Caf\xe9", port = "TEST1:";
    PRINTER_INFO_2A p{};
    p.pPrinterName = queue.data();
    p.pPortName = port.data();
    p.pDriverName = name.data();
    HANDLE q = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(q, nullptr) << GetLastError();
    ClosePrinter(q);

    // Makes the service load its data again, so the values read below come from what was stored.
    Restart();
    HANDLE h = Open(u"Caf\u00e9");
    ASSERT_NE(h, nullptr) << GetLastError();
    DWORD need = 0;
    GetPrinterDriverW(h, nullptr, 6, nullptr, 0, &need);
    // Exactly the reported size, without spare bytes, so a size that is too small makes the second
    // call fail.
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 6, buf.data(), need, &need)) << GetLastError();
    auto* v = reinterpret_cast<DRIVER_INFO_6W*>(buf.data());
    EXPECT_EQ(std::u16string(v->pName), u"Caf\u00e9 Driver");
    EXPECT_EQ(v->ftDriverDate.dwLowDateTime, 0x11223344u);
    EXPECT_EQ(v->ftDriverDate.dwHighDateTime, 0x01D00000u);
    EXPECT_EQ(v->dwlDriverVersion, 0x0005000000000000ull);
    EXPECT_EQ(std::u16string(v->pszMfgName), u"Tarsen");
    EXPECT_EQ(std::u16string(v->pszOEMUrl), u"https://example.invalid/");
    ClosePrinter(h);
}

TEST_F(ExtensionsTest, ThirtyTwoBitEnvironmentIsKnownAndEmpty) {
    std::u16string x86 = u"Windows NT x86";
    // Starts at 7, so the 0 checked below must have been written by the call. An empty list
    // succeeds even without a buffer.
    DWORD need = 0, count = 7;
    EXPECT_TRUE(EnumPrinterDriversW(nullptr, x86.data(), 2, nullptr, 0, &need, &count));
    EXPECT_EQ(count, 0u);
    WCHAR dir[260] = {};
    // The size is in bytes: 260 characters make 520.
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, x86.data(), 1, reinterpret_cast<LPBYTE>(dir),
                                           sizeof dir, &need));
    std::u16string d(dir);
    // The last 7 characters are the backslash and the six of W32X86.
    EXPECT_EQ(d.substr(d.size() - 7), u"\\W32X86");
    std::u16string name = u"Old", file = u"CorvixDrv.dll", empty;
    // The file exists, so the refusal below is due to the environment and not to a missing driver
    // file.
    std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pEnvironment = x86.data();
    info.pDriverPath = file.data();
    info.pDataFile = empty.data();
    info.pConfigFile = empty.data();
    EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_ENVIRONMENT);
    EXPECT_FALSE(DeletePrinterDriverExW(nullptr, x86.data(), name.data(), 0, 0));
    // A different error from the one above: for a deletion the environment is accepted, and it is
    // the driver that is not found in it.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_PRINTER_DRIVER);
}

}  // namespace
