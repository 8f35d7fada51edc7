// One queue's settings out to a file and back: the spooler core runs in this process and is
// reached over its socket, the machine root lies on tmpfs. The same run times the DOM's save and
// load of that file and one printer-data read, the parts the export and import are made of.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/paths.h"
#include "com/com.h"
#include "printer/printerdata.h"
#include "settings/defaults.h"
#include "settings/queuestores.h"
#include "settings/settingsfile.h"
#include "spooler/service.h"
#include "spooler/winspool.h"
#include "xml/dom.h"

namespace {

namespace fs = std::filesystem;
// Times a queue's settings going out to a file and back, along with two of the parts: a DOM load
// and save of that file, and one printer-data read. The benchmarks share one machine root, spooler
// service and filled queue, built on first use and removed at exit. The whole trip is reported in
// milliseconds, as is the DOM part, and the single read in microseconds.
const std::u16string kQueue = u"Card Printer";

// Owns the temporary root, the service and the DEVMODE bytes that the export benchmarks pass on.
// Results of the set-up calls are mostly unchecked, so a broken set-up shows up later, as a failed
// export or import.
struct Setup {
    fs::path root;
    std::unique_ptr<corvix::spooler::Service> service;
    std::vector<BYTE> devmode;

    Setup() {
        char tmpl[] = "/dev/shm/bench-settings-XXXXXX";
        // The root is made and put in the environment before the service starts and before the
        // driver folder is asked for, since both are to use it.
        root = ::mkdtemp(tmpl);
        ::setenv("CORVIX_ROOT", root.c_str(), 1);
        std::string err;
        service = corvix::spooler::Service::Start({}, &err);
        fs::create_directories(corvix::SpoolerDriverFolder());
        fs::create_directories(root / "drive_c" / "out");
        // A placeholder holding plain text, not a loadable module; its name matches the driver
        // path registered below.
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        // The structures take non-const pointers, so the texts live in writable strings that must
        // outlast the calls below.
        std::u16string driver = u"Card Driver", env = u"Windows x64", file = u"CorvixDrv.dll",
                       empty, port = u"NUL:", name = kQueue;
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = driver.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = empty.data();
        d.pConfigFile = empty.data();
        AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        if (HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p)))
            ClosePrinter(h);

        _tagCorvixDevMode dm = corvix::settings::DefaultSettingsDevMode();
        dm.FrontColor = dm.BackColor = 0x4F;
        devmode.assign(reinterpret_cast<BYTE*>(&dm), reinterpret_cast<BYTE*>(&dm) + sizeof dm);
        HANDLE h = corvix::printer::OpenPrinterAnyAccess(kQueue.c_str());
        // Each of the four lists gets 160 bytes, so the export has binary values to carry and not
        // just absent ones.
        std::vector<BYTE> rects(10 * 16, 7);
        for (const char16_t* list :
             {u"AM_K_PANEL_FRONT", u"AM_K_PANEL_BACK", u"AM_UV_FRONT", u"AM_UV_BACK"})
            SetPrinterDataExW(h, corvix::printer::kSettingsKey, list, REG_BINARY, rects.data(),
                              static_cast<DWORD>(rects.size()));
        // Stored with its terminator: 11 characters and a null at two bytes each make 24 bytes per
        // value.
        std::u16string text = u"custom text";
        for (const char16_t* v :
             {u"FrontCustomText", u"BackCustomText", u"UVFileNameFront", u"UVFileNameBack",
              u"OPFileNameFront", u"OPFileNameBack", u"IBFileNameFront", u"IBFileNameBack"})
            SetPrinterDataExW(h, corvix::printer::kSettingsKey, v, REG_SZ,
                              reinterpret_cast<BYTE*>(text.data()),
                              static_cast<DWORD>((text.size() + 1) * 2));
        ClosePrinter(h);
    }
    ~Setup() {
        // The service stops before its root is deleted. The error_code form of remove_all reports
        // failure without throwing, which would end the program in a destructor.
        if (service)
            service->Stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Setup& Get() {
    // Built on the first call and kept until exit. The benchmarks call this ahead of their timed
    // loops, so the set-up is not counted.
    static Setup s;
    return s;
}

void BM_ExportImportOneQueue(benchmark::State& state) {
    Setup& s = Get();
    corvix::settings::QueueStores stores(kQueue);
    for (auto _ : state) {
        int e = corvix::settings::ExportSettingsFile(
            reinterpret_cast<const DEVMODEW*>(s.devmode.data()), u"C:\\out\\q.xml", stores);
        // A new result for each pass, so allocating and zeroing its DEVMODE buffer is part of the
        // measured time.
        corvix::settings::ImportResult r;
        int i = corvix::settings::ReadSettingsFile(u"C:\\out\\q.xml", r);
        corvix::settings::ApplyStoreWrites(kQueue, r);
        if (e != 0 || i != 0)
            state.SkipWithError("export or import failed");
    }
}
BENCHMARK(BM_ExportImportOneQueue)->Unit(benchmark::kMillisecond);

void BM_DomSaveLoad(benchmark::State& state) {
    Setup& s = Get();
    corvix::settings::QueueStores stores(kQueue);
    // Writes the input file outside the timed loop, so this benchmark also works when it is run
    // alone by a filter.
    corvix::settings::ExportSettingsFile(reinterpret_cast<const DEVMODEW*>(s.devmode.data()),
                                         u"C:\\out\\q.xml", stores);
    // The DOM objects below need COM on this thread. Each document is released at the end of its
    // pass, hence before CoUninitialize.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (auto _ : state) {
        IXMLDOMDocumentPtr doc;
        doc.CreateInstance(u"MSXML2.DOMDocument.3.0");
        // Has to be set before load, because whitespace-only nodes are dropped during parsing.
        doc->PutpreserveWhiteSpace(VARIANT_TRUE);
        doc->load(_variant_t(u"C:\\out\\q.xml"));
        // Saved under a second name, so each pass loads the same unchanged input.
        doc->save(_variant_t(u"C:\\out\\q2.xml"));
    }
    CoUninitialize();
}
BENCHMARK(BM_DomSaveLoad)->Unit(benchmark::kMillisecond);

void BM_OnePrinterDataRead(benchmark::State& state) {
    // Called only for its effect: the queue and its data must exist before the read.
    Get();
    corvix::settings::QueueStores stores(kQueue);
    // The figure includes opening and closing the queue, which the store does around each read.
    // DoNotOptimize keeps the unused result from being optimised away.
    for (auto _ : state)
        benchmark::DoNotOptimize(stores.PrinterData(u"AM_K_PANEL_FRONT"));
}
BENCHMARK(BM_OnePrinterDataRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
