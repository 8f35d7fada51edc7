// Printer connections between two spoolers in two roots: the server's service runs in a child
// process (with the test monitors), the client's in this one; clients reach "\\SRV\Q" through
// the client root's table of servers.
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/paths.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winddiui.h"
#include "test_monitors.h"
#include "ui_recorder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks printing, listing and failure across two spoolers, each with its own root. The fixture
// starts the server in a child process first, then the client's service here, and registers the
// server's root under "SRV". The tests then go through the ordinary winspool calls, some from a
// child under another account, and compare results and last errors. Work that finishes in the
// background is polled with a time limit.
template <class F>
bool Eventually(F f) {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more try after the limit, for a condition that came true during the last sleep.
    return f();
}

// Runs once in each process, since the server and the client keep separate lists of monitors. The
// strings are made anew in each round because the structure points into them.
void AddMonitors() {
    for (auto [name, dll] :
         {std::pair{u"Test PM", u"testpm.dll"}, std::pair{u"Test LM", u"testlm.dll"}}) {
        std::u16string n(name), env = u"Windows x64", d(dll);
        MONITOR_INFO_2W m{n.data(), env.data(), d.data()};
        AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m));
    }
}

// Parameters are taken by value to give the structure writable buffers. The driver names "Test LM"
// as its language monitor, so both callers run AddMonitors first.
bool AddDriver(std::u16string name, std::u16string config = u"") {
    std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
    std::u16string env = u"Windows x64", file = u"CorvixDrv.dll", lm = u"Test LM", empty;
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = name.data();
    d.pEnvironment = env.data();
    d.pDriverPath = file.data();
    d.pDataFile = empty.data();
    d.pConfigFile = config.data();
    d.pMonitorName = lm.data();
    return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
}

// The handle is needed only to see that the call worked; closing it leaves the queue in place.
bool AddQueue(std::u16string name, std::u16string port, std::u16string driver) {
    PRINTER_INFO_2W p{};
    p.pPrinterName = name.data();
    p.pPortName = port.data();
    p.pDriverName = driver.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    if (h)
        ClosePrinter(h);
    return h != nullptr;
}

class ConnectionTest : public ::testing::Test {
protected:
    // The order matters. The server is forked before this process starts its own service, so the
    // child does not copy a running one, and the client root is set before anything of the client
    // is created. The driver's UI library must lie in the driver folder before the driver that
    // names it is added.
    void SetUp() override {
        serverRoot_ = corvix::spooler::test_support::MakeOpenRoot("spooler-conn");
        clientRoot_ = corvix::spooler::test_support::MakeOpenRoot("spooler-conn");
        StartServer();
        setenv("CORVIX_ROOT", clientRoot_.c_str(), 1);
        testmon::Get().Reset();
        testmon::Register();
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        AddMonitors();
        // The client's own copy of the driver, with the test driver UI.
        fs::path ui = corvix::SpoolerDriverFolder() / "TestUI.dll";
        fs::copy_file(SPOOLER_TEST_DRIVERUI_LIBRARY_PATH, ui);
        // Opened by the path of the copy, so that the recorder read here belongs to the same
        // library as the driver's UI in this process.
        driverUi_ = ::dlopen(ui.c_str(), RTLD_NOW);
        ASSERT_NE(driverUi_, nullptr);
        recorder_ =
            reinterpret_cast<testui::PFN_TestRecorder>(::dlsym(driverUi_, "TestRecorder"))();
        ASSERT_TRUE(AddDriver(u"Card Driver", u"TestUI.dll"));
        // Without this entry "\\SRV" would be as unknown as the "\\NOPE" that one of the tests
        // tries.
        ASSERT_TRUE(corvix::spooler::test_support::RegisterServer(u"SRV", serverRoot_));
    }
    // The service stops before the UI library is closed, and the roots go last, once nothing runs
    // in them. The error code keeps a failed removal from throwing.
    void TearDown() override {
        StopServer();
        if (service_)
            service_->Stop();
        service_.reset();
        if (driverUi_)
            ::dlclose(driverUi_);
        testmon::Get().Reset();
        std::error_code ec;
        fs::remove_all(serverRoot_, ec);
        fs::remove_all(clientRoot_, ec);
    }

