/*
 * Hosts a spooler on a temporary root, prints documents through GDI calls and takes the resulting
 * card stream apart. SetUp starts the service and adds the driver and the queue "Card"; a test
 * then stores a DEVMODE with SetUpQueue before it calls Print. Print draws the pages, waits until
 * the queue holds no job and returns the bytes of the output file, which ParseStream splits into
 * blocks. The root and the service are shared by all steps of one test, and TearDown stops the
 * service before it deletes the root.
 */
#include "driver_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "printer/cardblock.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace drvtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Without the variable the folder is found from the running program: a test at build/tests/x looks
// in build/bin.
fs::path BinDir() {
    const char* d = std::getenv("CORVIX_BIN_DIR");
    return d ? fs::path(d) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

// Does no bounds check, so callers make sure that four bytes remain at `at`.
std::uint32_t Le32(const std::string& s, std::size_t at) {
    return corvix::printer::ReadLe32(reinterpret_cast<const BYTE*>(s.data() + at));
}

// Null when the open fails; otherwise the caller closes the handle. The name is a local string
// because OpenPrinterW takes a pointer to non-const text.
HANDLE OpenCard(ACCESS_MASK access) {
    std::u16string n = u"Card";
    PRINTER_DEFAULTSW d{nullptr, nullptr, access};
    HANDLE h = nullptr;
    return OpenPrinterW(n.data(), &h, &d) ? h : nullptr;
}

}  // namespace

// Appends to `blocks` as it goes, so after a failure the blocks read before the error are still
// there.
bool ParseStream(const std::string& s, std::vector<Block>& blocks, std::string& error) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Tested before the block header, since a log record starts with its own tag and has no
        // masked length. It is attached to the block read last, so a record at the very start of
        // the stream is an error.
        if (s.size() - pos >= 4 && s.compare(pos, 4, "TLOG") == 0) {
            if (blocks.empty() || s.size() - pos < corvix::printer::kJobLogRecordSize) {
                error = "a log record without its block or cut short";
                return false;
            }
            blocks.back().log = s.substr(pos, corvix::printer::kJobLogRecordSize);
            pos += corvix::printer::kJobLogRecordSize;
            continue;
        }
        if (s.size() - pos < 32) {
            error = "a block shorter than a header and a trailer";
            return false;
        }
        Block b;
        // The length is stored XORed with a mask and counts the whole block, from this field to
        // the end of the trailer.
        b.length = Le32(s, pos) ^ corvix::printer::kBlockLengthMask;
        if (b.length > s.size() - pos) {
            error = "a block longer than the stream";
            return false;
        }
        const std::string block = s.substr(pos, b.length);
        std::size_t at = 0;
        // Every chunk has a 16-byte header: the tag at 4, a 16-bit kind at 10 and the payload size
        // at 12. A chunk at 0 with 100 payload bytes puts the next header at 116.
        while (at + 16 <= block.size()) {
            const std::string tag = block.substr(at + 4, 4);
            // The bytes go through uint8_t because a plain char of 0x80 or more could be negative
            // and spoil the combined value.
            const int kind = int(std::uint8_t(block[at + 10]) | std::uint8_t(block[at + 11]) << 8);
            const std::uint32_t n = Le32(block, at + 12);
            if (tag == "ENJB") {
                // The trailer counts only when its header ends exactly at the block's end; bytes
                // behind it leave the flag false.
                b.trailer = at + 16 == block.size();
                break;
            }
            // The loop condition guarantees at + 16 <= block.size(), so this subtraction cannot
            // wrap.
            if (n > block.size() - at - 16) {
                error = "a chunk longer than its block";
                return false;
            }
            if (tag == "BGJB") {
                b.xml = block.substr(at + 16, n);
            } else if (tag == "BTMP") {
                // The three lists grow together, so index i means the same image in each.
                b.slots.push_back(kind);
                b.imageBytes.push_back(n);
                b.images.push_back(block.substr(at + 16, n));
            }
            at += 16 + n;
        }
        blocks.push_back(std::move(b));
        pos += block.size();
    }
    return true;
}

void DriverFixture::SetUp() {
    char tmpl[] = "/tmp/driver-test-XXXXXX";
    // mkdtemp writes the chosen name into its argument, which is why the template is a writable
    // array.
    root_ = mkdtemp(tmpl);
    ::chmod(root_.c_str(), 0755);
    // Set before the service starts, because the options passed to it name no root.
    setenv("CORVIX_ROOT", root_.c_str(), 1);
    fs::create_directories(root_ / "drive_c");
    corvix::spooler::ServiceOptions o;
    std::string err;
    service_ = corvix::spooler::Service::Start(o, &err);
    // A failed assertion leaves SetUp but TearDown still runs, so TearDown has to cope with a null
    // service_.
    ASSERT_NE(service_, nullptr) << err;
    std::u16string name = u"KWX Series Q Card Printer", env = u"Windows x64",
                   file = corvix::ToWindowsPath(BinDir() / "CorvixDrv.dll"), none;
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = name.data();
    d.pEnvironment = env.data();
    d.pDriverPath = file.data();
    d.pConfigFile = none.data();
    d.pDataFile = none.data();
    // The driver must be installed before the queue, which refers to it by name.
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
    std::u16string queue = u"Card", port = u"FILE:";
    PRINTER_INFO_2W p{};
    p.pPrinterName = queue.data();
    p.pPortName = port.data();
    p.pDriverName = name.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
}

