// A two-sided YMCKO card (front photo and 20 text runs, back text) and a YMCKK card with stripe
// tags, from StartDocW to the bytes handed to the spooler, through the driver on a FILE: queue of
// a spooler in this process; the baseline composes the same two images with the job composer and
// writes them itself. The plane builders alone over a whole raster.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/paths.h"
#include "com/com.h"
#include "gdi/wingdi.h"
#include "imaging.h"
#include "pdev.h"
#include "printer/devmode.h"
#include "qvj/jobxml.h"
#include "registry/winreg.h"
#include "rpc/rpc.h"
#include "spooler/service.h"
#include "spooler/winspool.h"

namespace {

namespace fs = std::filesystem;

// The surroundings shared by the spooler benchmarks: a temporary root, a spooler service in this
// process, one queue with its default settings, and the photo that the driver benchmarks draw.
struct Setup {
    fs::path root;
    std::unique_ptr<corvix::spooler::Service> service;
    std::vector<BYTE> photo;
    BITMAPINFO info{};

    // The order matters: the root must be in the environment before the service starts, the
    // service must run before the driver is added, and the driver must exist before the queue that
    // names it.
    Setup() {
        char tmpl[] = "/tmp/bench-driver-XXXXXX";
        root = mkdtemp(tmpl);
        ::chmod(root.c_str(), 0755);
        setenv("CORVIX_ROOT", root.c_str(), 1);
        fs::create_directories(root / "drive_c");
        corvix::spooler::ServiceOptions o;
        std::string err;
        service = corvix::spooler::Service::Start(o, &err);
        const char* bin = std::getenv("CORVIX_BIN_DIR");
        const fs::path dir =
            bin ? fs::path(bin)
                : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
        // Named, writable strings, because the spooler structures take non-const pointers; they
        // have to stay alive until the calls below return.
        std::u16string name = u"KWX Series Q Card Printer", env = u"Windows x64",
                       file = corvix::ToWindowsPath(dir / "CorvixDrv.dll"), none;
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = name.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pConfigFile = none.data();
        d.pDataFile = none.data();
        AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
        // On a FILE: port the output goes to the file named in each job's document info, so every
        // benchmark passes an output path.
        std::u16string queue = u"Card", port = u"FILE:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = queue.data();
        p.pPortName = port.data();
        p.pDriverName = name.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        DWORD one = 1;
        SetPrinterDataExW(h, u"CORVIX_SETTING", u"Init", REG_DWORD, reinterpret_cast<LPBYTE>(&one),
                          sizeof one);
        auto dm = std::make_unique<_tagCorvixDevMode>();
        // Whatever is not set below stays zero.
        std::memset(static_cast<void*>(dm.get()), 0, sizeof *dm);
        DEVMODEW& pub = dm->dmPublic;
        std::copy(queue.begin(), queue.end(), pub.dmDeviceName);
        pub.dmSpecVersion = 0x400;
        pub.dmDriverVersion = 0x200;
        // The public size and the private size together tell a reader how many bytes the settings
        // take: 220 + 8167 = 8387. Both have to follow the structure if it changes.
        pub.dmSize = 220;
        pub.dmDriverExtra = 8167;
        pub.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLOR;
        pub.dmOrientation = 2;
        pub.dmPaperSize = 258;
        pub.dmCopies = 1;
        pub.dmDefaultSource = 256;
        pub.dmColor = 2;
        pub.dmPrintQuality = pub.dmYResolution = 300;
        pub.dmMediaType = 258;
        dm->PrintSide = 3;
        dm->FrontColor = dm->BackColor = 0x0B;
        // The same settings are stored at both levels: 2 is the queue's full record, 8 its global
        // default settings.
        for (DWORD level : {2u, 8u}) {
            DWORD need = 0;
            // The first call only asks for the size. Level 2 is read back before it is set because
            // SetPrinterW takes the whole record, and the other members must keep their values.
            GetPrinterW(h, level, nullptr, 0, &need);
            // If no size comes back, the buffer is still a zeroed PRINTER_INFO_2W, large enough
            // for either structure. The strings that the record points to lie in this buffer as
            // well, so it must outlive SetPrinterW.
            std::vector<BYTE> buf(std::max<DWORD>(need, sizeof(PRINTER_INFO_2W)));
            if (need) {
                GetPrinterW(h, level, buf.data(), need, &need);
            }
            LPDEVMODEW* slot = level == 2
                                   ? &reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode
                                   : &reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
            *slot = &dm->dmPublic;
            SetPrinterW(h, level, buf.data(), 0);
        }
        ClosePrinter(h);
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 400;
        // A negative height means that the rows are stored from the top down.
        info.bmiHeader.biHeight = -500;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        // 400 pixels of three bytes make 1200 bytes a row, already a multiple of four, so there is
        // no padding to allow for.
        photo.resize(std::size_t(1200) * 500);
        for (std::size_t i = 0; i < photo.size(); ++i) {
            // A repeatable pattern, cut to the low byte. The row number shifts each row: row 0
            // starts with 0, row 1 with 1200 * 7 + 1 = 8401, which is 209.
            photo[i] = BYTE(i * 7 + i / 1200);
        }
    }
    // The service is stopped before the directory tree it works in is removed.
    ~Setup() {
        service->Stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Built on the first call and kept until the process ends. The benchmarks call it ahead of their
// timing loops, so the set-up is not measured.
Setup& Env() {
    static Setup s;
    return s;
}

void BM_DriverCard(benchmark::State& state) {
    Setup& s = Env();
    // Without settings of its own the DC takes the queue's defaults, those stored by Setup. It is
    // made once, so the loop measures whole jobs but not the opening of the device.
    HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, nullptr);
    if (!dc) {
        state.SkipWithError("no printer DC");
        return;
    }
    std::u16string doc = u"Bench card", out = u"C:\\bench.prn";
    for (auto _ : state) {
        DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), out.c_str(), nullptr, 0};
        StartDocW(dc, &di);
        StartPage(dc);
        // Source and target are both 400 by 500, so no scaling enters the measurement.
        StretchDIBits(dc, 20, 20, 400, 500, 0, 0, 400, 500, s.photo.data(), &s.info, DIB_RGB_COLORS,
                      SRCCOPY);
        for (int i = 0; i < 20; ++i) {
            // The last argument counts characters and must match the literal. The twenty lines run
            // from y = 20 to 20 + 19 * 30 = 590.
            TextOutW(dc, 450, 20 + i * 30, u"Member 0042 JANE SAMPLE", 23);
        }
        EndPage(dc);
        // The second page is the back of the card.
        StartPage(dc);
        TextOutW(dc, 40, 40, u"If found, please return", 23);
        EndPage(dc);
        EndDoc(dc);
    }
    DeleteDC(dc);
}
BENCHMARK(BM_DriverCard)->Unit(benchmark::kMillisecond);

