/*
 * Builds a private print system for toolbox tests and drives it: a spooler service, simulated
 * printers on a USB socket or loopback addresses, and the queues that join them. A Rig first lays
 * out files and a secret under its root, then the Add calls start simulators, write their port
 * settings to the registry and note queues as pending. Start brings up the service, monitors and
 * drivers before turning those notes into real queues, so printers belong before Start. The free
 * functions compare widgets with reference images, bind the bridge and store queue settings.
 */
#include "harness.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <sstream>

#include "base/paths.h"
#include "base/sysinfo.h"
#include "kwxlm/portlist.h"
#include "portmon/netport.h"
#include "registry/winreg.h"
#include "secrets/secrets.h"
#include "spooler/winspool.h"
#include "toolbox/trace.h"
#include "ui/uihost.h"

namespace toolboxtest {

namespace fs = std::filesystem;

// Callers pass the log size they noted earlier as the start index, and an index at or past the end
// gives an empty list. Each kept entry is cut to the span from "command " up to " capacity", so a
// line ending "command A capacity 9" yields "command A". Without a capacity part the rest of the
// line is kept.
std::vector<std::string> SimPrinter::CommandsSince(std::size_t from) const {
    std::vector<std::string> out;
    const auto all = sim->log();
    for (std::size_t i = from; i < all.size(); ++i) {
        const auto at = all[i].find("command ");
        if (at == std::string::npos)
            continue;
        const auto cap = all[i].find(" capacity", at);
        out.push_back(all[i].substr(at, cap == std::string::npos ? std::string::npos : cap - at));
    }
    return out;
}

// Copies use the error_code overloads, so a file that cannot be copied throws nothing and
// construction goes on. A failed secret write is kept in error_ instead of being thrown. The
// language monitor DLL is not among the copied files, because StartService registers its entry
// point directly.
Rig::Rig() {
    const fs::path bin = std::getenv("CORVIX_BIN_DIR") ? std::getenv("CORVIX_BIN_DIR") : ".";
    const fs::path system = root_.path() / "drive_c/Windows/System32";
    std::error_code ec;
    for (const char* f : {"CorvixPM.dll", "hhctrl.ocx"})
        fs::copy_file(bin / f, system / f, fs::copy_options::overwrite_existing, ec);
    fs::copy_file(bin / "CorvixQVJ.dll", root_.DriverFolder() / "CorvixQVJ.dll",
                  fs::copy_options::overwrite_existing, ec);
    fs::create_directories(root_.path() / "drive_c/ProgramData/KWX Series Q/Library", ec);
    SetEnvironmentVariableW(u"ALLUSERSPROFILE", u"C:\\ProgramData");
    std::string why;
    if (!corvix::secrets::Write(corvix::secrets::kDefaultAdvancedPassword, kDefaultAdvancedPassword,
                                &why))
        error_ = "secret: " + why;
    corvix::ui::SetScript("");
}

// Order matters: printer handles close while the service still runs, then the service stops and is
// destroyed, and the simulators go last so that ports never outlive the printers behind them.
// service_ is null when Start was not called or failed early. SimPrinter pointers handed out
// earlier dangle after this.
Rig::~Rig() {
    corvix::ui::SetScript("");
    for (HANDLE h : handles_)
        ClosePrinter(h);
    if (service_)
        service_->Stop();
    service_.reset();
    printers_.clear();
}

// Queues wait in pending_ because AddPrinterW needs the drivers that StartService installs. The
// first failure ends the loop; queues already made stay, and their handles are closed by the
// destructor. The list is not emptied, so call this once per rig.
bool Rig::Start(std::string* error) {
    if (!StartService(error))
        return false;
    for (const Pending& p : pending_) {
        if (!AddQueue(p.queue, p.port, p.driver, error))
            return false;
    }
    return true;
}

bool Rig::StartService(std::string* error) {
    // Ties the DLL name to a function linked into this program; the name has to match the one
    // given to AddMonitorW below.
    corvix::spooler::RegisterMonitorEntry(u"CorvixLM.dll", &LmInitializePrintMonitor2);
    service_ = corvix::spooler::Service::Start({}, error);
    if (!service_)
        return false;
    // The spooler structures take non-const string pointers, hence these writable locals, which
    // must live until the calls return.
    std::u16string env = u"Windows x64";
    std::u16string lm = u"Tarsen KWX Series Q Card Printer Language Monitor";
    std::u16string lmDll = u"CorvixLM.dll", pm = kNetPortMonitorName, pmDll = u"CorvixPM.dll";
    // Monitors are installed before the drivers, since a driver that names a language monitor is
    // refused if that monitor is unknown.
    MONITOR_INFO_2W monitors[] = {{pm.data(), env.data(), pmDll.data()},
                                  {lm.data(), env.data(), lmDll.data()}};
    for (auto& m : monitors) {
        if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) {
            *error = "AddMonitorW failed";
            return false;
        }
    }
    // All three drivers name this one placeholder file. The temporary stream closes at the end of
    // the statement, so the file is complete before AddPrinterDriverW looks for it.
    std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
    for (const char16_t* name : {kUsbDriver, kNetDriver, kForeignDriver}) {
        std::u16string driver = name, file = u"CorvixDrv.dll", none;
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = driver.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        // The foreign driver gets neither a configuration file nor a language monitor, so its
        // queues bypass both; the USB and network drivers get both. Wrapping name in a string
        // compares text rather than pointers.
        std::u16string config = std::u16string(name) == kForeignDriver ? none : configFile;
        d.pConfigFile = config.data();
        d.pMonitorName = std::u16string(name) == kForeignDriver ? nullptr : lm.data();
        if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) {
            *error = "AddPrinterDriverW failed";
            return false;
        }
    }
    return true;
}

