// The error display program started for a document: its command line and when it starts.
#include "driverui/docevent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "queue_fixture.h"
#include "spooler/driverui.h"

namespace {

using namespace corvix::driverui;
using namespace driverui_test;

// Round trip: the command line is built and split again, and each word must come back unchanged.
// The cases are those where quoting goes wrong easily: blanks, an embedded quote, a backslash
// right before the closing quote, backslashes before a quote, and an empty port, which must still
// count as a word.
TEST(ClientNotifyCommandLineTest, SplitsBackIntoTheFourWords) {
    struct {
        std::u16string printer, port;
    } const cases[] = {
        {u"Card", u"USB001"},
        {u"Card Printer", u"IP_10.0.0.5 rear door"},
        {u"Quote\"d", u"ends with a slash\\"},
        {u"Two\\\\\"slashes", u""},
    };
    const std::u16string program = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KWXNotify.exe";
    for (const auto& c : cases) {
        const auto words =
            corvix::SplitCommandLine(ClientNotifyCommandLine(program, c.printer, c.port, 42));
        ASSERT_EQ(words.size(), 4u);
        EXPECT_EQ(words[0], program);
        EXPECT_EQ(words[1], c.printer);
        EXPECT_EQ(words[2], c.port);
        EXPECT_EQ(words[3], u"42");
    }
}

class DocEventTest : public QueueFixture {
protected:
    std::filesystem::path Record() { return root_ / "notify-args"; }
    // A program in the driver folder that records its words and folder.
    void InstallRecorder() {
        const auto path = corvix::SpoolerDriverFolder() / "KWXNotify.exe";
        // The script writes to a temporary name and renames it at the end, so a record that exists
        // is complete. The stream is a temporary object and is closed at the end of this
        // statement, before the file can be started.
        std::ofstream(path) << "#!/bin/sh\n"
                            << "for a in \"$@\"; do echo \"$a\"; done > '" << Record().string()
                            << ".tmp'\npwd >> '" << Record().string() << ".tmp'\nmv '"
                            << Record().string() << ".tmp' '" << Record().string() << "'\n";
        chmod(path.c_str(), 0755);
    }
    // Polls for up to about 5 seconds (500 times 10 ms) and returns an empty string if no record
    // appears.
    std::string WaitForRecord() {
        for (int i = 0; i < 500 && !std::filesystem::exists(Record()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(Record());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(DocEventTest, LaunchPassesPrinterPortAndJobFromTheDriverFolder) {
    InstallRecorder();
    // A result of 1 means started, not finished, so the record has to be waited for.
    ASSERT_EQ(LaunchClientNotify(name_.c_str(), 42), 1);
    const std::string words = WaitForRecord();
    EXPECT_EQ(words, "Card\nTEST1:\n42\n" + corvix::SpoolerDriverFolder().string() + "\n");
}

TEST_F(DocEventTest, MissingProgramOrLocalQueueStartsNothingAndSucceeds) {
    // No recorder is installed yet, so the valid queue name finds no program; the null and empty
    // names give the same 0.
    EXPECT_EQ(LaunchClientNotify(name_.c_str(), 7), 0);
    EXPECT_EQ(LaunchClientNotify(nullptr, 7), 0);
    EXPECT_EQ(LaunchClientNotify(u"", 7), 0);

    // With the program in place, a missing record can no longer be explained by a missing program.
    InstallRecorder();
    DWORD job = 42;
    for (int event : {DOCUMENTEVENT_STARTDOC, DOCUMENTEVENT_STARTDOCPOST})
        EXPECT_EQ(DocumentEvent(printer_, nullptr, event, sizeof(job), &job, 0, nullptr),
                  DOCUMENTEVENT_SUCCESS);
    // The event without job data must succeed too.
    EXPECT_EQ(DocumentEvent(printer_, nullptr, DOCUMENTEVENT_STARTDOCPOST, 0, nullptr, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    // A local queue's popups come from its language monitor: no watch is started.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(Record()));
}

}  // namespace
