// The "Print PRN file" panel: print files that cardprint makes through the graphics driver on
// a FILE: queue, drawn by the card preview library and sent to the simulated printer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include "base/codepage.h"
#include "harness.h"
#include "sample_fixture.h"
#include "toolbox/form1.h"
#include "toolbox/panel_printfile.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

extern char** environ;

namespace toolboxtest {
namespace {

using toolbox::PrintFilePanel;

constexpr char16_t kFileQueue[] = u"KWX File";

// Runs a program of the build and waits for it; its exit code.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);  // the job id
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint32_t Le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// The job XML of the file's first block (its first chunk's magic is the block's length word).
std::string FirstJobXml(const std::string& file) {
    if (file.size() < 16 || file.compare(4, 4, "BGJB") != 0)
        return {};
    const std::uint32_t n = Le32(file, 12);
    return n <= file.size() - 16 ? file.substr(16, n) : std::string();
}

class PrintFile : public SamplePrint {
protected:
    std::string Profile() const override { return "slow"; }
    void SetUp() override {
        SamplePrint::SetUp();
        if (HasFatalFailure())
            return;
        toolbox::bInvalidPRN = false;  // the module's flag outlives a window
        // A queue of the graphics driver without the language monitor, printing to files.
        std::u16string q = kFileQueue, port = u"FILE:", driver = kForeignDriver, pp = u"winprint",
                       dt = u"RAW";
        PRINTER_INFO_2W info{};
        info.pPrinterName = q.data();
        info.pPortName = port.data();
        info.pDriverName = driver.data();
        info.pPrintProcessor = pp.data();
        info.pDatatype = dt.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
        MakePrn("single_sided.prn", 1);
        MakePrn("double_sided.prn", 3);
    }
    void TearDown() override {
        corvix::ui::SetTraceSink(nullptr);
        Script("");
    }

