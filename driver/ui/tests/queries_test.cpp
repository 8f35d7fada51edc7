// The printer queries against the spooler's test language monitor: the cache decision of the
// readiness test, the firmware check, and cached records that count only at their exact size.
#include "driverui/queries.h"

#include "driverui/capscache.h"
#include "driverui/printerinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/winspool.h"
#include "test_monitors.h"

namespace {

using namespace corvix::driverui;
using corvix::printer::OpenPrinterAnyAccess;
using corvix::printer::SetCachedPrinterData;

std::string Utf16Bytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()),
                       (text.size() + 1) * sizeof(char16_t));
}

std::u16string GeneralStatus(const char16_t* state, int counter) {
    return u"<?xml version=\"1.0\"?><get_general_status><printer_state>" + std::u16string(state) +
           u"</printer_state><param_chg_counter>" +
           std::u16string(corvix::FormatW(u"%d", counter)) +
           u"</param_chg_counter></get_general_status>";
}

std::u16string PrinterId(const char16_t* firmware) {
    return u"<?xml version=\"1.0\"?><printer_id><printer_model>Q8</printer_model>"
           u"<firmware_version>" +
           std::u16string(firmware) + u"</firmware_version></printer_id>";
}

class QueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/driverui-queries-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        testmon::Get().Reset();
        testmon::Register();
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        std::u16string pm = u"Test PM", lm = u"Test LM", env = u"Windows x64",
                       pmDll = u"testpm.dll", lmDll = u"testlm.dll";
        MONITOR_INFO_2W m1{pm.data(), env.data(), pmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m1)));
        MONITOR_INFO_2W m2{lm.data(), env.data(), lmDll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m2)));
        std::u16string driver = u"Card Driver", file = u"CorvixDrv.dll", none;
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = driver.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        d.pConfigFile = none.data();
        d.pMonitorName = lm.data();
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)));
        std::u16string port = u"TEST1:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = name_.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
        printer_ = OpenPrinterAnyAccess(name_.c_str());
        ASSERT_NE(printer_, nullptr);
        Answer(u"Ping", std::string("\x01\0\0\0", 4));
    }
    void TearDown() override {
        if (printer_)
            ClosePrinter(printer_);
        testmon::Get().Reset();
        if (service_)
            service_->Stop();
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void Answer(const std::u16string& request, const std::string& data, BOOL result = TRUE) {
        std::lock_guard lock(testmon::Get().mu);
        testmon::DataAnswer a;
        a.result = result;
        a.lastError = result ? 0 : ERROR_NOT_READY;
        a.count = static_cast<DWORD>(data.size());
        a.data = data;
        testmon::Get().answers[request] = a;
    }
    int Asked(const std::u16string& request) {
        std::lock_guard lock(testmon::Get().mu);
        int n = 0;
        for (auto& c : testmon::Get().calls)
            n += c.what == "GetData" && c.name == request;
        return n;
    }
    void SetSetting(const WCHAR* value, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(SetPrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                                    const_cast<LPWSTR>(value), type,
                                    static_cast<LPBYTE>(const_cast<void*>(data)), size),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    std::vector<BYTE> Setting(const WCHAR* value) {
        std::vector<BYTE> buf(1024);
        DWORD type = 0, got = 0;
        if (GetPrinterDataExW(printer_, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                              const_cast<LPWSTR>(value), &type, buf.data(),
                              static_cast<DWORD>(buf.size()), &got) != ERROR_SUCCESS)
            return {};
        buf.resize(got);
        return buf;
    }
    DWORD SettingDword(const WCHAR* value) {
        auto b = Setting(value);
        DWORD v = 0xFFFFFFFF;
        if (b.size() == 4)
            std::memcpy(&v, b.data(), 4);
        return v;
    }
    void CacheConfiguration(std::size_t size) {
        std::vector<BYTE> bytes(size, 0);
        ASSERT_TRUE(SetCachedPrinterData(printer_, u"Configuration", bytes.data(),
                                         static_cast<DWORD>(size), FALSE));
    }

    std::filesystem::path root_;
    std::unique_ptr<corvix::spooler::Service> service_;
    std::u16string name_ = u"Card";
    HANDLE printer_ = nullptr;
};

struct ReadyCase {
    const char* name;
    DWORD storedCounter;  // 0xFFFFFFFF: none stored
    int reportedCounter;
    std::size_t cachedConfig;  // 0: none
    bool busy;
    int wantCache;
    DWORD wantStored;
};

TEST_F(QueriesTest, ReadyPrinterDecidesOnTheCache) {
    const ReadyCase cases[] = {
        {"equal counters, valid cache", 17, 17, 2204, false, 1, 17},
        {"equal counters, short cache", 17, 17, 2203, false, 0, 17},
        {"equal counters, no cache", 17, 17, 0, false, 0, 17},
        {"both zero", 0, 0, 2204, false, 0, 0},
        {"nothing stored", 0xFFFFFFFF, 0, 2204, false, 0, 0},
        {"changed counter", 17, 18, 2204, false, 0, 18},
        {"busy, valid cache", 5, 9, 2204, true, 1, 5},
        {"busy, no cache", 5, 9, 0, true, 0, 5},
    };
    for (const ReadyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.storedCounter != 0xFFFFFFFF)
            SetSetting(u"CfgChange", REG_DWORD, &c.storedCounter, 4);
        if (c.cachedConfig)
            CacheConfiguration(c.cachedConfig);
        Answer(u"GetStatusGeneral", Utf16Bytes(GeneralStatus(u"idle", c.reportedCounter)));
        if (c.busy)
            Answer(u"Busy", std::string("\x01\0\0\0", 4));
        BYTE notReady = 1, useCache = 7;
        EXPECT_EQ(IsPrinterReady(&notReady, name_.c_str(), FALSE, &useCache), 1);
        EXPECT_EQ(useCache, c.wantCache);
        EXPECT_EQ(SettingDword(u"CfgChange"), c.wantStored);
        EXPECT_EQ(Asked(u"GetStatusGeneral"), c.busy ? 0 : 1);
        if (!c.busy) {
            EXPECT_EQ(notReady, 0);
        }
    }
}

