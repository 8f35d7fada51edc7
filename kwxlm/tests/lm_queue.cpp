/*
 * Builds a working print queue inside the test process and lets a test talk to it. Start brings up
 * a printer simulator, writes the port's registry values, starts the spooler service and then adds
 * monitors, driver and printer, each step naming things set up before it. The printer handle it
 * leaves behind carries the questions and settings, while the simulator's log shows what reached
 * the device. These calls therefore belong between a successful Start and Stop, which takes the
 * parts down again.
 */
#include "lm_queue.h"

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "base/winerror.h"
#include "portmon/netport.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "test_paths.h"

namespace lmtest {

namespace fs = std::filesystem;

// Starting from zero lets an answer shorter than four bytes fill only the low part: the bytes 34
// 12 give 0x1234. Bytes after the fourth are ignored.
DWORD Answer::Dword() const {
    DWORD v = 0;
    std::memcpy(&v, bytes.data(), std::min<std::size_t>(4, bytes.size()));
    return v;
}

// Joins byte pairs, low byte first, up to the first zero unit: 41 00 42 00 00 00 gives "AB". An
// odd last byte is ignored, and an empty answer gives an empty text.
std::u16string Answer::Text() const {
    std::u16string t;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (c == 0)
            break;
        t.push_back(c);
    }
    return t;
}

// A failed step returns false and leaves the earlier ones standing; Stop copes with such a
// half-built queue because it checks the printer and the service first.
bool LmQueue::Start(Link link, std::string* error) {
    address = UniqueLoopback();
    const bool usb = link == Link::kUsb;
    printer_sim::SimulatorOptions o;
    o.address = address;
    // A USB queue gets no network ports; its simulator is reached through the socket path set
    // below.
    o.tcp_port = usb ? -1 : 9100;
    o.udp_port = usb ? -1 : 9100;
    if (usb) {
        root.AddUsbTwin("USB001");
        o.usb_socket = root.path() / "usb.sock";
    }
    o.output_dir = root.path() / "printer";
    o.step_ms = 1;
    sim = std::make_unique<printer_sim::Simulator>(o);
    if (!sim->start(error))
        return false;
    portName = usb ? u"USB001" : u"NET1";
    queue = usb ? u"KWX USB" : u"KWX NET";
    const fs::path bin = kwxlmtest::TestBinDir();
    const fs::path system = root.path() / "drive_c/Windows/System32";
    // copy_file throws if the target already exists, so Start can run only once for a root.
    fs::copy_file(bin / "CorvixQVJ.dll", root.DriverFolder() / "CorvixQVJ.dll");
    HKEY k = nullptr;
    if (usb) {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB "
                        u"Monitor\\Ports\\USB001",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        const std::u16string sock = o.usb_socket.u16string();
        // The size of a REG_SZ value is in bytes and includes the terminator, hence one more
        // character and the factor 2.
        RegSetValueExW(k, u"Socket", 0, REG_SZ, reinterpret_cast<const BYTE*>(sock.c_str()),
                       static_cast<DWORD>((sock.size() + 1) * 2));
    } else {
        fs::copy_file(bin / "CorvixPM.dll", system / "CorvixPM.dll");
        const std::u16string key = std::u16string(kNetPortsKey) + u"\\NET1";
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr);
        const DWORD ip = inet_addr(address.c_str());
        RegSetValueExW(k, u"IPADDRESS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ip), 4);
    }
    RegCloseKey(k);

    // Ties the DLL name to a function linked into the test, which is why no CorvixLM.dll is copied
    // and PortList() below can be read directly.
    corvix::spooler::RegisterMonitorEntry(u"CorvixLM.dll", &LmInitializePrintMonitor2);
    service = corvix::spooler::Service::Start({}, error);
    if (service == nullptr)
        return false;
    std::u16string env = u"Windows x64";
    std::u16string mon = u"Tarsen KWX Series Q Card Printer Language Monitor";
    std::vector<std::pair<std::u16string, std::u16string>> monitors = {{mon, u"CorvixLM.dll"}};
    // Only the network queue needs its port monitor added, and it goes in ahead of the language
    // monitor.
    if (!usb)
        monitors.insert(monitors.begin(), {kNetPortMonitorName, u"CorvixPM.dll"});
    for (auto& [name, dll] : monitors) {
        MONITOR_INFO_2W m{name.data(), env.data(), dll.data()};
        if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) {
            *error = "AddMonitorW failed";
            return false;
        }
    }
    std::u16string driver = u"KWX Series Q Card Printer", file = u"CorvixDrv.dll", none;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // driver is added.
    std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = driver.data();
    d.pEnvironment = env.data();
    d.pDriverPath = file.data();
    d.pDataFile = none.data();
    d.pConfigFile = none.data();
    // Must be the name under which the language monitor was added above; it links the driver, and
    // so the queue, to that monitor.
    d.pMonitorName = mon.data();
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) {
        *error = "AddPrinterDriverW failed";
        return false;
    }
    std::u16string pp = u"winprint", dt = u"RAW";
    PRINTER_INFO_2W p{};
    p.pPrinterName = queue.data();
    p.pPortName = portName.data();
    p.pDriverName = driver.data();
    p.pPrintProcessor = pp.data();
    p.pDatatype = dt.data();
    printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    if (printer == nullptr) {
        *error = "AddPrinterW failed: " + std::to_string(GetLastError());
        return false;
    }
    Ask(u"EMFDespoolingSetting", 4);  // binds the port object
    // The list is searched by name because the port object is created elsewhere. The pointer is
    // borrowed, and Stop only clears it.
    for (CQVCPort* q : PortList().Ports())
        if (std::u16string(q->PortName()) == portName)
            port = q;
    if (port == nullptr) {
        *error = "no port object";
        return false;
    }
    return true;
}

