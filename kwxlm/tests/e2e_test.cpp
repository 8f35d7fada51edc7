// The language monitor in the spooler of the test process, on a USB queue of a simulated
// printer: port objects that the spooler opened command the printer, documents pass through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/paths.h"
#include "base/winerror.h"
#include "kwxlm/portlist.h"
#include "lm_root.h"
#include "printer_sim/simulator.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/winspool.h"
#include "test_paths.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char16_t* kMonitorName = u"Tarsen KWX Series Q Card Printer Language Monitor";

// Lays out a 16-byte header before the payload: four bytes of magic, four of tag, four that are
// zero except byte 10, and the payload length at 12. The tag must be exactly four characters,
// because bytes 8 and 10 are set by fixed position.
std::string Chunk(const char* tag, const std::string& payload) {
    std::string c = "TRS1";
    c += tag;
    c += std::string(4, '\0');
    // Counts the payload alone, without the header, and is copied in the machine's own byte order.
    // The empty ENJB chunk is therefore 16 bytes long with a length of 0.
    const uint32_t n = static_cast<uint32_t>(payload.size());
    c.append(reinterpret_cast<const char*>(&n), 4);
    c[8] = 0;
    c[10] = 1;  // the job XML's slot
    return c + payload;
}

// Here the XML is 76 bytes, so the block is 16 + 76 + 16 = 108 bytes. It starts with the plain
// chunk magic, which suits a direct Write Data; a spooled job needs the masked length written over
// those four bytes first.
std::string CardBlock() {
    return Chunk("BGJB",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card "
                 "destination=\"hold\"/></job>") +
           Chunk("ENJB", "");
}

// Polls f every 10 ms for up to 15 seconds, so f must bear being called many times.
template <class F>
bool Eventually(F f) {
    auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts.
    return f();
}

class UsbQueueTest : public ::testing::Test {
protected:
    // Builds the chain from the far end: simulated printer, spooler, language monitor, driver,
    // port settings, then the queue that names them. A failed ASSERT leaves SetUp early and the
    // test body is skipped, but TearDown still runs and must cope with members that were never
    // set.
    void SetUp() override {
        root_.AddUsbTwin("USB001");
        // The message library reads the printer's status replies for the job flow.
        const fs::path bin = kwxlmtest::TestBinDir();
        fs::copy_file(bin / "CorvixQVJ.dll", root_.DriverFolder() / "CorvixQVJ.dll");
        printer_sim::SimulatorOptions o;
        o.address = lmtest::UniqueLoopback();
        o.tcp_port = -1;
        o.udp_port = -1;
        o.usb_socket = root_.path() / "usb.sock";
        o.output_dir = root_.path() / "printer";
        o.step_ms = 1;
        sim_ = std::make_unique<printer_sim::Simulator>(o);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;

        // The DLL name here must be the one passed to AddMonitorW below, since it ties that name
        // to the entry function linked into this process.
        corvix::spooler::RegisterMonitorEntry(u"CorvixLM.dll", &LmInitializePrintMonitor2);
        corvix::spooler::ServiceOptions so;
        service_ = corvix::spooler::Service::Start(so, &error);
        ASSERT_NE(service_, nullptr) << error;
        // The Win32 structures take non-const string pointers, so each text lives in a named,
        // writable string that outlasts the calls using it.
        std::u16string mon = kMonitorName, env = u"Windows x64", dll = u"CorvixLM.dll";
        MONITOR_INFO_2W m{mon.data(), env.data(), dll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m))) << GetLastError();
        std::u16string driver = u"KWX Series Q Card Printer", file = u"CorvixDrv.dll", none;
        // The files a driver names are in the driver folder.
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = driver.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        d.pConfigFile = none.data();
        // The driver names the language monitor, and the queue names the driver; that is how the
        // queue gets its monitor. The name must equal the one added above.
        d.pMonitorName = mon.data();
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)));
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB "
                                  u"Monitor\\Ports\\USB001",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The USB port finds the printer through this path, so it must be the socket the simulator
        // was given. The size is in bytes with the closing null: a path of 20 characters is stored
        // as 42 bytes.
        std::u16string sock = o.usb_socket.u16string();
        RegSetValueExW(k, u"Socket", 0, REG_SZ, reinterpret_cast<const BYTE*>(sock.c_str()),
                       static_cast<DWORD>((sock.size() + 1) * 2));
        RegCloseKey(k);
        std::u16string queue = u"KWX USB", port = u"USB001", pp = u"winprint", dt = u"RAW";
        PRINTER_INFO_2W p{};
        p.pPrinterName = queue.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        p.pPrintProcessor = pp.data();
        p.pDatatype = dt.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr) << GetLastError();
        printer_ = h;
    }
    // The handle is closed while the spooler still runs, and the spooler stops before the
    // simulator goes, so a port is not left talking to a destroyed printer.
    void TearDown() override {
        if (printer_)
            ClosePrinter(printer_);
        if (service_)
            service_->Stop();
        service_.reset();
        sim_.reset();
    }
    // The port object the spooler opened for the queue (the first printer-data read binds it).
    CQVCPort* Port() {
        DWORD type = 0, needed = 0;
        BYTE buf[8];
        GetPrinterDataW(printer_, const_cast<LPWSTR>(u"EMFDespoolingSetting"), &type, buf,
                        sizeof buf, &needed);
        // Gives null if no open port has the name; the test using it asserts on that before going
        // on.
        for (CQVCPort* p : PortList().Ports())
            if (std::u16string(p->PortName()) == u"USB001")
                return p;
        return nullptr;
    }

    // Declared first so that it is destroyed last: the simulator's socket and output folder lie
    // below its path.
    lmtest::LmRoot root_;
    std::unique_ptr<printer_sim::Simulator> sim_;
    std::unique_ptr<corvix::spooler::Service> service_;
    HANDLE printer_ = nullptr;
};