struct NotReadyCase {
    const char* name;
    bool pingAnswers;
    std::string status;
};

TEST_F(QueriesTest, NotReadyLeavesTheFlags) {
    const NotReadyCase cases[] = {
        {"ping fails", false, Utf16Bytes(GeneralStatus(u"idle", 3))},
        {"two-byte status", true, std::string("\0\0", 2)},
        {"initializing", true, Utf16Bytes(GeneralStatus(u"initializing", 3))},
    };
    for (const NotReadyCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.pingAnswers)
            Answer(u"Ping", std::string("\0\0\0\0", 4));
        else
            Answer(u"Ping", std::string("\x01\0\0\0", 4));
        Answer(u"GetStatusGeneral", c.status);
        BYTE notReady = 1, useCache = 7;
        EXPECT_EQ(IsPrinterReady(&notReady, name_.c_str(), TRUE, &useCache), 0);
        EXPECT_EQ(notReady, 1);
        EXPECT_EQ(useCache, 7);
        EXPECT_EQ(SettingDword(u"CfgChange"), 0xFFFFFFFFu);
    }
}

TEST_F(QueriesTest, FirmwareVersionDecidesAndIsStoredOnlyAfterAQuery) {
    // No stored version: no cache, nothing asked.
    BYTE useCache = 1;
    CheckFirmwareVersion(name_.c_str(), &useCache);
    EXPECT_EQ(useCache, 0);
    EXPECT_TRUE(Setting(u"FwVersion").empty());

    char stored[32] = "F1.2";
    SetSetting(u"FwVersion", REG_BINARY, stored, 32);
    Answer(u"Get Printer ID", Utf16Bytes(PrinterId(u"F1.2")));
    useCache = 0;
    CheckFirmwareVersion(name_.c_str(), &useCache);
    EXPECT_EQ(useCache, 1);

    // New firmware: fresh queries, and the new version kept.
    Answer(u"Get Printer ID", Utf16Bytes(PrinterId(u"F2.0")));
    CheckFirmwareVersion(name_.c_str(), &useCache);
    EXPECT_EQ(useCache, 0);
    auto now = Setting(u"FwVersion");
    ASSERT_EQ(now.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(now.data()), "F2.0");

    // A refused query stores no all-zero version and keeps the decision.
    Answer(u"Get Printer ID", "", FALSE);
    useCache = 1;
    CheckFirmwareVersion(name_.c_str(), &useCache);
    EXPECT_EQ(useCache, 1);
    EXPECT_EQ(Setting(u"FwVersion"), now);
}