    // The server: its own root, queues "Q" (whose driver the client has too) and "Q2" (whose
    // driver only the server has).
    void StartServer() {
        // The monitors are registered before the child's service starts, and the body runs after
        // it. If any step of the body gives false, the child exits and Start fails, so the tests
        // never see a half-built server.
        ASSERT_TRUE(server_.Start(serverRoot_, &testmon::Register, [] {
            AddMonitors();
            return AddDriver(u"Card Driver") && AddDriver(u"Server Only") &&
                   AddQueue(u"Q", u"TEST1:", u"Card Driver") &&
                   AddQueue(u"Q2", u"TEST2:", u"Server Only");
        })) << "the server did not start";
    }
    void StopServer() { server_.Stop(); }

    // A fork copies service_ but not its threads, so the child switches to the socket before body
    // makes its first spooler call.
    static int InChild(std::function<int()> body, int uid) {
        return corvix::spooler::test_support::RunInChild(
            [&] {
                corvix::spooler::UseSocketTransport();
                return body();
            },
            uid);
    }

    // Asks only for the right to use the printer, which an ordinary account can be given. On
    // failure the last error is left for the caller to check.
    static HANDLE Open(std::u16string name) {
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
        return OpenPrinterW(name.data(), &h, &d) ? h : nullptr;
    }

    std::string serverRoot_, clientRoot_;
    corvix::spooler::test_support::ServerProcess server_;
    void* driverUi_ = nullptr;
    testui::Recorder* recorder_ = nullptr;
    std::unique_ptr<corvix::spooler::Service> service_;
};

// The body runs in another process, where failed expectations would not be reported, so it returns
// a different number for each step that can fail: a result of 3 means that the names were wrong.
// 100 and 200 come from RunInChild itself.
TEST_F(ConnectionTest, AccountOpensTheServersQueueAndPrintsThroughIt) {
    int rc = InChild(
        [] {
            HANDLE h = Open(u"\\\\SRV\\Q");
            if (!h)
                return 1;
            std::vector<BYTE> buf(8192);
            DWORD need = 0;
            if (!GetPrinterW(h, 2, buf.data(), (DWORD)buf.size(), &need))
                return 2;
            auto* p = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
            if (!p->pServerName || std::u16string(p->pServerName) != u"\\\\SRV" ||
                std::u16string(p->pPrinterName) != u"\\\\SRV\\Q")
                return 3;
            if (!(p->Attributes & PRINTER_ATTRIBUTE_NETWORK) ||
                (p->Attributes & PRINTER_ATTRIBUTE_LOCAL))
                return 4;
            // The server's language monitor serves this account.
            DWORD uid = 0, type = 0;
            std::u16string value = u"ClientUid";
            // The value has to be the uid that this child took on, 1000; starting from 0 shows
            // that it was really filled in.
            if (GetPrinterDataW(h, value.data(), &type, (LPBYTE)&uid, 4, &need) != 0 || uid != 1000)
                return 5;
            std::u16string doc = u"doc", raw = u"RAW";
            DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
            DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
            char data[] = "card data";
            DWORD written = 0;
            // The array's closing NUL is not printed: sizeof data is 10, so 9 bytes are written.
            if (job == 0 || !WritePrinter(h, data, sizeof data - 1, &written) || !EndDocPrinter(h))
                return 6;
            // Followed until it has printed and is gone.
            bool gone = Eventually([&] {
                // Only ERROR_INVALID_PARAMETER counts as gone. Any other error, such as a lost
                // server, keeps the poll going until it runs out and the step fails.
                return !GetJobW(h, job, 1, buf.data(), (DWORD)buf.size(), &need) &&
                       GetLastError() == ERROR_INVALID_PARAMETER;
            });
            ClosePrinter(h);
            return gone ? 0 : 7;
        },
        1000);
    EXPECT_EQ(rc, 0);
}

