// The network port monitor against the registry, the spooler service of a test root and a
// TCP printer of the test on a loopback address of its own.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/wstr.h"
#include "internal.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winspool.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvix::spooler::Service;

// Drives a print port monitor through the function table it returns, with registry callbacks that
// forward to the registry API and a TCP listener in the printer's place. The fixture builds a new
// root directory and a running spooler service; a test then writes port keys, starts the monitor,
// which reads them, and opens, writes, reads and ends documents through the table. Keys a test
// expects in the list must therefore exist before the start. The listener runs on its own thread
// and publishes a connection's bytes when that connection ends, so tests wait for the end before
// they compare.
const std::u16string kMonitorKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + std::u16string(kNetPortMonitorName);

// A loopback address no other test process uses at the same time.
std::string OwnAddress() {
    // The printer's TCP port is fixed, so the address has to keep parallel test processes apart.
    // The low 16 bits of the process id fill the last two octets: pid 4660 is 0x1234 and gives
    // 127.18.18.52.
    unsigned pid = static_cast<unsigned>(::getpid());
    return "127.18." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}

// ---- the registry as the spooler hands it to a monitor ------------------------------------

LONG Create(HANDLE k, LPCWSTR sub, DWORD opt, REGSAM sam, LPSECURITY_ATTRIBUTES sa, PHANDLE out,
            PDWORD disp, HANDLE) {
    // Starts as null, so a failed call that leaves it untouched hands null to the monitor and not
    // an indeterminate handle.
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExW(static_cast<HKEY>(k), sub, 0, nullptr, opt, sam, sa, &h, disp);
    *out = h;
    return rc;
}
// The unnamed last parameter is the spooler handle of the callback signature. These functions need
// no spooler, so they ignore it, and the fixture passes null for it in MONITORINIT.
LONG Open(HANDLE k, LPCWSTR sub, REGSAM sam, PHANDLE out, HANDLE) {
    HKEY h = nullptr;
    LONG rc = RegOpenKeyExW(static_cast<HKEY>(k), sub, 0, sam, &h);
    *out = h;
    // The registry's status goes back as the return value; a caller must check that and not the
    // last error.
    return rc;
}
LONG Close(HANDLE k, HANDLE) {
    return RegCloseKey(static_cast<HKEY>(k));
}
LONG Delete(HANDLE k, LPCWSTR sub, HANDLE) {
    return RegDeleteKeyW(static_cast<HKEY>(k), sub);
}
LONG EnumKey(HANDLE k, DWORD i, LPWSTR name, PDWORD cch, FILETIME* ft, HANDLE) {
    return RegEnumKeyExW(static_cast<HKEY>(k), i, name, cch, nullptr, nullptr, nullptr, ft);
}
LONG Info(HANDLE k, PDWORD subKeys, PDWORD cbKey, PDWORD values, PDWORD cbValue, PDWORD cbData,
          PDWORD cbSd, FILETIME* ft, HANDLE) {
    // The callback has no parameters for the key's class name or the longest class name, so those
    // slots are passed as null.
    return RegQueryInfoKeyW(static_cast<HKEY>(k), nullptr, nullptr, nullptr, subKeys, cbKey,
                            nullptr, values, cbValue, cbData, cbSd, ft);
}
LONG Set(HANDLE k, LPCWSTR name, DWORD type, const BYTE* data, DWORD cb, HANDLE) {
    return RegSetValueExW(static_cast<HKEY>(k), name, 0, type, data, cb);
}
LONG DelValue(HANDLE k, LPCWSTR name, HANDLE) {
    return RegDeleteValueW(static_cast<HKEY>(k), name);
}
LONG EnumValue(HANDLE k, DWORD i, LPWSTR name, PDWORD cch, PDWORD type, PBYTE data, PDWORD cb,
               HANDLE) {
    // The two sizes have different units: cch counts characters of the name, cb counts bytes of
    // the data.
    return RegEnumValueW(static_cast<HKEY>(k), i, name, cch, nullptr, type, data, cb);
}
LONG Query(HANDLE k, LPCWSTR name, PDWORD type, PBYTE data, PDWORD cb, HANDLE) {
    return RegQueryValueExW(static_cast<HKEY>(k), name, nullptr, type, data, cb);
}
// Filled by position, so the order must follow the members of MONITORREG. Several entries have
// different signatures, but a swap of two alike ones would compile. The table has static lifetime
// because MONITORINIT keeps its address.
MONITORREG g_reg = {sizeof(MONITORREG), Create,    Open, Close, Delete, EnumKey, Info, Set,
                    DelValue,           EnumValue, Query};

// ---- a printer on TCP 9100 ----------------------------------------------------------------

