// QVWGetPrinterStatus through the spooler (in this process) and the language monitor to the
// simulator, by USB and by the network port monitor; in the same run one "GetStatusGeneral"
// read on a handle held open and the bare command 168 selector 10 on the USB socket. Goal:
// under 2 ms per call on each path; the counters give the export's time over the held-handle
// read and over the bare command.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bridge/toolbridge.h"
#include "kwxlm/protocol.h"
#include "lm_queue.h"
#include "spooler/winspool.h"

namespace {

using lmtest::Link;
using lmtest::LmQueue;

// One limit for both reference reads: it is the size of the GetPrinterDataW buffer, the value sent
// with the bare command, and the largest payload accepted in its reply.
constexpr DWORD kStatusBuffer = 10240;

// Keeps one queue alive between calls and rebuilds it only when the link changes. The reset comes
// first because a plain assignment would construct the new world while the old one still exists.
LmQueue* World(benchmark::State& state, Link link) {
    static std::unique_ptr<LmQueue> world;
    static Link current = Link::kUsb;
    if (!world || current != link) {
        world.reset();
        world = std::make_unique<LmQueue>();
        current = link;
        std::string error;
        if (!world->Start(link, &error)) {
            state.SkipWithError(error.c_str());
            return nullptr;
        }
    }
    return world.get();
}

// The static loads the library once, so a failed load also stays failed for the whole run.
// RTLD_NOW makes an unresolved symbol show up here as null, not in the middle of a timed loop.
PFN_QVWGetPrinterStatus Export() {
    static void* lib = dlopen(BENCH_BRIDGE, RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<PFN_QVWGetPrinterStatus>(dlsym(lib, "QVWGetPrinterStatus"))
               : nullptr;
}

// Stops at the first failing call and returns -1, which no real mean can be, so callers test for a
// value above 0. Fifty calls in 75 ms give 1.5; n must be positive.
template <class F>
double MeanMs(int n, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if (!f())
            return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           n;
}

// A stream socket may deliver a reply in pieces, so this loops until n bytes are in. End of stream
// and errors both return false; n = 0 succeeds without reading, which an empty payload needs.
bool ReadAll(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Command 168 selector 10 (the general status) and its reply on the USB socket.
double BareMs(const LmQueue& q, int n) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string p = (q.root.path() / "usb.sock").string();
    std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // All n commands share one connection, so each pass must consume its whole reply or the next
    // header would be read from leftover payload. Connecting is outside the measured time.
    const double ms = MeanMs(n, [&] {
        QVCHdr h{};
        std::memcpy(h.magic, "QVC1", 4);
        h.command = 168;
        h.selector = 10;
        h.value = kStatusBuffer;
        // MSG_NOSIGNAL turns a closed peer into a failed send; otherwise SIGPIPE would end the
        // benchmark process.
        if (::send(fd, &h, sizeof h, MSG_NOSIGNAL) != sizeof h)
            return false;
        QVCResponseHdr r{};
        // The length is checked before it sizes the string below.
        if (!ReadAll(fd, reinterpret_cast<char*>(&r), sizeof r) || r.payloadLength > kStatusBuffer)
            return false;
        std::string payload(r.payloadLength, '\0');
        return ReadAll(fd, payload.data(), payload.size());
    });
    ::close(fd);
    return ms;
}

// The time covers both the set and the get, but only the get's result decides success.
double HeldHandleMs(const LmQueue& q, int n) {
    std::vector<BYTE> buf(kStatusBuffer);
    return MeanMs(n, [&] {
        BYTE zero = 0;
        SetPrinterDataW(q.printer, const_cast<LPWSTR>(u"GetStatusGeneral"), REG_SZ, &zero, 1);
        DWORD type = 0, got = 0;
        return GetPrinterDataW(q.printer, const_cast<LPWSTR>(u"GetStatusGeneral"), &type,
                               buf.data(), kStatusBuffer, &got) == ERROR_SUCCESS;
    });
}

void PrinterStatus(benchmark::State& state, Link link) {
    LmQueue* q = World(state, link);
    auto status = Export();
    if (q == nullptr || status == nullptr) {
        // World has already reported its own failure on the state, so only the missing export is
        // reported here.
        if (status == nullptr)
            state.SkipWithError("ToolBridge.dll does not load");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::uint32_t s = 0;
        QVGeneralStatus g{};
        bool parsed = false;
        if (!status(q->queue.c_str(), &s, &g, &parsed) || !parsed)
            state.SkipWithError("QVWGetPrinterStatus failed");
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        static_cast<double>(state.iterations());
    const double held = HeldHandleMs(*q, 50);
    // BareMs talks to usb.sock, so the network run passes -1 and leaves out both bare counters.
    const double bare = link == Link::kUsb ? BareMs(*q, 50) : -1;
    state.counters["export_ms"] = ms;
    state.counters["held_handle_ms"] = held;
    // A failed held-handle read shows as held_handle_ms = -1 with a ratio of 0.
    state.counters["ratio_held"] = held > 0 ? ms / held : 0;
    if (bare > 0) {
        state.counters["bare_ms"] = bare;
        state.counters["ratio_bare"] = ms / bare;
    }
}

void BM_PrinterStatusUsb(benchmark::State& state) {
    PrinterStatus(state, Link::kUsb);
}
void BM_PrinterStatusCorvixPM(benchmark::State& state) {
    PrinterStatus(state, Link::kNet);
}

BENCHMARK(BM_PrinterStatusUsb)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrinterStatusCorvixPM)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The 0 keeps a value the caller has already set; this must run before the benchmarks start a
    // queue.
    setenv("CORVIX_BIN_DIR", BENCH_BIN_DIR, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
