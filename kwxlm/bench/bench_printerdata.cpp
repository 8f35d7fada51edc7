// "Get Printer ID" asked as the printer-data client asks it, through the spooler and the
// language monitor, by USB and by the network port monitor, against the bare command 171 on the
// USB socket and on a fresh TCP connection in the same run. Goal: under 2 ms per request on each
// path; the counter "ratio" is the request's time over the bare command's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kwxlm/protocol.h"
#include "lm_queue.h"

namespace {

using lmtest::Link;
using lmtest::LmQueue;

constexpr DWORD kCapacity = 8192;

// One world at a time: each holds a spooler of its own.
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

// Command 171 and its reply on a connected socket.
bool BareRequest(int fd) {
    QVCHdr h{};
    std::memcpy(h.magic, "QVC1", 4);
    h.command = kGetPrinterId;
    h.value = kCapacity;
    if (::send(fd, &h, sizeof h, MSG_NOSIGNAL) != sizeof h)
        return false;
    QVCResponseHdr r{};
    if (!ReadAll(fd, reinterpret_cast<char*>(&r), sizeof r) || r.payloadLength > kCapacity)
        return false;
    std::string payload(r.payloadLength, '\0');
    return ReadAll(fd, payload.data(), payload.size());
}

int Connect(const LmQueue& q, Link link) {
    if (link == Link::kUsb) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string p = (q.root.path() / "usb.sock").string();
        std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        ::close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = inet_addr(q.address.c_str());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// The bare command's mean time in ms: on one USB connection, on a fresh TCP one each time.
double BareMs(const LmQueue& q, Link link, int n) {
    const auto start = std::chrono::steady_clock::now();
    int fd = link == Link::kUsb ? Connect(q, link) : -1;
    for (int i = 0; i < n; ++i) {
        if (link == Link::kNet)
            fd = Connect(q, link);
        if (fd < 0 || !BareRequest(fd))
            return -1;
        if (link == Link::kNet) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           n;
}

void PrinterId(benchmark::State& state, Link link) {
    LmQueue* q = World(state, link);
    if (q == nullptr)
        return;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const lmtest::Answer a = q->Ask(u"Get Printer ID", kCapacity);
        if (a.rc != 0 || a.count == 0)
            state.SkipWithError("Get Printer ID failed");
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        static_cast<double>(state.iterations());
    const double bare = BareMs(*q, link, 50);
    state.counters["request_ms"] = ms;
    state.counters["bare_ms"] = bare;
    state.counters["ratio"] = bare > 0 ? ms / bare : 0;
}

void BM_PrinterIdUsb(benchmark::State& state) {
    PrinterId(state, Link::kUsb);
}
void BM_PrinterIdCorvixPM(benchmark::State& state) {
    PrinterId(state, Link::kNet);
}

BENCHMARK(BM_PrinterIdUsb)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrinterIdCorvixPM)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The monitors the queues load stand beside the benchmark.
    setenv("CORVIX_BIN_DIR", BENCH_BIN_DIR, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
