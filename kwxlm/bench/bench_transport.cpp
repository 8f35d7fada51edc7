// A 4 MiB card (one action, every Write Data piece answered) through the port object's command
// transport, by USB and by the network port monitor, to an embedded simulated printer; and the
// same bytes written and answered on a plain socket in the same run. The transport should reach
// at least 0.8 times the plain socket's rate on each path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/paths.h"
#include "base/winerror.h"
#include "frames.h"
#include "kwxlm/portlist.h"
#include "portmon/netport.h"
#include "printer_sim/devicetree.h"
#include "printer_sim/simulator.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/winspool.h"

namespace {

namespace fs = std::filesystem;
// Size of the whole job block, chunk headers included: 4 × 1,048,576 = 4,194,304 bytes. The
// throughput figures use it too, so the block built in Start must come to exactly this length.
constexpr DWORD kCard = 4u << 20;

using bench::Chunk;
using bench::Header;

// Holds everything the benchmarks share: a temporary root, the simulated printer, the spooler
// service, one port object for each path and the job block that all of them send.
struct World {
    fs::path root;
    std::string address = "127.0.91.7";
    std::unique_ptr<printer_sim::Simulator> sim;
    std::unique_ptr<corvix::spooler::Service> service;
    // Found in the port list by Queue and not freed here. They are filled in near the end of
    // Start, so a null one tells TheWorld that setup did not finish.
    CQVCPort* usb = nullptr;
    CQVCPort* net = nullptr;
    std::string block;
    std::string error;

    // The order matters: root folder and environment first, then printer, registry, monitor entry
    // and service, and only then monitors, driver and queues, each of which names something set up
    // before it.
    bool Start() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/bench-transport-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root.c_str(), 1);
        const fs::path system = root / "drive_c/Windows/System32";
        fs::create_directories(system / "spool/drivers/x64/3");
        fs::create_directories(root / "drive_c/ProgramData/KWX Series Q");
        printer_sim::UsbTwin twin;
        twin.serial = 104233;
        printer_sim::write_usb_twin(root / "sys", twin, &error);
        printer_sim::SimulatorOptions o;
        o.address = address;
        o.usb_socket = root / "usb.sock";
        o.output_dir = root / "printer";
        o.step_ms = 0;
        sim = std::make_unique<printer_sim::Simulator>(o);
        if (!sim->start(&error))
            return false;
        fs::copy_file(BENCH_CORVIXPM, system / "CorvixPM.dll");
        // inet_addr returns network byte order, so the stored DWORD has the bytes 127, 0, 91, 7 in
        // memory; on a little-endian machine it reads as 0x075B007F.
        Reg(std::u16string(kNetPortsKey) + u"\\NET1", u"IPADDRESS", inet_addr(address.c_str()));
        std::u16string usbKey =
            u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\USB001";
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, usbKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &k, nullptr);
        std::u16string sock = o.usb_socket.u16string();
        // The size is in bytes and counts the terminator: a path of 36 characters is stored as (36
        // + 1) × 2 = 74 bytes.
        RegSetValueExW(k, u"Socket", 0, REG_SZ, reinterpret_cast<const BYTE*>(sock.c_str()),
                       static_cast<DWORD>((sock.size() + 1) * 2));
        RegCloseKey(k);

        // Ties the library name to the function linked into this program, before the service
        // starts. The port objects then live in this process, where Queue can look them up through
        // PortList().
        corvix::spooler::RegisterMonitorEntry(u"CorvixLM.dll", &LmInitializePrintMonitor2);
        service = corvix::spooler::Service::Start({}, &error);
        if (!service)
            return false;
        std::u16string env = u"Windows x64",
                       lm = u"Tarsen KWX Series Q Card Printer Language Monitor";
        // The pairs are copied because an initializer list's elements are const, while
        // MONITOR_INFO_2W takes pointers to writable strings.
        for (auto [name, dll] :
             {std::pair<std::u16string, std::u16string>{kNetPortMonitorName, u"CorvixPM.dll"},
              {lm, u"CorvixLM.dll"}}) {
            MONITOR_INFO_2W m{name.data(), env.data(), dll.data()};
            if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m)))
                return Fail("AddMonitorW");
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
        // The driver names its language monitor here, which is why the monitors are added first.
        d.pMonitorName = lm.data();
        if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)))
            return Fail("AddPrinterDriverW");
        usb = Queue(u"KWX USB", u"USB001");
        net = Queue(u"KWX NET", u"NET1");
        block = Chunk("BGJB", 1, "<?xml version=\"1.0\"?><job><card/></job>");
        // Fills the block up to kCard. The first chunk is 16 + 39 = 55 bytes and two more 16-byte
        // headers follow, so the payload is 4,194,304 − 55 − 32 = 4,194,217 bytes.
        block += Chunk("MAGD", 1, std::string(kCard - block.size() - 2 * 16, 'd'));
        block += Chunk("ENJB", 0, "");
        return usb && net;
    }
    bool Fail(const char* what) {
        error = std::string(what) + " failed: " + std::to_string(GetLastError());
        return false;
    }
    static void Reg(const std::u16string& key, const char16_t* name, DWORD value) {
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr);
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        RegCloseKey(k);
    }
    // Creates a print queue on the named port and returns the port object behind it, or null when
    // the queue cannot be added or the list has no port of that name.
    CQVCPort* Queue(std::u16string name, std::u16string port) {
        std::u16string driver = u"KWX Series Q Card Printer", pp = u"winprint", dt = u"RAW";
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        p.pPrintProcessor = pp.data();
        p.pDatatype = dt.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        if (h == nullptr)
            return nullptr;
        DWORD type = 0, needed = 0;
        BYTE b[4];
        // The value read and the return code are both dropped; what counts is whether the port is
        // in the list afterwards.
        GetPrinterDataW(h, const_cast<LPWSTR>(u"EMFDespoolingSetting"), &type, b, 4, &needed);
        ClosePrinter(h);
        for (CQVCPort* q : PortList().Ports())
            if (q->PortName() == port)
                return q;
        return nullptr;
    }
};