// A YMCKK card: the front extracts its black text, the K-only back goes through the error
// diffusion, and magnetic tags keep the text-free copy of each page.
void BM_DriverMagCard(benchmark::State& state) {
    Setup& s = Env();
    // Builds a full set of settings instead of changing the queue's defaults, so the other
    // benchmarks are not affected by this card type.
    auto dm = std::make_unique<_tagCorvixDevMode>();
    std::memset(static_cast<void*>(dm.get()), 0, sizeof *dm);
    DEVMODEW& pub = dm->dmPublic;
    const std::u16string queue = u"Card";
    std::copy(queue.begin(), queue.end(), pub.dmDeviceName);
    pub.dmSpecVersion = 0x400;
    pub.dmDriverVersion = 0x200;
    pub.dmSize = 220;
    pub.dmDriverExtra = 8167;
    // dmFields tells which public members count; DM_MEDIATYPE is there for the media type set
    // below.
    pub.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLOR | DM_MEDIATYPE;
    pub.dmOrientation = 2;
    pub.dmPaperSize = 258;
    pub.dmCopies = 1;
    pub.dmDefaultSource = 256;
    pub.dmColor = 2;
    pub.dmPrintQuality = pub.dmYResolution = 300;
    pub.dmMediaType = 259;
    dm->PrintSide = 3;
    dm->FrontColor = 0x03;
    dm->BackColor = 0x01;
    dm->MonoIPOptions = 0;
    dm->KPanelFront.MonoExtraction = 0x02;
    dm->FeatureBits = corvix::printer::kFeatureMagEncodeEnabled;
    dm->MagData.MagEncodeType = 1;
    dm->MagData.MagEncodeCoercivity = 2;
    // Settings passed here take the place of the queue's defaults for this DC alone.
    HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm->dmPublic);
    if (!dc) {
        state.SkipWithError("no printer DC");
        return;
    }
    std::u16string doc = u"Bench stripe card", out = u"C:\bench.prn";
    for (auto _ : state) {
        DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), out.c_str(), nullptr, 0};
        StartDocW(dc, &di);
        StartPage(dc);
        StretchDIBits(dc, 20, 20, 400, 500, 0, 0, 400, 500, s.photo.data(), &s.info, DIB_RGB_COLORS,
                      SRCCOPY);
        for (int i = 0; i < 20; ++i) {
            TextOutW(dc, 450, 20 + i * 30, u"Member 0042 JANE SAMPLE", 23);
        }
        // The tags are drawn as ordinary text runs, below the last of the twenty lines. Their
        // lengths, 19 and 16, include the three-character prefix.
        TextOutW(dc, 450, 620, u"~1=SAMPLE/JANE^0042", 19);
        TextOutW(dc, 450, 600, u"~2=12345678=0042", 16);
        EndPage(dc);
        StartPage(dc);
        // The photo is repeated on the back to give the error diffusion a full-tone picture to
        // work on.
        StretchDIBits(dc, 20, 20, 400, 500, 0, 0, 400, 500, s.photo.data(), &s.info, DIB_RGB_COLORS,
                      SRCCOPY);
        TextOutW(dc, 40, 560, u"If found, please return", 23);
        EndPage(dc);
        EndDoc(dc);
    }
    DeleteDC(dc);
}
BENCHMARK(BM_DriverMagCard)->Unit(benchmark::kMillisecond);