// The service must already hold the named driver and port. The returned handle stays open in
// handles_ until the rig is destroyed.
bool Rig::AddQueue(const std::u16string& queue, const std::u16string& port,
                   const std::u16string& driver, std::string* error) {
    std::u16string q = queue, p = port, d = driver, pp = u"winprint", dt = u"RAW";
    PRINTER_INFO_2W info{};
    info.pPrinterName = q.data();
    info.pPortName = p.data();
    info.pDriverName = d.data();
    info.pPrintProcessor = pp.data();
    info.pDatatype = dt.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h) {
        *error = "AddPrinterW failed: " + std::to_string(GetLastError());
        return false;
    }
    handles_.push_back(h);
    return true;
}

namespace {

// An empty profile name gives an empty path, leaving the simulator without a profile folder;
// otherwise the folder is looked up in the source tree.
fs::path ProfileDir(const std::string& profile) {
    if (profile.empty())
        return {};
    const char* src = std::getenv("CORVIX_SOURCE_DIR");
    return fs::path(src ? src : ".") / "tools/printer-sim/profiles" / profile;
}

}  // namespace

// Port name, socket and output folder are fixed, so a rig has room for one USB printer. If the
// simulator does not start, the result is null and neither the printer nor a queue is recorded.
SimPrinter* Rig::AddUsbPrinter(const std::u16string& queue, std::string* error,
                               const std::string& profile) {
    auto p = std::make_unique<SimPrinter>();
    p->usb = true;
    p->address = lmtest::UniqueLoopback();
    p->port = u"USB001";
    p->queue = queue;
    printer_sim::SimulatorOptions o;
    o.address = p->address;
    o.tcp_port = -1;
    o.udp_port = -1;
    root_.AddUsbTwin("USB001");
    o.usb_socket = root_.path() / "usb.sock";
    o.output_dir = root_.path() / "printer-usb";
    o.profile_dir = ProfileDir(profile);
    o.step_ms = 1;
    p->sim = std::make_unique<printer_sim::Simulator>(o);
    if (!p->sim->start(error))
        return nullptr;
    // CommandsSince picks its entries out of the log by their "command " text, so command logging
    // goes on before any job can arrive.
    p->sim->control("set log_commands 1");
    HKEY k = nullptr;
    RegCreateKeyExW(
        HKEY_LOCAL_MACHINE,
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\USB001", 0,
        nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    const std::u16string sock = o.usb_socket.u16string();
    // REG_SZ sizes are in bytes and include the terminator: a 10-character path is stored as (10 +
    // 1) * 2 = 22 bytes.
    RegSetValueExW(k, u"Socket", 0, REG_SZ, reinterpret_cast<const BYTE*>(sock.c_str()),
                   static_cast<DWORD>((sock.size() + 1) * 2));
    RegCloseKey(k);
    pending_.push_back({queue, p->port, kUsbDriver});
    printers_.push_back(std::move(p));
    // The printer lives on the heap, so this pointer stays valid when more printers are added,
    // until the rig goes away.
    return printers_.back().get();
}

SimPrinter* Rig::AddNetPrinter(const std::u16string& queue, std::string* error,
                               const std::string& profile) {
    auto p = std::make_unique<SimPrinter>();
    p->address = lmtest::UniqueLoopback();
    // A counter of 0 gives TPRT_1, and the increment happens here, so the output folder below
    // becomes printer-1 to match. The suffix is a single character, which stays a digit for the
    // first nine printers.
    p->port = u"TPRT_" + std::u16string(1, static_cast<char16_t>(u'1' + netPorts_++));
    p->queue = queue;
    printer_sim::SimulatorOptions o;
    o.address = p->address;
    // The port numbers are the same for all network printers, so only the address tells them
    // apart.
    o.tcp_port = 9100;
    o.udp_port = 9100;
    o.output_dir = root_.path() / ("printer-" + std::to_string(netPorts_));
    o.profile_dir = ProfileDir(profile);
    o.step_ms = 1;
    p->sim = std::make_unique<printer_sim::Simulator>(o);
    if (!p->sim->start(error))
        return nullptr;
    p->sim->control("set log_commands 1");
    const std::u16string key = std::u16string(kNetPortsKey) + u"\\" + p->port;
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                    nullptr);
    const DWORD ip = inet_addr(p->address.c_str());
    RegSetValueExW(k, u"IPADDRESS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ip), 4);
    RegCloseKey(k);
    pending_.push_back({queue, p->port, kNetDriver});
    printers_.push_back(std::move(p));
    return printers_.back().get();
}

// No simulator stands behind this queue. Like the others it is only noted here, so call this
// before Start.
void Rig::AddForeignQueue(const std::u16string& queue) {
    pending_.push_back({queue, u"NUL:", kForeignDriver});
}

bool Rig::SetPortOffline(const std::u16string& port) {
    std::u16string p = port;
    // As the language monitor marks a printer that does not answer.
    PORT_INFO_3W info{PORT_STATUS_OFFLINE, nullptr, PORT_STATUS_TYPE_INFO};
    return SetPortW(nullptr, p.data(), 3, reinterpret_cast<LPBYTE>(&info)) != FALSE;
}

// Returns the exit code, 128 plus the signal number if a signal ended the program, -1 on timeout,
// or -2 if it could not be spawned, in which case errors is left untouched.
int Rig::RunProgram(const std::vector<std::string>& args, const std::string& script, int timeoutMs,
                    std::string* errors) {
    const fs::path scriptFile = root() / "program-script.txt";
    const fs::path errFile = root() / "program-stderr.txt";
    std::ofstream(scriptFile) << script;
    const char* bin = std::getenv("CORVIX_BIN_DIR");
    const std::string exe = std::string(bin ? bin : ".") + "/KWXToolbox.exe";
    // The child gets just this list, not the test's own environment, so it works inside the rig's
    // root and without a display. The sanitizer options and PATH are passed on when set.
    std::vector<std::string> env = {
        "CORVIX_ROOT=" + root().string(), "CORVIX_UI_SCRIPT=" + scriptFile.string(),
        "QT_QPA_PLATFORM=offscreen", "CORVIX_TOOLBOX_TIME_SCALE=0.01", "HOME=" + root().string()};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    }
    // These arrays point into exe, args and env, so env must be complete by now; growing it later
    // would leave stale pointers.
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())}, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    // Standard error goes to a file, so the child cannot block on a full pipe while the loop below
    // polls. Truncation keeps an earlier run's text out.
    posix_spawn_file_actions_addopen(&files, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0)
        return -2;
    int code = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // An exit with 3 gives 3, while an abort, signal 6, gives 134.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Reaps the killed child so no zombie remains. Its status is dropped, which keeps the
            // result at -1 instead of 137.
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (errors) {
        std::ifstream in(errFile);
        std::stringstream s;
        s << in.rdbuf();
        *errors = s.str();
    }
    return code;
}

