/*
 * Builds card-block streams and runs a whole print path inside the test process: a simulated
 * printer, a spooler service with the language monitor, and one queue over a USB or network port.
 * The constructor sets these up in order of dependence and finishes by finding the open port
 * object. Print then feeds a stream through the spooler, while the wait and count helpers poll the
 * queue and the simulator's log to see what came of it. Sleep requests go through a hook that
 * records them in a list shared between threads under a mutex, and the destructor removes that
 * hook only once the service has stopped.
 */
#include "jobflow_fixture.h"

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/paths.h"
#include "base/time.h"
#include "base/winerror.h"
#include "kwxlm/portlist.h"
#include "portmon/netport.h"
#include "printer/cardblock.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "test_paths.h"

namespace lmtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The header is 16 bytes: magic, a tag that must be four characters, two zero bytes, the kind with
// its low byte first, and the payload length without the header. Kind 1 is stored as 01 00.
std::string Chunk(const char* tag, std::uint16_t kind, const std::string& payload) {
    std::string c = "TRS1";
    c += tag;
    c += std::string(2, '\0');
    c += static_cast<char>(kind & 0xff);
    c += static_cast<char>(kind >> 8);
    const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    c.append(reinterpret_cast<const char*>(&n), 4);
    return c + payload;
}

}  // namespace

// The finished block begins with a masked length where the first chunk's magic was, so a
// comparison with the bytes the printer stored must put the magic back first. Blocks hold zero
// bytes, hence the copies by range and not as C strings.
std::string CardBlockOf(const std::string& xml, const std::string& image) {
    const std::string chunks = Chunk("BGJB", 0, xml) + Chunk("BTMP", 1, image);
    const std::vector<BYTE> block =
        corvix::printer::MakeCardBlock(std::vector<BYTE>(chunks.begin(), chunks.end()));
    return std::string(block.begin(), block.end());
}

// Each char is widened to one UTF-16 unit without conversion, so the text should be plain ASCII.
// The record is returned as raw bytes with its size given, since zeros inside it would end a C
// string.
std::string JobLogRecordOf(const std::string& customText) {
    corvix::printer::JobLogRecord r = corvix::printer::MakeJobLogRecord();
    std::u16string text(customText.begin(), customText.end());
    corvix::printer::SetRecordText(r.customText, 100, text.c_str());
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Everything but the version and size fields and the error control stays zero. The shifted value
// is cut to one byte, so only small values such as the 0, 1 and 2 used by the tests fit.
_tagCorvixDevMode JobFlowFixture::DevModeWith(int errorControl) {
    _tagCorvixDevMode dm;
    std::memset(&dm, 0, sizeof dm);
    dm.dmPublic.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
    dm.dmPublic.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
    dm.dmPublic.dmSize = corvix::printer::kDevModePublicSize;
    dm.dmPublic.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
    dm.JobBits = static_cast<BYTE>(errorControl << corvix::printer::kJobErrorControlShift);
    return dm;
}

// ASSERT macros cannot be used in a constructor, so a failed start is recorded with ADD_FAILURE
// and the constructor returns. The port pointer then stays null, which is why tests check Port()
// first.
JobFlowFixture::JobFlowFixture(Link link, int stepMs, bool checkOnly) {
    // Installed before the spooler starts, so its sleeps are caught from the beginning. A
    // requested wait of 5000 ms is noted as 5000 but takes about 1 ms, which lets tests count long
    // waits without spending them.
    corvix::SetSleepHook([this](DWORD ms) {
        {
            // The lock covers only the push, not the sleep, so sleeping threads do not hold up
            // each other or a test reading the list.
            std::lock_guard lock(mu_);
            sleeps_.push_back(ms);
        }
        std::this_thread::sleep_for(1ms);
    });
    const fs::path bin = kwxlmtest::TestBinDir();
    fs::copy_file(bin / "CorvixQVJ.dll", root_.DriverFolder() / "CorvixQVJ.dll");
    const std::string address = UniqueLoopback();
    printer_sim::SimulatorOptions o;
    o.address = address;
    o.output_dir = root_.path() / "printer";
    o.step_ms = stepMs;
    o.check_only = checkOnly;
    std::u16string port;
    if (link == Link::kUsb) {
        root_.AddUsbTwin("USB001");
        o.tcp_port = -1;
        o.udp_port = -1;
        o.usb_socket = root_.path() / "usb.sock";
        port = u"USB001";
    } else {
        // Both port numbers are fixed, so the loopback address is what tells one simulated printer
        // from another.
        o.tcp_port = 9100;
        o.udp_port = 9100;
        port = u"NET1";
    }
    sim_ = std::make_unique<printer_sim::Simulator>(o);
    std::string error;
    if (!sim_->start(&error)) {
        ADD_FAILURE() << error;
        return;
    }

    corvix::spooler::RegisterMonitorEntry(u"CorvixLM.dll", &LmInitializePrintMonitor2);
    service_ = corvix::spooler::Service::Start({}, &error);
    if (!service_) {
        ADD_FAILURE() << error;
        return;
    }
    std::u16string env = u"Windows x64", mon = u"Tarsen KWX Series Q Card Printer Language Monitor",
                   lmDll = u"CorvixLM.dll";
    MONITOR_INFO_2W m{mon.data(), env.data(), lmDll.data()};
    EXPECT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) << GetLastError();
    if (link == Link::kUsb) {
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB "
                        u"Monitor\\Ports\\USB001",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        std::u16string sock = o.usb_socket.u16string();
        RegSetValueExW(k, u"Socket", 0, REG_SZ, reinterpret_cast<const BYTE*>(sock.c_str()),
                       static_cast<DWORD>((sock.size() + 1) * 2));
        RegCloseKey(k);
    } else {
        // The port monitor is a real library file and must be in the test root's System32 folder
        // before AddMonitorW names it. The language monitor needs no copy, as its entry function
        // was registered directly.
        fs::copy_file(bin / "CorvixPM.dll", root_.path() / "drive_c/Windows/System32/CorvixPM.dll");
        HKEY k = nullptr;
        std::u16string key = std::u16string(kNetPortsKey) + u"\\NET1";
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr);
        // inet_addr returns the address in network byte order, and those four bytes are stored
        // unchanged as the DWORD.
        const DWORD ip = inet_addr(address.c_str());
        RegSetValueExW(k, u"IPADDRESS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ip), 4);
        RegCloseKey(k);
        std::u16string pm = kNetPortMonitorName, pmDll = u"CorvixPM.dll";
        MONITOR_INFO_2W n{pm.data(), env.data(), pmDll.data()};
        EXPECT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&n))) << GetLastError();
    }
    std::u16string driver = u"KWX Series Q Card Printer", file = u"CorvixDrv.dll", none;
    // The files a driver names are in the driver folder.
    std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = driver.data();
    d.pEnvironment = env.data();
    d.pDriverPath = file.data();
    d.pDataFile = none.data();
    d.pConfigFile = none.data();
    d.pMonitorName = mon.data();
    EXPECT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)));
    queue_ = u"KWX Job Flow";
    std::u16string pp = u"winprint", dt = u"RAW";
    PRINTER_INFO_2W p{};
    p.pPrinterName = queue_.data();
    p.pPortName = port.data();
    p.pDriverName = driver.data();
    p.pPrintProcessor = pp.data();
    p.pDatatype = dt.data();
    printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    EXPECT_NE(printer_, nullptr) << GetLastError();
    DWORD type = 0, needed = 0;
    BYTE b[4];
    // The value read is not used: the call makes the spooler open the port, and only then can the
    // search below find it in the list.
    GetPrinterDataW(printer_, const_cast<LPWSTR>(u"EMFDespoolingSetting"), &type, b, 4, &needed);
    // The pointer is borrowed from the monitor's list; the fixture never deletes it.
    for (CQVCPort* q : PortList().Ports())
        if (std::u16string(q->PortName()) == port)
            port_ = q;
    EXPECT_NE(port_, nullptr);
}