// The plane builders over a whole landscape raster of a photo-like page.
HSURF BenchPage() {
    // A row takes 1024 * 3 = 3072 bytes, the divisor used in the pattern below. The caller owns
    // the returned surface and has to delete it.
    HSURF page = corvix::render::NewPlane(1024, 648, BMF_24BPP);
    SURFOBJ* so = EngLockSurface(page);
    // The bits may be touched only between the lock and the unlock.
    auto* bits = static_cast<BYTE*>(so->pvBits);
    for (ULONG i = 0; i < so->cjBits; ++i) {
        bits[i] = BYTE(i * 7 + i / 3072);
    }
    EngUnlockSurface(so);
    return page;
}

// Needs neither spooler nor queue, so Env is not called: a default device record with one option
// set is enough for the builders.
void BM_Planes(benchmark::State& state) {
    corvix::render::CDrvPDev pdev;
    pdev.dm.MonoIPOptions = 2;
    HSURF page = BenchPage();
    for (auto _ : state) {
        HSURF plane = nullptr;
        switch (state.range(0)) {
            // Making and deleting the copy is kept out of the measured time, which leaves the
            // builder itself and the deletion of its plane.
            case 0: {
                // The diffusion works in the page's own bytes: a fresh copy each time.
                state.PauseTiming();
                HSURF work = BenchPage();
                state.ResumeTiming();
                plane = corvix::render::MakeDiffusionPlaneFrom(&pdev, work);
                state.PauseTiming();
                EngDeleteSurface(work);
                state.ResumeTiming();
                break;
            }
            case 1:
                // This builder and the two below are given the same page on every pass, unlike the
                // diffusion.
                plane = corvix::render::MakeHalftonePlaneFrom(&pdev, page);
                break;
            case 2:
                plane = corvix::render::MakeGrayPlane(&pdev, page);
                break;
            default:
                plane = corvix::render::MakeNearBlackPlaneFrom(&pdev, page);
                break;
        }
        benchmark::DoNotOptimize(plane);
        // Every pass deletes its plane, or a long run would pile up surfaces.
        EngDeleteSurface(plane);
    }
    EngDeleteSurface(page);
    // In the order of the switch. A new builder needs a case, a name here and a wider range in the
    // registration, since the range value is the index.
    static const char* const kNames[] = {"diffusion", "halftone", "grey", "near black"};
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_Planes)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ComposerBaseline(benchmark::State& state) {
    // Called only for its side effect: the spooler and the queue must exist before OpenPrinterW.
    Env();
    // An all-white raster of the same size as the driver's card, 1024 by 648 at three bytes a
    // pixel.
    std::vector<BYTE> image(std::size_t(1024) * 3 * 648, 0xFF);
    BYTE header[54] = {'B', 'M'};
    std::u16string n = u"Card";
    std::u16string doc = u"Baseline", out = u"C:\\baseline.prn", type = u"RAW";
    // Paired with CoUninitialize after the loop. The job object lives inside the loop body, so it
    // is gone before COM is closed.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (auto _ : state) {
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
        // The printer is opened and closed within each pass, whereas the driver benchmarks keep
        // one DC for all passes.
        OpenPrinterW(n.data(), &h, &d);
        // RAW data is passed on by the spooler as it is, without a driver drawing anything.
        DOC_INFO_1W di{doc.data(), out.data(), type.data()};
        StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
        CQVJXML job;
        // Each pass composes a new job under a fresh identifier.
        GUID id{};
        UuidCreate(&id);
        job.CreateXMLDoc(id);
        job.AddCardAttributes(0, u"0", 1, u"no", 0, 0, nullptr);
        for (int slot = 1; slot <= 2; ++slot) {
            const WCHAR* side = slot == 1 ? u"front" : u"back";
            job.AddSideAttributes(side, nullptr, u"landscape", 0, u"normal");
            job.AddPrintAttributes(side, u"color", nullptr, 0, false, false);
            // The slot number as a one-character string, "1" or "2", which ties the graphics entry
            // to the image handed over under the same slot.
            const WCHAR ref[2] = {WCHAR(u'0' + slot), 0};
            job.AddGraphicsAttributes(u"bmp", ref, 1024, 648, 1);
            job.SendJobReferences(slot, image.data(), int(image.size()), header, 54, 0, nullptr);
        }
        job.SendXML(0, nullptr);
        std::vector<BYTE> buf(65536);
        // Slot 0 stands for the job's XML, 1 and 2 for the front and back images; the XML
        // therefore goes out first.
        for (int slot = 0; slot <= 2; ++slot) {
            ULONG got = 0;
            if (slot == 0) {
                job.OpenJobXML();
            } else {
                job.OpenImageData(slot);
            }
            do {
                // Cleared before each read, so a call that delivers nothing ends the loop even if
                // it leaves the count alone.
                got = 0;
                if (slot == 0) {
                    job.GetJobXML(buf.data(), ULONG(buf.size()), &got);
                } else {
                    job.GetImageData(slot, buf.data(), ULONG(buf.size()), &got);
                }
                DWORD written = 0;
                if (got) {
                    WritePrinter(h, buf.data(), got, &written);
                }
            } while (got);
        }
        EndDocPrinter(h);
        ClosePrinter(h);
    }
    CoUninitialize();
}
BENCHMARK(BM_ComposerBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
