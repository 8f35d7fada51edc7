// The Status dialog over a recording fake bridge that answers job ids, action ids and states
// from scripts, and once against a simulated printer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "base/sysinfo.h"
#include "harness.h"
#include "toolbox/messages.h"
#include "toolbox/status_dialog.h"
#include "toolbox/widgets.h"

namespace toolboxtest {
namespace {

using toolbox::Status;

// Drives the Status dialog's worker with scripted printer answers and checks the text, progress
// value and result it ends with. FakeStatus and FakeIds are bound as the bridge and, under the
// fake's mutex, hand out one answer for each call and count the calls. The fixture makes a dialog,
// starts its worker with Status_Load and pumps Qt events, either until the worker ends or until
// the states have run out and OK is pressed. The call counts then show how many reads a decision
// took. The last test uses a simulated printer and the build's own bridge instead.
constexpr int kFail = -1;  // a status read that fails

// What the fake printer answers; once a script runs out its last answer repeats.
struct FakePrinter {
    std::mutex m;
    std::deque<int> jobIds, actionIds, states;
    // These values answer once the matching script is empty, whatever the script's last entry was.
    // By default that means no job, action 1 and the idle state 1.
    int jobIdAfter = 0, actionIdAfter = 1, stateAfter = 1;
    int statusCalls = 0, jobIdCalls = 0, actionIdCalls = 0;
    bool statesDrained = false;
    std::u16string queue;
};
// Read anew on each call, so a test can swap in a fresh FakePrinter for a second dialog. Do this
// only while no worker runs, and point it back before the fresh one goes out of scope.
FakePrinter* g_fake = nullptr;

bool FakeStatus(const WCHAR* queue, std::uint32_t* status, QVGeneralStatus*, bool* parsed) {
    std::lock_guard lock(g_fake->m);
    g_fake->queue = queue;
    ++g_fake->statusCalls;
    int s = g_fake->stateAfter;
    if (!g_fake->states.empty()) {
        s = g_fake->states.front();
        g_fake->states.pop_front();
    } else {
        // Set by the first read past the script, not by the read that takes its last entry: with
        // one scripted state it turns true on the second call.
        g_fake->statesDrained = true;
    }
    if (s == kFail)
        return false;
    *status = static_cast<std::uint32_t>(s);
    *parsed = true;
    return true;
}

bool FakeIds(const WCHAR*, const WCHAR* request, std::int32_t* value) {
    std::lock_guard lock(g_fake->m);
    const bool job = std::u16string(request) == u"Get JobID";
    std::deque<int>& script = job ? g_fake->jobIds : g_fake->actionIds;
    ++(job ? g_fake->jobIdCalls : g_fake->actionIdCalls);
    int v = job ? g_fake->jobIdAfter : g_fake->actionIdAfter;
    if (!script.empty()) {
        v = script.front();
        script.pop_front();
    }
    *value = v;
    return true;
}

// With every flag off by default, a test names only those it turns on. Designated initializers
// must follow the order of declaration, so reordering these fields breaks the calls to Make.
struct Flags {
    bool multiJob = false, magnetic = false, autoClose = false, magRead = false, ignore = false;
};

class StatusDialog : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/toolbox_status_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const std::u16string win = corvix::ToWindowsPath(dir_);
        // The dialog's trace log goes under this folder, which gives each test a Toolbox.log of
        // its own for Trace to read.
        ASSERT_TRUE(SetEnvironmentVariableW(u"ALLUSERSPROFILE", win.c_str()));
        g_fake = &fake_;
        toolbox::BridgeApi api{};
        api.QVWGetPrinterStatus = FakeStatus;
        api.QVWGetIDs = FakeIds;
        toolbox::SetBridge(api);
        toolbox::SetTimeScale(0.001);
    }
    void TearDown() override {
        toolbox::SetBridge(toolbox::BridgeApi{});
        g_fake = nullptr;
        std::filesystem::remove_all(dir_);
    }

