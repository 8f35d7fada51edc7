// The monitor's Xcv commands as a client sends them: through the spooler's XcvDataW to the
// monitor the spooler loaded, with the store checked in the registry.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/wstr.h"
#include "internal.h"
#include "portmon/portconfig.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/winspool.h"

namespace {

namespace fs = std::filesystem;
using corvix::spooler::Service;

// The name the monitor is installed under; the registry key and the ",XcvMonitor" name that opens
// it are both built from it, so they must stay in step.
const std::u16string kMonitor = u"Tarsen KWX Series Q Card Printer Network Port Monitor";
const std::u16string kMonitorKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + kMonitor;

// Two results in one: `ok` is whether XcvDataW itself went through, `status` is the command's own
// answer. The tests judge by `status`.
struct Exchange {
    BOOL ok;
    DWORD status, needed;
};

Exchange Xcv(HANDLE h, const char16_t* command, const void* in, DWORD cbIn, void* out = nullptr,
             DWORD cbOut = 0) {
    Exchange e{};
    // A value no test expects, so a call that never writes the status cannot pass for success,
    // which is 0.
    e.status = 0xDEAD;
    e.ok = XcvDataW(h, command, static_cast<PBYTE>(const_cast<void*>(in)), cbIn,
                    static_cast<PBYTE>(out), cbOut, &e.needed, &e.status);
    return e;
}

// A text with its terminator, as the client sends it.
DWORD Size(const std::u16string& s) {
    // In bytes, terminator included: "TPRT001:" has 8 characters and gives 18.
    return static_cast<DWORD>((s.size() + 1) * sizeof(char16_t));
}

// The record starts zeroed, so whatever the two texts don't fill goes out as zeros.
PortConfigRecord Record(const std::u16string& port, const std::u16string& address) {
    PortConfigRecord r{};
    corvix::CopyTo(r.PortName, PORTCONFIG_TEXT_MAX, port);
    corvix::CopyTo(r.IPAddress, PORTCONFIG_TEXT_MAX, address);
    return r;
}

// Runs `body` in a child process as another local user; its exit status.
int AsOtherUser(const std::function<int()>& body) {
    // The service runs in the parent, and only the forking thread lives on in the child, so the
    // child is switched to the socket transport before it makes any spooler call.
    pid_t pid = fork();
    if (pid == 0) {
        corvix::spooler::UseSocketTransport();
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. The test must therefore start with the right to change both; otherwise the child
        // ends with 100.
        if (setgid(1000) != 0 || setuid(1000) != 0)
            _exit(100);
        // `_exit` skips the exit handlers and the fixture teardown, which belong to the parent.
        // Only eight bits of the result get through, so `body` must return small numbers.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 200 stands for a child that did not exit by itself, such as one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

class XcvTest : public ::testing::Test {
protected:
    // The order matters: the root is set before the service starts, and the library's entry point
    // is registered before AddMonitorW names that library. Each test gets a fresh directory and so
    // starts without ports.
    void SetUp() override {
        char tmpl[] = "/tmp/portmon-xcv-XXXXXX";
        // mkdtemp makes a directory that only its owner can enter; the mode set next lets the
        // other user of AsOtherUser in.
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        corvix::spooler::RegisterMonitorEntry(u"CorvixPM.dll", &InitializePrintMonitor2);
        Start();
        // Copies, because MONITOR_INFO_2W takes pointers to writable text.
        std::u16string name = kMonitor, env = u"Windows x64", dll = u"CorvixPM.dll";
        MONITOR_INFO_2W m{name.data(), env.data(), dll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) << GetLastError();
        admin_ = Open(SERVER_ACCESS_ADMINISTER);
        ASSERT_NE(admin_, nullptr) << GetLastError();
    }
    // The handle is closed while the service that gave it out still runs, and the files go last.
    void TearDown() override {
        if (admin_)
            ClosePrinter(admin_);
        service_->Stop();
        service_.reset();
        // With an error code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Also called in the middle of a test to restart the spooler. The root stays the same, so the
    // new service finds what the old one stored. The old one must be stopped first, because the
    // new one is started before the assignment drops it.
    void Start() {
        std::string err;
        service_ = Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
    }
    // Returns null on failure, with the reason left in GetLastError. An access of 0 passes no
    // defaults at all, which is how a client without special rights opens the monitor.
    static HANDLE Open(ACCESS_MASK access, std::u16string name = u",XcvMonitor " + kMonitor) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, access};
        HANDLE h = nullptr;
        return OpenPrinterW(name.data(), &h, access ? &d : nullptr) ? h : nullptr;
    }

    // The steps of the user interface: a name for the address, the port, then its address.
    std::u16string AddNetworkPort(const std::u16string& address) {
        WCHAR name[64] = {};
        // `sizeof name` is in bytes, as XcvDataW counts, not in characters.
        auto e = Xcv(admin_, u"GetPortName", address.c_str(), Size(address), name, sizeof name);
        EXPECT_EQ(e.status, 0u);
        std::u16string port = name;
        // The port must exist before its address is set, since SetENETConfig refuses a name the
        // monitor has no port for. The checks are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_EQ(Xcv(admin_, u"AddPort", port.c_str(), Size(port)).status, 0u);
        PortConfigRecord r = Record(port, address);
        EXPECT_EQ(Xcv(admin_, u"SetENETConfig", &r, sizeof r).status, 0u);
        return port;
    }

    // Reads the store directly, without asking the monitor. An empty `sub` means the monitor's own
    // key. A missing key, a missing value and one over 1024 bytes all give an empty vector.
    std::vector<BYTE> Value(const std::u16string& sub, const char16_t* value, DWORD* type) {
        HKEY k = nullptr;
        std::u16string path = sub.empty() ? kMonitorKey : kMonitorKey + u"\\" + sub;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return {};
        std::vector<BYTE> v(1024);
        DWORD cb = static_cast<DWORD>(v.size());
        LONG rc = RegQueryValueExW(k, value, nullptr, type, v.data(), &cb);
        RegCloseKey(k);
        // `cb` now holds the stored size; cutting to it lets the tests compare whole values, and a
        // failed read leaves nothing.
        v.resize(rc == ERROR_SUCCESS ? cb : 0);
        return v;
    }
    // Tells whether the key is there, whatever values it holds.
    bool HasPortKey(const std::u16string& port) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kMonitorKey + u"\\Ports\\" + port).c_str(), 0,
                          KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }
    // Asks twice: the first call has no buffer and only learns the size, the second fills it. The
    // names are compared exactly, case included. A failed enumeration also counts as not listed.
    static bool Listed(const std::u16string& port) {
        DWORD need = 0, count = 0;
        EnumPortsW(nullptr, 1, nullptr, 0, &need, &count);
        std::vector<BYTE> buf(need);
        if (!EnumPortsW(nullptr, 1, buf.data(), need, &need, &count))
            return false;
        for (DWORD i = 0; i < count; ++i)
            if (reinterpret_cast<PORT_INFO_1W*>(buf.data())[i].pName == port)
                return true;
        return false;
    }

