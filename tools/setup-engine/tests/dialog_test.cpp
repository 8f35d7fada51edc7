// The engine's printer dialog on test networks of a namespace of the test's own: the printer
// the installer library discovers is listed, its row fills the address control, and the install
// takes that address; a cancelled dialog installs nothing.
#include <gtest/gtest.h>

#include <memory>

#include "engine_fixture.h"
#include "netns.h"
#include "printer_sim/simulator.h"

namespace install_test {
namespace {

using portmon_test::PrinterNet;

class DialogTest : public EngineTest {
protected:
    void SetUp() override {
        if (!portmon_test::Isolated())
            GTEST_SKIP() << portmon_test::WhyNotIsolated();
        std::string found;
        ASSERT_TRUE(portmon_test::OnlyTestAddresses(&found)) << "address " << found;
        EngineTest::SetUp();
        if (HasFatalFailure())
            return;
        // The port monitor's own interface: the engine's preset makes the port without a window.
        fs::copy_file(CORVIX_PMUI_PATH, media_ / "x64" / "CorvixPMUI.dll",
                      fs::copy_options::overwrite_existing);
        printer_sim::SimulatorOptions o;
        o.address = portmon_test::kPrinterA;
        o.udp_port = -1;
        o.snmp_port = 161;
        o.output_dir = root_ / "printer";
        bool ok = false;
        std::string error;
        PrinterNet::Get().Run([&] {
            printer_ = std::make_unique<printer_sim::Simulator>(o);
            ok = printer_->start(&error);
        });
        ASSERT_TRUE(ok) << error;
    }
    void TearDown() override {
        if (printer_)
            PrinterNet::Get().Run([&] { printer_.reset(); });
        if (portmon_test::Isolated())
            EngineTest::TearDown();
    }
    // The engine with the window layer answering from `script`; a trace of its windows.
    int EngineWithScript(const std::string& script, const std::string& args, std::string* out) {
        WriteAll(root_ / "ui.script", script);
        return Engine("install --media '" + media_.string() + "' --port network " + args, out,
                      "QT_QPA_PLATFORM=offscreen CORVIX_UI_SCRIPT='" +
                          (root_ / "ui.script").string() + "' CORVIX_UI_TRACE='" +
                          (root_ / "ui.trace").string() + "' ");
    }
    std::vector<BYTE> PortAddress(const char16_t* port) {
        HKEY k = nullptr;
        std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" +
                              std::u16string(corvix::install::kPortMonitor) + u"\\Ports\\" + port;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &k) != 0)
            return {};
        std::vector<BYTE> data(64);
        DWORD type = 0, size = static_cast<DWORD>(data.size());
        const LSTATUS rc = RegQueryValueExW(k, u"IPADDRESS", nullptr, &type, data.data(), &size);
        RegCloseKey(k);
        data.resize(rc == ERROR_SUCCESS ? size : 0);
        return data;
    }
    std::unique_ptr<printer_sim::Simulator> printer_;
};

TEST_F(DialogTest, TheDiscoveredPrintersRowGivesTheAddress) {
    std::string out;
    ASSERT_EQ(EngineWithScript("dialog 100: wait 300; select 1201 0; wait 300; press 1\n",
                               "--location Hall", &out),
              0)
        << out << ReadAll(root_ / "ui.trace");
    EXPECT_NE(out.find("installed (192.0.2.2)"), std::string::npos) << out;
    EXPECT_EQ(PortAddress(u"TPRT001:"), (std::vector<BYTE>{0xC0, 0x00, 0x02, 0x02}));
    EXPECT_EQ(QueueNames(), std::vector<std::u16string>{corvix::install::kNetworkDriver});
    // The preset the port was made from is gone again.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_NE(RegQueryValueExW(k, u"IpAddress", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(DialogTest, CancelledOrUnansweredInstallsNothing) {
    std::string out;
    // The address control left empty: the library's check refuses it, then the user cancels.
    EXPECT_EQ(EngineWithScript("dialog 100: wait 300; press 1; wait 300; press 2\n"
                               "message *: press 1\n",
                               "", &out),
              1)
        << out;
    EXPECT_NE(out.find("no printer address was chosen"), std::string::npos) << out;
    EXPECT_TRUE(QueueNames().empty());
    EXPECT_TRUE(PortAddress(u"TPRT001:").empty());
}

}  // namespace
}  // namespace install_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string why;
    // The namespaces are made while the process has its only thread.
    if (!::testing::GTEST_FLAG(list_tests))
        portmon_test::Isolate(&why);
    return RUN_ALL_TESTS();
}
