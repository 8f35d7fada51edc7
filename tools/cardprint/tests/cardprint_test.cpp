// cardprint: the line language's parser, and the program printing through the recording
// driver to a FILE: queue of a spooler service this test hosts in a fresh root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "printer/devmode.h"
#include "privatefields.h"
#include "script.h"
#include "spooler/service.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// CORVIX_BIN_DIR wins when set. Otherwise the programs are looked for beside the test's own
// folder: a test at /b/tests/cardprint_test gives /b/bin.
fs::path BinDir() {
    const char* d = std::getenv("CORVIX_BIN_DIR");
    return d ? fs::path(d) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

// A file that cannot be opened gives an empty string, not an error, so a missing log or print file
// shows up later as a failed comparison.
std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The command goes through the shell, and stderr is folded into stdout so that error and usage
// texts reach the caller too. Output is appended to `out`, which is not cleared first. Returns the
// exit code, or -1 when the pipe cannot be opened or the shell does not exit normally.
int RunProgram(const std::string& command, std::string* out) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        return -1;
    }
    char buf[4096];
    std::size_t n;
    // Reading to the end of the stream before pclose keeps the child from blocking on a full pipe.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out->append(buf, n);
    }
    const int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(CardprintScript, BadLinesAreNamedAndGoodOnesParse) {
    // The process id in the name keeps test runs that overlap out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("cardprint-parse-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        std::ofstream f(dir / "logo.bmp", std::ios::binary);
        const auto bytes = cardprint::SampleLogo();
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    struct Case {
        const char* text;
        const char* error;  // empty: parses
    };
    const Case cases[] = {
        {"# comment\n\npage\nline 1 2 3 4\n", ""},
        {"page\ntext 10 20 \"Courier New\" 8 bold #FF0000 Two  words\n", ""},
        {"page\nimage 0 0 logo.bmp\nimage 0 0 logo.bmp 64 32\n", ""},
        {"page\nreset orientation=portrait copies=2\npage\nrect 0 0 5 5 fill #000000\n", ""},
        {"line 1 2 3 4\n", "line 1: line outside a page"},
        {"page\nrect 1 2 3\n", "line 2: expected a coordinate"},
        {"page\nrect 1 2 3 4 fill red\n", "line 2: fill needs a colour"},
        {"page\nline 1 2 3 4 pen #000000 0\n", "line 2: pen needs"},
        {"page\ntext 1 2 Arial 9\n", "line 2: text needs its text"},
        {"page\ntext 1 2 \"Arial 9 x\n", "line 2: a quote is not closed"},
        {"page\nimage 0 0 missing.bmp\n", "line 2: cannot read"},
        {"page\nimage 0 0 /\n", "line 2: cannot read"},  // a folder, not a picture
        {"page\nimage 0 0 logo.bmp 10\n", "line 2: image takes a width and a height"},
        {"page\n\nreset colour=2\n", "line 3: unknown DEVMODE field"},
        {"page\nreset copies=0\n", "line 2: copies takes a number"},
        {"page\nreset orientation=2\nline 0 0 1 1\n", "line 3: line outside a page"},
        {"page\ncircle 1 2 3\n", "line 2: unknown command"},
        {"page\nline 99999999 0 1 1\n", "line 2: expected a coordinate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        cardprint::Script s;
        std::string error;
        const bool ok = cardprint::Parse(c.text, dir, s, error);
        if (!*c.error) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            // rfind from position 0 can match only at the start, so each expected error is a
            // prefix and the rest of the message may vary.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
    cardprint::Script s;
    std::string error;
    // The spaces between the colour and the text are dropped, but those inside and behind the text
    // are kept: "  a  b " comes out as "a  b ".
    ASSERT_TRUE(
        cardprint::Parse("page\ntext 5 6 \"Times New Roman\" 12 #0000FF  a  b \n", dir, s, error));
    // The page command counts as well, so the text command is at index 1. The check must be fatal
    // because the next lines index into the vector.
    ASSERT_EQ(s.commands.size(), 2u);
    EXPECT_EQ(s.commands[1].line, 2);
    EXPECT_EQ(s.commands[1].face, u"Times New Roman");
    EXPECT_EQ(s.commands[1].text, u"a  b ");
    // The script writes red first, while a COLORREF keeps red in its low byte, so #0000FF is
    // 0x00FF0000 here.
    EXPECT_EQ(s.commands[1].color, RGB(0, 0, 255));
    fs::remove_all(dir);
}

// Each test gets its own root folder, a spooler service in this process and one queue, Card, on
// the recording driver. The cardprint program runs as a child process and is pointed at the same
// root by its --root option.
class CardprintTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/cardprint-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        // The variables are set before the service starts and before a child is run, since a child
        // takes a copy of the environment when it is created.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        log_ = root_ / "driver.log";
        setenv("RECDRV_LOG", log_.c_str(), 1);
        // A value left over in the calling shell would otherwise be passed on to this test and its
        // children.
        unsetenv("RECDRV_FAIL");
        std::string err;
        service_ = corvix::spooler::Service::Start(corvix::spooler::ServiceOptions{}, &err);
        ASSERT_NE(service_, nullptr) << err;
        // DRIVER_INFO_3W and PRINTER_INFO_2W hold bare pointers, so these strings must live until
        // the calls that use them return.
        std::u16string name = u"Recording", env = u"Windows x64",
                       file = corvix::ToWindowsPath(BinDir() / "RecDrv.dll"), none;
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = name.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pConfigFile = file.data();
        d.pDataFile = none.data();
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)));
        std::u16string queue = u"Card", port = u"FILE:";
        // The queue names its driver by the string registered above, so the driver has to be added
        // first.
        PRINTER_INFO_2W p{};
        p.pPrinterName = queue.data();
        p.pPortName = port.data();
        p.pDriverName = name.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr);
        // Closing the handle does not delete the queue; the tests open it again by name.
        ClosePrinter(h);
    }
    // Runs even when SetUp stopped at a failed ASSERT, so the service may be null. It is stopped
    // before its root folder is deleted, and the error code keeps a failed removal from throwing.
    void TearDown() override {
        unsetenv("RECDRV_LOG");
        if (service_) {
            service_->Stop();
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // `args` is split by the shell, so paths and values in it must not contain spaces or shell
    // characters.
    std::string Cardprint(const std::string& args, int* rc) const {
        std::string out;
        *rc = RunProgram(
            (BinDir() / "cardprint").string() + " --root " + root_.string() + " " + args, &out);
        return out;
    }

    // Polls every 5 ms, for at most 20 seconds, until card.prn holds at least `size` bytes,
    // because the file may still be growing after cardprint exits. On a timeout it returns what is
    // there, so the caller's comparison fails instead of the test hanging.
    std::string Output(std::size_t size) const {
        const fs::path out = root_ / "card.prn";
        const auto end = std::chrono::steady_clock::now() + 20s;
        std::error_code ec;
        // The existence test must come first: file_size returns the largest value on an error,
        // which would pass as big enough and end the wait.
        while (std::chrono::steady_clock::now() < end &&
               (!fs::exists(out, ec) || fs::file_size(out, ec) < size)) {
            std::this_thread::sleep_for(5ms);
        }
        return Slurp(out);
    }

    fs::path root_, log_;
    std::unique_ptr<corvix::spooler::Service> service_;
};

// Every command once: the driver's log is the hook table's lines, and the page equals the
// same drawing on a memory DC of the printer's resolution.
TEST_F(CardprintTest, PrintsEveryCommandThroughTheDriverToTheQueue) {
    const fs::path samples = root_ / "samples";
    int rc = 0;
    // This run writes the photo.bmp and logo.bmp that the script below names, so it has to come
    // before the print.
    Cardprint("--samples " + samples.string(), &rc);
    ASSERT_EQ(rc, 0);
    const std::string script =
        "page\n"
        "image 0 0 photo.bmp\n"
        "image 40 40 logo.bmp 128 64\n"
        "text 60 470 Arial 14 bold #203080 ~1=JANE\n"
        "text 400 470 Arial 14 SAMPLE\n"
        "rect 30 450 994 620 fill #FFEEDD pen #203080 4\n"
        "rect 500 100 600 150 fill #00FF00\n"
        "line 60 530 960 530 pen #203080 1\n"
        "line 60 560 960 580 pen #800000 3\n"
        "reset orientation=portrait\n"
        "page\n"
        "image 0 0 logo.bmp\n";
    {
        std::ofstream f(samples / "test.txt");
        f << script;
    }
    const std::string out = Cardprint("--queue Card --output " + (root_ / "card.prn").string() +
                                          " --set copies=2 " + (samples / "test.txt").string(),
                                      &rc);
    ASSERT_EQ(rc, 0) << out;
    // The program's output starts with the job number. atoi gives 0 for other text, which the next
    // check rejects.
    const int job = std::atoi(out.c_str());
    ASSERT_GT(job, 0) << out;

    std::vector<std::string> drawing;
    {
        std::istringstream in(Slurp(log_));
        for (std::string l; std::getline(in, l);) {
            // No kind is a prefix of another, so a log line is kept at most once. "Stroke" covers
            // both StrokePath and StrokeAndFillPath.
            for (const char* kind : {"BitBlt", "CopyBits", "StretchBlt", "TextOut", "Stroke",
                                     "FillPath", "LineTo", "ResetPDEV", "StartDoc"}) {
                if (l.rfind(kind, 0) == 0) {
                    drawing.push_back(l);
                }
            }
        }
    }
    const std::string id = std::to_string(job);
    // Targets are left, top, right, bottom with the far edges exclusive: the logo at 40,40 sized
    // 128 x 64 ends at 168,104. Only the resized logo goes through StretchBlt; the photo and the
    // second logo keep their own size and arrive as CopyBits. After the reset the same job number
    // starts a document again.
    const std::vector<std::string> want = {
        "StartDoc name=test.txt job=" + id,
        "CopyBits xlate=none target=0,0,1024,648 from=0,0",
        "StretchBlt mode=1 xlate=2:ffffff,000000 pal=ffffff,000000 target=40,40,168,104 "
        "source=0,0,256,128",
        "TextOut text=~1=JANE glyphs=7 indices=0",
        "TextOut text=SAMPLE glyphs=6 indices=0",
        "StrokeAndFillPath pen=203080 width=4 brush=ffeedd first=30,450 points=4",
        "FillPath brush=00ff00",
        "LineTo 60,530-960,530 pen=203080",
        "StrokePath pen=800000 width=3",
        "ResetPDEV job=" + id + " orientation=1",
        "StartDoc name=test.txt job=" + id,
        "CopyBits xlate=2:ffffff,000000 pal=ffffff,000000 target=0,0,256,128 from=0,0",
    };
    // Fatal, because the loop and the bounds check below index both lists.
    ASSERT_EQ(drawing.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(drawing[i].rfind(want[i], 0), 0u) << drawing[i] << "\nwanted " << want[i];
    }
    // Two runs at one y share their top, which tag routines number lines by.
    auto top = [](const std::string& l) {
        const std::size_t b = l.find("bounds=");
        // Cuts the value out and drops its first number: "bounds=60,471,150,490" gives
        // "471,150,490". The caller then cuts at the next comma and compares "471".
        return l.substr(b, l.find(' ', b) - b).substr(l.substr(b).find(',') + 1);
    };
    EXPECT_EQ(top(drawing[3]).substr(0, top(drawing[3]).find(',')),
              top(drawing[4]).substr(0, top(drawing[4]).find(',')));

    // The same drawing on memory DCs of the printer's resolution.
    unsetenv("RECDRV_LOG");
    cardprint::Script parsed;
    std::string error;
    ASSERT_TRUE(cardprint::Parse(script, samples, parsed, error)) << error;
    // No dmFields bit is set, so this DEVMODE asks for no setting of its own.
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    dm.dmSpecVersion = 0x401;
    std::u16string name = u"Card";
    std::copy(name.begin(), name.end(), dm.dmDeviceName);
    HDC printer = CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm);
    ASSERT_NE(printer, nullptr);
    std::string pages;
    int w = 1024, h = 648;
    HDC mem = nullptr;
    HBITMAP bmp = nullptr;
    void* bits = nullptr;
    // Adds the finished page to the expected output as a "PAGE width height" line and its raw
    // rows, and does nothing when no page is open. The pixels are copied before DeleteObject frees
    // them, and the DC goes first because a bitmap still selected into one cannot be deleted.
    auto flush = [&] {
        if (mem) {
            pages += "PAGE " + std::to_string(w) + " " + std::to_string(h) + "\n";
            // DIB rows are padded to 4 bytes, but 1024 * 3 = 3072 and 648 * 3 = 1944 are both
            // multiples of 4, so the rows lie end to end.
            pages.append(static_cast<const char*>(bits), std::size_t(w) * std::size_t(h) * 3);
            DeleteDC(mem);
            DeleteObject(bmp);
            mem = nullptr;
        }
    };
    for (const cardprint::Command& c : parsed.commands) {
        if (c.kind == cardprint::Command::Kind::kReset) {
            // The page must be written out before the swap, since its header and length use the
            // old width and height. The next page command then finds nothing to flush.
            flush();
            std::swap(w, h);
        } else if (c.kind == cardprint::Command::Kind::kPage) {
            flush();
            BITMAPINFO bmi{};
            // The negative height puts the top row first in memory.
            bmi.bmiHeader = BITMAPINFOHEADER{40, w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
            mem = CreateCompatibleDC(printer);
            bmp = CreateDIBSection(mem, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
            SelectObject(mem, bmp);
            // A new DIB section is all zeros, which is black; the page has to start as white
            // paper.
            std::memset(bits, 0xFF, std::size_t(w) * std::size_t(h) * 3);
        } else {
            ASSERT_TRUE(cardprint::Draw(mem, c)) << c.line;
        }
    }
    flush();
    DeleteDC(printer);
    // Two pages of 1,990,656 bytes, each behind a 14-byte header line, make 3,981,340 bytes to
    // wait for. Each page is expected once although the job was sent with copies=2.
    const std::string printed = Output(pages.size());
    EXPECT_EQ(printed.size(), pages.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not dump megabytes of pixels into the
    // test output.
    EXPECT_TRUE(printed == pages) << "the printed pages differ from the memory DCs'";
}

TEST_F(CardprintTest, ABadFileStopsBeforeAnyJob) {
    const fs::path file = root_ / "bad.txt";
    {
        std::ofstream f(file);
        f << "page\nrect 0 0 10 10\ntext 1 2\n";
    }
    int rc = 0;
    const std::string out = Cardprint("--queue Card " + file.string(), &rc);
    EXPECT_EQ(rc, 2);
    EXPECT_NE(out.find("line 3:"), std::string::npos) << out;
    // SetUp had already set the log path when it added the driver and the queue, so this also
    // relies on those calls writing no log.
    EXPECT_FALSE(fs::exists(log_)) << "the driver was never loaded";
    const std::string usage = Cardprint("--queue Card", &rc);
    EXPECT_EQ(rc, 2);
    EXPECT_NE(usage.find("usage:"), std::string::npos);
}

TEST(CardprintPrivateFields, SetByNameWithinTheirRanges) {
    std::vector<std::uint8_t> dm(sizeof(_tagCorvixDevMode), 0);
    // `d` looks into the vector's own buffer, so it sees each change, but only while the calls
    // leave that buffer where it is.
    const auto& d = *reinterpret_cast<const _tagCorvixDevMode*>(dm.data());
    std::string error;
    struct {
        const char* name;
        const char* value;
        bool ok;
    } const cases[] = {{"PrintSide", "1", true},      {"printside", "4", false},
                       {"FrontColor", "0x0B", true},  {"Brightness", "-25", true},
                       {"MagReadEnabled", "1", true}, {"EinRequired", "2", true},
                       {"LogEnabled", "1", true},     {"LogFileName", "C:\\cards.log", true},
                       {"Seperator", ";;", false},    {"Destination", "x", false},
                       {"NoSuchField", "1", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(cardprint::SetPrivateField(dm, c.name, c.value, error), c.ok) << c.name;
    }
    // Still 1: the refused value 4 must leave the earlier setting alone.
    EXPECT_EQ(d.PrintSide, 1);
    EXPECT_EQ(std::uint32_t(d.FrontColor), 0x0Bu);
    EXPECT_EQ(d.Brightness, -25);
    // Two settings share this word, a flag and the number 2 shifted into place. The exact
    // comparison shows that setting one keeps the other and touches no further bits.
    EXPECT_EQ(d.JobBits,
              corvix::printer::kJobMagReadEnabled | (2 << corvix::printer::kJobEinRequiredShift));
    EXPECT_EQ(std::uint32_t(d.LogBits), corvix::printer::kLogEnabled);
    EXPECT_EQ(char16_t(d.LogFileName[0]), u'C');
    EXPECT_TRUE(cardprint::IsPrivateField("monocolor"));
    EXPECT_FALSE(cardprint::IsPrivateField("orientation"));
    // A DEVMODE without the private part is refused with a hint.
    std::vector<std::uint8_t> shortDm(220, 0);
    EXPECT_FALSE(cardprint::SetPrivateField(shortDm, "PrintSide", "1", error));
    EXPECT_NE(error.find("--setup"), std::string::npos);
}

}  // namespace