fs::path Rig::TraceLog() const {
    return toolbox::TraceLogPath();
}

// A log that does not exist yet reads as an empty string.
std::string Rig::TraceText() const {
    std::ifstream in(TraceLog(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binding happens once per process, but the check runs on each call, so a failed binding is
// reported in each test that asks for the bridge. The check is non-fatal and the table is returned
// regardless.
const toolbox::BridgeApi& BoundBridge() {
    static toolbox::BridgeApi api;
    static const std::string missing = [] {
        const char* bin = std::getenv("CORVIX_BIN_DIR");
        return toolbox::BindBridgeApi(bin ? bin : ".", &api);
    }();
    EXPECT_EQ(missing, "");
    return api;
}

// The match is exact, pixel by pixel, with no tolerance. A failed ASSERT leaves only this
// function, so the calling test carries on.
void ExpectLooksLike(QWidget* widget, const std::string& name) {
    // Lets queued layout and paint work finish before the widget is captured.
    QApplication::processEvents();
    const QImage actual = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const char* src = std::getenv("CORVIX_SOURCE_DIR");
    const fs::path ref = fs::path(src ? src : ".") / "toolbox/app/tests/ref" / (name + ".png");
    const char* update = std::getenv("CORVIX_UPDATE_REFERENCES");
    // In update mode the capture becomes the new reference and nothing is compared.
    if (update && std::string(update) == "1") {
        fs::create_directories(ref.parent_path());
        ASSERT_TRUE(actual.save(QString::fromStdString(ref.string()), "PNG"));
        return;
    }
    QImage expected(QString::fromStdString(ref.string()));
    ASSERT_FALSE(expected.isNull()) << "no reference " << ref;
    expected = expected.convertToFormat(QImage::Format_RGB32);
    // A size mismatch skips the loops, which keeps reads inside both images. The failure then
    // reports 0 differing pixels, and the printed sizes show the cause.
    bool same = expected.size() == actual.size();
    QImage diff(actual.size(), QImage::Format_RGB32);
    diff.fill(Qt::white);
    int differing = 0;
    for (int y = 0; same && y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                diff.setPixel(x, y, qRgb(255, 0, 0));
                ++differing;
            }
        }
    }
    same = same && differing == 0;
    if (!same) {
        const fs::path out = fs::temp_directory_path() / ("toolbox-" + name);
        actual.save(QString::fromStdString(out.string() + ".actual.png"), "PNG");
        diff.save(QString::fromStdString(out.string() + ".diff.png"), "PNG");
        ADD_FAILURE() << name << ": " << differing << " pixels differ (sizes " << actual.width()
                      << "x" << actual.height() << " and " << expected.width() << "x"
                      << expected.height() << "); see " << out << ".actual.png/.diff.png";
    }
}

void Script(const std::string& rules) {
    corvix::ui::SetScript(rules);
}

// Writes the settings at level 2, the full printer record, and at level 8, the global default, so
// a reader of either finds them. Full access is requested because SetPrinterW changes the queue.
bool StoreQueueDevMode(const std::u16string& queue, const void* devmode) {
    std::u16string name = queue;
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name.data(), &h, &all))
        return false;
    bool stored = true;
    for (DWORD level : {2u, 8u}) {
        DWORD need = 0;
        // The first call only asks for the size. The record is then read in full so that
        // SetPrinterW gets the other fields back unchanged.
        GetPrinterW(h, level, nullptr, 0, &need);
        // The minimum size keeps the pDevMode write below inside the buffer even when no size came
        // back.
        std::vector<BYTE> buf(std::max<std::size_t>(need, sizeof(PRINTER_INFO_2W)));
        if (need && !GetPrinterW(h, level, buf.data(), need, &need))
            stored = false;
        LPDEVMODEW* slot = level == 2 ? &reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode
                                      : &reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
        *slot = static_cast<LPDEVMODEW>(const_cast<void*>(devmode));
        // SetPrinterW stands first in the condition so that level 8 is still attempted after level
        // 2 has failed.
        stored = SetPrinterW(h, level, buf.data(), 0) && stored;
    }
    ClosePrinter(h);
    return stored;
}

}  // namespace toolboxtest
