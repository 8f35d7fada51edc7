// Ten cards through WritePrinter, the spooler (in this process) and the language monitor to a
// simulated printer that checks each card without storing it, the status loop's sleeps taken
// out; against the same ten cards framed as printer commands and printed RAW on a queue of the
// printer's second USB port without the monitor (the transport alone). The monitor should add under
// 5%.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/time.h"
#include "base/winerror.h"
#include "frames.h"
#include "kwxlm/portlist.h"
#include "printer/cardblock.h"
#include "printer_sim/devicetree.h"
#include "printer_sim/simulator.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/winspool.h"

namespace {

namespace fs = std::filesystem;
constexpr int kCards = 10;
constexpr std::size_t kImage = 512 * 1024;

using bench::Chunk;
using bench::Header;

struct World {
    fs::path root;
    std::unique_ptr<printer_sim::Simulator> sim;
    std::unique_ptr<corvix::spooler::Service> service;
    HANDLE monitored = nullptr, raw = nullptr;
    std::string stream, framed;
    std::vector<std::string> cards;  // each card's block as the printer takes it
    std::string error;

    bool Start() {
        char tmpl[] = "/tmp/bench-jobflow-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root.c_str(), 1);
        const fs::path system = root / "drive_c/Windows/System32";
        fs::create_directories(system / "spool/drivers/x64/3");
        fs::create_directories(root / "drive_c/ProgramData/KWX Series Q");
        fs::copy_file(BENCH_CORVIXQVJ, system / "spool/drivers/x64/3/CorvixQVJ.dll");
        printer_sim::UsbTwin twin;
        twin.serial = 104233;
        printer_sim::write_usb_twin(root / "sys", twin, &error);
        printer_sim::SimulatorOptions o;
        o.address = "127.0.91.9";
        o.tcp_port = -1;
        o.udp_port = -1;
        o.usb_socket = root / "usb.sock";
        o.output_dir = root / "printer";
        o.step_ms = 0;
        o.check_only = true;
        // Ribbon for every iteration.
        fs::create_directories(root / "profile");
        std::ofstream(root / "profile/printer.conf") << "ribbon_panels = -1\n";
        o.profile_dir = root / "profile";
        sim = std::make_unique<printer_sim::Simulator>(o);
        if (!sim->start(&error))
            return false;
        // The status loop's waits take no time: checking without a time per stage, the printer
        // has moved a card on before it answers the next question, so there is nothing to wait
        // for.
        corvix::SetSleepHook([](DWORD) {});
        // Two USB ports to the one printer: one for each queue.
        for (const char16_t* port : {u"USB001", u"USB002"}) {
            HKEY k = nullptr;
            const std::u16string key =
                std::u16string(
                    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB "
                    u"Monitor\\Ports\\") +
                port;
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr);
            std::u16string sock = o.usb_socket.u16string();
            RegSetValueExW(k, u"Socket", 0, REG_SZ, reinterpret_cast<const BYTE*>(sock.c_str()),
                           static_cast<DWORD>((sock.size() + 1) * 2));
            RegCloseKey(k);
        }

