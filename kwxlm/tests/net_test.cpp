// The language monitor over the network port monitor in the spooler of the test process: the
// printer's mutexes are named by its address, the plain status query goes by UDP, commands go
// over the port and each exchange ends the port's connection.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/paths.h"
#include "base/winerror.h"
#include "kwxlm/portlist.h"
#include "kwxlm/portstatus.h"
#include "lm_root.h"
#include "portmon/netport.h"
#include "printer_sim/simulator.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/service_path.h"
#include "spooler/winspool.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

class NetQueueTest : public ::testing::Test {
protected:
    void Start(bool tcp) {
        address_ = lmtest::UniqueLoopback();
        printer_sim::SimulatorOptions o;
        o.address = address_;
        o.tcp_port = tcp ? 9100 : -1;
        o.udp_port = 9100;
        o.output_dir = root_.path() / "printer";
        o.step_ms = 1;
        sim_ = std::make_unique<printer_sim::Simulator>(o);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;

        // The monitors and the message library stand where an installation puts them.
        const fs::path bin = kwxlmtest::TestBinDir();
        fs::path system = root_.path() / "drive_c/Windows/System32";
        fs::copy_file(bin / "CorvixPM.dll", system / "CorvixPM.dll");
        fs::copy_file(bin / "CorvixQVJ.dll", root_.DriverFolder() / "CorvixQVJ.dll");
        HKEY k = nullptr;
        std::u16string key = std::u16string(kNetPortsKey) + u"\\NET1";
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        const DWORD ip = inet_addr(address_.c_str());
        RegSetValueExW(k, u"IPADDRESS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ip), 4);
        RegCloseKey(k);

        corvix::spooler::RegisterMonitorEntry(u"CorvixLM.dll", &LmInitializePrintMonitor2);
        service_ = corvix::spooler::Service::Start({}, &error);
        ASSERT_NE(service_, nullptr) << error;
        std::u16string env = u"Windows x64";
        for (auto [name, dll] :
             {std::pair<std::u16string, std::u16string>{kNetPortMonitorName, u"CorvixPM.dll"},
              {u"Tarsen KWX Series Q Card Printer Language Monitor", u"CorvixLM.dll"}}) {
            MONITOR_INFO_2W m{name.data(), env.data(), dll.data()};
            ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) << GetLastError();
        }
        std::u16string driver = u"KWX Series Q Card Printer", file = u"CorvixDrv.dll", none,
                       mon = u"Tarsen KWX Series Q Card Printer Language Monitor";
        // The files a driver names are in the driver folder.
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = driver.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        d.pConfigFile = none.data();
        d.pMonitorName = mon.data();
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)));
        std::u16string queue = u"KWX NET", port = u"NET1", pp = u"winprint", dt = u"RAW";
        PRINTER_INFO_2W p{};
        p.pPrinterName = queue.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        p.pPrintProcessor = pp.data();
        p.pDatatype = dt.data();
        printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(printer_, nullptr) << GetLastError();
        DWORD type = 0, needed = 0;
        BYTE b[4];
        GetPrinterDataW(printer_, const_cast<LPWSTR>(u"EMFDespoolingSetting"), &type, b, 4,
                        &needed);
        for (CQVCPort* q : PortList().Ports())
            if (std::u16string(q->PortName()) == u"NET1")
                port_ = q;
        ASSERT_NE(port_, nullptr);
    }
    void TearDown() override {
        if (printer_)
            ClosePrinter(printer_);
        if (service_)
            service_->Stop();
        service_.reset();
        sim_.reset();
    }

    lmtest::LmRoot root_;
    std::string address_;
    std::unique_ptr<printer_sim::Simulator> sim_;
    std::unique_ptr<corvix::spooler::Service> service_;
    HANDLE printer_ = nullptr;
    CQVCPort* port_ = nullptr;
};

TEST_F(NetQueueTest, CommandsGoOverThePortAndStatusByUdp) {
    Start(true);
    EXPECT_TRUE(port_->IsNetworkPort());
    const std::u16string a(address_.begin(), address_.end());
    EXPECT_EQ(std::u16string(port_->DeviceMutexName()), u"Global\\<<<KWX-Mutex-" + a + u">>>");
    EXPECT_EQ(std::u16string(port_->CmdMutexName()), u"Global\\KWX-AtomicOperation-" + a);
    EXPECT_EQ(GetPortIpAddress(u"NET1"), inet_addr(address_.c_str()));
    EXPECT_EQ(GetPortIpAddress(u"NET2"), 0u);

    QVCResponseHdr reply{};
    ASSERT_EQ(port_->Cmds()->TransceiveStatus(&reply, 2000), 1);
    EXPECT_EQ(int{reply.replyType}, kGetStatus);
    std::vector<BYTE> config(65536);
    ASSERT_EQ(port_->Cmds()->TransceiveRead(&reply, kGetConfig, config.data(), 65535, 0, 0), 1);
    EXPECT_EQ(port_->EndWrappedDoc(), TRUE);
    // The exchange's end leaves the port record without the marker.
    EXPECT_EQ(static_cast<NetPort*>(port_->Cmds()->GetPortHandle())->statusOnly, 0u);

    // A reply sent first from another port of the printer's address is not the answer.
    std::string error;
    ASSERT_TRUE(sim_->add_faults("udp_other_port", &error)) << error;
    ASSERT_EQ(port_->Cmds()->TransceiveStatus(&reply, 2000), 1);

    // The printer is idle: ready at the first pass, and the port's status is cleared.
    EXPECT_EQ(port_->GetPrinterState(), 1);
    EXPECT_EQ(port_->WaitForPrinterReady(), 1);
    unsigned status = 7, severity = 0;
    std::u16string text;
    ASSERT_TRUE(corvix::spooler::QueryPortStatus(u"NET1", &status, &text, &severity));
    // A cleared status leaves nothing to show.
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(text.empty());
}