class TestPrinter {
public:
    // Record: keep what comes; Reset: reset after the first data; Silent: never answer;
    // Answer: answer every piece, and take the next one slowly.
    enum class Mode { Record, Reset, Silent, Answer };

    // Nothing is thrown when the address cannot be taken; the result is kept for bound(), which a
    // test checks first. The thread starts in either case, so the destructor can join it without a
    // condition.
    explicit TestPrinter(const std::string& ip) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The tests of one process bind the same address and port one after another. Without
        // SO_REUSEADDR, connections of the previous test in TIME_WAIT could make the next bind
        // fail.
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // A small window, as a printer has: what it has not taken yet waits at the sender.
        int window = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9100);
        a.sin_addr.s_addr = inet_addr(ip.c_str());
        bound_ =
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        // Started last, because Run reads fd_ without a lock. The descriptor must not change from
        // here until the thread is joined.
        thread_ = std::thread([this] { Run(); });
    }
    ~TestPrinter() {
        // The order matters: the flag ends the loops, the join waits for them, and the socket is
        // closed after that. Closing first would leave the thread polling a descriptor that may
        // already belong to something else.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Takes effect with the next accepted connection, since Run copies the mode once per
    // connection. An open connection keeps the mode it began with.
    void SetMode(Mode m) {
        std::lock_guard lock(mu_);
        mode_ = m;
    }
    // What connection n (from 0) carried, once it ended.
    bool Ended(std::size_t n, std::string* data = nullptr) {
        std::unique_lock lock(mu_);
        // Entry n exists once n + 1 connections have ended, so n = 1 waits for two. The predicate
        // is checked before sleeping, so a connection that ended earlier is found at once. After
        // ten seconds the result is false and data stays untouched.
        bool ok = cv_.wait_for(lock, 10s, [&] { return ended_.size() > n; });
        if (ok && data)
            *data = ended_[n];
        return ok;
    }
    // Counts connections when they are taken, so one still open is included, unlike in Ended.
    int accepted() const { return accepted_; }

private:
    // Serves one connection at a time; a further client waits in the listen backlog until the
    // current one ends. That keeps the indexes of ended_ in the order of acceptance.
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ again even if no client comes. A
            // blocking accept would hang the destructor's join.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++accepted_;
            Mode mode;
            {
                // The lock has a scope of its own, so SetMode and Ended are not blocked while the
                // connection is being served.
                std::lock_guard lock(mu_);
                mode = mode_;
            }
            std::string got;
            char buf[4096];
            for (bool first = true; !stop_;) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 20) <= 0)
                    continue;
                ssize_t k = ::recv(c, buf, sizeof buf, 0);
                // Zero is the orderly close by the monitor, a negative value an error such as a
                // reset. Both end the connection, and what came before is still recorded.
                if (k <= 0)
                    break;
                got.append(buf, static_cast<std::size_t>(k));
                if (mode == Mode::Answer) {
                    ::send(c, "ok", 2, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(5ms);  // a printer takes its time
                }
                if (mode == Mode::Reset && first) {
                    // Lingering switched on with zero seconds makes the close below send a reset
                    // in place of the normal end of stream.
                    linger lg{1, 0};
                    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                    break;
                }
                first = false;
            }
            ::close(c);
            // Recorded after the close, so when Ended returns, the reset or end of stream has
            // already been issued.
            std::lock_guard lock(mu_);
            ended_.push_back(got);
            cv_.notify_all();
        }
    }

    int fd_ = -1;
    bool bound_ = false;
    // Written by the destructor and read by the printer's thread without the mutex, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    // Guards mode_ and ended_, which the test's thread and the printer's thread share.
    std::mutex mu_;
    std::condition_variable cv_;
    Mode mode_ = Mode::Record;
    // The received bytes by connection, index 0 being the first one accepted. A connection that
    // carried nothing still gets an empty entry.
    std::vector<std::string> ended_;
    std::thread thread_;
};

// ---- the fixture --------------------------------------------------------------------------

class PortMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/portmon-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        // Set before the service starts and before the first registry call, so that whatever looks
        // up the root finds this test's directory.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        // The service's own instance of the monitor runs this test's build of it.
        corvix::spooler::RegisterMonitorEntry(u"CorvixPM.dll", &InitializePrintMonitor2);
        std::string err;
        service_ = Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMonitorKey.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        // Kept as a member because the monitor is given its address. key_ stays open for the same
        // reason until TearDown has shut the monitor down.
        init_ = {sizeof(MONITORINIT), nullptr, key_, &g_reg, TRUE, nullptr};
    }
    // Takes things down in reverse: the monitor while its registry key is still open, then the
    // queue while the service still runs, then the key, the service and at last the directory.
    void TearDown() override {
        // The timeout belongs to no single monitor, so a short value set by one test would carry
        // over into the next.
        corvix::portmon::SetTimeoutMsForTest(20000);
        if (monitor_)
            table_.pfnShutdown(monitor_);
        if (queue_) {
            // SpoolingJob leaves its document open; aborting drops that job before the handle is
            // closed.
            AbortPrinter(queue_);
            ClosePrinter(queue_);
        }
        if (key_)
            RegCloseKey(key_);
        service_->Stop();
        service_.reset();
        // With an error code the removal reports failure without throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void Start() {
        LPMONITOR2 t = InitializePrintMonitor2(&init_, &monitor_);
        ASSERT_NE(t, nullptr) << GetLastError();
        // The table is copied, and the tests call through the copy.
        table_ = *t;
    }
    NetPortMonitor* monitor() { return static_cast<NetPortMonitor*>(monitor_); }

    void AddPortKey(const std::u16string& name, const char* ip = nullptr) {
        HKEY k = nullptr;
        // Creates the missing Ports level as well, so this works on an empty monitor key. Without
        // an address the port key has no IPADDRESS value.
        ASSERT_EQ(RegCreateKeyExW(key_, (u"Ports\\" + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        if (ip) {
            DWORD v = inet_addr(ip);
            RegSetValueExW(k, u"IPADDRESS", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        }
        RegCloseKey(k);
    }
    // A missing key, a missing value, another type and a value longer than four bytes all give an
    // empty vector. Tests compare with an empty vector to show that a refused port left no
    // address.
    std::vector<BYTE> StoredAddress(const std::u16string& port) {
        HKEY k = nullptr;
        std::vector<BYTE> v(4);
        DWORD cb = 4, type = 0;
        if (RegOpenKeyExW(key_, (u"Ports\\" + port).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return {};
        LONG rc = RegQueryValueExW(k, u"IPADDRESS", nullptr, &type, v.data(), &cb);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS && type == REG_DWORD ? v : std::vector<BYTE>{};
    }
    std::set<std::u16string> Listed() {
        DWORD need = 0, count = 0;
        // Asks for the size with no buffer. With no ports the size is 0, and the second call must
        // still succeed with a count of 0.
        table_.pfnEnumPorts(monitor_, nullptr, 1, nullptr, 0, &need, &count);
        std::vector<BYTE> buf(need);
        EXPECT_TRUE(table_.pfnEnumPorts(monitor_, nullptr, 1, buf.data(), need, &need, &count));
        // The names are copied out because the records point into buf, which ends with this
        // function. A set makes the comparison independent of the order of enumeration.
        std::set<std::u16string> out;
        for (DWORD i = 0; i < count; ++i)
            out.insert(reinterpret_cast<PORT_INFO_1W*>(buf.data())[i].pName);
        return out;
    }
    // The record has the level 1 layout whatever level is passed, so a refusal can be put down to
    // the level alone.
    BOOL AddPortEx(LPWSTR name, DWORD level = 1) {
        PORT_INFO_1W info{name};
        return table_.pfnAddPortEx(monitor_, nullptr, level, reinterpret_cast<LPBYTE>(&info),
                                   nullptr);
    }

    // A paused queue on NUL: with one job still spooling.
    DWORD SpoolingJob() {
        using namespace corvix::spooler::test_support;
        EXPECT_TRUE(AddTestDriver(u"Card Driver"));
        queue_ = AddTestQueue(u"Card", u"NUL:", u"Card Driver");
        EXPECT_NE(queue_, nullptr) << GetLastError();
        // Paused, so that the spooler does not print the job itself and a change of its status
        // comes from the monitor under test.
        EXPECT_TRUE(SetPrinterW(queue_, 0, nullptr, PRINTER_CONTROL_PAUSE));
        std::u16string doc = u"card", type = u"RAW";
        DOC_INFO_1W di{doc.data(), nullptr, type.data()};
        // The document is deliberately not ended here; the job stays spooling until TearDown
        // aborts it.
        DWORD job = StartDocPrinterW(queue_, 1, reinterpret_cast<LPBYTE>(&di));
        EXPECT_NE(job, 0u) << GetLastError();
        return job;
    }
    // Asks for the size first and then for the record. A job that cannot be read gives 0xFFFFFFFF.
    DWORD JobStatus(DWORD job) {
        DWORD need = 0;
        GetJobW(queue_, job, 1, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        if (!GetJobW(queue_, job, 1, buf.data(), need, &need))
            return 0xFFFFFFFF;
        return reinterpret_cast<JOB_INFO_1W*>(buf.data())->Status;
    }

    // A monitor with port TPRT001: on this test's printer.
    NetPort* PrinterPort() {
        // The key must come before Start, which loads the ports. A test therefore calls this
        // function in place of Start, not after it.
        AddPortKey(u"TPRT001:", address_.c_str());
        Start();
        HANDLE h = nullptr;
        std::u16string name = u"TPRT001:";
        EXPECT_TRUE(table_.pfnOpenPort(monitor_, name.data(), &h));
        return static_cast<NetPort*>(h);
    }
    BOOL Write(NetPort* port, const std::string& data, DWORD* written = nullptr) {
        // Collected locally, so a caller that passes no pointer still gives the monitor a valid
        // place for the count.
        DWORD n = 0;
        BOOL ok =
            table_.pfnWritePort(port, reinterpret_cast<LPBYTE>(const_cast<char*>(data.data())),
                                static_cast<DWORD>(data.size()), &n);
        if (written)
            *written = n;
        return ok;
    }
    BOOL StartDoc(NetPort* port, DWORD job) {
        // Must match the queue SpoolingJob makes. A test that expects success here has to call
        // SpoolingJob first, even for job 0.
        std::u16string queue = u"Card";
        return table_.pfnStartDocPort(port, queue.data(), job, 1, nullptr);
    }

    fs::path root_;
    std::unique_ptr<Service> service_;
    HKEY key_ = nullptr;
    MONITORINIT init_{};
    // Null until Start succeeds; TearDown shuts the monitor down only if it is set.
    HANDLE monitor_ = nullptr;
    MONITOR2 table_{};
    HANDLE queue_ = nullptr;
    std::string address_ = OwnAddress();
};

// ---- the port list ------------------------------------------------------------------------

TEST_F(PortMonitorTest, StartsWithThePortsOfItsKeyAndTheFullTable) {
    // The four names expected to remain show the limits of the rule. "Ne" in either case, followed
    // by nothing but digits or dashes and then a colon, is left out. "Nexus:" and "Ne1x:" have
    // other letters, and "Ne01" has no colon.
    for (const char16_t* n : {u"Ne00:", u"NE-7:", u"Ne:", u"ne-12:", u"Ne-:", u"TPRT001:",
                              u"Nexus:", u"Ne1x:", u"Ne01"})
        AddPortKey(n);
    Start();
    EXPECT_EQ(Listed(), (std::set<std::u16string>{u"TPRT001:", u"Nexus:", u"Ne1x:", u"Ne01"}));

    // On a 64-bit platform this is 8 bytes for the padded size field and 21 function pointers of 8
    // bytes: 8 + 168 = 176.
    EXPECT_EQ(table_.cbSize, 176u);
    EXPECT_TRUE(table_.pfnEnumPorts && table_.pfnOpenPort && table_.pfnStartDocPort &&
                table_.pfnWritePort && table_.pfnReadPort && table_.pfnEndDocPort &&
                table_.pfnClosePort && table_.pfnAddPortEx && table_.pfnShutdown);
    // Functions the monitor does not offer must be null, since a null entry is how the spooler
    // learns that they are absent.
    EXPECT_FALSE(table_.pfnOpenPortEx || table_.pfnAddPort || table_.pfnConfigurePort ||
                 table_.pfnDeletePort || table_.pfnGetPrinterDataFromPort ||
                 table_.pfnSetPortTimeOuts || table_.pfnSendRecvBidiDataFromPort ||
                 table_.pfnNotifyUsedPorts || table_.pfnNotifyUnusedPorts);
}

TEST_F(PortMonitorTest, MissingPortsKeyIsCreated) {
    Start();
    EXPECT_TRUE(Listed().empty());
    HKEY k = nullptr;
    // Opens without creating, so success shows that Start made the key.
    EXPECT_EQ(RegOpenKeyExW(key_, u"Ports", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(PortMonitorTest, EnumPortsReportsTheExactSizeAndPacksStringsAtTheEnd) {
    AddPortKey(u"TPRT001:");
    AddPortKey(u"Nexus:");
    Start();
    for (DWORD level : {1u, 2u}) {
        SCOPED_TRACE(level);
        DWORD need = 0, count = 99;
        ASSERT_FALSE(table_.pfnEnumPorts(monitor_, nullptr, level, nullptr, 0, &need, &count));
        std::size_t fixed = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
        // 16 characters of 2 bytes are 32 bytes. With 8-byte pointers, level 1 then needs 2 * 8 +
        // 32 = 48 bytes. Level 2 needs 2 * 32 for the records and 32 + 292 for the strings, 388 in
        // all.
        std::size_t strings = (9 + 7) * 2;  // "TPRT001:" and "Nexus:" with terminators
        if (level == 2)
            strings += 2 * (27 + 46) * 2;  // the monitor name and the description per port
        EXPECT_EQ(need, 2 * fixed + strings);
        std::vector<BYTE> buf(need);
        // Kept apart because the calls below write to need again. One byte too few must fail and
        // still report the full size.
        DWORD exact = need;
        EXPECT_FALSE(
            table_.pfnEnumPorts(monitor_, nullptr, level, buf.data(), exact - 1, &need, &count));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(need, exact);
        ASSERT_TRUE(
            table_.pfnEnumPorts(monitor_, nullptr, level, buf.data(), exact, &need, &count));
        ASSERT_EQ(count, 2u);
        // The first byte behind the fixed records. A string that began earlier would overlap a
        // record.
        const BYTE* strStart = buf.data() + 2 * fixed;
        for (DWORD i = 0; i < count; ++i) {
            if (level == 1) {
                auto& r = reinterpret_cast<PORT_INFO_1W*>(buf.data())[i];
                EXPECT_GE(reinterpret_cast<BYTE*>(r.pName), strStart);
                continue;
            }
            auto& r = reinterpret_cast<PORT_INFO_2W*>(buf.data())[i];
            EXPECT_EQ(std::u16string(r.pMonitorName), u"Tarsen Corvix Port Monitor");
            EXPECT_EQ(std::u16string(r.pDescription),
                      u"Tarsen KWX Series Q Card Printer Network Port");
            EXPECT_EQ(r.fPortType, 3u);
            EXPECT_EQ(r.Reserved, 0u);
            for (LPWSTR s : {r.pPortName, r.pMonitorName, r.pDescription})
                EXPECT_GE(reinterpret_cast<BYTE*>(s), strStart);
        }
        // Strings fill the buffer from its end: the first record's name ends the buffer.
        LPWSTR first = *reinterpret_cast<LPWSTR*>(buf.data());
        // The port name is the first member at both levels, so the first pointer in the buffer
        // serves for either. Its length plus the terminator, times two, must lead exactly to the
        // end of the buffer.
        EXPECT_EQ(reinterpret_cast<BYTE*>(first) + (corvix::FromWide(first).size() + 1) * 2,
                  buf.data() + exact);
    }
    DWORD need = 0, count = 0;
    EXPECT_FALSE(table_.pfnEnumPorts(monitor_, nullptr, 3, nullptr, 0, &need, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

TEST_F(PortMonitorTest, OpenPortFindsNamesWithoutCase) {
    AddPortKey(u"TPRT001:");
    Start();
    struct Case {
        const char16_t* name;
        BOOL ok;
        DWORD error;
    } cases[] = {{u"tprt001:", TRUE, 0}, {u"TPRT002:", FALSE, 0}, {nullptr, FALSE, 87}};
    for (auto c : cases) {
        std::u16string n = c.name ? c.name : u"";
        HANDLE h = nullptr;
        // Cleared so that the unknown name can be told apart: it fails with the last error still
        // 0, while a null name sets 87, ERROR_INVALID_PARAMETER.
        SetLastError(0);
        EXPECT_EQ(table_.pfnOpenPort(monitor_, c.name ? n.data() : nullptr, &h), c.ok);
        EXPECT_EQ(GetLastError(), c.error);
        if (c.ok) {
            // The port carries the spelling from the registry, not the one it was asked for.
            EXPECT_EQ(std::u16string(static_cast<NetPort*>(h)->name), u"TPRT001:");
        }
    }
}

TEST(PortNames, NextNameIsOneAboveTheHighest) {
    struct Case {
        // The number follows the highest one present and fills no gaps: with 001 and 007 the
        // result is 008, although 002 to 006 are free.
        std::vector<std::u16string> present;
        std::u16string next;
    } cases[] = {
        {{u"TPRT001:", u"TPRT007:"}, u"TPRT008:"},
        {{}, u"TPRT001:"},
        {{u"Nexus:", u"tprt050:"}, u"TPRT001:"},  // "TPRT" compares with case
        {{u"TPRT999:"}, u"TPRT1000:"},            // past 999 the number grows
    };
    char tmpl[] = "/tmp/portmon-names-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    setenv("CORVIX_ROOT", root.c_str(), 1);
    for (auto& c : cases) {
        std::u16string key = kMonitorKey + u"-names";
        // Empties the key left by the previous case, whose ports would otherwise count towards the
        // highest number. In the first round there is nothing to delete, and the result is
        // ignored.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        for (auto& p : c.present) {
            HKEY s = nullptr;
            RegCreateKeyExW(k, (u"Ports\\" + p).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s,
                            nullptr);
            RegCloseKey(s);
        }
        MONITORINIT init{sizeof(MONITORINIT), nullptr, k, &g_reg, TRUE, nullptr};
        // No monitor is started here; the function gets a zeroed structure with just init set and
        // finds the present names through the registry callbacks.
        NetPortMonitor m{};
        m.init = &init;
        EXPECT_EQ(corvix::portmon::MakeNextPortName(&m), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(m.currentPortName), c.next);
        RegCloseKey(k);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST_F(PortMonitorTest, AddPortExStoresTheNameAsAddress) {
    Start();
    struct Case {
        const char16_t* name;
        DWORD level;
        DWORD error;  // 0: added
        // The expected IPADDRESS bytes. A name that is no dotted address is accepted and stored as
        // FF FF FF FF, the value inet_addr gives for text it cannot parse.
        std::vector<BYTE> stored;
    } cases[] = {
        {u"10.0.0.5", 1, 0, {0x0A, 0x00, 0x00, 0x05}},
        {u"printer-a", 0xFFFFFFFF, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {u"10.0.0.6", 2, ERROR_INVALID_LEVEL, {}},
        {u"10.0.0.7\\x", 1, ERROR_INVALID_NAME, {}},
        {u"", 1, ERROR_INVALID_NAME, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(corvix::NarrowAscii(c.name));
        std::u16string n = c.name;
        EXPECT_EQ(AddPortEx(n.data(), c.level), c.error == 0);
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(StoredAddress(n), c.stored);
    }
    EXPECT_FALSE(table_.pfnAddPortEx(monitor_, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The running monitor lists the added ports without a restart, and the refused names are
    // absent.
    EXPECT_EQ(Listed(), (std::set<std::u16string>{u"10.0.0.5", u"printer-a"}));
}

// The address test asks the spooler for every port through SPOOLSS.DLL; the spooler's own
// instance of the monitor lists the ports it found at its start.
TEST_F(PortMonitorTest, AnAddressInUseIsRefused) {
    Start();
    std::u16string first = u"10.0.0.5";
    ASSERT_TRUE(AddPortEx(first.data()));
    std::u16string name = kNetPortMonitorName, env = u"Windows x64", dll = u"CorvixPM.dll";
    MONITOR_INFO_2W mi{name.data(), env.data(), dll.data()};
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&mi))) << GetLastError();
    EXPECT_TRUE(fs::exists(root_ / "drive_c/Windows/System32/SPOOLSS.DLL"));

    EXPECT_FALSE(AddPortEx(first.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Through the spooler, to the monitor it names.
    PORT_INFO_1W again{first.data()};
    EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&again), name.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    std::u16string next = u"10.0.0.6", nested = u"10.0.0.6\\x", nobody = u"No Such Monitor";
    PORT_INFO_1W p{next.data()}, bad{nested.data()};
    EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&bad), name.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&p), nobody.data()));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINT_MONITOR);
    ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&p), name.data()))
        << GetLastError();
    DWORD need = 0, count = 0;
    EnumPortsW(nullptr, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(EnumPortsW(nullptr, 1, buf.data(), need, &need, &count));
    std::set<std::u16string> ports;
    for (DWORD i = 0; i < count; ++i)
        ports.insert(reinterpret_cast<PORT_INFO_1W*>(buf.data())[i].pName);
    // Looks for the two names and nothing else, because the spooler may list ports of its own. The
    // first was found at the instance's start, the second was added through the spooler.
    EXPECT_TRUE(ports.count(u"10.0.0.5") && ports.count(u"10.0.0.6"));
}

// ---- documents ----------------------------------------------------------------------------

TEST_F(PortMonitorTest, WriteWithoutStartDocConnectsAndEndDocCloses) {
    TestPrinter printer(address_);
    ASSERT_TRUE(printer.bound());
    NetPort* port = PrinterPort();
    ASSERT_NE(port, nullptr);
    DWORD written = 0;
    // No StartDocPort came before, so this write itself opens the connection and marks the
    // document as open.
    ASSERT_TRUE(Write(port, "hello", &written)) << GetLastError();
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(port->flags, NETPORT_DOC_OPEN);
    ASSERT_TRUE(Write(port, " card", &written));
    EXPECT_TRUE(table_.pfnEndDocPort(port));
    std::string got;
    ASSERT_TRUE(printer.Ended(0, &got));
    EXPECT_EQ(got, "hello card");  // one connection for the document
    EXPECT_EQ(port->socket, INVALID_SOCKET);
    EXPECT_EQ(port->flags, 0u);
    EXPECT_TRUE(table_.pfnEndDocPort(port));  // no document: nothing happens
    EXPECT_TRUE(table_.pfnClosePort(port));
}

// The printer's answers stay unread in a plain print job; ending the document must still let
// every byte reach the printer.
TEST_F(PortMonitorTest, EndDocDeliversEverythingWithAnswersUnread) {
    TestPrinter printer(address_);
    ASSERT_TRUE(printer.bound());
    printer.SetMode(TestPrinter::Mode::Answer);
    NetPort* port = PrinterPort();
    // 16 pieces of 16 KiB are 262144 bytes. The printer takes at most 4096 at a time and pauses 5
    // ms after each, at least 64 rounds or 320 ms, so data is still queued when the document ends.
    // Closing a socket with unread answers can send a reset and lose that queue.
    std::string piece(16 * 1024, 'c');
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(Write(port, piece)) << GetLastError();
    EXPECT_TRUE(table_.pfnEndDocPort(port));
    std::string got;
    ASSERT_TRUE(printer.Ended(0, &got));
    EXPECT_EQ(got.size(), 16 * piece.size());
}

TEST_F(PortMonitorTest, SecondStartDocChangesNothing) {
    SpoolingJob();
    NetPort* port = PrinterPort();
    // Job 0 still opens the queue's handle and loads the port's address, but leaves no job to
    // report.
    ASSERT_TRUE(StartDoc(port, 0)) << GetLastError();
    HANDLE printer = port->hPrinter;
    EXPECT_NE(printer, nullptr);
    EXPECT_EQ(port->address, inet_addr(address_.c_str()));
    // The second call succeeds without adopting job 77; the handle, the job and the idle socket
    // must stay as they were.
    EXPECT_TRUE(StartDoc(port, 77));
    EXPECT_EQ(port->jobId, 0u);
    EXPECT_EQ(port->hPrinter, printer);
    EXPECT_EQ(port->socket, INVALID_SOCKET);  // StartDocPort opens no connection
    EXPECT_TRUE(table_.pfnEndDocPort(port));
}

TEST_F(PortMonitorTest, StartDocOnAnUnknownQueueLeavesThePortIdle) {
    // SpoolingJob is not called, so no queue of the test exists. After the failure the port must
    // hold no name and no flag, or it would look as if a document were open.
    NetPort* port = PrinterPort();
    std::u16string nobody = u"No Such Queue";
    EXPECT_FALSE(table_.pfnStartDocPort(port, nobody.data(), 5, 1, nullptr));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(port->flags, 0u);
    EXPECT_EQ(port->printerName, nullptr);
    EXPECT_FALSE(table_.pfnStartDocPort(port, nullptr, 5, 1, nullptr));
    EXPECT_EQ(port->flags, 0u);
}

TEST_F(PortMonitorTest, ResetDuringWriteGives10054AndTheNextWriteReconnects) {
    TestPrinter printer(address_);
    ASSERT_TRUE(printer.bound());
    printer.SetMode(TestPrinter::Mode::Reset);
    NetPort* port = PrinterPort();
    ASSERT_TRUE(Write(port, "first"));
    ASSERT_TRUE(printer.Ended(0));
    // Set after the first connection has ended and before the monitor reconnects, so the second
    // connection is recorded normally.
    printer.SetMode(TestPrinter::Mode::Record);
    // Gives the reset time to reach the monitor's socket.
    std::this_thread::sleep_for(50ms);
    BOOL ok = TRUE;
    // A send may still be accepted before the error shows, so several are tried and the loop stops
    // at the first failure.
    for (int i = 0; i < 5 && ok; ++i)
        ok = Write(port, "more");
    ASSERT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAECONNRESET));
    EXPECT_EQ(port->socket, INVALID_SOCKET);
    ASSERT_TRUE(Write(port, "again")) << GetLastError();
    EXPECT_TRUE(table_.pfnEndDocPort(port));
    std::string got;
    ASSERT_TRUE(printer.Ended(1, &got));
    // Data of the failed write is not sent again by the monitor; the new connection carries just
    // what the caller writes next.
    EXPECT_EQ(got, "again");
    EXPECT_EQ(printer.accepted(), 2);
}

TEST_F(PortMonitorTest, SilentPrinterTimesOutAndClosesTheConnection) {
    TestPrinter printer(address_);
    ASSERT_TRUE(printer.bound());
    printer.SetMode(TestPrinter::Mode::Silent);
    corvix::portmon::SetTimeoutMsForTest(200);
    NetPort* port = PrinterPort();
    ASSERT_TRUE(Write(port, "status?"));
    BYTE buf[64];
    // A value other than 0, so the check below shows that a failed read resets the count.
    DWORD got = 7;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(table_.pfnReadPort(port, buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
    // Somewhat less than the 200 ms set above, which allows for timer tolerance but still rules
    // out an immediate failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(port->socket, INVALID_SOCKET);
    // Reading never connects: with no socket the receive fails at once.
    EXPECT_FALSE(table_.pfnReadPort(port, buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAENOTSOCK));
    EXPECT_TRUE(table_.pfnEndDocPort(port));
}

TEST_F(PortMonitorTest, ReadPortReturnsThePrinterAnswer) {
    // The answer comes on the document's own connection.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = inet_addr(address_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 1);
    // The socket listens before this thread starts, so the monitor can connect even if accept has
    // not been reached. The second receive keeps the connection open until the monitor closes it.
    std::thread echo([fd] {
        int c = ::accept(fd, nullptr, nullptr);
        char b[16];
        ssize_t k = ::recv(c, b, sizeof b, 0);
        if (k > 0)
            ::send(c, "reply", 5, MSG_NOSIGNAL);
        ::recv(c, b, sizeof b, 0);  // until the monitor closes
        ::close(c);
    });
    NetPort* port = PrinterPort();
    ASSERT_TRUE(Write(port, "ask"));
    BYTE buf[64];
    DWORD got = 0;
    ASSERT_TRUE(table_.pfnReadPort(port, buf, sizeof buf, &got)) << GetLastError();
    // The buffer has no terminator, so the returned count sets the length of the string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "reply");
    EXPECT_TRUE(table_.pfnEndDocPort(port));
    // Must come after EndDocPort: the thread waits in its last receive until the monitor closes
    // the connection, and an earlier join would not return.
    echo.join();
    ::close(fd);
}

TEST_F(PortMonitorTest, EndDocMarksTheJobSentOnlyWhenItHasOne) {
    TestPrinter printer(address_);
    ASSERT_TRUE(printer.bound());
    DWORD job = SpoolingJob();
    NetPort* port = PrinterPort();
    // The document without a job goes first. In the other order the job would already be marked as
    // printed, and the check for job 0 could not tell anything.
    for (bool withJob : {false, true}) {
        SCOPED_TRACE(withJob);
        ASSERT_TRUE(StartDoc(port, withJob ? job : 0)) << GetLastError();
        ASSERT_TRUE(Write(port, "card"));
        EXPECT_TRUE(table_.pfnEndDocPort(port));
        EXPECT_EQ((JobStatus(job) & JOB_STATUS_PRINTED) != 0, withJob);
        EXPECT_EQ(port->hPrinter, nullptr);
        EXPECT_EQ(port->printerName, nullptr);
        EXPECT_EQ(port->jobId, 0u);
    }
    // A later document that a bare WritePort opens ends without the released handle and name.
    ASSERT_TRUE(Write(port, "bare"));
    EXPECT_TRUE(table_.pfnEndDocPort(port));
    EXPECT_EQ(port->flags, 0u);
    // Index 2 is the third connection: two from the loop and one from the bare write.
    ASSERT_TRUE(printer.Ended(2));
}

TEST_F(PortMonitorTest, StatusOnlyMarkerClosesTheConnectionAndTouchesNoJob) {
    TestPrinter printer(address_);
    ASSERT_TRUE(printer.bound());
    DWORD job = SpoolingJob();
    NetPort* port = PrinterPort();
    ASSERT_TRUE(StartDoc(port, job));
    ASSERT_TRUE(Write(port, "command"));
    // Set by hand on the port. EndDocPort clears the marker again and then just closes the
    // connection, so the handle, the job and the open document survive for the next write.
    port->statusOnly = 1;
    EXPECT_TRUE(table_.pfnEndDocPort(port));
    EXPECT_EQ(port->statusOnly, 0u);
    EXPECT_EQ(port->socket, INVALID_SOCKET);
    ASSERT_TRUE(printer.Ended(0));
    EXPECT_EQ(JobStatus(job) & JOB_STATUS_PRINTED, 0u);
    EXPECT_EQ(port->flags, NETPORT_DOC_OPEN);  // the document goes on
    EXPECT_EQ(port->jobId, job);
    // The next write of the document connects anew; its end reports the job.
    ASSERT_TRUE(Write(port, "card"));
    EXPECT_TRUE(table_.pfnEndDocPort(port));
    EXPECT_NE(JobStatus(job) & JOB_STATUS_PRINTED, 0u);
    std::string got;
    // "command" went over connection 0, so connection 1 must hold "card" alone.
    ASSERT_TRUE(printer.Ended(1, &got));
    EXPECT_EQ(got, "card");
}

}  // namespace