    fs::path root_;
    std::unique_ptr<Service> service_;
    // Tests that restart the spooler close this handle and open a new one; the teardown closes
    // whichever is current.
    HANDLE admin_ = nullptr;
};

TEST_F(XcvTest, MonitorUiNamesTheLibraryAndCommandNamesAreExact) {
    BYTE out[64];
    // Filled with nonzero bytes, so the text read back below ends correctly only if the monitor
    // wrote the terminator itself.
    std::memset(out, 0xAA, sizeof out);
    auto e = Xcv(admin_, u"MonitorUI", nullptr, 0, out, 29);
    EXPECT_EQ(e.status, (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // "CorvixPMUI.dll" is 14 characters; with the terminator that makes 15, or 30 bytes. One byte
    // less is refused, and the size needed is still reported.
    EXPECT_EQ(e.needed, 30u);
    e = Xcv(admin_, u"MonitorUI", nullptr, 0, out, 30);
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"CorvixPMUI.dll");

    const std::u16string address = u"192.0.2.1";
    for (const char16_t* name : {u"addport", u"MONITORUI", u"Frobnicate", u"GetPortName "}) {
        // The names are plain ASCII, so narrowing them character by character is enough for the
        // trace.
        SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
        EXPECT_EQ(Xcv(admin_, name, address.c_str(), Size(address), out, sizeof out).status,
                  (DWORD)ERROR_INVALID_PARAMETER);
    }
    // The same address on the same handle succeeds under a correct name, so the refusals above
    // came from the names alone.
    EXPECT_EQ(Xcv(admin_, u"PortIsValid", address.c_str(), Size(address)).status, 0u);
}

TEST_F(XcvTest, AddingAPortStoresItsAddressAndTheLastPort) {
    ASSERT_EQ(AddNetworkPort(u"192.0.2.5"), u"TPRT001:");
    DWORD type = 0;
    // The four bytes stand in the order the address is written, 192 (C0) first, although the
    // value's type is REG_DWORD.
    EXPECT_EQ(Value(u"Ports\\TPRT001:", u"IPADDRESS", &type), (std::vector<BYTE>{0xC0, 0, 2, 5}));
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    std::vector<BYTE> last = Value(u"", u"LastPort", &type);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // The stored string includes its terminator: 18 bytes for 8 characters.
    ASSERT_EQ(last.size(), Size(u"TPRT001:"));
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(last.data())), u"TPRT001:");
    EXPECT_TRUE(Listed(u"TPRT001:"));

    // The address is now taken: no name for it, no second port on it, PortExists says so.
    const std::u16string taken = u"192.0.2.5";
    WCHAR name[64] = {};
    auto e = Xcv(admin_, u"GetPortName", taken.c_str(), Size(taken), name, sizeof name);
    EXPECT_EQ(e.status, (DWORD)ERROR_ALREADY_EXISTS);
    DWORD flag = 0;
    // The answer is in the status; the four-byte output is passed because a smaller one is
    // refused.
    EXPECT_EQ(Xcv(admin_, u"PortExists", taken.c_str(), Size(taken), &flag, 4).status,
              (DWORD)ERROR_ALREADY_EXISTS);
    // The port sends its own present address, and even that counts as taken.
    PortConfigRecord same = Record(u"TPRT001:", taken);
    EXPECT_EQ(Xcv(admin_, u"SetENETConfig", &same, sizeof same).status,
              (DWORD)ERROR_ALREADY_EXISTS);

    // The configured address reads back; a port without a stored one keeps what was sent.
    PortConfigRecord in = Record(u"tprt001:", u"sent"), out{};
    // The lookup ignores case, while the name comes back as it was sent. "sent" is replaced by the
    // stored address, which shows that the answer came from the store.
    e = Xcv(admin_, u"GetENETConfig", &in, sizeof in, &out, sizeof out);
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(std::u16string(out.PortName), u"tprt001:");
    EXPECT_EQ(std::u16string(out.IPAddress), u"192.0.2.5");
    in = Record(u"NOSUCH:", u"sent");
    // The status is not looked at here; what matters is that the address field passes through
    // unchanged.
    Xcv(admin_, u"GetENETConfig", &in, sizeof in, &out, sizeof out);
    EXPECT_EQ(std::u16string(out.IPAddress), u"sent");

    // Numbering goes on above the highest port; a new address is free.
    const std::u16string other = u"192.0.2.6";
    EXPECT_EQ(Xcv(admin_, u"PortExists", other.c_str(), Size(other), &flag, 4).status, 0u);
    EXPECT_EQ(AddNetworkPort(other), u"TPRT002:");
    EXPECT_EQ(AddNetworkPort(u"192.0.2.7"), u"TPRT003:");

    // The ports and their addresses outlive the spooler.
    ClosePrinter(admin_);
    // The handle was closed just before, as it belongs to the service that now stops.
    service_->Stop();
    Start();
    // If this fails, `admin_` is null and the teardown has nothing to close.
    admin_ = Open(SERVER_ACCESS_ADMINISTER);
    ASSERT_NE(admin_, nullptr);
    EXPECT_TRUE(Listed(u"TPRT002:"));
    in = Record(u"TPRT002:", u"");
    Xcv(admin_, u"GetENETConfig", &in, sizeof in, &out, sizeof out);
    EXPECT_EQ(std::u16string(out.IPAddress), u"192.0.2.6");
}