// Members may be null after a failed start. The service stops before the simulator it talks to is
// destroyed, and the hook goes last because it captures this object and spooler threads may call
// it until then.
JobFlowFixture::~JobFlowFixture() {
    if (printer_)
        ClosePrinter(printer_);
    if (service_)
        service_->Stop();
    service_.reset();
    sim_.reset();
    corvix::SetSleepHook({});
}

// Returns 0 if the handle or the document could not be opened. A failed write is reported as a
// test failure, but the document is still ended and its job id returned.
DWORD JobFlowFixture::Print(const std::string& stream, std::size_t piece,
                            const _tagCorvixDevMode* devmode) {
    HANDLE h = printer_;
    std::u16string dt = u"RAW";
    bool own = false;
    if (devmode != nullptr) {
        // A RAW job carries its handle's default DEVMODE.
        _tagCorvixDevMode copy = *devmode;
        PRINTER_DEFAULTSW defaults{dt.data(), reinterpret_cast<LPDEVMODEW>(&copy),
                                   PRINTER_ACCESS_USE};
        if (!OpenPrinterW(queue_.data(), &h, &defaults))
            return 0;
        own = true;
    }
    std::u16string doc = u"cards";
    DOC_INFO_1W di{doc.data(), nullptr, dt.data()};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
    if (job != 0) {
        // A piece of 4 cuts 10 bytes into 4, 4 and 2. An empty stream makes the step 0, but then
        // the loop body never runs, so it cannot spin.
        const std::size_t step = piece == 0 ? stream.size() : piece;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            const DWORD n = static_cast<DWORD>(std::min(step, stream.size() - at));
            DWORD written = 0;
            if (!WritePrinter(h, const_cast<char*>(stream.data() + at), n, &written) ||
                written != n) {
                ADD_FAILURE() << "WritePrinter at " << at;
                break;
            }
        }
        EndDocPrinter(h);
    }
    // Closes only a handle opened here for the DEVMODE; the shared queue handle stays open for
    // later calls.
    if (own)
        ClosePrinter(h);
    return job;
}

// The queue is checked before the time is, so even a limit of zero gives one look.
bool JobFlowFixture::WaitQueueEmpty(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        DWORD needed = 0, count = 0;
        EnumJobsW(printer_, 0, 100, 1, nullptr, 0, &needed, &count);
        if (needed == 0)
            return true;
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The log is not cleared between jobs, so text left by an earlier job satisfies the wait at once.
// Use CountLog before and after to tell them apart.
bool JobFlowFixture::WaitLog(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        if (CountLog(text) > 0)
            return true;
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Counts lines, not occurrences, by plain substring: "action 1" also matches a line about action
// 12.
int JobFlowFixture::CountLog(const std::string& text) const {
    int n = 0;
    for (const std::string& line : sim_->log())
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

std::vector<DWORD> JobFlowFixture::Sleeps() const {
    // The list is copied under the lock, so a test can walk the result while the hook goes on
    // adding to the original.
    std::lock_guard lock(mu_);
    return sleeps_;
}

void JobFlowFixture::ClearSleeps() {
    std::lock_guard lock(mu_);
    sleeps_.clear();
}

bool JobFlowFixture::DeleteJob(DWORD job) {
    // True means only that the spooler took the command; wait for the empty queue to know that the
    // job is gone.
    return SetJobW(printer_, job, 0, nullptr, JOB_CONTROL_DELETE) != 0;
}

}  // namespace lmtest