TEST_F(NetQueueTest, StatusNeedsNoConnection) {
    Start(false);  // the printer answers UDP only
    QVCResponseHdr reply{};
    EXPECT_EQ(port_->Cmds()->TransceiveStatus(&reply, 2000), 1);
    std::vector<BYTE> config(1024);
    EXPECT_EQ(port_->Cmds()->TransceiveRead(&reply, kGetConfig, config.data(), 1023, 0, 0), 0);
    EXPECT_EQ(int{reply.commandError}, kReplyNotConnected);
    // With the wireless address the status query takes the port too, and fails with it.
    port_->Cmds()->SetAddressMatch(TRUE);
    reply = QVCResponseHdr{};
    EXPECT_EQ(port_->Cmds()->TransceiveStatus(&reply, 2000), 0);
}

// Fakes of the pass's probes: the address asked for and the answers to give.
DWORD g_askedAddress = 0;
bool g_reachable = true;
bool g_pooled = false;
bool FakeReachable(DWORD address) {
    g_askedAddress = address;
    return g_reachable;
}
bool FakePooled(const WCHAR*) {
    return g_pooled;
}

TEST_F(NetQueueTest, StatusPassSetsPortStatusAndOffline) {
    Start(true);
    // The table drives the pass itself; the thread's own passes would race it.
    PortList().StopPortStatusThread();
    const PortStatusProbes probes{&FakeReachable, &FakePooled};
    struct Case {
        bool reachable, pooled;
        const char* faults;
        unsigned status, severity;
        bool offline;
    } cases[] = {
        {false, false, "", PORT_STATUS_OFFLINE, PORT_STATUS_TYPE_INFO, true},
        {false, true, "", PORT_STATUS_OFFLINE, PORT_STATUS_TYPE_ERROR, true},
        // Reachable and not pooled: the printer is not asked at all, so a refusal stays queued.
        {true, false, "refuse error=4003 count=1", 0, 0, false},
        {true, true, "", 0, 0, false},
        {true, true, "refuse error=4016 count=1", 0, 0, false},
        {true, true, "refuse error=4003 count=1", PORT_STATUS_USER_INTERVENTION,
         PORT_STATUS_TYPE_ERROR, false},
        {true, true, "no_reply count=1", PORT_STATUS_OFFLINE, PORT_STATUS_TYPE_ERROR, true},
    };
    // The spooler keeps nothing of a cleared status, so those rows read severity 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reachable << c.pooled << " " << c.faults);
        g_reachable = c.reachable;
        g_pooled = c.pooled;
        g_askedAddress = 0;
        std::string error;
        ASSERT_TRUE(sim_->add_faults(c.faults, &error)) << error;
        // Start from the opposite flag so each row shows the pass wrote it.
        port_->Cmds()->SetOffline(!c.offline);
        PortStatusPass({port_}, probes);
        EXPECT_EQ(g_askedAddress, inet_addr(address_.c_str()));
        EXPECT_EQ(port_->Cmds()->IsOffline(), c.offline);
        unsigned status = 99, severity = 99;
        std::u16string text = u"x";
        ASSERT_TRUE(corvix::spooler::QueryPortStatus(u"NET1", &status, &text, &severity));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(severity, c.severity);
        EXPECT_TRUE(text.empty());
        if (!c.reachable || !c.pooled) {
            // Consume what the pass left queued so the next row starts without faults.
            QVCResponseHdr reply{};
            port_->Cmds()->TransceiveStatus(&reply, 1000);
        }
    }

    // A port in a printer action is skipped: nothing is asked and nothing changes.
    port_->m_bActionOpen = 1;
    g_askedAddress = 0;
    g_reachable = false;
    port_->Cmds()->SetOffline(false);
    PortStatusPass({port_}, probes);
    port_->m_bActionOpen = 0;
    EXPECT_EQ(g_askedAddress, 0u);
    EXPECT_FALSE(port_->Cmds()->IsOffline());
}

TEST_F(NetQueueTest, StatusThreadClearsAnAnsweringPrinter) {
    Start(true);
    PortList().StopPortStatusThread();
    CQVCPortList::SetStatusInterval(20);
    // The printer answers: the thread's next pass replaces a stale offline status.
    std::u16string port = u"NET1";
    PORT_INFO_3W info{PORT_STATUS_OFFLINE, nullptr, PORT_STATUS_TYPE_ERROR};
    SetPortW(nullptr, port.data(), 3, reinterpret_cast<LPBYTE>(&info));
    port_->Cmds()->SetOffline(true);
    PortList().StartPortStatusThread();
    unsigned status = 99, severity = 99;
    std::u16string text;
    for (int i = 0; i < 500 && port_->Cmds()->IsOffline(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    PortList().StopPortStatusThread();
    CQVCPortList::SetStatusInterval(5000);
    EXPECT_FALSE(port_->Cmds()->IsOffline());
    ASSERT_TRUE(corvix::spooler::QueryPortStatus(u"NET1", &status, &text, &severity));
    EXPECT_EQ(status, 0u);
}

}  // namespace