// Builds the world on first use and keeps it for the life of the process, so a failed start is not
// tried again. After SkipWithError the callers' range loops run zero times, so a null port is not
// used there.
World& TheWorld(benchmark::State& state) {
    static World* w = [] {
        auto* world = new World;
        if (!world->Start())
            std::fprintf(stderr, "bench_transport: %s\n", world->error.c_str());
        return world;
    }();
    if (!w->usb || !w->net)
        state.SkipWithError(w->error.c_str());
    return *w;
}

// Sends one card through the transport: acquire the port, start, data, end, release. Once the port
// is acquired, the end command and the release happen even if an earlier step failed, so the next
// iteration does not find it still held.
bool Action(CQVCPort* port, const std::string& block) {
    CQVCCmds& c = *port->Cmds();
    static WCHAR doc[] = u"Card", raw[] = u"RAW";
    DOC_INFO_1W di{doc, nullptr, raw};
    if (!c.AcquirePort(const_cast<LPWSTR>(port->PrinterName()), 0, 1,
                       reinterpret_cast<LPBYTE>(&di)))
        return false;
    QVCResponseHdr reply{};
    const DWORD length = static_cast<DWORD>(block.size());
    // The start command's payload is the block length as 4 bytes. A completed exchange is not
    // enough: the error in the reply must be zero too before data is sent.
    bool ok = c.TransceiveWrite(&reply, kStartAction, reinterpret_cast<const BYTE*>(&length), 4, 0,
                                0, 0) &&
              GetResponseError(reply) == 0;
    ok = ok && c.TransceiveWriteData(&reply, reinterpret_cast<const BYTE*>(block.data()), length);
    const bool ended = c.TransceiveNoData(&reply, kEndAction, 0, 0, 0);
    c.ReleasePort();
    return ok && ended;
}

