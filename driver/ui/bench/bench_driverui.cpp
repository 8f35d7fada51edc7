// One preferences opening's printer facts (readiness, firmware check, configuration,
// capabilities and media) answered from the caches against asked of the printer, with the
// spooler and a scripted language monitor in the bench process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/paths.h"
#include "driverui/capscache.h"
#include "driverui/printerinfo.h"
#include "driverui/queries.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/winspool.h"
#include "test_monitors.h"

namespace {

using namespace corvix::driverui;

// The size counts one unit past the text, so the terminating null that c_str() guarantees goes
// into the bytes too: a four-character text gives 10 bytes.
std::string Utf16Bytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()),
                       (text.size() + 1) * sizeof(char16_t));
}

// Stores the bytes the scripted monitor gives for a request, under the monitor's own lock. A
// second call with the same request replaces the first answer.
void Answer(const std::u16string& request, const std::string& data) {
    std::lock_guard lock(testmon::Get().mu);
    testmon::DataAnswer a;
    a.count = static_cast<DWORD>(data.size());
    a.data = data;
    testmon::Get().answers[request] = a;
}

// Builds a whole spooler in a temporary root, with one printer whose language monitor is scripted.
// The constructor's order matters: root, service, monitors, driver, printer, answers, then the
// openings that use them all.
struct Machine {
    std::filesystem::path root;
    std::unique_ptr<corvix::spooler::Service> service;
    HANDLE printer = nullptr;
    std::u16string name = u"Card";

    Machine() {
        char tmpl[] = "/tmp/bench-driverui-XXXXXX";
        root = mkdtemp(tmpl);
        // Set before the service starts and before the driver folder is asked for, so that a
        // reader of the variable finds the temporary root.
        setenv("CORVIX_ROOT", root.c_str(), 1);
        testmon::Register();
        std::string err;
        service = corvix::spooler::Service::Start({}, &err);
        std::u16string pm = u"Test PM", lm = u"Test LM", env = u"Windows x64",
                       pmDll = u"testpm.dll", lmDll = u"testlm.dll";
        MONITOR_INFO_2W m1{pm.data(), env.data(), pmDll.data()};
        AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m1));
        MONITOR_INFO_2W m2{lm.data(), env.data(), lmDll.data()};
        AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m2));
        std::u16string driver = u"Card Driver", file = u"CorvixDrv.dll", none;
        // The unnamed stream closes at the end of the statement, so the file is complete on disk
        // before AddPrinterDriverW runs.
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = driver.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        d.pConfigFile = none.data();
        // Ties the driver to the language monitor added above.
        d.pMonitorName = lm.data();
        AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
        std::u16string port = u"TEST1:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        if (HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p)))
            ClosePrinter(h);
        printer = corvix::printer::OpenPrinterAnyAccess(name.c_str());

        // The explicit length keeps the three zero bytes; without it the string would end after
        // the first byte.
        Answer(u"Ping", std::string("\x01\0\0\0", 4));
        Answer(u"GetStatusGeneral",
               Utf16Bytes(u"<?xml version=\"1.0\"?><get_general_status><printer_state>idle"
                          u"</printer_state><param_chg_counter>17</param_chg_counter>"
                          u"</get_general_status>"));
        Answer(u"Get Config",
               Utf16Bytes(u"<?xml version=\"1.0\"?><configuration><media_info><ribbon>"
                          u"<description>ymck</description></ribbon></media_info>"
                          u"<standby_timeout>9</standby_timeout></configuration>"));
        Answer(u"Get Caps", Utf16Bytes(u"<?xml version=\"1.0\"?><capabilities><print_type>2_side"
                                       u"</print_type><image><print_resolution>300"
                                       u"</print_resolution></image></capabilities>"));
        Answer(u"Get Media", Utf16Bytes(u"<?xml version=\"1.0\"?><media><cards><card><type>1"
                                        u"</type></card></cards></media>"));
        Answer(u"Get Printer ID",
               Utf16Bytes(u"<?xml version=\"1.0\"?><printer_id><firmware_version>F1.2"
                          u"</firmware_version></printer_id>"));
        // The version a first-use set-up stores, and one fresh opening to fill the caches
        // and the configuration counter.
        char firmware[32] = "F1.2";
        // Writes the whole 32-byte array, the text followed by zeros. The text equals the
        // firmware_version answered above, so stored and reported versions agree.
        SetPrinterDataExW(printer, const_cast<LPWSTR>(u"CORVIX_SETTING"),
                          const_cast<LPWSTR>(u"FwVersion"), REG_BINARY,
                          reinterpret_cast<LPBYTE>(firmware), sizeof(firmware));
        Opening(false);
        Opening(false);
    }
    // Undone in reverse: the handle closes while the service still runs, and the files go last.
    // The error_code form keeps a failed removal from throwing out of the destructor.
    ~Machine() {
        if (printer)
            ClosePrinter(printer);
        if (service)
            service->Stop();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Whether the opening could use the caches.
    bool Opening(bool allowCache) {
        // The starting values mean not ready and no cache, so a check that leaves them untouched
        // leads to a fresh query.
        BYTE notReady = 1, useCache = 0;
        IsPrinterReady(&notReady, name.c_str(), FALSE, &useCache);
        CheckFirmwareVersion(name.c_str(), &useCache);
        // Both checks have run by now even when allowCache is false, so the two benchmarks carry
        // their cost alike and differ only in the three queries below.
        const bool cached = allowCache && useCache == 1;
        auto config = std::make_unique<Corvix::_QVConfiguration>();
        QueryConfiguration(printer, config.get(), cached);
        Corvix::_Capabilities caps;
        // Zeroed first because ReleaseCapabilities frees the record's lists, which must not be
        // stray pointers if the query fills nothing.
        std::memset(&caps, 0, sizeof(caps));
        QueryCapabilities(printer, &caps, cached);
        ReleaseCapabilities(caps);
        Corvix::_QVMediaInfo* media = Corvix::GetQVMedia();
        Corvix::BuildQVMedia(media);
        QueryMedia(printer, media, cached);
        Corvix::DestroyQVMedia(media);
        return cached;
    }
};

// Built at the first call and shared by both benchmarks. Each calls it ahead of its timing loop,
// so the set-up is not measured.
Machine& TheMachine() {
    static Machine m;
    return m;
}

void BM_OpeningFromCache(benchmark::State& state) {
    Machine& m = TheMachine();
    // An untimed trial: without it, a refused cache would go unnoticed and fresh queries would be
    // timed under this name.
    if (!m.Opening(true))
        state.SkipWithError("the caches are not used");
    for (auto _ : state)
        m.Opening(true);
}
BENCHMARK(BM_OpeningFromCache)->Unit(benchmark::kMillisecond);

void BM_OpeningFresh(benchmark::State& state) {
    Machine& m = TheMachine();
    for (auto _ : state)
        m.Opening(false);
}
BENCHMARK(BM_OpeningFresh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