void DriverFixture::TearDown() {
    if (service_) {
        service_->Stop();
    }
    service_.reset();
    // With an error code remove_all does not throw, so a leftover file cannot turn into a test
    // failure here.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

_tagCorvixDevMode DriverFixture::BaseDevMode() {
    _tagCorvixDevMode dm;
    // Clears the whole structure, so every field not set below is zero in each test.
    std::memset(static_cast<void*>(&dm), 0, sizeof dm);
    DEVMODEW& p = dm.dmPublic;
    const std::u16string name = u"Card";
    std::copy(name.begin(), name.end(), p.dmDeviceName);
    p.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
    p.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
    p.dmSize = corvix::printer::kDevModePublicSize;
    p.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
    // Names exactly the public fields filled in below; a further field needs its bit here as well.
    p.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR |
                 DM_PRINTQUALITY | DM_YRESOLUTION | DM_MEDIATYPE;
    p.dmOrientation = 2;
    p.dmPaperSize = 258;
    p.dmCopies = 1;
    p.dmDefaultSource = 256;
    p.dmColor = 2;
    p.dmPrintQuality = p.dmYResolution = 300;
    p.dmMediaType = 258;
    dm.PrintSide = 3;
    dm.FrontColor = dm.BackColor = 0x0B;
    dm.SharpeningFilter = 1;
    return dm;
}

// Stores the DEVMODE at level 2 and at level 8. Each pass reads the current record and replaces
// only its pDevMode, so the queue's other settings go back unchanged.
void DriverFixture::SetUpQueue(const _tagCorvixDevMode& dm, bool init) {
    HANDLE h = OpenCard(PRINTER_ALL_ACCESS);
    ASSERT_NE(h, nullptr);
    if (init) {
        DWORD one = 1;
        ASSERT_EQ(SetPrinterDataExW(h, u"CORVIX_SETTING", u"Init", REG_DWORD,
                                    reinterpret_cast<LPBYTE>(&one), sizeof one),
                  DWORD(ERROR_SUCCESS));
    }
    // A writable copy, since pDevMode is not const. It has to outlive both SetPrinterW calls,
    // because the buffer only points to it.
    auto copy = std::make_unique<_tagCorvixDevMode>(dm);
    for (DWORD level : {2u, 8u}) {
        DWORD need = 0;
        GetPrinterW(h, level, nullptr, 0, &need);
        // Zero-filled and never smaller than a PRINTER_INFO_2W, so there is room for pDevMode even
        // when the size query reports 0.
        std::vector<BYTE> buf(std::max<std::size_t>(need, sizeof(PRINTER_INFO_2W)));
        if (need) {
            ASSERT_TRUE(GetPrinterW(h, level, buf.data(), need, &need));
        }
        LPDEVMODEW* slot = level == 2 ? &reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode
                                      : &reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
        *slot = &copy->dmPublic;
        ASSERT_TRUE(SetPrinterW(h, level, buf.data(), 0)) << level << " " << GetLastError();
    }
    ClosePrinter(h);
}

// Polls every 10 ms and gives up after 20 seconds with false, leaving it to the caller to report
// the failure.
bool DriverFixture::WaitQueueEmpty() {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        HANDLE h = OpenCard(PRINTER_ACCESS_USE);
        DWORD need = 0, count = 0;
        EnumJobsW(h, 0, 100, 1, nullptr, 0, &need, &count);
        std::vector<BYTE> buf(need + 16);
        EnumJobsW(h, 0, 100, 1, buf.data(), DWORD(buf.size()), &need, &count);
        ClosePrinter(h);
        if (count == 0) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string DriverFixture::Print(int pages, const _tagCorvixDevMode* dm,
                                 const std::function<void(HDC, int)>& between, bool abort) {
    const fs::path out = root_ / "drive_c" / "out.prn";
    std::error_code ec;
    // Removes the previous document's output, so that a job which writes nothing gives an empty
    // string and not the old stream.
    fs::remove(out, ec);
    HDC dc = CreateDCW(u"WINSPOOL", u"Card", nullptr,
                       dm ? reinterpret_cast<const DEVMODEW*>(dm) : nullptr);
    EXPECT_NE(dc, nullptr) << GetLastError();
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value,
    // hence the explicit return.
    if (!dc) {
        return {};
    }
    // C:\out.prn is drive_c/out.prn below the root, the file read at the end.
    std::u16string doc = u"Test card", file = u"C:\\out.prn";
    DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), file.c_str(), nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
    for (int page = 1; page <= pages; ++page) {
        EXPECT_GT(StartPage(dc), 0) << GetLastError();
        if (draw_) {
            draw_(dc, page);
        } else {
            RECT r{100, 100, 300, 200};
            HBRUSH b = CreateSolidBrush(RGB(200, 30, 30));
            FillRect(dc, &r, b);
            DeleteObject(b);
        }
        EXPECT_GT(EndPage(dc), 0) << GetLastError();
        // Runs between EndPage and the next StartPage, the point where an application may call
        // ResetDCW.
        if (between) {
            between(dc, page);
        }
    }
    if (abort) {
        AbortDoc(dc);
    } else {
        EXPECT_GT(EndDoc(dc), 0) << GetLastError();
    }
    DeleteDC(dc);
    // The file is read only after the queue has let go of the job; reading sooner could catch a
    // partial stream.
    EXPECT_TRUE(WaitQueueEmpty());
    std::ifstream f(out, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace drvtest