TEST_F(XcvTest, MalformedInputIsRefusedAndStoresNothing) {
    ASSERT_EQ(AddNetworkPort(u"192.0.2.5"), u"TPRT001:");
    const std::u16string port = u"TPRT009:";
    // Room past the texts, for the sizes that claim more than the text.
    char16_t padded[16] = u"TPRT009:";
    // The array is longer than its text, so a size two bytes too large still stays inside it.
    char16_t address[16] = u"192.0.2.9";
    // As many characters as the field holds, so copying them over it leaves no room for a
    // terminator.
    std::u16string unterminated(PORTCONFIG_TEXT_MAX, u'A');
    PortConfigRecord good = Record(u"TPRT001:", u"192.0.2.8");
    PortConfigRecord noName = good, noAddress = good;
    std::memcpy(noName.PortName, unterminated.data(), sizeof noName.PortName);
    std::memcpy(noAddress.IPAddress, unterminated.data(), sizeof noAddress.IPAddress);
    PortConfigRecord out{};
    WCHAR name[64];
    // Each case bends one thing about a call. An AddPort two bytes short loses its terminator.
    // GetPortName with no output at all is an invalid parameter, but with 16 bytes it is a buffer
    // too small: the name's 8 characters would fit, their terminator would not.
    struct Case {
        const char* what;
        const char16_t* command;
        const void* in;
        DWORD cbIn;
        void* out;
        DWORD cbOut;
        DWORD status;
    } cases[] = {
        {"AddPort one byte long", u"AddPort", padded, Size(port) + 1, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"AddPort one character short", u"AddPort", port.c_str(), Size(port) - 2, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"AddPort without input", u"AddPort", nullptr, 0, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"AddPort of a name in any case", u"AddPort", u"tprt001:", Size(u"tprt001:"), nullptr, 0,
         ERROR_ALREADY_EXISTS},
        {"AddPort with a path", u"AddPort", u"A\\B:", Size(u"A\\B:"), nullptr, 0,
         ERROR_INVALID_NAME},
        {"SetENETConfig short", u"SetENETConfig", &good, sizeof good - 1, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"SetENETConfig name unterminated", u"SetENETConfig", &noName, sizeof noName, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"SetENETConfig address unterminated", u"SetENETConfig", &noAddress, sizeof noAddress,
         nullptr, 0, ERROR_INVALID_PARAMETER},
        {"GetENETConfig short", u"GetENETConfig", &good, sizeof good - 2, &out, sizeof out,
         ERROR_INVALID_PARAMETER},
        {"GetENETConfig name unterminated", u"GetENETConfig", &noName, sizeof noName, &out,
         sizeof out, ERROR_INVALID_PARAMETER},
        {"GetPortName wrongly sized", u"GetPortName", address, Size(u"192.0.2.9") + 2, name,
         sizeof name, ERROR_INVALID_PARAMETER},
        {"GetPortName without output", u"GetPortName", u"192.0.2.9", Size(u"192.0.2.9"), name, 0,
         ERROR_INVALID_PARAMETER},
        {"GetPortName output too small for the terminator", u"GetPortName", u"192.0.2.9",
         Size(u"192.0.2.9"), name, 16, ERROR_INSUFFICIENT_BUFFER},
        {"PortExists output too small", u"PortExists", u"192.0.2.9", Size(u"192.0.2.9"), name, 3,
         ERROR_INSUFFICIENT_BUFFER},
        {"DeletePort unterminated", u"DeletePort", u"TPRT001:", 4, nullptr, 0,
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one service, so a refused call that stored something would show in the
        // checks after the loop.
        EXPECT_EQ(Xcv(admin_, c.command, c.in, c.cbIn, c.out, c.cbOut).status, c.status);
    }
    WCHAR shortName[64] = {};
    auto e = Xcv(admin_, u"GetPortName", u"192.0.2.9", Size(u"192.0.2.9"), shortName, 16);
    // The refused call still tells the size, 18 bytes for a name of this length.
    EXPECT_EQ(e.needed, Size(u"TPRT002:"));
    DWORD type = 0;
    // `good` carried another address for this port, so the old one still being here shows that the
    // refused records changed nothing.
    EXPECT_EQ(Value(u"Ports\\TPRT001:", u"IPADDRESS", &type), (std::vector<BYTE>{0xC0, 0, 2, 5}));
    EXPECT_FALSE(HasPortKey(port));
    EXPECT_FALSE(Listed(port));
}

TEST_F(XcvTest, SetEnetConfigStoresOnlyForItsOwnPortsUnderTheWholeName) {
    // A long name, past 31 characters, names that port and no other.
    const std::u16string longName = u"A-PORT-NAME-OF-FORTY-CHARACTERS-LONG-XX:";
    // The first 31 of the 40 characters, added as a port of its own. If names were cut to 31
    // anywhere on the way, the address would land here.
    const std::u16string cut = longName.substr(0, 31);
    for (const auto& n : {longName, cut})
        ASSERT_EQ(Xcv(admin_, u"AddPort", n.c_str(), Size(n)).status, 0u);
    PortConfigRecord r = Record(longName, u"198.51.100.4");
    EXPECT_EQ(Xcv(admin_, u"SetENETConfig", &r, sizeof r).status, 0u);
    DWORD type = 0;
    EXPECT_EQ(Value(u"Ports\\" + longName, u"IPADDRESS", &type),
              (std::vector<BYTE>{198, 51, 100, 4}));
    // FF in all four bytes is what a port holds after AddPort alone, before any address is set.
    EXPECT_EQ(Value(u"Ports\\" + cut, u"IPADDRESS", &type),
              (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));

    // A name the monitor has no port for gets no key.
    r = Record(u"STRAY:", u"198.51.100.5");
    // The record itself is well formed; only the missing port makes it fail.
    EXPECT_EQ(Xcv(admin_, u"SetENETConfig", &r, sizeof r).status, (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(HasPortKey(u"STRAY:"));
}

TEST_F(XcvTest, DeletePortRemovesTheKeyAndThePort) {
    ASSERT_EQ(AddNetworkPort(u"192.0.2.5"), u"TPRT001:");
    // Deleting an unknown port is an error of its own, not a silent success.
    EXPECT_EQ(Xcv(admin_, u"DeletePort", u"NOSUCH:", Size(u"NOSUCH:")).status,
              (DWORD)ERROR_FILE_NOT_FOUND);
    // A key that cannot go keeps the port, which would otherwise come back at the next start.
    HKEY child = nullptr;
    // A key with a subkey cannot be removed by a plain delete, so this makes the monitor's own
    // attempt fail.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kMonitorKey + u"\\Ports\\TPRT001:\\x").c_str(),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(child);
    // Any failure will do; what counts is that key and port both remain, so store and list still
    // agree.
    EXPECT_NE(Xcv(admin_, u"DeletePort", u"TPRT001:", Size(u"TPRT001:")).status, 0u);
    EXPECT_TRUE(HasPortKey(u"TPRT001:"));
    EXPECT_TRUE(Listed(u"TPRT001:"));
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kMonitorKey + u"\\Ports\\TPRT001:\\x").c_str()),
              ERROR_SUCCESS);
    // With the subkey gone the same command works, here with the name in the other case.
    EXPECT_EQ(Xcv(admin_, u"DeletePort", u"tprt001:", Size(u"tprt001:")).status, 0u);
    EXPECT_FALSE(HasPortKey(u"TPRT001:"));
    EXPECT_FALSE(Listed(u"TPRT001:"));
    // Its address is free again and its number is given out anew.
    EXPECT_EQ(AddNetworkPort(u"192.0.2.5"), u"TPRT001:");
    ClosePrinter(admin_);
    // After the restart the port can come only from the store, so this shows that adding it again
    // after a delete wrote it there.
    service_->Stop();
    Start();
    admin_ = Open(SERVER_ACCESS_ADMINISTER);
    ASSERT_NE(admin_, nullptr);
    EXPECT_TRUE(Listed(u"TPRT001:"));
}

