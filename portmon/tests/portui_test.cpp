// The port user interface CorvixPMUI.dll as the spooler's client loads it: AddPortW,
// ConfigurePortW and DeletePortW against the real monitor, the installer's preset, and the
// "Port Name" dialog driven as a user would, with discovery on the test's own networks.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/heap.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "internal.h"
#include "netns.h"
#include "printer_sim/simulator.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winsplp.h"
#include "spooler/winspool.h"
#include "ui/commctrl.h"
#include "ui/uihost.h"
#include "ui/winuser.h"

namespace {

namespace fs = std::filesystem;
using corvix::spooler::Service;
using portmon_test::PrinterNet;

const std::u16string kMonitor = u"Tarsen KWX Series Q Card Printer Network Port Monitor";
const std::u16string kMonitorKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + kMonitor;
constexpr char kUnreachable[] = "A socket operation was attempted to an unreachable host.\r\n";

struct Result {
    BOOL ok;
    DWORD error;
};

// The real monitor, with a status of the test's in place of SetENETConfig's own when one is set.
std::atomic<DWORD> g_setConfigStatus{0};
std::atomic<int> g_setConfigCalls{0};
MONITOR2 g_wrapped;
decltype(MONITOR2::pfnXcvDataPort) g_realXcvData = nullptr;

DWORD XcvDataHook(HANDLE hXcv, LPCWSTR name, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut,
                  PDWORD needed) {
    const bool setConfig = name != nullptr && std::u16string(name) == u"SetENETConfig";
    g_setConfigCalls += setConfig ? 1 : 0;
    if (const DWORD status = g_setConfigStatus.load(); status != 0 && setConfig)
        return status;
    return g_realXcvData(hXcv, name, in, cbIn, out, cbOut, needed);
}

LPMONITOR2 WrappedMonitor(PMONITORINIT init, PHANDLE handle) {
    LPMONITOR2 real = InitializePrintMonitor2(init, handle);
    if (real == nullptr)
        return nullptr;
    g_wrapped = *real;
    g_realXcvData = real->pfnXcvDataPort;
    g_wrapped.pfnXcvDataPort = XcvDataHook;
    return &g_wrapped;
}

class PortUi : public ::testing::Test {
protected:
    void SetUp() override {
        if (!portmon_test::Isolated())
            GTEST_SKIP() << portmon_test::WhyNotIsolated();
        std::string found;
        ASSERT_TRUE(portmon_test::OnlyTestAddresses(&found)) << "address " << found;
        char tmpl[] = "/tmp/portmon-ui-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(corvix::SystemFolder());
        fs::copy_file(CORVIX_PMUI_PATH, corvix::SystemFolder() / "CorvixPMUI.dll");
        g_setConfigStatus = 0;
        corvix::spooler::RegisterMonitorEntry(u"CorvixPM.dll", &WrappedMonitor);
        std::string err;
        service_ = Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        std::u16string name = kMonitor, env = u"Windows x64", dll = u"CorvixPM.dll";
        MONITOR_INFO_2W m{name.data(), env.data(), dll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) << GetLastError();
        corvix::ui::SetTraceSink([this](const std::string& line) {
            std::lock_guard lock(mu_);
            if (line.rfind("message box: ", 0) == 0)
                messages_.push_back(line.substr(13));
        });
        // Every dialog is left to the test, every message box is answered with OK.
        std::string rules;
        for (int i = 0; i < 20; ++i)
            rules += "dialog 200: wait 1\nmessage *: press 1\n";
        corvix::ui::SetScript(rules);
    }
    void TearDown() override {
        corvix::ui::SetScript("");
        corvix::ui::SetTraceSink(nullptr);
        printer_.reset();
        if (service_) {
            service_->Stop();
            service_.reset();
        }
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }

    // A simulated printer with its SNMP agent on the first test network.
    void StartPrinter() {
        printer_sim::SimulatorOptions o;
        o.address = portmon_test::kPrinterA;
        o.udp_port = -1;
        o.snmp_port = 161;
        o.output_dir = root_ / "printer";
        bool ok = false;
        std::string error;
        PrinterNet::Get().Run([&] {
            printer_ = std::unique_ptr<printer_sim::Simulator>(new printer_sim::Simulator(o));
            ok = printer_->start(&error);
        });
        ASSERT_TRUE(ok) << error;
    }
    static void SetPreset(const std::u16string& address) {
        HKEY k = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, u"IpAddress", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(address.c_str()),
                                 static_cast<DWORD>((address.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static void ClearPreset() {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                          KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
            RegDeleteValueW(k, u"IpAddress");
            RegCloseKey(k);
        }
    }
    static std::vector<BYTE> Value(const std::u16string& sub, const char16_t* value) {
        HKEY k = nullptr;
        std::u16string path = sub.empty() ? kMonitorKey : kMonitorKey + u"\\" + sub;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &k) != 0)
            return {};
        std::vector<BYTE> data(512);
        DWORD type = 0, size = static_cast<DWORD>(data.size());
        LSTATUS rc = RegQueryValueExW(k, value, nullptr, &type, data.data(), &size);
        RegCloseKey(k);
        data.resize(rc == ERROR_SUCCESS ? size : 0);
        return data;
    }
    static std::vector<BYTE> AddressOf(const std::u16string& port) {
        return Value(u"Ports\\" + port, u"IPADDRESS");
    }
    static bool HasPort(const std::u16string& port) {
        return !Value(u"Ports\\" + port, u"IPADDRESS").empty();
    }
    static std::vector<BYTE> Bytes(std::initializer_list<BYTE> b) { return b; }
    static std::vector<BYTE> Text(const std::u16string& s) {
        std::vector<BYTE> out(reinterpret_cast<const BYTE*>(s.c_str()),
                              reinterpret_cast<const BYTE*>(s.c_str() + s.size() + 1));
        return out;
    }

    // A call that shows the dialog, on a thread of its own; the test is the user.
    template <class F>
    static std::future<Result> Async(F f) {
        return std::async(std::launch::async, [f]() mutable {
            BOOL ok = f();
            return Result{ok, GetLastError()};
        });
    }
    static HWND Dialog() {
        HWND d = corvix::ui::WaitForDialog(200, 20000);
        EXPECT_NE(d, nullptr) << "the Port Name dialog did not open";
        return d;
    }
    static std::u16string AddressText(HWND dialog) {
        WCHAR text[64] = {};
        GetDlgItemTextW(dialog, 1042, text, 64);
        return text;
    }
    static std::u16string Cell(HWND list, int row, int column) {
        WCHAR text[64] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
        return text;
    }
    // Waits until `n` message boxes have been shown; their texts.
    std::vector<std::string> Messages(std::size_t n, int ms = 15000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (messages_.size() >= n || std::chrono::steady_clock::now() > until)
                    return messages_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    fs::path root_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<printer_sim::Simulator> printer_;
    std::mutex mu_;
    std::vector<std::string> messages_;
};

std::u16string Monitor() {
    return kMonitor;
}

// The installer's preset adds the port without a window, also without a parent window; the
// name handed back is the port's, and the monitor records it as the last port.
TEST_F(PortUi, PresetAddsThePortWithoutAWindow) {
    SetPreset(u"192.0.2.5");
    std::u16string monitor = Monitor();
    ASSERT_TRUE(AddPortW(nullptr, nullptr, monitor.data())) << GetLastError();
    EXPECT_EQ(AddressOf(u"TPRT001:"), Bytes({0xC0, 0x00, 0x02, 0x05}));
    EXPECT_EQ(Value(u"", u"LastPort"), Text(u"TPRT001:"));

    // The table itself, as the installer's AddPortA reaches it.
    HMODULE ui = LoadLibraryW((corvix::SystemDirectory() + u"\\CorvixPMUI.dll").c_str());
    ASSERT_NE(ui, nullptr);
    auto init = reinterpret_cast<PFN_InitializePrintMonitorUI>(
        GetProcAddress(ui, "InitializePrintMonitorUI"));
    ASSERT_NE(init, nullptr);
    PMONITORUI table = init();
    ASSERT_EQ(table->dwMonitorUISize, 32u);
    SetPreset(u"192.0.2.6");
    PWSTR name = nullptr;
    ASSERT_TRUE(table->pfnAddPortUI(nullptr, nullptr, monitor.c_str(), &name)) << GetLastError();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"TPRT002:");  // the port's name, never the address
    HeapFree(GetProcessHeap(), 0, name);
    EXPECT_EQ(AddressOf(u"TPRT002:"), Bytes({0xC0, 0x00, 0x02, 0x06}));