// The same exchange written and read on a socket of its own.
bool ReadAll(int fd, std::size_t n) {
    // The bytes are thrown away, only their arrival matters. A 32-byte reply fits in one read,
    // though a stream socket may deliver it in several.
    char buf[64];
    while (n > 0) {
        // Asking for no more than n leaves the bytes of a later reply in the socket.
        ssize_t k = ::read(fd, buf, std::min(n, sizeof buf));
        if (k <= 0)
            return false;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}
bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}
// Waits for the 32-byte reply after each command, as the transport's answered writes do, so both
// sides pay for the same round trips. The replies' contents are not examined.
bool PlainAction(int fd, const std::string& block) {
    const DWORD length = static_cast<DWORD>(block.size());
    std::string start = Header(kStartAction, 0, 0, 4);
    start.append(reinterpret_cast<const char*>(&length), 4);
    if (!WriteAll(fd, start.data(), start.size()) || !ReadAll(fd, 32))
        return false;
    for (DWORD at = 0; at < length; at += CQVCCmds::kMaxPiece) {
        // The last piece may be short: a block of two and a half pieces goes out as three
        // exchanges, the third half full.
        const DWORD piece = std::min<DWORD>(CQVCCmds::kMaxPiece, length - at);
        const std::string h = Header(kWriteData, 1, 0, piece);
        if (!WriteAll(fd, h.data(), h.size()) || !WriteAll(fd, block.data() + at, piece) ||
            !ReadAll(fd, 32))
            return false;
    }
    const std::string end = Header(kEndAction, 0, 0, 0);
    return WriteAll(fd, end.data(), end.size()) && ReadAll(fd, 32);
}

int ConnectUsb(const World& w) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = (w.root / "usb.sock").string();
    // Copies the terminator as well. With the root made in Start the path is 27 + 9 = 36
    // characters, well inside the 108 bytes Linux gives sun_path.
    std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens a fresh connection to the simulated printer and returns -1 on failure; the caller closes
// the descriptor.
int ConnectTcp(const World& w, bool noSendBuffer = false) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = inet_addr(w.address.c_str());
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int zero = 0;
    // Set before connecting, so the small buffer applies to the whole connection.
    if (noSendBuffer)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_CardUsbTransport(benchmark::State& state) {
    // Setup happens before the loop starts, so its cost stays out of the measured time.
    World& w = TheWorld(state);
    for (auto _ : state)
        if (!Action(w.usb, w.block))
            state.SkipWithError("action failed");
    // Counts the block only, not command headers or replies: 8 iterations give 33,554,432 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCard);
}

void BM_CardUsbSocket(benchmark::State& state) {
    World& w = TheWorld(state);
    // One connection serves all iterations and is opened before timing begins, unlike the TCP
    // baselines, which connect inside the loop.
    int fd = ConnectUsb(w);
    for (auto _ : state)
        if (!PlainAction(fd, w.block))
            state.SkipWithError("plain action failed");
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCard);
}

void BM_CardNetTransport(benchmark::State& state) {
    World& w = TheWorld(state);
    for (auto _ : state)
        if (!Action(w.net, w.block))
            state.SkipWithError("action failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCard);
}

void BM_CardNetSocket(benchmark::State& state) {
    World& w = TheWorld(state);
    for (auto _ : state) {
        int fd = ConnectTcp(w);  // one connection per document, as the port monitor makes
        if (fd < 0 || !PlainAction(fd, w.block))
            state.SkipWithError("plain action failed");
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCard);
}

// The network port monitor asks for no send buffer, which Linux turns into its smallest one;
// the same socket option on the plain socket shows what that costs by itself.
void BM_CardNetSocketNoSendBuffer(benchmark::State& state) {
    World& w = TheWorld(state);
    for (auto _ : state) {
        int fd = ConnectTcp(w, true);
        if (fd < 0 || !PlainAction(fd, w.block))
            state.SkipWithError("plain action failed");
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCard);
}

// Wall-clock time is used because much of an exchange is spent waiting for the printer's reply,
// which this thread's CPU time would not show.
BENCHMARK(BM_CardUsbTransport)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardUsbSocket)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardNetTransport)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardNetSocket)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardNetSocketNoSendBuffer)
    ->Iterations(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