// The three names part the cases: Q has a driver that the client has too, Q2 one that only the
// server has, and NOPE is in no table of servers. Only the first may leave a connection behind,
// which the count of 1 then proves.
TEST_F(ConnectionTest, ConnectionsAreKeptListedAndNeedTheClientsOwnDriver) {
    std::u16string q = u"\\\\SRV\\Q", q2 = u"\\\\SRV\\Q2", nowhere = u"\\\\NOPE\\Q";
    ASSERT_TRUE(AddPrinterConnectionW(q.data())) << GetLastError();
    EXPECT_FALSE(AddPrinterConnectionW(q2.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_PRINTER_DRIVER);
    EXPECT_FALSE(AddPrinterConnectionW(nowhere.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PRINTER_NAME);
    DWORD need = 0, count = 0;
    // The first call has no buffer and only asks for the size; the 8 spare bytes keep the buffer
    // from being empty when nothing is needed.
    EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need + 8);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buf.data(), (DWORD)buf.size(),
                              &need, &count));
    ASSERT_EQ(count, 1u);
    auto* p = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    EXPECT_EQ(std::u16string(p->pPrinterName), q);
    EXPECT_TRUE(p->Attributes & PRINTER_ATTRIBUTE_NETWORK);
    // The client's own copy of the driver.
    HANDLE h = Open(q);
    ASSERT_NE(h, nullptr);
    std::vector<BYTE> drv(4096);
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 2, drv.data(), (DWORD)drv.size(), &need));
    EXPECT_EQ(std::u16string(reinterpret_cast<DRIVER_INFO_2W*>(drv.data())->pName), u"Card Driver");
    ClosePrinter(h);

    // splctl of this root prints through the connection.
    std::ofstream(clientRoot_ + "/card.prn") << "from splctl";
    // The single quotes keep the shell from eating the backslashes, so splctl is given \\SRV\Q as
    // it stands.
    std::string cmd = std::string(SPLCTL_PATH) + " --root " + clientRoot_ + " print '\\\\SRV\\Q' " +
                      clientRoot_ + "/card.prn > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);

    ASSERT_TRUE(DeletePrinterConnectionW(q.data()));
    // The second try has to fail, which shows that the first one removed the connection. It also
    // must not add an event to the two checked next.
    EXPECT_FALSE(DeletePrinterConnectionW(q.data()));
    // The client's driver heard of both, in the client.
    EXPECT_EQ(recorder_->events,
              (std::vector<int>{PRINTER_EVENT_ADD_CONNECTION, PRINTER_EVENT_DELETE_CONNECTION}));
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buf.data(), (DWORD)buf.size(),
                              &need, &count));
    // An empty list is a success with a count of 0, not an error.
    EXPECT_EQ(count, 0u);
}

// First the server is gone, for a handle opened earlier as well as for a new one; then something
// does listen in its place, but under another account. The two cases must give different errors.
TEST_F(ConnectionTest, StoppedServerIsUnavailableAndAnotherAccountsSocketIsRefused) {
    HANDLE h = Open(u"\\\\SRV\\Q");
    ASSERT_NE(h, nullptr) << GetLastError();
    StopServer();
    std::vector<BYTE> buf(8192);
    DWORD need = 0;
    EXPECT_FALSE(GetPrinterW(h, 2, buf.data(), (DWORD)buf.size(), &need));
    EXPECT_EQ(GetLastError(), (DWORD)RPC_S_SERVER_UNAVAILABLE);
    ClosePrinter(h);
    EXPECT_EQ(Open(u"\\\\SRV\\Q"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)RPC_S_SERVER_UNAVAILABLE);

    // A socket of another account in the service's place.
    std::string dir = clientRoot_ + "/impostor";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
    std::string path = dir + "/s.sock";
    // ready tells the parent that the child is listening; done keeps the child alive until the
    // parent closes its end.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t impostor = fork();
    if (impostor == 0) {
        ::close(done[1]);
        if (setgid(1000) != 0 || setuid(1000) != 0)
            _exit(1);
        int ls = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies the closing NUL too. The path is about 40 characters long, well within sun_path.
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (bind(ls, (sockaddr*)&addr, sizeof addr) != 0 || listen(ls, 4) != 0)
            _exit(2);
        char c = 'R';
        if (write(ready[1], &c, 1) != 1)
            _exit(3);
        // Nothing is ever written here: the read returns 0 when the last write end closes, which
        // is why the child closed its own copy of done[1] at the start.
        if (read(done[0], &c, 1) < 0)
            _exit(4);
        _exit(0);
    }
    // Waiting for the byte makes sure that the socket exists and listens before it is moved.
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // A Unix socket is found through its file, so the listener can be reached at the new path
    // without binding again. The rename also replaces a socket file that the killed server left
    // there.
    fs::rename(path, fs::path(serverRoot_) / "run" / "spoolerd.sock");
    EXPECT_EQ(Open(u"\\\\SRV\\Q"), nullptr);
    // Not RPC_S_SERVER_UNAVAILABLE as before: there is a listener now, and the client turns it
    // down because of its account.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    ::close(done[1]);
    int status = 0;
    // Returns because done[1] was closed just before; with that end still open, both processes
    // would wait for each other.
    waitpid(impostor, &status, 0);
    for (int fd : {ready[0], ready[1], done[0]})
        ::close(fd);
}

}  // namespace