    // cardprint draws the library's cards for `side` into a print file of the library.
    void MakePrn(const std::string& name, int side) {
        SetUpQueue(side, kFileQueue);
        const fs::path card = library_ / (name + ".txt");
        std::ofstream(card) << "page\nimage 0 0 front.bmp\n"
                            << (side == 3 ? "page\nimage 0 0 back.bmp\n" : "");
        const std::string bin = std::getenv("CORVIX_BIN_DIR");
        ASSERT_EQ(
            RunProgram({bin + "/cardprint", "--root", rig_.root().string(), "--queue",
                        corvix::Utf16ToUtf8(kFileQueue), "--output", (library_ / name).string(),
                        "--set", "PrintSide=" + std::to_string(side), card.string()}),
            0);
        // The spooler writes the file while it despools the job.
        QElapsedTimer t;
        t.start();
        std::string previous;
        while (t.elapsed() < 20000) {
            const std::string now = Read(library_ / name);
            if (!now.empty() && now == previous && !FirstJobXml(now).empty())
                break;
            previous = now;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(FirstJobXml(Read(library_ / name)).empty()) << name;
        fs::remove(card);
    }

    std::unique_ptr<toolbox::Form1> Open() {
        Script("form SearchPrinter: close\n");
        auto form = std::make_unique<toolbox::Form1>(u"");
        EXPECT_TRUE(form->Form1_Load());
        form->tmrSensor->stop();
        form->devmode = SetUpQueue(3);
        form->libraryFolder = corvix::ToWindowsPath(library_);
        return form;
    }
    static PrintFilePanel* PanelOf(toolbox::Form1& form) {
        return form.findChild<PrintFilePanel*>("PrintFilePanel");
    }
    void RecordMessages() {
        corvix::ui::SetTraceSink([this](const std::string& line) {
            if (line.rfind("message box: ", 0) == 0)
                shown_.push_back(line.substr(13));
        });
    }
    // Events served until `done` or five seconds.
    template <class F>
    static bool WaitFor(F done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
    std::vector<std::string> shown_;
};

// The Status dialog reads a fixed number of times while the printer takes up the job and must
// see the printer act before it completes. On a loaded machine the compressed clock can be too
// short for either, so this gives the take-up reads a roomier clock and holds the printer in
// its printing state from the dialog's show until the dialog has shown it.
class TakeUpClock {
public:
    explicit TakeUpClock(SimPrinter* printer) : printer_(printer) {
        toolbox::SetTimeScale(0.2);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* s = qobject_cast<toolbox::Status*>(w);
                if (!s || !s->isVisible() || watched_)
                    continue;
                watched_ = true;
                held_ = printer_->sim->control("set state_word printing") == "ok";
                QObject::connect(s->barStatus, &QProgressBar::valueChanged, [](int value) {
                    if (value >= 40)  // the printer acts on the job
                        toolbox::SetTimeScale(0.05);
                });
                QObject::connect(s, &toolbox::Status::textShown, [this](const QString& t) {
                    if (held_ && t == "printing progress")
                        Release();
                });
            }
        });
        timer_.start();
    }
    ~TakeUpClock() {
        Release();
        toolbox::SetTimeScale(0.05);
    }
    bool held() const { return held_ || released_; }

private:
    void Release() {
        if (!held_)
            return;
        held_ = false;
        released_ = printer_->sim->control("set state_word idle") == "ok";
    }
    SimPrinter* printer_;
    QTimer timer_;
    bool watched_ = false, held_ = false, released_ = false;
};

const char kDoubleOnSingle[] =
    "You are trying to print a double-sided PRN file to a single sided printer. Instead you have "
    "to select a single-sided PRN file. The selected PRN file will not be printed.";

TEST_F(PrintFile, PreviewFactsAndPrint) {
    auto form = Open();
    form->Explorer_ItemClick("Print PRN File");
    PrintFilePanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    // A printer of both sides starts with the double-sided sample.
    EXPECT_EQ(toolbox::U(panel->txtPrnFile->text()),
              corvix::ToWindowsPath(library_ / "double_sided.prn"));
    EXPECT_TRUE(panel->bShow);
    panel->groupPreview->grab();
    EXPECT_FALSE(panel->bShow);
    const QImage& p = panel->lastPicture();
    ASSERT_FALSE(p.isNull());
    EXPECT_EQ(p.pixel(2, 2), qRgb(0, 0, 255));         // the border
    EXPECT_EQ(p.pixel(8, 100), qRgb(240, 248, 255));   // AliceBlue
    EXPECT_NE(p.pixel(130, 80), qRgb(240, 248, 255));  // the front drawn
    EXPECT_NE(p.pixel(375, 80), qRgb(240, 248, 255));  // the back drawn
    EXPECT_EQ(panel->LabelText("lblDoubleSide"), "yes");
    EXPECT_EQ(panel->LabelText("lblCopies"), "1");
    EXPECT_EQ(panel->LabelText("lblFrontPrintType"), "YMC");
    EXPECT_FALSE(panel->LabelText("lblBackPrintType").isEmpty());
    EXPECT_FALSE(toolbox::bInvalidPRN);
    ExpectLooksLike(panel->panel(), "printfile_panel");

    // Print: the printer stores the file's card as it holds it; the dialog completes only
    // after twenty reads without a job.
    const std::string file = Read(library_ / "double_sided.prn");
    toolbox::SetTimeScale(0.05);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Script("form Status: wait 1\n");
        StatusCloser closer;
        TakeUpClock clock(printer_);
        panel->btnPrintPrn->click();
        EXPECT_TRUE(clock.held());
        EXPECT_EQ(closer.text(), "Completed") << closer.texts();
        EXPECT_EQ(closer.result(), 0);
        const auto cards = Cards();
        ASSERT_EQ(cards.size(), static_cast<std::size_t>(round));
        EXPECT_EQ(Read(cards.back() / "job.xml"), FirstJobXml(file));
        // The same cards as the sample card prints them through the queue itself.
        ExpectSameImage(cards.back() / "panel-1.png", "sample_panel_front");
        ExpectSameImage(cards.back() / "panel-2.png", "sample_panel_back");
    }
    const std::string trace = rig_.TraceText();
    const auto complete = trace.find("Job Complete is true");
    ASSERT_NE(complete, std::string::npos);
    int zeroReads = 0;
    for (auto at = trace.find("Job id  is 0 and End Job id is 0");
         at != std::string::npos && at < complete;
         at = trace.find("Job id  is 0 and End Job id is 0", at + 1))
        ++zeroReads;
    EXPECT_GE(zeroReads, 20);
}