        corvix::spooler::RegisterMonitorEntry(u"CorvixLM.dll", &LmInitializePrintMonitor2);
        service = corvix::spooler::Service::Start({}, &error);
        if (!service)
            return false;
        std::u16string env = u"Windows x64",
                       lm = u"Tarsen KWX Series Q Card Printer Language Monitor",
                       dll = u"CorvixLM.dll";
        MONITOR_INFO_2W m{lm.data(), env.data(), dll.data()};
        if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m)))
            return Fail("AddMonitorW");
        if (!Driver(u"KWX Series Q Card Printer", &lm) || !Driver(u"Plain card printer", nullptr))
            return Fail("AddPrinterDriverW");
        monitored = Queue(u"KWX USB", u"USB001", u"KWX Series Q Card Printer");
        raw = Queue(u"Plain USB", u"USB002", u"Plain card printer");
        if (!monitored || !raw)
            return Fail("AddPrinterW");

        for (int i = 0; i < kCards; ++i) {
            const std::string chunks =
                Chunk("BGJB", 0,
                      "<?xml version=\"1.0\"?><job><card destination=\"eject\"/></job>") +
                Chunk("BTMP", 1, std::string(kImage, static_cast<char>('a' + i)));
            const std::vector<BYTE> block =
                corvix::printer::MakeCardBlock(std::vector<BYTE>(chunks.begin(), chunks.end()));
            stream.append(block.begin(), block.end());
            // The framed form: the chunk magic back in place, Write Data pieces unanswered.
            std::string plain(block.begin(), block.end());
            std::memcpy(plain.data(), "TRS1", 4);
            cards.push_back(plain);
            const DWORD length = static_cast<DWORD>(plain.size());
            framed += Header(160, 0, 0, 4) + std::string(reinterpret_cast<const char*>(&length), 4);
            for (std::size_t at = 0; at < plain.size(); at += 0x80000) {
                const std::size_t n = std::min<std::size_t>(0x80000, plain.size() - at);
                framed += Header(161, 0, 0, static_cast<DWORD>(n)) + plain.substr(at, n);
            }
            framed += Header(162, 0, 0, 0);
        }
        return true;
    }
    bool Fail(const char* what) {
        error = std::string(what) + " failed: " + std::to_string(GetLastError());
        return false;
    }
    static bool Driver(std::u16string name, std::u16string* monitor) {
        // The files a driver names are in the driver folder.
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        std::u16string env = u"Windows x64", file = u"CorvixDrv.dll", none;
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = name.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        d.pConfigFile = none.data();
        d.pMonitorName = monitor ? monitor->data() : nullptr;
        return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)) != 0;
    }
    static HANDLE Queue(std::u16string name, std::u16string port, std::u16string driver) {
        std::u16string pp = u"winprint", dt = u"RAW";
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        p.pPrintProcessor = pp.data();
        p.pDatatype = dt.data();
        return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    }
};

World& TheWorld(benchmark::State& state) {
    static World* w = [] {
        auto* world = new World;
        if (!world->Start())
            std::fprintf(stderr, "bench_jobflow: %s\n", world->error.c_str());
        return world;
    }();
    if (!w->monitored || !w->raw)
        state.SkipWithError(w->error.c_str());
    return *w;
}

bool QueueEmpty(HANDLE printer) {
    DWORD needed = 0, count = 0;
    EnumJobsW(printer, 0, 100, 1, nullptr, 0, &needed, &count);
    return needed == 0;
}

// One job of `bytes` on the queue, until the printer has done its ten cards and the job is gone.
bool PrintJob(World& w, HANDLE printer, const std::string& bytes) {
    const int before = w.sim->state().total_cards_done;
    std::u16string doc = u"cards", dt = u"RAW";
    DOC_INFO_1W di{doc.data(), nullptr, dt.data()};
    if (StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&di)) == 0) {
        std::fprintf(stderr, "bench_jobflow: StartDocPrinter: %u\n", GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool ok = WritePrinter(printer, const_cast<char*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size()), &written) &&
                    written == bytes.size();
    EndDocPrinter(printer);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (w.sim->state().total_cards_done >= before + kCards && QueueEmpty(printer))
            return ok;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::fprintf(stderr, "bench_jobflow: %d cards done, queue %s\n",
                 w.sim->state().total_cards_done, QueueEmpty(printer) ? "empty" : "not empty");
    std::vector<std::string> lines;
    for (const std::string& line : w.sim->log())
        if (line.find("Get Status") == std::string::npos)
            lines.push_back(line);
    for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
        std::fprintf(stderr, "  printer: %s\n", lines[i].c_str());
    return false;
}

// The same printer on its USB socket, with neither spooler nor monitor: what the conversation
// itself costs.
int ConnectUsb(const World& w) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string p = (w.root / "usb.sock").string();
    std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Send(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t k = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        at += static_cast<std::size_t>(k);
    }
    return true;
}