    // A handle that is no window: 1400, and no name.
    name = reinterpret_cast<PWSTR>(1);
    HWND bogus = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7777));
    EXPECT_FALSE(table->pfnAddPortUI(nullptr, bogus, monitor.c_str(), &name));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(name, nullptr);
    EXPECT_FALSE(table->pfnConfigurePortUI(nullptr, bogus, u"TPRT001:"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(table->pfnDeletePortUI(nullptr, bogus, u"TPRT001:"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_TRUE(HasPort(u"TPRT001:"));

    // A port the monitor does not know.
    EXPECT_FALSE(table->pfnDeletePortUI(nullptr, nullptr, u"TPRT009:"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    FreeLibrary(ui);
    EXPECT_TRUE(Messages(0).empty());
}

TEST_F(PortUi, AnAddressAnotherPortHasIsRefused) {
    SetPreset(u"192.0.2.5");
    std::u16string monitor = Monitor();
    ASSERT_TRUE(AddPortW(nullptr, nullptr, monitor.data())) << GetLastError();
    EXPECT_FALSE(AddPortW(nullptr, nullptr, monitor.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Messages(1), std::vector<std::string>{"Port 192.0.2.5 already exists."});
    EXPECT_FALSE(HasPort(u"TPRT002:"));
    // The installer's way, with an 8-bit monitor name.
    SetPreset(u"192.0.2.7");
    std::string ansi(monitor.begin(), monitor.end());
    ASSERT_TRUE(AddPortA(nullptr, nullptr, ansi.data())) << GetLastError();
    EXPECT_EQ(Value(u"", u"LastPort"), Text(u"TPRT002:"));
}

// A port whose address cannot be set after it was added is taken back: none is left at no
// address (the installer would take it for the printer's).
TEST_F(PortUi, APortWhoseAddressCannotBeSetIsTakenBack) {
    std::u16string monitor = Monitor();
    SetPreset(u"192.0.2.5");
    for (DWORD status :
         {static_cast<DWORD>(ERROR_ALREADY_EXISTS), static_cast<DWORD>(ERROR_ACCESS_DENIED)}) {
        SCOPED_TRACE(status);
        g_setConfigStatus = status;
        EXPECT_FALSE(AddPortW(nullptr, nullptr, monitor.data()));
        EXPECT_EQ(GetLastError(), status);
        EXPECT_FALSE(HasPort(u"TPRT001:"));
        EXPECT_FALSE(HasPort(u"TPRT002:"));
    }
    // Message 402 for the address in use only.
    EXPECT_EQ(Messages(1), std::vector<std::string>{"Port 192.0.2.5 already exists."});
    g_setConfigStatus = 0;
    ASSERT_TRUE(AddPortW(nullptr, nullptr, monitor.data())) << GetLastError();
    std::vector<BYTE> address = AddressOf(u"TPRT001:");
    if (address.empty())
        address = AddressOf(u"TPRT002:");
    EXPECT_EQ(address, Bytes({0xC0, 0x00, 0x02, 0x05}));
}

// The dialog lists the printer discovery finds; a click on its row fills the address, and OK
// adds the port with that address.
TEST_F(PortUi, TheDialogOffersTheDiscoveredPrinter) {
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    std::u16string monitor = Monitor();
    auto done = Async([monitor]() mutable { return AddPortW(nullptr, nullptr, monitor.data()); });
    HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, 1201);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(Cell(list, 0, 0), u"192.0.2.2");
    const std::string mac = PrinterNet::Get().MacOfLinkA();
    EXPECT_EQ(Cell(list, 0, 1), std::u16string(mac.begin(), mac.end()));
    EXPECT_EQ(Cell(list, 0, 2), u"104233");
    EXPECT_EQ(AddressText(dialog), u"0.0.0.0");
    ASSERT_TRUE(corvix::ui::UserSelect(list, 0));
    EXPECT_EQ(AddressText(dialog), u"192.0.2.2");
    ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(dialog, IDOK)));
    Result r = done.get();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(AddressOf(u"TPRT001:"), Bytes({0xC0, 0x00, 0x02, 0x02}));
    EXPECT_TRUE(Messages(0).empty());
}

// OK on 0.0.0.0, or on an address where nobody answers, says so and keeps the dialog open;
// Cancel then adds nothing.
TEST_F(PortUi, UnreachableAddressesKeepTheDialogOpen) {
    std::u16string monitor = Monitor();
    auto done = Async([monitor]() mutable { return AddPortW(nullptr, nullptr, monitor.data()); });
    HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, 1201), LVM_GETITEMCOUNT, 0, 0), 0);
    ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(dialog, IDOK)));
    EXPECT_EQ(Messages(1), std::vector<std::string>{kUnreachable});
    EXPECT_TRUE(IsWindow(dialog));
    SetDlgItemTextW(dialog, 1042, u"192.0.2.99");
    ASSERT_EQ(AddressText(dialog), u"192.0.2.99");
    ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(dialog, IDOK)));
    EXPECT_EQ(Messages(2), (std::vector<std::string>{kUnreachable, kUnreachable}));
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(dialog, IDCANCEL)));
    Result r = done.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_FALSE(HasPort(u"TPRT001:"));
}

