// Spooler speed: a printer-data round trip through the language monitor (and a read over a
// printer connection and an Xcv exchange, each against one local read), and RAW job
// throughput from WritePrinter to a port that discards, against the same bytes written to a
// socket directly and against a socket whose reader puts them into a file. Clients talk to the
// service over its socket, as other processes do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/paths.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "test_monitors.h"
#include "test_xcvmon.h"

namespace {

using corvix::spooler::Service;

constexpr std::size_t kChunk = 64 * 1024;

struct Fixture {
    std::string root;
    std::unique_ptr<Service> service;
    HANDLE h = nullptr;

    Fixture() {
        char tmpl[] = "/tmp/spooler-bench-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root.c_str(), 1);
        testmon::Register();
        testxcv::Register();
        corvix::spooler::ServiceOptions o;
        o.inProcessApi = false;
        std::string err;
        service = Service::Start(o, &err);
        if (!service)
            std::abort();
        std::u16string pm = u"Test PM", lm = u"Test LM", env = u"Windows x64",
                       pmDll = u"testpm.dll", lmDll = u"testlm.dll", drv = u"Bench",
                       file = u"x.dll", none, q = u"Bench", port = u"TEST1:";
        MONITOR_INFO_2W m1{pm.data(), env.data(), pmDll.data()};
        MONITOR_INFO_2W m2{lm.data(), env.data(), lmDll.data()};
        AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m1));
        AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m2));
        std::u16string xcv = u"Xcv Monitor", xcvDll = u"testxcv.dll";
        MONITOR_INFO_2W m3{xcv.data(), env.data(), xcvDll.data()};
        AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m3));
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = drv.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        d.pConfigFile = none.data();
        d.pMonitorName = lm.data();
        std::ofstream(corvix::SpoolerDriverFolder() / "x.dll") << "driver";
        AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
        PRINTER_INFO_2W p{};
        p.pPrinterName = q.data();
        p.pPortName = port.data();
        p.pDriverName = drv.data();
        HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        if (!added)
            std::abort();
        ClosePrinter(added);
        OpenPrinterW(q.data(), &h, nullptr);
    }
    ~Fixture() {
        ClosePrinter(h);
        service->Stop();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void BM_PrinterDataRoundTrip(benchmark::State& state) {
    Fixture f;
    auto& s = testmon::Get();
    s.Reset();
    s.answers[u"Ping"] = {TRUE, 0, true, 4, std::string("\x01\x00\x00\x00", 4)};
    std::u16string name = u"Ping";
    char zero = 0;
    for (auto _ : state) {
        SetPrinterDataW(f.h, name.data(), REG_SZ, reinterpret_cast<LPBYTE>(&zero), 1);
        DWORD v = 0, type = 0, needed = 0;
        if (GetPrinterDataW(f.h, name.data(), &type, reinterpret_cast<LPBYTE>(&v), 4, &needed) !=
                0 ||
            v != 1)
            state.SkipWithError("printer-data request failed");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_PrinterDataRoundTrip)->Unit(benchmark::kMicrosecond);

// As above, with a stored value that changes at every write, so each one reaches the store.
void BM_PrinterDataChangingValue(benchmark::State& state) {
    Fixture f;
    testmon::Get().Reset();
    std::u16string key = u"CachedPrinterData", name = u"Counter";
    std::uint32_t counter = 0;
    for (auto _ : state) {
        ++counter;
        if (SetPrinterDataExW(f.h, key.c_str(), name.c_str(), REG_DWORD,
                              reinterpret_cast<LPBYTE>(&counter), 4) != 0) {
            state.SkipWithError("printer-data write failed");
            break;
        }
        DWORD v = 0, type = 0, needed = 0;
        if (GetPrinterDataExW(f.h, key.c_str(), name.c_str(), &type, reinterpret_cast<LPBYTE>(&v),
                              4, &needed) != 0 ||
            v != counter)
            state.SkipWithError("printer-data read failed");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_PrinterDataChangingValue)->Unit(benchmark::kMicrosecond);

// One local printer-data read that the language monitor answers: the baseline of the next.
void BM_PrinterDataRead(benchmark::State& state) {
    Fixture f;
    auto& s = testmon::Get();
    s.Reset();
    s.answers[u"Ping"] = {TRUE, 0, true, 4, std::string("\x01\x00\x00\x00", 4)};
    std::u16string name = u"Ping";
    for (auto _ : state) {
        DWORD v = 0, type = 0, needed = 0;
        if (GetPrinterDataW(f.h, name.data(), &type, reinterpret_cast<LPBYTE>(&v), 4, &needed) !=
                0 ||
            v != 1)
            state.SkipWithError("printer-data request failed");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_PrinterDataRead)->Unit(benchmark::kMicrosecond);

// The same read of a queue of another root's service, through the printer connection
// "\\\\SRV\\Bench". Goal: at most 1.3 times BM_PrinterDataRead.
void BM_ConnectionPrinterDataRead(benchmark::State& state) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    pid_t server = fork();
    if (server == 0) {
        ::close(pipeFd[0]);
        Fixture f;
        testmon::Get().answers[u"Ping"] = {TRUE, 0, true, 4, std::string("\x01\x00\x00\x00", 4)};
        std::string line = f.root + "\n";
        if (write(pipeFd[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            _exit(1);
        for (;;)
            pause();
    }
    ::close(pipeFd[1]);
    std::string serverRoot;
    char c = 0;
    while (read(pipeFd[0], &c, 1) == 1 && c != '\n')
        serverRoot.push_back(c);
    ::close(pipeFd[0]);
    {
        Fixture f;
        HKEY k = nullptr;
        std::u16string root(serverRoot.begin(), serverRoot.end());
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Servers\\SRV", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegSetValueExW(k, u"Root", 0, REG_SZ, reinterpret_cast<const BYTE*>(root.c_str()),
                       static_cast<DWORD>((root.size() + 1) * 2));
        RegCloseKey(k);
        std::u16string name = u"\\\\SRV\\Bench", value = u"Ping";
        HANDLE h = nullptr;
        if (serverRoot.empty() || !OpenPrinterW(name.data(), &h, nullptr)) {
            state.SkipWithError("no connection");
        } else {
            for (auto _ : state) {
                DWORD v = 0, type = 0, needed = 0;
                if (GetPrinterDataW(h, value.data(), &type, reinterpret_cast<LPBYTE>(&v), 4,
                                    &needed) != 0 ||
                    v != 1)
                    state.SkipWithError("printer-data request failed");
                benchmark::DoNotOptimize(v);
            }
            ClosePrinter(h);
        }
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(serverRoot, ec);
}
BENCHMARK(BM_ConnectionPrinterDataRead)->Unit(benchmark::kMicrosecond);

// One XcvDataW exchange with a port monitor. Goal: at most 1.3 times BM_PrinterDataRead.
void BM_XcvDataExchange(benchmark::State& state) {
    Fixture f;
    std::u16string object = u",XcvMonitor Xcv Monitor";
    PRINTER_DEFAULTSW d{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE x = nullptr;
    if (!OpenPrinterW(object.data(), &x, &d)) {
        state.SkipWithError("no Xcv channel");
        return;
    }
    std::uint32_t in = 1, out = 0;
    for (auto _ : state) {
        DWORD needed = 0, status = 0;
        if (!XcvDataW(x, u"Echo", reinterpret_cast<PBYTE>(&in), 4, reinterpret_cast<PBYTE>(&out), 4,
                      &needed, &status) ||
            status != 0 || out != 1)
            state.SkipWithError("Xcv exchange failed");
        benchmark::DoNotOptimize(out);
    }
    ClosePrinter(x);
}
BENCHMARK(BM_XcvDataExchange)->Unit(benchmark::kMicrosecond);

void BM_RawJob(benchmark::State& state) {
    Fixture f;
    auto& s = testmon::Get();
    s.Reset();
    {
        std::lock_guard lock(s.mu);
        s.discard = true;
    }
    const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
    std::string chunk(kChunk, 'x');
    std::u16string doc = u"bench", raw = u"RAW";
    for (auto _ : state) {
        std::uint64_t before = 0;
        {
            std::lock_guard lock(s.mu);
            before = s.discarded;
        }
        DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
        if (StartDocPrinterW(f.h, 1, reinterpret_cast<LPBYTE>(&di)) == 0)
            state.SkipWithError("StartDoc");
        for (std::size_t done = 0; done < total; done += kChunk) {
            DWORD w = 0;
            WritePrinter(f.h, chunk.data(), kChunk, &w);
        }
        EndDocPrinter(f.h);
        std::unique_lock lock(s.mu);
        s.cv.wait(lock, [&] { return s.discarded - before >= total; });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_RawJob)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of putting a completed document on the disk: EndDocPrinter alone (the spool data,
// the job's record and the spool folder are flushed before it returns), for a small card job
// and a large one. The flushes run outside the service lock, so other clients go on meanwhile.
// Goal: a card job's EndDocPrinter within a few milliseconds on a local disk (one flush of the
// data, one of the record, one of the folder).
void BM_EndDocFlushed(benchmark::State& state) {
    Fixture f;
    auto& s = testmon::Get();
    s.Reset();
    {
        std::lock_guard lock(s.mu);
        s.discard = true;
    }
    const std::size_t total = static_cast<std::size_t>(state.range(0)) << 10;
    std::string data(total, 'x');
    std::u16string doc = u"bench", raw = u"RAW";
    for (auto _ : state) {
        std::uint64_t before = 0;
        {
            std::lock_guard lock(s.mu);
            before = s.discarded;
        }
        DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
        if (StartDocPrinterW(f.h, 1, reinterpret_cast<LPBYTE>(&di)) == 0)
            state.SkipWithError("StartDoc");
        for (std::size_t done = 0; done < total; done += kChunk) {
            DWORD w = 0;
            WritePrinter(f.h, data.data() + done, DWORD(std::min(kChunk, total - done)), &w);
        }
        auto t0 = std::chrono::steady_clock::now();
        if (!EndDocPrinter(f.h))
            state.SkipWithError("EndDoc");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        std::unique_lock lock(s.mu);
        s.cv.wait(lock, [&] { return s.discarded - before >= total; });
    }
}
BENCHMARK(BM_EndDocFlushed)->Arg(16)->Arg(8192)->Unit(benchmark::kMillisecond)->UseManualTime();

// Goals: BM_RawJob at least as fast as BM_DirectSocketToFile (the physical limit of a service
// that spools: the same bytes from a socket into a file of the spool folder), and at least 0.8
// times BM_DirectSocket.

// The same bytes in the same writes over a Unix stream socket with the buffer sizes a client
// connection to the service has; the clock stops when the reader has taken them all.
void BM_DirectSocket(benchmark::State& state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::abort();
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t drained = 0;
    std::thread sink([&, fd = sv[1]] {
        std::vector<char> buf(kChunk);
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0) {
            std::lock_guard lock(mu);
            drained += static_cast<std::uint64_t>(n);
            cv.notify_all();
        }
    });
    const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
    std::string chunk(kChunk, 'x');
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (std::size_t done = 0; done < total; done += kChunk) {
            std::size_t off = 0;
            while (off < kChunk) {
                ssize_t n = write(sv[0], chunk.data() + off, kChunk - off);
                if (n <= 0)
                    std::abort();
                off += static_cast<std::size_t>(n);
            }
        }
        sent += total;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return drained >= sent; });
    }
    close(sv[0]);
    sink.join();
    close(sv[1]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DirectSocket)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes through a plain reader that keeps them on disk first: read off the socket,
// written to a file of a root's spool folder, the file deleted when all is there.
void BM_DirectSocketToFile(benchmark::State& state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::abort();
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    char tmpl[] = "/tmp/spooler-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    setenv("CORVIX_ROOT", dir.c_str(), 1);
    std::filesystem::path spool = corvix::SystemFolder() / "spool" / "PRINTERS";
    std::filesystem::create_directories(spool);
    std::string path = (spool / "00001.SPL").string();
    const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t jobsDone = 0;
    std::thread sink([&, fd = sv[1]] {
        std::vector<char> buf(1 << 20);
        int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::size_t got = 0;
        ssize_t n;
        while ((n = read(fd, buf.data(), std::min(buf.size(), total - got))) > 0) {
            if (write(out, buf.data(), static_cast<std::size_t>(n)) != n)
                std::abort();
            got += static_cast<std::size_t>(n);
            if (got == total) {
                close(out);
                unlink(path.c_str());
                out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                got = 0;
                std::lock_guard lock(mu);
                ++jobsDone;
                cv.notify_all();
            }
        }
        close(out);
    });
    std::string chunk(kChunk, 'x');
    std::uint64_t started = 0;
    for (auto _ : state) {
        for (std::size_t done = 0; done < total; done += kChunk) {
            std::size_t off = 0;
            while (off < kChunk) {
                ssize_t n = write(sv[0], chunk.data() + off, kChunk - off);
                if (n <= 0)
                    std::abort();
                off += static_cast<std::size_t>(n);
            }
        }
        ++started;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return jobsDone >= started; });
    }
    close(sv[0]);
    sink.join();
    close(sv[1]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DirectSocketToFile)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under any request: one message and its answer between two threads.
void BM_SocketPingPong(benchmark::State& state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::abort();
    std::thread echo([fd = sv[1]] {
        char b[64];
        ssize_t n;
        while ((n = read(fd, b, sizeof b)) > 0)
            if (write(fd, b, static_cast<std::size_t>(n)) != n)
                break;
    });
    char b[16] = {};
    for (auto _ : state) {
        if (write(sv[0], b, sizeof b) != sizeof b || read(sv[0], b, sizeof b) <= 0)
            std::abort();
    }
    close(sv[0]);
    echo.join();
    close(sv[1]);
}
BENCHMARK(BM_SocketPingPong)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
