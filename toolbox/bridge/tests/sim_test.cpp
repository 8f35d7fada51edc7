// The bridge against the language monitor and a simulated printer, by USB and by the network
// port monitor: status, the unbuilt families sending nothing, passwords and the reader's unit
// number of the USB twin.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bridge_loader.h"
#include "lm_queue.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "unbuilt_rows.h"

namespace bridgetest {
namespace {

using lmtest::Link;

class SimTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        ASSERT_NE(TheBridge().handle(), nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(q_.Start(GetParam(), &error)) << error;
        ASSERT_EQ(q_.sim->control("set log_commands 1"), "ok");
    }
    void TearDown() override { q_.Stop(); }
    // The commands the printer received since `from`.
    int CommandsSince(std::size_t from) const {
        int n = 0;
        for (const std::string& line : q_.LogSince(from))
            n += line.find("command ") != std::string::npos;
        return n;
    }
    const WCHAR* queue() const { return q_.queue.c_str(); }
    lmtest::LmQueue q_;
};

TEST_P(SimTest, PrinterStatusThroughTheMonitor) {
    auto status = BRIDGE_FN(QVWGetPrinterStatus);
    std::uint32_t s = 0;
    QVGeneralStatus g{};
    bool parsed = false;
    ASSERT_TRUE(status(queue(), &s, &g, &parsed));
    EXPECT_TRUE(parsed);
    EXPECT_EQ(s, 1u);  // idle
    ASSERT_EQ(q_.sim->control("set state_word standby"), "ok");
    const std::size_t from = q_.LogSize();
    ASSERT_TRUE(status(queue(), &s, &g, &parsed));
    EXPECT_EQ(s, 3u);
    EXPECT_EQ(g.printer_state, 3);
    EXPECT_GE(CommandsSince(from), 1);
    QVGeneralStatus g2{};
    ASSERT_TRUE(BRIDGE_FN(QVWGetPrinterStatusG)(queue(), &g2));
    EXPECT_EQ(g2.printer_state, 3);
}

TEST_P(SimTest, UnbuiltFamiliesSendNothing) {
    UnbuiltArgs args;
    const auto rows = UnbuiltRows(queue(), args);
    for (const UnbuiltRow& r : rows) {
        const std::size_t from = q_.LogSize();
        EXPECT_EQ(r.call(), r.failure) << r.name;
        EXPECT_EQ(CommandsSince(from), 0) << r.name;
        EXPECT_TRUE(args.Untouched()) << r.name;
    }
}

TEST_P(SimTest, PasswordsRoundTripOnTheQueue) {
    ASSERT_TRUE(BRIDGE_FN(QVWSetAdvPassword)(queue(), u"Advanced1", 0, 1));
    WCHAR text[33] = {};
    std::int32_t enabled = 0;
    ASSERT_TRUE(BRIDGE_FN(QVWGetAdvPassword)(queue(), text, 33, &enabled));
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(std::u16string(text), u"Advanced1");
}

TEST_P(SimTest, ReaderUnitNumberOfTheUsbTwin) {
    const bool usb = GetParam() == Link::kUsb;
    const std::int32_t n = BRIDGE_FN(GetReaderSN)(queue(), q_.portName.c_str());
    EXPECT_EQ(n, usb ? 0x12345 : -1);
    DWORD stored = 0, type = 0, got = 0;
    const DWORD rc = GetPrinterDataExW(q_.printer, corvix::printer::kSettingsKey, u"ReaderSN",
                                       &type, reinterpret_cast<LPBYTE>(&stored), 4, &got);
    if (usb) {
        ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(stored, 0x12345u);
    } else {
        EXPECT_NE(rc, static_cast<DWORD>(ERROR_SUCCESS));
    }
}

}  // namespace
}  // namespace bridgetest

namespace bridgetest {
namespace {

TEST_P(SimTest, DeviceControlAndMaintenanceAtThePrinter) {
    const std::size_t from = q_.LogSize();
    std::int32_t code = 0;
    ASSERT_TRUE(
        BRIDGE_FN(QVWDeviceControlCmdMotor)(queue(), u"card_feed", 0.f, 0, true, 1, 3, &code));
    bool seen = false;
    for (const std::string& line : q_.LogSince(from))
        if (line.find("Device Control: ") != std::string::npos) {
            seen = true;
            EXPECT_NE(line.find("card_feed"), std::string::npos) << line;
            EXPECT_NE(line.find("<device_control"), std::string::npos) << line;
        }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(BRIDGE_FN(QVWDisablePolling)(queue(), true));
    EXPECT_TRUE(BRIDGE_FN(QVWDisablePolling)(queue(), false));

    const std::filesystem::path dir = q_.root.path() / "drive_c/backup";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(BRIDGE_FN(QVWSetNewBackup)(queue(), u"C:\\backup\\Configuration_1.xml"));
    std::ifstream in(dir / "Configuration_1.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("configuration"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Links, SimTest, ::testing::Values(Link::kUsb, Link::kNet),
                         [](const auto& info) {
                             return std::string(info.param == Link::kUsb ? "Usb" : "Net");
                         });

}  // namespace
}  // namespace bridgetest
