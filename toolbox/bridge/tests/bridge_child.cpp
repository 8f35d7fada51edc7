// Runs a few exports in a process of its own (started as another account, or in a network
// namespace, by the tests) and prints one line per result: bridge path, queue name and port
// name as arguments, or bridge path, "ping" and an address.
#include <arpa/inet.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/codepage.h"
#include "base/winerror.h"
#include "bridge/toolbridge.h"
#include "devices/winsvc.h"

// "ping ADDRESS" instead: one QVWPing and the milliseconds it took.
int Ping(void* lib, const char* address) {
    auto ping = reinterpret_cast<PFN_QVWPing>(dlsym(lib, "QVWPing"));
    const auto start = std::chrono::steady_clock::now();
    const bool answered = ping(inet_addr(address));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::printf("ping %d %lld\n", answered ? 1 : 0, static_cast<long long>(ms));
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[2]) == "ping") {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        return lib ? Ping(lib, argv[3]) : 3;
    }
    if (argc != 4)
        return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::printf("load %s\n", dlerror());
        return 3;
    }
    const std::u16string queue = corvix::Utf8ToUtf16(argv[2]);
    const std::u16string port = corvix::Utf8ToUtf16(argv[3]);
    auto status = reinterpret_cast<PFN_QVWGetPrinterStatus>(dlsym(lib, "QVWGetPrinterStatus"));
    auto erase = reinterpret_cast<PFN_QVWGetLastPrintErase>(dlsym(lib, "QVWGetLastPrintErase"));
    auto saveLog = reinterpret_cast<PFN_QVWSaveLog>(dlsym(lib, "QVWSaveLog"));
    auto readerSn = reinterpret_cast<PFN_GetReaderSN>(dlsym(lib, "GetReaderSN"));
    std::uint32_t s = 0;
    QVGeneralStatus g{};
    bool parsed = false;
    const bool ok = status(queue.c_str(), &s, &g, &parsed);
    std::printf("status %d %u %d\n", ok ? 1 : 0, s, parsed ? 1 : 0);
    std::int32_t e = -1;
    const bool read = erase(queue.c_str(), &e);
    std::printf("erase %d %d\n", read ? 1 : 0, e);
    std::printf("savelog %d\n", saveLog(queue.c_str(), 1, 0, u"a.log", u",", u"%d") ? 1 : 0);
    std::printf("readersn %d\n", readerSn(queue.c_str(), port.c_str()));
    auto refresh = reinterpret_cast<PFN_QVWRefreshPrinterName>(dlsym(lib, "QVWRefreshPrinterName"));
    std::printf("refresh %d\n", refresh(queue.c_str()));
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    std::printf("scm %d %u\n", m != nullptr ? 1 : 0, GetLastError());
    return 0;
}