// The printer handle is closed while the service still runs, and the simulator goes last, so the
// device outlives the service that talks to it. Cleared members make a second call harmless.
void LmQueue::Stop() {
    if (printer)
        ClosePrinter(printer);
    printer = nullptr;
    if (service)
        service->Stop();
    service.reset();
    sim.reset();
    port = nullptr;
}

// Writes one zero byte under the name, then reads the same name back. count is the size the call
// reports and may exceed size, while bytes holds only what fits: a count of 10 with size 4 keeps
// 4. A size of 0 passes a null buffer. A change in the eight guard bytes replaces the return code
// with 0xDEAD.
Answer LmQueue::Ask(const std::u16string& name, DWORD size) {
    BYTE zero = 0;
    SetPrinterDataW(printer, const_cast<LPWSTR>(name.c_str()), REG_SZ, &zero, 1);
    Answer a;
    std::vector<BYTE> buf(size + 8, 0xEE);  // a guard behind the buffer
    DWORD type = 0;
    a.rc = GetPrinterDataW(printer, const_cast<LPWSTR>(name.c_str()), &type,
                           size ? buf.data() : nullptr, size, &a.count);
    for (std::size_t i = size; i < buf.size(); ++i)
        if (buf[i] != 0xEE)
            a.rc = 0xDEAD;  // written past the buffer
    a.bytes.assign(buf.begin(), buf.begin() + std::min<DWORD>(a.count, size));
    return a;
}

void LmQueue::SetDword(const std::u16string& name, DWORD value) {
    SetPrinterDataExW(printer, corvix::printer::kSettingsKey, name.c_str(), REG_DWORD,
                      reinterpret_cast<LPBYTE>(&value), 4);
}

// The length comes from the string object, so zero bytes inside the value are kept and no
// terminator is added.
void LmQueue::SetBytes(const std::u16string& name, const std::string& bytes) {
    SetPrinterDataExW(printer, corvix::printer::kSettingsKey, name.c_str(), REG_BINARY,
                      reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())),
                      static_cast<DWORD>(bytes.size()));
}

// Unlike SetBytes, this stores the terminator too, so an empty text still takes 2 bytes.
void LmQueue::SetText(const std::u16string& name, const std::u16string& text) {
    SetPrinterDataExW(printer, corvix::printer::kSettingsKey, name.c_str(), REG_SZ,
                      reinterpret_cast<LPBYTE>(const_cast<char16_t*>(text.c_str())),
                      static_cast<DWORD>((text.size() + 1) * 2));
}

void LmQueue::Remove(const std::u16string& name) {
    DeletePrinterDataExW(printer, corvix::printer::kSettingsKey, name.c_str());
}

std::size_t LmQueue::LogSize() const {
    return sim->log().size();
}

// Pass a LogSize() taken before an action to get the lines added since: with 5 lines and from = 3,
// the last two. The log is held in a local, so both iterators belong to the same snapshot.
std::vector<std::string> LmQueue::LogSince(std::size_t from) const {
    auto all = sim->log();
    return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                             : std::vector<std::string>{};
}

}  // namespace lmtest