// A printer of one side by its own capabilities.
class OneSidedPrintFile : public PrintFile {
protected:
    std::string Profile() const override { return "one-sided"; }
};

TEST_F(OneSidedPrintFile, DoubleSidedFileOnAOneSidedPrinter) {
    auto form = Open();
    ASSERT_NE(form->caps, nullptr);
    const int printType = form->caps->print_type;  // a packed record: read by value
    ASSERT_EQ(printType, 1);
    form->Explorer_ItemClick("Print PRN File");
    PrintFilePanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(toolbox::U(panel->txtPrnFile->text()),
              corvix::ToWindowsPath(library_ / "single_sided.prn"));
    panel->groupPreview->grab();
    EXPECT_FALSE(toolbox::bInvalidPRN);
    EXPECT_EQ(panel->LabelText("lblDoubleSide"), "no");
    EXPECT_EQ(panel->LabelText("lblBackRotation"), "");

    Script("file open: choose " + corvix::Utf16ToUtf8(corvix::ToWindowsPath(library_)) +
           "\\double_sided.prn\nmessage *: press 1\nmessage *: press 1\n");
    RecordMessages();
    panel->btnBrowsePrn->click();
    panel->groupPreview->grab();
    EXPECT_TRUE(toolbox::bInvalidPRN);
    EXPECT_TRUE(WaitFor([this] { return shown_.size() == 1; }));
    const std::size_t log = printer_->LogSize();
    panel->btnPrintPrn->click();
    EXPECT_EQ(shown_, (std::vector<std::string>{kDoubleOnSingle, kDoubleOnSingle}));
    EXPECT_TRUE(Cards().empty());
    for (const auto& c : printer_->CommandsSince(log))
        EXPECT_EQ(c.find("Start"), std::string::npos) << c;
}

bool g_statusOk = true;
std::uint32_t g_state = 1;
int g_prints = 0, g_previews = 0;
_CardInfo g_facts{};

bool FakeStatus(const WCHAR*, std::uint32_t* status, QVGeneralStatus*, bool* parsed) {
    *status = g_state;
    *parsed = true;
    return g_statusOk;
}
bool RefusedPrint(const WCHAR*, const WCHAR*, std::int32_t* job) {
    ++g_prints;
    *job = 0;
    return false;
}
BOOL CountedPreview(LPCWSTR, HDC, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    ++g_previews;
    return TRUE;
}
int FakeFacts(_CardInfo* info) {
    *info = g_facts;
    return 0;
}

TEST_F(PrintFile, RefusedPrints) {
    auto form = Open();
    form->Explorer_ItemClick("Print PRN File");
    PrintFilePanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    toolbox::BridgeApi api = BoundBridge();
    api.QVWGetPrinterStatus = FakeStatus;
    api.QVWPrintPRN = RefusedPrint;
    toolbox::SetBridge(api);
    Script("message *: press 1\nmessage *: press 1\nmessage *: press 1\nmessage *: press 1\n");
    RecordMessages();
    panel->txtPrnFile->setText(toolbox::Q(corvix::ToWindowsPath(library_ / "missing.prn")));
    panel->btnPrintPrn->click();
    panel->txtPrnFile->setText(toolbox::Q(corvix::ToWindowsPath(library_ / "double_sided.prn")));
    g_statusOk = false;
    panel->btnPrintPrn->click();
    g_statusOk = true;
    g_state = 6;
    panel->btnPrintPrn->click();
    g_state = 1;
    panel->btnPrintPrn->click();
    EXPECT_EQ(g_prints, 1);
    EXPECT_EQ(
        shown_,
        (std::vector<std::string>{
            "Please select a valid PRN file and click print.",
            "Printer is not ready. If the printer has any errors, correct them. Otherwise "
            "wait until the printer becomes ready.",
            "Printer is not ready. Please set printer status \u201cReady\u201d and try again.",
            "Failed to print selected PRN file."}));
    EXPECT_TRUE(Cards().empty());

    // An empty box paints nothing, not even its frame, and asks the library nothing.
    api.ShowCardPreview = CountedPreview;
    toolbox::SetBridge(api);
    panel->txtPrnFile->clear();
    panel->groupPreview->grab();
    EXPECT_TRUE(panel->lastPicture().isNull());
    EXPECT_EQ(g_previews, 0);
    toolbox::SetBridge(BoundBridge());
}