    std::unique_ptr<Status> Make(int jobId, Flags f = {}) {
        auto d = std::make_unique<Status>(nullptr, u"KWX USB", jobId, f.multiJob, f.magnetic,
                                          f.autoClose, 0, f.magRead, f.ignore);
        // Connected before the worker starts, so that passing texts are kept too; the bar itself
        // shows only the latest one.
        QObject::connect(d.get(), &Status::textShown,
                         [this](const QString& t) { texts_.push_back(t.toStdString()); });
        QObject::connect(d->barStatus, &QProgressBar::valueChanged,
                         [this](int v) { maxValue_ = std::max(maxValue_, v); });
        return d;
    }
    static void Pump() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // Runs the worker to its end (false after five seconds).
    static bool RunToEnd(Status& d) {
        d.Status_Load();
        QElapsedTimer t;
        t.start();
        while (!d.WorkerEnded() && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // The worker can end with its last text still waiting in the event queue, so the queue is
        // worked off before the caller checks anything.
        Pump();
        return d.WorkerEnded();
    }
    // Runs the worker until the state script has run out, then presses OK.
    void RunUntilDrained(Status& d) {
        d.Status_Load();
        QElapsedTimer t;
        t.start();
        for (;;) {
            {
                std::lock_guard lock(fake_.m);
                // The first read past the script sets statesDrained, and a further read shows that
                // the worker has dealt with the answer before it. With the script {9}, OK is
                // pressed after the third read at the earliest; an empty script also waits for
                // three.
                if (fake_.statesDrained && fake_.statusCalls > 2)
                    break;
            }
            ASSERT_LT(t.elapsed(), 5000) << "the state script never ran out";
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        d.btnOK_Click();
        Pump();
    }
    static std::string Text(Status& d) { return d.barStatus->format().toStdString(); }
    bool Saw(const std::string& text) const {
        return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
    }
    std::string Trace() const {
        std::ifstream in(dir_ / "Toolbox.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static int Occurrences(const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    FakePrinter fake_;
    std::filesystem::path dir_;
    std::vector<std::string> texts_;
    int maxValue_ = 0;
};

TEST_F(StatusDialog, FormAtStart) {
    auto d = Make(7, {.magRead = true});
    EXPECT_EQ(d->size(), QSize(300, 71));
    EXPECT_EQ(d->windowTitle(), "Status");
    EXPECT_FALSE(d->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(Text(*d), "progress");
    EXPECT_EQ(d->GetStatus(), -1);
    EXPECT_TRUE(d->lblCommand->isHidden());
    fake_.jobIdAfter = 0;  // never taken up
    d->Status_Load();
    // Checked before any event is pumped, so it shows what Status_Load itself set. btnOK_Click is
    // called directly below, which stops the worker even though the button is disabled.
    EXPECT_FALSE(d->btnOK->isEnabled());  // a magnetic read cannot be left
    d->btnOK_Click();
    auto plain = Make(7);
    fake_.jobIdAfter = 0;
    plain->Status_Load();
    EXPECT_TRUE(plain->btnOK->isEnabled());
    plain->btnOK_Click();
}

// Without a job id the dialog shows the printer's state until it is idle.
TEST_F(StatusDialog, StatesWithoutAJob) {
    struct Case {
        int state;
        std::string text;
        int value;
    };
    const std::vector<Case> cases = {
        {0, "Printer initializing", 10},
        {2, "Printer warming up", 10},
        {3, "standby", 10},
        {4, "printing progress", 10},
        {6, "Offline", 10},
        {7, "Canceling", 10},
        {8, "Temperature out of range", 10},
        {9, "Mag operation", 10},
        {10, "Contact operation", 10},
        {11, "Contactless operation", 10},
        {14, "Diagnostic progress", 15},
        {15, "Cooling", 10},
        {16, "Insert card", 10},
        {17, "Laminating", 10},
        {18, "Laminator heating", 10},
        {19, "Unknown Error", 0},
        {20, "progress", 11},
        {kFail, "Offline", 100},
        {5, toolbox::Q(toolbox::GetErrorString(5)).toStdString(), 10},
        {4016, toolbox::Q(toolbox::GetErrorString(4016)).toStdString(), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        fake_.states.clear();
        fake_.statesDrained = false;
        fake_.statusCalls = 0;
        fake_.stateAfter = c.state;
        auto d = Make(0);
        d->Status_Load();
        QElapsedTimer t;
        t.start();
        // Three reads of the same state let the bar settle; the short sleep and the second Pump
        // below let the last result arrive before it is checked.
        while (fake_.statusCalls < 3 && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Pump();
        EXPECT_EQ(Text(*d), c.text);
        EXPECT_EQ(d->barStatus->value(), c.value);
        EXPECT_TRUE(d->btnOK->isEnabled());  // never disabled without a job
        EXPECT_FALSE(d->WorkerEnded());
        d->btnOK_Click();
        // Without a job no result is decided, so it stays -1 even for the error states 5 and 4016.
        EXPECT_EQ(d->GetStatus(), -1);
    }
    // Idle ends it.
    fake_.statusCalls = 0;
    fake_.states = {4, 1};
    auto d = Make(0);
    ASSERT_TRUE(RunToEnd(*d));
    EXPECT_TRUE(Saw("printing progress"));
    EXPECT_EQ(Text(*d), "Ready");
    EXPECT_EQ(d->barStatus->value(), 100);
    EXPECT_EQ(fake_.statusCalls, 2);
    EXPECT_EQ(fake_.queue, u"KWX USB");
}

TEST_F(StatusDialog, SingleJobCompletesOnlyAfterAnActiveState) {
    fake_.jobIds = {7};
    // The three idle reads before the 4 leave the job Queued, since it hasn't been active yet.
    // Only the idle read after the 4 completes it, which makes five reads.
    fake_.states = {1, 1, 1, 4, 1};
    auto d = Make(7);
    ASSERT_TRUE(RunToEnd(*d));
    EXPECT_EQ(fake_.statusCalls, 5);
    EXPECT_TRUE(Saw("Queued"));
    EXPECT_TRUE(Saw("printing progress"));
    EXPECT_EQ(Text(*d), "Completed");
    EXPECT_EQ(d->GetStatus(), 0);
    EXPECT_EQ(d->barStatus->value(), 100);
    EXPECT_TRUE(d->btnOK->isEnabled());
    EXPECT_TRUE(d->isHidden());  // no automatic close asked

    // A magnetic job completes on the first idle state.
    FakePrinter fresh;
    g_fake = &fresh;
    fresh.jobIds = {7};
    fresh.states = {1};
    auto m = Make(7, {.magnetic = true});
    ASSERT_TRUE(RunToEnd(*m));
    EXPECT_EQ(fresh.statusCalls, 1);
    EXPECT_EQ(m->GetStatus(), 0);
    g_fake = &fake_;
}

TEST_F(StatusDialog, MultiJobCompletesAfterTwentyReadsWithoutAJob) {
    // Job 7 is taken up, then the printer reports job 3 twice and no job from then on. The trace
    // must show two checks with id 3, which don't count, and twenty with id 0, after which the run
    // is complete.
    fake_.jobIds = {7, 3, 3};
    fake_.jobIdAfter = 0;
    fake_.states = {4, 1, 1};
    auto d = Make(7, {.multiJob = true});
    ASSERT_TRUE(RunToEnd(*d));
    // Idle with the printer still on another job does not complete it.
    EXPECT_EQ(fake_.statusCalls, 3);
    EXPECT_EQ(d->GetStatus(), 0);
    const std::string trace = Trace();
    EXPECT_EQ(Occurrences(trace, "Job id  is 0 and End Job id is 0"), 20);
    EXPECT_EQ(Occurrences(trace, "Job id  is 3 and End Job id is 0"), 2);
    EXPECT_EQ(Occurrences(trace, "Job Complete is true"), 1);
}

TEST_F(StatusDialog, OutOfCardsDuringAMagneticRead) {
    // A single read: the catalogue's text, the number as result, the dialog stays.
    fake_.jobIds = {7};
    fake_.states = {9};
    fake_.stateAfter = 4016;
    // The ignore flag has no effect without multiJob: 4016 is still reported. The worker doesn't
    // end by itself in this state, so RunUntilDrained presses OK.
    auto d = Make(7, {.magnetic = true, .autoClose = true, .magRead = true, .ignore = true});
    d->show();
    RunUntilDrained(*d);
    EXPECT_TRUE(Saw("Reading Mag Card"));
    EXPECT_EQ(Text(*d), toolbox::Q(toolbox::GetErrorString(4016)).toStdString());
    EXPECT_EQ(d->GetStatus(), 4016);

    // Multi-job with a complete run ignores it.
    FakePrinter fresh;
    g_fake = &fresh;
    fresh.jobIds = {7};
    fresh.states = {4016};
    auto m = Make(7, {.multiJob = true, .magRead = true, .ignore = true});
    ASSERT_TRUE(RunToEnd(*m));
    EXPECT_EQ(m->GetStatus(), 0);
    EXPECT_EQ(Text(*m), "Completed");
    g_fake = &fake_;
}

TEST_F(StatusDialog, ReadBackToIdleClosesItself) {
    fake_.jobIds = {7};
    fake_.states = {9, 1};
    Status d(nullptr, u"KWX USB", 7, false, true, true, 0, true, true);
    // Keeps the test from hanging in exec(): after five seconds the dialog would return 99 and
    // fail the check below. With d as the timer's context, the timer can't fire once d is gone.
    QTimer::singleShot(5000, &d, [&d] { d.done(99); });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    EXPECT_EQ(d.GetStatus(), 0);
    EXPECT_FALSE(d.isVisible());
}

TEST_F(StatusDialog, OkDuringAReadLeavesNothingDecided) {
    fake_.jobIds = {7};
    // No script is set, so the first read already counts as drained; the three reads that
    // RunUntilDrained asks for make sure the worker is inside the magnetic read when OK comes.
    fake_.stateAfter = 9;
    auto d = Make(7, {.magnetic = true, .magRead = true});
    RunUntilDrained(*d);
    EXPECT_EQ(d->GetStatus(), -1);
    EXPECT_TRUE(d->WorkerEnded());
}

TEST_F(StatusDialog, BusyStateNeverPassesAHundred) {
    fake_.jobIds = {7};
    fake_.states = std::deque<int>(80, 20);
    fake_.stateAfter = 20;
    auto d = Make(7);
    RunUntilDrained(*d);
    EXPECT_EQ(d->barStatus->value(), 100);
    // The final value alone would miss an overshoot that was later corrected, so the highest value
    // signalled is checked too.
    EXPECT_EQ(maxValue_, 100);
}

TEST_F(StatusDialog, JobAndActionIds) {
    struct Case {
        std::deque<int> jobIds, actionIds;
        int actionAfter;
        std::string text;
        int result, jobReads, actionReads;
    };
    const std::vector<Case> cases = {
        // Ten mismatches ending with no job.
        {{3, 3, 3, 3, 3, 3, 3, 3, 3, 0}, {}, 1, "Failed to get JobID", -1, 10, 0},
        // Ending with another job's id goes on.
        {{3, 3, 3, 3, 3, 3, 3, 3, 3, 4}, {}, 1, "Completed", 0, 10, 1},
        // Taken up on the third read, the action on the fourth.
        {{0, 0, 7}, {0, 0, 0, 2}, 1, "Completed", 0, 3, 4},
        // Never an action.
        {{7}, {}, 0, "Failed to get ActionID", -1, 1, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakePrinter fresh;
        g_fake = &fresh;
        fresh.jobIds = c.jobIds;
        fresh.jobIdAfter = 99;
        fresh.actionIds = c.actionIds;
        fresh.actionIdAfter = c.actionAfter;
        fresh.stateAfter = 4;
        // One 4 for each scripted job id covers the reads made while waiting, so the closing 4 and
        // 1 are left for the job itself. Had the wait used up the 1, the job would never turn
        // idle, as later reads all give 4.
        fresh.states = std::deque<int>(c.jobIds.size(), 4);  // read after each mismatch
        fresh.states.push_back(4);
        fresh.states.push_back(1);
        auto d = Make(7);
        ASSERT_TRUE(RunToEnd(*d));
        EXPECT_EQ(Text(*d), c.text);
        EXPECT_EQ(d->GetStatus(), c.result);
        EXPECT_EQ(d->barStatus->value(), 100);
        EXPECT_TRUE(d->btnOK->isEnabled());
        EXPECT_EQ(fresh.jobIdCalls, c.jobReads);
        EXPECT_EQ(fresh.actionIdCalls, c.actionReads);
        g_fake = &fake_;
    }
}

TEST_F(StatusDialog, FailedStatusIsACommunicationError) {
    // While waiting for the job the wait goes on.
    fake_.jobIds = {0, 7};
    // Id 0 leads to a state read that fails, which shows the error text; the next id is 7, and the
    // job runs through 4 and 1 to its end.
    fake_.states = {kFail, 4, 1};
    auto d = Make(7);
    ASSERT_TRUE(RunToEnd(*d));
    EXPECT_TRUE(Saw("Communication error"));
    EXPECT_EQ(Text(*d), "Completed");

    // During the job it ends the worker, the result as it was.
    FakePrinter fresh;
    g_fake = &fresh;
    fresh.jobIds = {7};
    // State 5 becomes the result, and the failed second read ends the worker without changing it.
    fresh.states = {5, kFail};
    auto e = Make(7);
    ASSERT_TRUE(RunToEnd(*e));
    EXPECT_EQ(Text(*e), "Communication error");
    EXPECT_EQ(e->GetStatus(), 5);
    EXPECT_EQ(fresh.statusCalls, 2);
    g_fake = &fake_;
}

TEST_F(StatusDialog, OkStopsTheWorkerWithinOneWait) {
    toolbox::SetTimeScale(0.5);  // a wait of 500 ms
    fake_.stateAfter = 4;
    auto d = Make(0);
    d->Status_Load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    d->btnOK_Click();
    const double taken =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // OK comes about 50 ms into the first wait. A worker that slept the wait out would need some
    // 450 ms more, a ratio of 0.9; below 0.2 means that it stopped within 100 ms. The count of 0
    // below shows that the wait comes before the first status read.
    EXPECT_LT(taken / 500.0, 0.2);
    EXPECT_TRUE(d->WorkerEnded());
    EXPECT_EQ(fake_.statusCalls, 0);
}

TEST_F(StatusDialog, Pictures) {
    auto d = Make(7);
    // Taken before Status_Load, so the picture shows the form as it was built.
    ExpectLooksLike(d.get(), "status_start");
    fake_.jobIds = {7};
    fake_.states = {4};
    fake_.stateAfter = 4;
    RunUntilDrained(*d);
    // The fill grows with each read the worker made before OK; the picture is of the look.
    d->barStatus->setValue(49);
    ExpectLooksLike(d.get(), "status_printing");
    FakePrinter fresh;
    g_fake = &fresh;
    fresh.jobIds = {7};
    fresh.states = {4, 1};
    auto done = Make(7);
    ASSERT_TRUE(RunToEnd(*done));
    ExpectLooksLike(done.get(), "status_completed");
    g_fake = &fake_;
}

// Against a simulated printer through the bridge of the build.
TEST(StatusOnPrinter, IdlePrinterIsReady) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    std::string error;
    ASSERT_NE(rig.AddUsbPrinter(u"KWX USB", &error), nullptr) << error;
    ASSERT_TRUE(rig.Start(&error)) << error;
    toolbox::SetBridge(BoundBridge());
    toolbox::SetTimeScale(0.01);
    // Job id 0 makes the dialog follow the printer's state alone, so an idle printer ends it with
    // Ready. The loop allows ten seconds, twice the fixture's limit, as the answers come through
    // the real bridge.
    Status d(nullptr, u"KWX USB", 0, false, false, false, 0, false, false);
    d.Status_Load();
    QElapsedTimer t;
    t.start();
    while (!d.WorkerEnded() && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    EXPECT_TRUE(d.WorkerEnded());
    EXPECT_EQ(d.barStatus->format(), "Ready");
    EXPECT_EQ(d.barStatus->value(), 100);
}

}  // namespace
}  // namespace toolboxtest