// One reply, its payload included; the action id it carries in `value`.
bool Reply(int fd, DWORD* value = nullptr) {
    char head[32];
    for (std::size_t at = 0; at < sizeof head;) {
        const ssize_t k = ::recv(fd, head + at, sizeof head - at, 0);
        if (k <= 0)
            return false;
        at += static_cast<std::size_t>(k);
    }
    DWORD n = 0;
    std::memcpy(&n, head + 28, 4);
    if (value)
        std::memcpy(value, head + 8, 4);
    std::string payload(n, '\0');
    for (std::size_t at = 0; at < n;) {
        const ssize_t k = ::recv(fd, payload.data() + at, n - at, 0);
        if (k <= 0)
            return false;
        at += static_cast<std::size_t>(k);
    }
    return true;
}

bool CardsDone(World& w, int before) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (w.sim->state().total_cards_done >= before + kCards)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The framed stream written in one go, the Start and End Action replies read after it.
bool PlainRaw(World& w, int fd) {
    const int before = w.sim->state().total_cards_done;
    if (!Send(fd, w.framed))
        return false;
    for (int i = 0; i < 2 * kCards; ++i)
        if (!Reply(fd))
            return false;
    return CardsDone(w, before);
}

// What the monitor must ask for each card, every answer awaited: the printer's status before
// Start Action, Start Action, the Write Data pieces (answered on USB), End Action, and the card's
// status until it has left the printer.
bool PlainConversation(World& w, int fd) {
    const int before = w.sim->state().total_cards_done;
    for (const std::string& card : w.cards) {
        const DWORD length = static_cast<DWORD>(card.size());
        DWORD action = 0;
        if (!Send(fd, Header(168, 10, 8191, 0)) || !Reply(fd) ||
            !Send(fd,
                  Header(160, 0, 0, 4) + std::string(reinterpret_cast<const char*>(&length), 4)) ||
            !Reply(fd, &action))
            return false;
        for (std::size_t at = 0; at < card.size(); at += 0x80000) {
            const std::size_t n = std::min<std::size_t>(0x80000, card.size() - at);
            if (!Send(fd, Header(161, 1, 0, static_cast<DWORD>(n)) + card.substr(at, n)) ||
                !Reply(fd))
                return false;
        }
        if (!Send(fd, Header(162, 0, 0, 0)) || !Reply(fd) ||
            !Send(fd, Header(168, 2, 4064, 4) +
                          std::string(reinterpret_cast<const char*>(&action), 4)) ||
            !Reply(fd))
            return false;
    }
    return CardsDone(w, before);
}

void BM_Plain(benchmark::State& state, bool conversation) {
    World& w = TheWorld(state);
    if (!w.monitored || !w.raw)
        return;
    const int fd = ConnectUsb(w);
    if (fd < 0) {
        state.SkipWithError("no USB socket");
        return;
    }
    for (auto _ : state) {
        if (!(conversation ? PlainConversation(w, fd) : PlainRaw(w, fd))) {
            state.SkipWithError("the cards did not print");
            break;
        }
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(w.stream.size()));
}

void BM_JobFlow(benchmark::State& state, bool monitored) {
    World& w = TheWorld(state);
    if (!w.monitored || !w.raw)
        return;
    for (auto _ : state) {
        if (!PrintJob(w, monitored ? w.monitored : w.raw, monitored ? w.stream : w.framed)) {
            state.SkipWithError("the cards did not print");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(w.stream.size()));
    state.counters["cards"] = benchmark::Counter(static_cast<double>(kCards) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

}  // namespace

// A fixed number of runs: nobody reads the printer's replies to a RAW job, and they pile up in
// the USB link until the printer cannot answer any more.
BENCHMARK_CAPTURE(BM_JobFlow, language_monitor, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_JobFlow, raw_transport, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);
// The part of the gap the monitor cannot avoid: RAW never waits for the printer, the monitor
// waits for every answer and asks about each card.
BENCHMARK_CAPTURE(BM_Plain, raw_socket, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_Plain, conversation_socket, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);
BENCHMARK_MAIN();