// ConfigurePortW shows the port's address; OK unchanged sends nothing, a new one is stored, one
// that another port has is refused with message 402. The dialog looks as its reference picture. The
// printer's namespace answers ARP for each of its addresses.
TEST_F(PortUi, ConfigureShowsAndChangesTheAddress) {
    std::u16string monitor = Monitor();
    SetPreset(u"192.0.2.2");
    ASSERT_TRUE(AddPortW(nullptr, nullptr, monitor.data())) << GetLastError();
    SetPreset(u"192.0.2.3");
    ASSERT_TRUE(AddPortW(nullptr, nullptr, monitor.data())) << GetLastError();
    ClearPreset();
    std::u16string port = u"TPRT001:";
    auto configure = [&] {
        return Async([port]() mutable { return ConfigurePortW(nullptr, nullptr, port.data()); });
    };

    const int calls = g_setConfigCalls;
    auto done = configure();
    HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(AddressText(dialog), u"192.0.2.2");
    const fs::path shot = root_ / "200.png";
    ASSERT_TRUE(corvix::ui::Grab(dialog, shot.string()));
    ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(dialog, IDOK)));
    Result r = done.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(g_setConfigCalls, calls) << "the unchanged address was sent";
    EXPECT_EQ(AddressOf(port), Bytes({0xC0, 0x00, 0x02, 0x02}));
    EXPECT_TRUE(Messages(0).empty());

    const fs::path ref =
        fs::path(std::getenv("CORVIX_SOURCE_DIR")) / "portmon/tests/reference/200.png";
    if (std::getenv("CORVIX_UPDATE_REFERENCES") != nullptr) {
        fs::create_directories(ref.parent_path());
        fs::copy_file(shot, ref, fs::copy_options::overwrite_existing);
    } else {
        QImage got(QString::fromStdString(shot.string())), want(QString::fromStdString(ref));
        ASSERT_FALSE(want.isNull()) << ref;
        ASSERT_EQ(got.size(), want.size());
        got = got.convertToFormat(QImage::Format_ARGB32);
        want = want.convertToFormat(QImage::Format_ARGB32);
        int differ = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                differ += got.pixel(x, y) != want.pixel(x, y);
        EXPECT_LE(differ, got.width() * got.height() / 200) << "differs in " << differ;
    }

    // The second port's address: refused with 402, the port keeps its own.
    done = configure();
    dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    SetDlgItemTextW(dialog, 1042, u"192.0.2.3");
    ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(dialog, IDOK)));
    r = done.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Messages(1), std::vector<std::string>{"Port 192.0.2.3 already exists."});
    EXPECT_EQ(AddressOf(port), Bytes({0xC0, 0x00, 0x02, 0x02}));

    // A free address of the printer's: stored.
    done = configure();
    dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    SetDlgItemTextW(dialog, 1042, u"198.51.100.2");
    ASSERT_TRUE(corvix::ui::UserClick(GetDlgItem(dialog, IDOK)));
    r = done.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(AddressOf(port), Bytes({0xC6, 0x33, 0x64, 0x02}));
}

// DeletePortW deletes a port; one a queue uses is refused with the system's text of 170 and
// the last error 1223.
TEST_F(PortUi, DeleteTakesThePortUnlessAQueueUsesIt) {
    std::u16string monitor = Monitor();
    SetPreset(u"192.0.2.2");
    ASSERT_TRUE(AddPortW(nullptr, nullptr, monitor.data())) << GetLastError();
    SetPreset(u"192.0.2.3");
    ASSERT_TRUE(AddPortW(nullptr, nullptr, monitor.data())) << GetLastError();
    std::u16string used = u"TPRT001:", free = u"TPRT002:";
    ASSERT_TRUE(corvix::spooler::test_support::AddTestDriver(u"Card Driver")) << GetLastError();
    HANDLE q = corvix::spooler::test_support::AddTestQueue(u"Card", used, u"Card Driver");
    ASSERT_NE(q, nullptr) << GetLastError();
    EXPECT_FALSE(DeletePortW(nullptr, nullptr, used.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(Messages(1), std::vector<std::string>{"The requested resource is in use.\r\n"});
    EXPECT_TRUE(HasPort(used));
    ClosePrinter(q);
    EXPECT_TRUE(DeletePortW(nullptr, nullptr, free.data())) << GetLastError();
    EXPECT_FALSE(HasPort(free));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string why;
    if (!::testing::GTEST_FLAG(list_tests))
        portmon_test::Isolate(&why);
    // Qt on the main thread and the tests on a second one, so that Qt ends before the process.
    return corvix::ui::RunGuiProgram(argc, argv, [] { return RUN_ALL_TESTS(); });
}