TEST_F(XcvTest, ChangesNeedAdministerAccess) {
    ASSERT_EQ(AddNetworkPort(u"192.0.2.5"), u"TPRT001:");
    // The child reports the first command that answered otherwise (its number), else 0.
    int first = AsOtherUser([] {
        if (Open(SERVER_ACCESS_ADMINISTER) != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
            return 99;
        // Without asking for any access the open must succeed; the refusals then come from the
        // single commands.
        HANDLE h = Open(0);
        if (h == nullptr)
            return 98;
        const std::u16string address = u"192.0.2.9", port = u"TPRT001:";
        // The record names the existing port but another address, so it serves both as a change to
        // be refused and as the input of a read.
        PortConfigRecord r = Record(port, address), out{};
        WCHAR name[64];
        // GetPortName is refused along with the three commands that change something, while
        // reading a configuration, PortExists and MonitorUI are open to everyone. The fifth case
        // fills `out` for the check after the loop.
        struct Case {
            const char16_t* command;
            const void* in;
            DWORD cbIn;
            void* out;
            DWORD cbOut;
            DWORD status;
        } cases[] = {
            {u"AddPort", u"TPRT002:", Size(u"TPRT002:"), nullptr, 0, ERROR_ACCESS_DENIED},
            {u"DeletePort", port.c_str(), Size(port), nullptr, 0, ERROR_ACCESS_DENIED},
            {u"SetENETConfig", &r, sizeof r, nullptr, 0, ERROR_ACCESS_DENIED},
            {u"GetPortName", address.c_str(), Size(address), name, sizeof name,
             ERROR_ACCESS_DENIED},
            {u"GetENETConfig", &r, sizeof r, &out, sizeof out, 0},
            {u"PortExists", address.c_str(), Size(address), name, 4, 0},
            {u"MonitorUI", nullptr, 0, name, sizeof name, 0},
        };
        int i = 0;
        for (const Case& c : cases) {
            ++i;
            if (Xcv(h, c.command, c.in, c.cbIn, c.out, c.cbOut).status != c.status)
                return i;
        }
        // The stored address has replaced the one sent in `r`, so the SetENETConfig refused in the
        // third case left nothing behind.
        if (std::u16string(out.IPAddress) != u"192.0.2.5")
            return 97;
        ClosePrinter(h);
        return 0;
    });
    EXPECT_EQ(first, 0);
    // The parent looks for itself, since the child could only report what the commands answered,
    // not what they did.
    EXPECT_TRUE(Listed(u"TPRT001:"));
    EXPECT_FALSE(Listed(u"TPRT002:"));
    DWORD type = 0;
    EXPECT_EQ(Value(u"Ports\\TPRT001:", u"IPADDRESS", &type), (std::vector<BYTE>{0xC0, 0, 2, 5}));
}

}  // namespace