TEST_F(QueriesTest, ConfigurationFallsBackToAnExactSizeCache) {
    Answer(u"Get Config", "", FALSE);
    auto config = std::make_unique<Corvix::_QVConfiguration>();
    for (std::size_t size : {std::size_t{2203}, std::size_t{2205}}) {
        CacheConfiguration(size);
        EXPECT_EQ(QueryConfiguration(printer_, config.get(), false), 0) << size;
        EXPECT_EQ(static_cast<int>(config->error_control), -1);
    }
    std::vector<BYTE> record(2204, 0);
    const std::int32_t kind = 5;
    std::memcpy(record.data() + offsetof(Corvix::_QVConfiguration, ribbon) + 4, &kind, 4);
    ASSERT_TRUE(SetCachedPrinterData(printer_, u"Configuration", record.data(), 2204, FALSE));
    EXPECT_EQ(QueryConfiguration(printer_, config.get(), false), 1);
    EXPECT_EQ(config->ribbon.ribbon_kind, 5);
    EXPECT_EQ(QueryConfiguration(nullptr, config.get(), true), 0);
}

}  // namespace

namespace {

TEST_F(QueriesTest, PrinterFactsFoldIntoANewDevMode) {
    Answer(u"Get Config",
           Utf16Bytes(u"<?xml version=\"1.0\"?><configuration><media_info><ribbon>"
                      u"<description>ymck</description></ribbon></media_info></configuration>"));
    Answer(u"Get Caps", Utf16Bytes(u"<?xml version=\"1.0\"?><capabilities><print_type>1_side"
                                   u"</print_type><image><print_resolution>300"
                                   u"</print_resolution></image></capabilities>"));
    Answer(u"Get Printer ID", Utf16Bytes(PrinterId(u"F3.1")));
    auto dm = std::make_unique<_tagCorvixDevMode>();
    std::memset(dm.get(), 0, sizeof(*dm));
    dm->PrintSide = 3;
    ASSERT_EQ(ApplyPrinterInfoToDevMode(printer_, dm.get()), 1);
    EXPECT_EQ(dm->dmPublic.dmMediaType, 257u);
    EXPECT_EQ(dm->dmPublic.dmPrintQuality, 300);
    EXPECT_EQ(dm->PrintSide, 1);
    EXPECT_EQ(+dm->FrontColor, 3u);  // ymck on one side
    auto fw = Setting(u"FwVersion");
    ASSERT_EQ(fw.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(fw.data()), "F3.1");

    // The caps reached the cache; a record without lists is its 188 bytes alone, which the
    // reader refuses, so the next opening asks the printer again.
    std::vector<BYTE> cached(512);
    DWORD got = 0;
    ASSERT_TRUE(
        corvix::printer::GetCachedPrinterData(printer_, u"Capabilities", cached.data(), 512, &got));
    EXPECT_EQ(got, 188u);
    Corvix::_Capabilities caps;
    EXPECT_EQ(QueryCapabilities(printer_, &caps, true), 0);
}

TEST_F(QueriesTest, UnansweredPrinterLeavesTheDevModeAndFirmware) {
    for (const char16_t* request : {u"Get Config", u"Get Caps", u"Get Media", u"Get Printer ID"})
        Answer(request, "", FALSE);
    char stored[32] = "F1.0";
    SetSetting(u"FwVersion", REG_BINARY, stored, 32);
    auto dm = std::make_unique<_tagCorvixDevMode>();
    std::memset(dm.get(), 0, sizeof(*dm));
    dm->dmPublic.dmMediaType = 261;
    dm->dmPublic.dmPrintQuality = 150;
    auto before = std::make_unique<_tagCorvixDevMode>(*dm);
    ASSERT_EQ(ApplyPrinterInfoToDevMode(printer_, dm.get()), 1);
    EXPECT_EQ(std::memcmp(dm.get(), before.get(), sizeof(*dm)), 0);
    auto fw = Setting(u"FwVersion");
    ASSERT_EQ(fw.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(fw.data()), "F1.0");
}

}  // namespace
