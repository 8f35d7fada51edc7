// Test networks: the test process moves into a network namespace of its own before any thread
// starts, with two veth pairs to a printer namespace (192.0.2.0/24, 198.51.100.0/24), so that
// discovery's multicast and broadcast never reach another interface. The printer side runs on
// a thread of its own namespace; whatever it starts (simulators, programs) lives there.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace portmon_test {

inline constexpr char kHostA[] = "192.0.2.1";
inline constexpr char kHostB[] = "198.51.100.1";
inline constexpr char kPrinterA[] = "192.0.2.2";     // on the first network
inline constexpr char kPrinterA2[] = "192.0.2.3";    // a second address there
inline constexpr char kPrinterB[] = "198.51.100.2";  // on the second network
inline constexpr char kNobody[] = "192.0.2.99";

// Called first in main(): the namespaces and links. False with the reason when this machine
// allows no network namespace (the tests then skip).
bool Isolate(std::string* why);
bool Isolated();
const std::string& WhyNotIsolated();

// True when every IPv4 address of this namespace is on loopback or the two test networks.
bool OnlyTestAddresses(std::string* found);

// The printer side: runs tasks on its thread, inside its namespace.
class PrinterNet {
public:
    static PrinterNet& Get();
    void Run(const std::function<void()>& task);
    // The hardware address of the printer's link on the first network, "aa-bb-...".
    std::string MacOfLinkA();

private:
    PrinterNet();
    void Loop();
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
    bool ready_ = false, ok_ = false;
    unsigned long submitted_ = 0, completed_ = 0;
    long tid_ = 0;
    friend bool Isolate(std::string* why);
};

}  // namespace portmon_test
