/*
 * Splits the test process into a host side and a printer side, each in a network namespace of its
 * own, joined by two veth pairs. Isolate moves the calling thread first, creates the pairs there,
 * then hands their p ends to the namespace of the PrinterNet thread and sets the addresses from
 * inside it. It must run before other threads exist, because unshare moves only its caller and
 * threads started later inherit the result. Work for the printer side goes through
 * PrinterNet::Run, which queues it and blocks until it is done.
 */
#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "net/adapters.h"

namespace portmon_test {

namespace {

bool g_isolated = false;
std::string g_why = "the test networks were not made";

bool Sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The kernel takes an identity map only in a single write, so a short write counts as failure and
// is not continued.
bool WriteFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// The plain unshare needs privilege. Without it, a new user namespace grants the rights over the
// network namespace made along with it.
bool EnterNamespace(std::string* why) {
    if (::unshare(CLONE_NEWNET) == 0)
        return true;
    // Read before the unshare, since in an unmapped user namespace these calls return the overflow
    // id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        *why = "no network namespace may be made here";
        return false;
    }
    // An unprivileged process may write gid_map only after setgroups is denied. "0 1000 1" maps
    // outer user 1000 to root inside, for one id.
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        *why = "the user namespace's identity map cannot be written";
        return false;
    }
    return true;
}

}  // namespace

bool Isolated() {
    return g_isolated;
}
const std::string& WhyNotIsolated() {
    return g_why;
}

// Returns only once Loop has stored ok_ and tid_, so Isolate can read them straight away.
PrinterNet::PrinterNet() {
    thread_ = std::thread([this] { Loop(); });
    thread_.detach();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
}

PrinterNet& PrinterNet::Get() {
    static PrinterNet* net = new PrinterNet();  // lives as long as the process
    return *net;
}

void PrinterNet::Loop() {
    {
        std::lock_guard lock(mu_);
        ok_ = ::unshare(CLONE_NEWNET) == 0;
        // The thread id, not the process id, is what leads the ip program to this thread's
        // namespace.
        tid_ = static_cast<long>(::syscall(SYS_gettid));
        ready_ = true;
    }
    cv_.notify_all();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return !tasks_.empty(); });
            // The task runs without the lock, so others can queue more meanwhile; its emptied
            // entry stays in front until it is finished.
            task = std::move(tasks_.front());
        }
        task();
        {
            std::lock_guard lock(mu_);
            tasks_.pop_front();
            ++completed_;
        }
        cv_.notify_all();
    }
}

// One thread works in order, so a count suffices: with four tasks submitted before, this one gets
// ticket 5 and waits until completed_ reaches 5. A task must not call Run itself, as it would wait
// for its own end.
void PrinterNet::Run(const std::function<void()>& task) {
    std::unique_lock lock(mu_);
    tasks_.push_back(task);
    const unsigned long ticket = ++submitted_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return completed_ >= ticket; });
}

std::string PrinterNet::MacOfLinkA() {
    std::string mac;
    Run([&] {
        FILE* p = ::popen("ip -o link show p0", "r");
        if (p == nullptr)
            return;
        char line[512] = {};
        std::string text;
        while (std::fgets(line, sizeof line, p))
            text += line;
        ::pclose(p);
        std::size_t at = text.find("link/ether ");
        if (at == std::string::npos)
            return;
        // Skips the 11 characters of "link/ether " and takes the 17 of the address. The result
        // stays empty if the link or the marker is not found.
        mac = text.substr(at + 11, 17);
        for (char& c : mac)
            if (c == ':')
                c = '-';
    });
    return mac;
}

bool Isolate(std::string* why) {
    if (!EnterNamespace(why)) {
        g_why = *why;
        return false;
    }
    const std::string host =
        "ip link set lo up && ip link add h0 type veth peer name p0 && "
        "ip link add h1 type veth peer name p1 && "
        "ip addr add " +
        std::string(kHostA) +
        "/24 dev h0 && ip link set h0 up && "
        "ip addr add " +
        std::string(kHostB) + "/24 dev h1 && ip link set h1 up";
    if (!Sh(host)) {
        *why = g_why = "veth pairs cannot be made here (is the ip program installed?)";
        return false;
    }
    // The p ends get their addresses only after the move, because an interface loses them when it
    // changes namespace.
    PrinterNet& net = PrinterNet::Get();
    if (!net.ok_) {
        *why = g_why = "the printer's namespace cannot be made";
        return false;
    }
    const std::string tid = std::to_string(net.tid_);
    if (!Sh("ip link set p0 netns " + tid + " && ip link set p1 netns " + tid)) {
        *why = g_why = "the printer's links cannot be moved into its namespace";
        return false;
    }
    bool ok = false;
    net.Run([&] {
        ok = Sh("ip link set lo up && ip addr add " + std::string(kPrinterA) + "/24 dev p0 && " +
                "ip addr add " + kPrinterA2 + "/24 dev p0 && ip link set p0 up && " +
                "ip addr add " + kPrinterB + "/24 dev p1 && ip link set p1 up");
    });
    if (!ok) {
        *why = g_why = "the printer's addresses cannot be set";
        return false;
    }
    g_isolated = true;
    return true;
}

bool OnlyTestAddresses(std::string* found) {
    ULONG size = 0;
    if (GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW)
        return true;  // no address at all
    // Rounds up to whole 8-byte words, which also align the list: 100 bytes need 13 words.
    std::vector<std::uint64_t> buffer((size + 7) / 8);
    auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
    if (GetAdaptersAddresses(AF_INET, 0, nullptr, list, &size) != NO_ERROR)
        return false;
    for (auto* a = list; a != nullptr; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
            const std::string text = inet_ntoa(in->sin_addr);
            const std::string_view t(text);
            if (!(t.substr(0, 4) == "127." || t.substr(0, 8) == "192.0.2." ||
                  t.substr(0, 11) == "198.51.100.")) {
                *found = text;
                return false;
            }
        }
    }
    return true;
}

}  // namespace portmon_test