// The job's facts as the labels show them.
TEST_F(PrintFile, FactLabels) {
    _CardInfo two{};
    two.copies = 3;
    two.frontOrientation = 1;
    two.sharpness = 7;  // outside the table: "off"
    two.backSharpness = 2;
    two.frontPanels = 2 | 1 | 8;
    two.backPanels = 1;
    std::snprintf(two.destination, sizeof two.destination, "LAM_TOP");
    std::snprintf(two.deleteText, sizeof two.deleteText, "yes");
    two.rotation = 1;
    two.source = 1;
    two.imageWidth = 1012;
    two.imageHeight = 638;
    two.frontOnBack = 1;
    auto l = toolbox::PrnFactLabels(two, u"CR80");
    EXPECT_EQ(l["lblFrontSharpness"], u"off");
    EXPECT_EQ(l["lblBackSharpness"], u"high");
    EXPECT_EQ(l["lblDestination"], u"laminate top");
    EXPECT_EQ(l["lblFrontPrintType"], u"YMCKO");
    EXPECT_EQ(l["lblBackPrintType"], u"K");
    EXPECT_EQ(l["lblFrontRotation"], u"yes");
    EXPECT_EQ(l["lblBackRotation"], u"no");
    EXPECT_EQ(l["lblCopies"], u"3");
    EXPECT_EQ(l["lblOrientation"], u"landscape");
    EXPECT_EQ(l["lblDoubleSide"], u"yes");
    EXPECT_EQ(l["lblFrontOnBack"], u"yes");
    EXPECT_EQ(l["lblSource"], u"card feeder");
    EXPECT_EQ(l["lblDelete"], u"yes");
    EXPECT_EQ(l["lblImageWidth"], u"1012");
    EXPECT_EQ(l["lblCardType"], u"CR80");
    std::snprintf(two.destination, sizeof two.destination, "shred");
    EXPECT_EQ(toolbox::PrnFactLabels(two, u"")["lblDestination"], u"eject");
    // A full destination field without its terminator is read within the field.
    std::memset(two.destination, 'x', sizeof two.destination);
    EXPECT_EQ(toolbox::PrnFactLabels(two, u"")["lblDestination"], u"eject");

    // A back-only job: the front labels empty, the back's shown.
    _CardInfo back{};
    back.oneSided = 1;
    back.backOnly = 1;
    back.backRotation = 1;
    back.backSharpness = 3;
    back.backPanels = 4;
    l = toolbox::PrnFactLabels(back, u"");
    EXPECT_EQ(l["lblFrontRotation"], u"");
    EXPECT_EQ(l["lblFrontSharpness"], u"");
    EXPECT_EQ(l["lblFrontPrintType"], u"");
    EXPECT_EQ(l["lblBackRotation"], u"yes");
    EXPECT_EQ(l["lblBackSharpness"], u"low");
    EXPECT_EQ(l["lblBackPrintType"], u"Uv");
    EXPECT_EQ(l["lblDoubleSide"], u"no");
    EXPECT_EQ(l["lblOrientation"], u"portrait");

    // Through the panel: the facts the library gives right after it drew.
    auto form = Open();
    form->Explorer_ItemClick("Print PRN File");
    PrintFilePanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    toolbox::BridgeApi api = BoundBridge();
    api.GetCurrentJobDetails = FakeFacts;
    toolbox::SetBridge(api);
    g_facts = back;
    panel->groupPreview->grab();
    EXPECT_EQ(panel->LabelText("lblBackSharpness"), "low");
    EXPECT_EQ(panel->LabelText("lblFrontSharpness"), "");
    // Later paints keep the labels.
    g_facts = two;
    panel->groupPreview->grab();
    EXPECT_EQ(panel->LabelText("lblBackSharpness"), "low");
    toolbox::SetBridge(BoundBridge());
}

}  // namespace
}  // namespace toolboxtest