// Drives the printer through the port's command object alone; no document is spooled, so the test
// itself must send the steps of a card in order.
TEST_F(UsbQueueTest, PortObjectCommandsThePrinter) {
    CQVCPort* port = Port();
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->IsNetworkPort());
    ASSERT_NE(port->Cmds()->GetDeviceMutex(), nullptr);

    QVCResponseHdr reply{};
    ASSERT_EQ(port->Cmds()->TransceiveStatus(&reply, 0), 1);
    EXPECT_EQ(int{reply.replyType}, kGetStatus);
    EXPECT_GT(port->Cmds()->GetFreeMemory(), 0u);

    // The buffer starts zeroed and the read may fill all but its last byte, so the reply is always
    // null-terminated when it is turned into a string below.
    std::vector<BYTE> config(65536);
    ASSERT_EQ(port->Cmds()->TransceiveRead(&reply, kGetConfig, config.data(),
                                           static_cast<DWORD>(config.size() - 1), 0, 0),
              1);
    EXPECT_NE(std::string(reinterpret_cast<char*>(config.data())).find("<"), std::string::npos);

    // One card: Start Action, Write Data, End Action.
    const std::string block = CardBlock();
    // Start Action carries the block's length as its four-byte payload, so the printer knows the
    // size before the data comes. The reply's value is the new action id.
    const DWORD length = static_cast<DWORD>(block.size());
    ASSERT_EQ(port->Cmds()->TransceiveWrite(&reply, kStartAction,
                                            reinterpret_cast<const BYTE*>(&length), 4, 0, 0, 0),
              1);
    EXPECT_EQ(GetResponseError(reply), 0u);
    const DWORD action = reply.value;
    EXPECT_NE(action, 0u);
    // The port is held for the data transfer only and given back before End Action.
    ASSERT_EQ(port->Cmds()->AcquirePort(nullptr, 0, 1, nullptr), 1);
    ASSERT_EQ(port->Cmds()->TransceiveWriteData(&reply, reinterpret_cast<const BYTE*>(block.data()),
                                                length),
              1);
    port->Cmds()->ReleasePort();
    ASSERT_EQ(port->Cmds()->TransceiveNoData(&reply, kEndAction, 0, 0, 0), 1);
    EXPECT_EQ(GetResponseError(reply), 0u);
    // The card's output appears some time after End Action has been answered, so the folder is
    // polled for a name that begins with "card-".
    EXPECT_TRUE(Eventually([&] {
        for (auto& e : fs::directory_iterator(root_.path() / "printer"))
            if (e.path().filename().string().rfind("card-", 0) == 0)
                return true;
        return false;
    }));
    EXPECT_EQ(port->WaitForPrinterReady(), 3);  // a USB port does not wait
}

TEST_F(UsbQueueTest, PrinterDataAndDocumentsPassThrough) {
    DWORD type = 0, needed = 0, value = 0;
    ASSERT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"EMFDespoolingSetting"), &type,
                              reinterpret_cast<LPBYTE>(&value), sizeof value, &needed),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(needed, 4u);
    // Two bytes cannot hold the DWORD: the call must fail and still report the four bytes it
    // needs.
    BYTE small[2];
    EXPECT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"EMFDespoolingSetting"), &type, small,
                              sizeof small, &needed),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 4u);
    // Names that are no request read the stored value.
    DWORD stored = 42;
    ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"PingCount"), REG_DWORD,
                              reinterpret_cast<LPBYTE>(&stored), 4),
              ERROR_SUCCESS);
    value = 0;
    ASSERT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"PingCount"), &type,
                              reinterpret_cast<LPBYTE>(&value), sizeof value, &needed),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 42u);

    // A card block: the monitor itself starts, writes and ends the card.
    const std::string block = CardBlock();
    std::string job = block;
    // The length covers the whole block, including the four bytes it replaces, so the job keeps
    // its size. For the 108-byte block, 0x6C ^ 0x54525331 gives 0x5452535D.
    const uint32_t masked = static_cast<uint32_t>(block.size()) ^ 0x54525331u;
    std::memcpy(job.data(), &masked, 4);
    std::u16string doc = u"RAW card", dt = u"RAW";
    DOC_INFO_1W di{doc.data(), nullptr, dt.data()};
    ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&di)), 0u);
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(printer_, job.data(), static_cast<DWORD>(job.size()), &written));
    EXPECT_EQ(written, job.size());
    ASSERT_TRUE(EndDocPrinter(printer_));
    EXPECT_TRUE(Eventually([&] {
        auto log = sim_->log();
        for (auto& line : log)
            if (line.find("End Action") != std::string::npos)
                return true;
        return false;
    }));
    // With no buffer, EnumJobsW reports the bytes it would need, so 0 means that no job is left to
    // list.
    EXPECT_TRUE(Eventually([&] {
        DWORD needed = 0, count = 0;
        EnumJobsW(printer_, 0, 10, 1, nullptr, 0, &needed, &count);
        return needed == 0;
    })) << "the finished job leaves the queue";
}

}  // namespace
