// USB printers plugged in while spoolerd runs: the simulator's USB twin appears in the root's
// device tree, and the USB port monitor gives it a port and, from a staged package, a queue.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "printer_sim/devicetree.h"
#include "registry/regkey.h"
#include "spooler/winspool.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The test makes a subkey here before the service starts, which is how a port number is taken in
// advance.
const char16_t kPorts[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports";

// Polls every 20 ms for up to 20 seconds. The condition may run many times, so it should only look
// and not change anything.
template <class F>
bool Eventually(F f) {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return f();
}

// Holds copies of the strings, because those in PRINTER_INFO_2W point into a buffer that ends with
// Queues().
struct Queue {
    std::u16string name, port, driver;
};

// Asks for the size first, then for the data. A failed second call gives an empty list, just like
// having no printers, so a caller that expects a queue to appear polls with Eventually.
std::vector<Queue> Queues() {
    std::vector<Queue> out;
    DWORD need = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
    // The extra 8 bytes keep the vector non-empty when nothing is needed, so the second call still
    // gets a real buffer.
    std::vector<BYTE> buf(need + 8);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), DWORD(buf.size()), &need,
                       &count))
        return out;
    auto* p = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        out.push_back({p[i].pPrinterName, p[i].pPortName, p[i].pDriverName});
    return out;
}

// Gives empty text while the device's key does not exist, which lets a test poll until the port is
// assigned. The id is widened character by character, so it must be plain ASCII.
std::u16string PortOf(const std::string& instanceId) {
    corvix::registry::Key k;
    std::u16string port;
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Enum\\" +
                          std::u16string(instanceId.begin(), instanceId.end()) +
                          u"\\Device Parameters";
    if (k.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) == ERROR_SUCCESS)
        k.QueryString(u"Port Name", port);
    return port;
}

// Returns a listening descriptor that the caller closes, or -1. The path must fit sun_path with
// its terminator: the test's "/tmp/usbplug-test-XXXXXX/printer.sock" takes 38 bytes of the 108
// Linux has.
int Listen(const std::string& path) {
    int ls = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(ls, (sockaddr*)&addr, sizeof addr) != 0 || listen(ls, 4) != 0)
        return -1;
    return ls;
}

// Gives each test a root folder of its own. The test process learns it from CORVIX_ROOT and the
// service from --root; both must name the same folder, or the test would look at a different
// registry than the service writes.
class UsbPlugTest : public ::testing::Test {
protected:
    // Does not start the service, so that a test can first put packages and registry keys in
    // place.
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place. The folder it makes is open
        // to its owner only, hence the chmod that follows.
        char tmpl[] = "/tmp/usbplug-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(root_ / "sys" / "devices");
    }
    void TearDown() override {
        // The service must be gone before its root is removed, or it could still be writing there.
        StopService();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void StartService() {
        // Without CORVIX_BIN_DIR the service is looked up beside the test's own folder: a test at
        // /build/tests/usbplug_test uses /build/bin/spoolerd.
        std::string bin;
        if (const char* dir = std::getenv("CORVIX_BIN_DIR"))
            bin = dir;
        else
            bin = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin").string();
        std::string program = bin + "/spoolerd";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that dies
            execl(program.c_str(), program.c_str(), "--root", root_.c_str(), nullptr);
            // Reached only if execl fails. _exit leaves at once, without running the exit handlers
            // the child inherited from the test process.
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        // Waits until the service answers. A call without a buffer normally fails but sets the
        // needed size, so a size above 0 counts as an answer, too.
        ASSERT_TRUE(Eventually([] {
            DWORD need = 0, count = 0;
            return EnumMonitorsW(nullptr, 2, nullptr, 0, &need, &count) || need > 0;
        })) << "spoolerd did not answer";
    }
    void StopService() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Waits for the process to end, so a following StartService never shares the root with
            // the old one. Clearing pid_ afterwards makes a second stop, as in TearDown, do
            // nothing.
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    // The simulator's twin on hub `hub`, plugged in now: no port yet, data on `socket`.
    std::string PlugIn(int hub, const std::string& model, const std::string& socket) {
        printer_sim::UsbTwin twin;
        twin.hub = hub;
        twin.port_name.clear();
        twin.model = model;
        twin.socket_path = socket;
        // Derived from the hub so that twins differ: hub 3 gets serial 1003, hub 4 gets 1004.
        twin.serial = 1000 + hub;
        std::string error;
        EXPECT_TRUE(printer_sim::write_usb_twin(root_ / "sys", twin, &error)) << error;
        // The instance id under which PortOf looks up the device. Hub 3 ends in HUB3, so plugging
        // the same model into the same hub again yields the same id.
        return "USBPRINT\\" + model + "\\7&2A61&0&HUB" + std::to_string(hub);
    }
    fs::path root_;
    pid_t pid_ = -1;
};

