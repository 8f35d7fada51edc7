#include "buswatch.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace corvix::detail {
namespace {

// Read by the signal handler without locks: a slot is live while `base` is not 0.
struct Slot {
    std::atomic<std::uintptr_t> base{0};
    std::atomic<std::size_t> length{0};
    std::atomic<int> fd{-1};
    std::atomic<off_t> fileEnd{0};
};
constexpr std::size_t kSlots = 4096;
Slot g_slots[kSlots];
std::mutex g_slotMutex;  // writers only
struct sigaction g_previous {};
std::once_flag g_installed;

void OnBus(int sig, siginfo_t* info, void* context) {
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& s : g_slots) {
        const std::uintptr_t base = s.base.load(std::memory_order_acquire);
        if (base == 0 || addr < base || addr - base >= s.length.load())
            continue;
        const int fd = s.fd.load();
        const off_t end = s.fileEnd.load();
        if (fd >= 0 && ftruncate(fd, end) == 0)
            return;  // the access is retried on the grown file
        const long page = sysconf(_SC_PAGESIZE);
        void* at = reinterpret_cast<void*>(addr & ~static_cast<std::uintptr_t>(page - 1));
        if (mmap(at, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED)
            return;
        break;
    }
    // Not ours: what would have happened without the watch.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    signal(SIGBUS, SIG_DFL);  // the fault repeats and ends the process as usual
}

void Install() {
    struct sigaction sa {};
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_previous);
}

}  // namespace

void WatchMapping(void* base, std::size_t length, int fd, off_t fileEnd) {
    std::call_once(g_installed, Install);
    std::lock_guard lock(g_slotMutex);
    for (auto& s : g_slots) {
        if (s.base.load() != 0)
            continue;
        s.length.store(length);
        s.fd.store(fd);
        s.fileEnd.store(fileEnd);
        s.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
        return;
    }
    // A full table leaves this mapping unwatched; it still works while nobody truncates it.
}

void ForgetWatchFd(void* base) {
    std::lock_guard lock(g_slotMutex);
    for (auto& s : g_slots)
        if (s.base.load() == reinterpret_cast<std::uintptr_t>(base))
            s.fd.store(-1);
}

void UnwatchMapping(void* base) {
    std::lock_guard lock(g_slotMutex);
    for (auto& s : g_slots)
        if (s.base.load() == reinterpret_cast<std::uintptr_t>(base)) {
            s.base.store(0, std::memory_order_release);
            s.fd.store(-1);
            return;
        }
}

}  // namespace corvix::detail
