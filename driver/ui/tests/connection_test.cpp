// The driver UI on a printer connection: the server's spooler runs in a child process with its
// own root and queue "Q"; this process is the client and reaches it as "\\SRV\Q".
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "driverui/docevent.h"
#include "driverui/setup.h"
#include "printer/devmode.h"
#include "spooler/driverui.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winddiui.h"
#include "test_monitors.h"

namespace {

namespace fs = std::filesystem;
using namespace corvix::driverui;
using corvix::spooler::test_support::AddTestDriver;
using corvix::spooler::test_support::AddTestQueue;
using corvix::spooler::test_support::MakeOpenRoot;
using corvix::spooler::test_support::RegisterServer;
using corvix::spooler::test_support::ServerProcess;

void AddTestMonitors() {
    for (auto [name, dll] :
         {std::pair{u"Test PM", u"testpm.dll"}, std::pair{u"Test LM", u"testlm.dll"}}) {
        std::u16string n(name), env = u"Windows x64", d(dll);
        MONITOR_INFO_2W m{n.data(), env.data(), d.data()};
        AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m));
    }
}

void Answer(const std::u16string& request, const std::string& data, BOOL result) {
    std::lock_guard lock(testmon::Get().mu);
    testmon::DataAnswer a;
    a.result = result;
    a.lastError = result ? 0 : ERROR_NOT_READY;
    a.count = static_cast<DWORD>(data.size());
    a.data = data;
    testmon::Get().answers[request] = a;
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        serverRoot_ = MakeOpenRoot("driverui-conn");
        clientRoot_ = MakeOpenRoot("driverui-conn");
        // The server: queue "Q" on the test port, whose printer is ready and answers no query.
        ASSERT_TRUE(server_.Start(serverRoot_, &testmon::Register, [] {
            AddTestMonitors();
            HANDLE q = nullptr;
            if (!AddTestDriver(u"Card Driver", u"Test LM") ||
                (q = AddTestQueue(u"Q", u"TEST1:", u"Card Driver")) == nullptr)
                return false;
            ClosePrinter(q);
            Answer(u"Ping", std::string("\x01\0\0\0", 4), TRUE);
            for (const char16_t* r : {u"Get Config", u"Get Caps", u"Get Media", u"Get Printer ID"})
                Answer(r, "", FALSE);
            return true;
        })) << "the server did not start";
        setenv("CORVIX_ROOT", clientRoot_.c_str(), 1);
        testmon::Get().Reset();
        testmon::Register();
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        AddTestMonitors();
        // A connection needs the client's own copy of the queue's driver.
        ASSERT_TRUE(AddTestDriver(u"Card Driver", u"Test LM")) << GetLastError();
        ASSERT_TRUE(RegisterServer(u"SRV", serverRoot_));
        ASSERT_TRUE(AddPrinterConnectionW(name_.data())) << GetLastError();
    }
    void TearDown() override {
        server_.Stop();
        if (service_)
            service_->Stop();
        service_.reset();
        testmon::Get().Reset();
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        fs::remove_all(serverRoot_, ec);
        fs::remove_all(clientRoot_, ec);
    }

    // "Init" of the server's queue, read through the connection; nullopt when missing.
    std::optional<DWORD> ServerInit() {
        HANDLE h = nullptr;
        if (!OpenPrinterW(name_.data(), &h, nullptr))
            return std::nullopt;
        DWORD value = 0, type = 0, got = 0;
        const DWORD rc =
            GetPrinterDataExW(h, const_cast<LPWSTR>(u"CORVIX_SETTING"), const_cast<LPWSTR>(u"Init"),
                              &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &got);
        ClosePrinter(h);
        if (rc != ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }

    std::string serverRoot_, clientRoot_;
    ServerProcess server_;
    std::unique_ptr<corvix::spooler::Service> service_;
    std::u16string name_ = u"\\\\SRV\\Q";
};

// Each default DEVMODE asked through a connection runs the set-up again, and neither call marks
// the server's queue: its own users' first use stays to come.
TEST_F(ConnectionTest, SetUpThroughAConnectionNeverMarksTheServersQueue) {
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        std::vector<BYTE> buf(8387 + 16, 0xA5);
        LONG needed = 8387;
        ASSERT_TRUE(ConvertDevMode(name_.data(), nullptr, reinterpret_cast<PDEVMODEW>(buf.data()),
                                   &needed, CDM_DRIVER_DEFAULT))
            << GetLastError();
        const auto& dm = *reinterpret_cast<const _tagCorvixDevMode*>(buf.data());
        EXPECT_EQ(+dm.dmPublic.dmSize, 220);
        EXPECT_EQ(+dm.dmPublic.dmDriverExtra, 8167);
        EXPECT_EQ(buf[8387], 0xA5);
        EXPECT_FALSE(ServerInit().has_value());
        EXPECT_FALSE(IsPrinterInitialized(name_.c_str()));
    }
    EXPECT_EQ(SetPrinterInitialized(name_.c_str()), 1);
    EXPECT_FALSE(ServerInit().has_value());
    // Any other mode writes nothing either.
    LONG needed = 0;
    EXPECT_TRUE(ConvertDevMode(name_.data(), nullptr, nullptr, &needed, CDM_CONVERT));
    EXPECT_FALSE(ServerInit().has_value());
}

// A document on a connection starts the error display program of the client's driver folder
// with the connection's name, the server queue's port and the job; only at STARTDOCPOST.
TEST_F(ConnectionTest, DocumentOnAConnectionStartsTheWatchAtStartDocPostOnly) {
    const fs::path record = fs::path(clientRoot_) / "notify-args";
    const fs::path program = corvix::SpoolerDriverFolder() / "KWXNotify.exe";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                           << record.string() << ".tmp'\nmv '" << record.string() << ".tmp' '"
                           << record.string() << "'\n";
    ::chmod(program.c_str(), 0755);
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(name_.data(), &h, nullptr));
    DWORD job = 42;
    EXPECT_EQ(DocumentEvent(h, nullptr, DOCUMENTEVENT_STARTDOC, sizeof job, &job, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record)) << "STARTDOC started a watch";
    EXPECT_EQ(DocumentEvent(h, nullptr, DOCUMENTEVENT_STARTDOCPOST, sizeof job, &job, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    ClosePrinter(h);
    for (int i = 0; i < 1000 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::stringstream words;
    words << in.rdbuf();
    EXPECT_EQ(words.str(), "\\\\SRV\\Q\nTEST1:\n42\n");
}

}  // namespace