TEST_F(UsbPlugTest, PluggedInPrinterGetsTheNextFreePortAndAQueueFromItsStagedPackage) {
    // A staged package for the model: its INF in the store, the driver file beside it.
    const fs::path inf = root_ / "drive_c" / "Windows" / "inf";
    fs::create_directories(inf);
    // The hardware id after USBPRINT must equal the model plugged in below, and the Model string
    // is the name later expected for both queue and driver. The stream is a temporary, so the file
    // is complete when the statement ends.
    std::ofstream(inf / "oem3.inf")
        << "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n"
           "[Manufacturer]\r\n%Maker%=Models,NTamd64\r\n"
           "[Models.NTamd64]\r\n\"%Model%\" = KWXSQ, USBPRINT\\TARSENKWX_SERIES_Q\r\n"
           "[KWXSQ]\r\nDriverFile=CorvixDrv.dll\r\n"
           "[Strings]\r\nMaker=\"Tarsen\"\r\nModel=\"KWX Series Q Card Printer\"\r\n";
    std::ofstream(inf / "CorvixDrv.dll") << "driver";
    // USB001 is taken by a port made earlier by hand.
    {
        corvix::registry::Key k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, std::u16string(kPorts) + u"\\USB001", KEY_WRITE),
                  ERROR_SUCCESS);
    }
    StartService();
    ASSERT_TRUE(Queues().empty());

    const std::string sock = (root_ / "printer.sock").string();
    // Listening starts before the device appears, so the socket is ready whenever the port is
    // first used.
    int ls = Listen(sock);
    ASSERT_GE(ls, 0);
    const std::string card = PlugIn(3, "TARSENKWX_SERIES_Q", sock);
    const std::string other = PlugIn(4, "OTHERMAKERMODEL", (root_ / "other.sock").string());

    // Waits for both devices, since one ends with a queue and the other with only a port. With
    // USB001 taken, they get USB002 and USB003.
    ASSERT_TRUE(Eventually([&] { return !Queues().empty() && PortOf(other) == u"USB003"; }));
    EXPECT_EQ(PortOf(card), u"USB002");
    std::vector<Queue> queues = Queues();
    ASSERT_EQ(queues.size(), 1u);  // the other model has no package: a port only
    EXPECT_EQ(queues[0].name, u"KWX Series Q Card Printer");
    EXPECT_EQ(queues[0].port, u"USB002");
    EXPECT_EQ(queues[0].driver, u"KWX Series Q Card Printer");
    EXPECT_TRUE(fs::exists(corvix::SpoolerDriverFolder() / "CorvixDrv.dll"));

    // The queue prints to the device's own connection.
    const std::string data = "card job bytes";
    std::string got;
    // Accepting needs its own thread, because accept and read block while this thread prints. The
    // job may arrive in pieces, so it reads until all expected bytes are there or the connection
    // ends.
    std::thread reader([&] {
        int c = accept(ls, nullptr, nullptr);
        char buf[256];
        while (c >= 0 && got.size() < data.size()) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
        if (c >= 0)
            close(c);
    });
    std::u16string name = queues[0].name, doc = u"doc", raw = u"RAW";
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
    ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di)), 0u);
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>(data.data()), DWORD(data.size()), &written));
    ASSERT_TRUE(EndDocPrinter(h));
    // The join also makes got readable here: until then it belongs to the reader thread.
    reader.join();
    EXPECT_EQ(got, data);
    ClosePrinter(h);
    close(ls);

    // After a restart both devices are known: nothing new, the ports stay.
    StopService();
    StartService();
    // That nothing happens cannot be polled for, so the test gives the service a fixed time in
    // which it could have added a port or queue.
    std::this_thread::sleep_for(600ms);  // a few looks at the tree
    queues = Queues();
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0].port, u"USB002");
    EXPECT_EQ(PortOf(card), u"USB002");
    EXPECT_EQ(PortOf(other), u"USB003");
    // Plugged in again after its queue was deleted: it has its port, and gets its queue again.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, &all));
    ASSERT_TRUE(DeletePrinter(h)) << GetLastError();
    ClosePrinter(h);
    std::error_code ec;
    fs::remove_all(root_ / "sys" / "devices" / "usb3", ec);
    ASSERT_TRUE(Eventually([&] { return Queues().empty(); }));
    // The service has to notice the absence first. If the device came back between two looks, it
    // would not count as newly plugged in.
    std::this_thread::sleep_for(600ms);  // seen gone
    PlugIn(3, "TARSENKWX_SERIES_Q", sock);
    ASSERT_TRUE(Eventually([&] { return Queues().size() == 1; }));
    // The port number was kept for the same instance id, so the new queue is on USB002 and not on
    // USB004.
    EXPECT_EQ(Queues()[0].port, u"USB002");
}

}  // namespace
