// The printer-data command server through a queue of the spooler, by USB and over the network
// port monitor, against the simulated printer: each request asked as the printer-data client
// asks it, with its arguments, buffer, result, count, answer and the printer's traffic.
#include <arpa/inet.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/paths.h"
#include "base/winerror.h"
#include "kwxlm/printerdata.h"
#include "lm_queue.h"
#include "portmon/netport.h"
#include "printer/cardblock.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace {

using lmtest::Answer;
using lmtest::Link;
using lmtest::LmQueue;
namespace fs = std::filesystem;

// Drives the printer-data requests against a simulated printer and compares the result, the count,
// the answer and the commands that reached the printer. Most of the requests stand in a table of
// rows: a row stores its arguments in the queue, the request is asked through the spooler, and the
// simulator's log from that moment on shows the traffic. Requests that need several steps, files
// or a direct look at the port have tests of their own. The parameterised fixture runs the tests
// over both links, with a new queue for each test.
constexpr DWORD kAny = 0xFFFFFFFFu;
constexpr const char* kNoTraffic = "";

// Whether a command line of the simulator's log names `what` ("Get log (170/4)").
bool Sent(const std::vector<std::string>& log, const std::string& what) {
    for (const auto& l : log)
        if (l.find(" -> ") != std::string::npos && l.find(what) != std::string::npos)
            return true;
    return false;
}
bool AnySent(const std::vector<std::string>& log) {
    for (const auto& l : log)
        if (l.find(" -> ") != std::string::npos)
            return true;
    return false;
}

// Cuts each character to one byte, which keeps ASCII text as it is. It serves searches in answers
// and is no general conversion.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// One request with its arguments and expected outcome. The setup is called without a test for
// null, so a row with no arguments passes an empty function; the check may be null.
struct Row {
    const char* label;
    std::u16string name;
    DWORD size;
    std::function<void(LmQueue&)> setup;
    DWORD rc;
    DWORD count;  // kAny: not compared
    std::function<void(const Answer&, LmQueue&)> check;
    const char* traffic;  // kNoTraffic: nothing sent; null: not compared
};

// Stores a number under a value name for a row's setup. The name can be the request's own, as with
// "Get log", or that of a second argument, as with "ActionID".
void Dword(LmQueue& q, const char16_t* name, DWORD v) {
    q.SetDword(name, v);
}

std::vector<Row> Rows() {
    // The number is captured by value, because the check runs after Rows has returned.
    auto dword = [](DWORD v) {
        return [v](const Answer& a, LmQueue&) { EXPECT_EQ(a.Dword(), v); };
    };
    // For answers in wide text whose count is in bytes and includes the terminator: 10 characters
    // give (10 + 1) * 2 = 22. The nonce and EIN answers leave the terminator out of the count and
    // so have checks of their own.
    auto text = [](const char* part) {
        return [part](const Answer& a, LmQueue&) {
            const std::string t = Narrow(a.Text());
            EXPECT_NE(t.find(part), std::string::npos) << t;
            EXPECT_EQ(a.count, (t.size() + 1) * 2);
        };
    };
    // For answers that are the printer's 32-byte reply header. A wrong size ends this check before
    // the copy reads past the answer, but the rows after it still run.
    auto hdr = [](int command, int error) {
        return [command, error](const Answer& a, LmQueue&) {
            ASSERT_EQ(a.bytes.size(), 32u);
            QVCResponseHdr h;
            std::memcpy(&h, a.bytes.data(), 32);
            if (command >= 0) {
                EXPECT_EQ(int{h.replyType}, command);
            }
            EXPECT_EQ(int{h.commandError}, error);
        };
    };
    auto none = [](LmQueue&) {};
    // Rows do not depend on each other, since Reset runs before each one. Limits are tested from
    // both sides where it matters, such as 4129 and 4130 bytes for the record. The "Set Config"
    // row stores 21 bytes, 16 of text, a null and 4 more, and still has to succeed.
    return {
        {"EMF small", u"EMFDespoolingSetting", 2, none, 122, 4, nullptr, kNoTraffic},
        {"EMF", u"EMFDespoolingSetting", 4, none, 0, 4, dword(1), kNoTraffic},
        {"config", u"Get Config", 65536, none, 0, kAny, text("<configuration"), "Get Config"},
        {"caps", u"Get Caps", 65536, none, 0, kAny, text("<"), "Caps/Media (165/0)"},
        {"media", u"Get Media", 65536, none, 0, kAny, text("<"), "Caps/Media (165/1)"},
        {"printer id", u"Get Printer ID", 8192, none, 0, kAny, text("<"), "Get Printer ID"},
        {"status 0", u"Get Status", 32, [](LmQueue& q) { Dword(q, u"Get Status", 0); }, 0, 32,
         hdr(168, 0), nullptr},
        {"status 10", u"Get Status", 4096, [](LmQueue& q) { Dword(q, u"Get Status", 10); }, 6, 0,
         nullptr, kNoTraffic},
        {"status 1", u"Get Status", 4096, [](LmQueue& q) { Dword(q, u"Get Status", 1); }, 6, 0,
         nullptr, kNoTraffic},
        {"status 15", u"Get Status", 4096, [](LmQueue& q) { Dword(q, u"Get Status", 15); }, 6, 0,
         nullptr, kNoTraffic},
        {"status 2 no action", u"Get Status", 4096,
         [](LmQueue& q) {
             // The status request needs an action id for this value, so an id of 0 gives 87 before
             // a command is sent.
             Dword(q, u"Get Status", 2);
             Dword(q, u"ActionID", 0);
         },
         87, 0, nullptr, kNoTraffic},
        {"status 6", u"Get Status", 8192, [](LmQueue& q) { Dword(q, u"Get Status", 6); }, 0, kAny,
         text("<"), "Get Status (168/6)"},
        {"action id", u"Get ActionID", 4, none, 0, 4, dword(0), kNoTraffic},
        {"action id small", u"Get ActionID", 2, none, 122, 4, nullptr, kNoTraffic},
        {"job id", u"Get JobID", 4, none, 0, 4, dword(0), kNoTraffic},
        {"busy", u"Busy", 4, none, 0, 4, dword(2), kNoTraffic},
        {"busy in job", u"Busy", 4, [](LmQueue& q) { q.port->m_dwjobid = 9; }, 0, 4, dword(1),
         kNoTraffic},
        {"job status", u"GetJobStatus", 4, none, 0, 4, dword(0xFFFFFFFFu), kNoTraffic},
        {"general small", u"GetStatusGeneral", 1000, none, 122, 0, nullptr, kNoTraffic},
        {"general busy", u"GetStatusGeneral", 2048, [](LmQueue& q) { q.port->m_bBusy = 1; }, 0, 10,
         [](const Answer& a, LmQueue&) { EXPECT_EQ(a.Text(), u"busy"); }, kNoTraffic},
        {"general", u"GetStatusGeneral", 8192, none, 0, kAny, text("<"), "Get Status (168/10)"},
        {"offline", u"QueryOffline", 32, none, 6, 0, nullptr, kNoTraffic},
        {"ping", u"Ping", 4, none, 0, 4, dword(1), kNoTraffic},
        {"ping small", u"Ping", 2, none, 122, 0, nullptr, kNoTraffic},
        {"record", u"GetStatusNError", 4130, none, 0, 4130,
         [](const Answer& a, LmQueue& q) {
             kwxlm::JobErrorRecord r;
             ASSERT_EQ(a.bytes.size(), sizeof r);
             std::memcpy(&r, a.bytes.data(), sizeof r);
             EXPECT_EQ(std::u16string(r.PrinterName), q.queue);
             EXPECT_EQ(std::u16string(r.PortName), q.portName);
             EXPECT_EQ(r.ErrorCode, 0);
         },
         kNoTraffic},
        {"record small", u"GetStatusNError", 4129, none, 122, 4130, nullptr, kNoTraffic},
        {"card held small", u"CardHeld", 2, none, 87, 0, nullptr, kNoTraffic},
        {"card held", u"CardHeld", 4, [](LmQueue& q) { q.port->m_bCardHeld = 1; }, 0, 4, dword(1),
         kNoTraffic},
        {"set config", u"Set Config", 32,
         [](LmQueue& q) { q.SetBytes(u"Set Config", std::string("<configuration/>\0junk", 21)); },
         0, 32, hdr(167, 0), "Set Config"},
        {"set media", u"Set Media", 32, [](LmQueue& q) { q.SetText(u"Set Media", u"<media/>"); }, 0,
         32, hdr(165, 0), "Caps/Media (165/1)"},
        {"set media missing", u"Set Media", 32, none, ERROR_FILE_NOT_FOUND, 0, nullptr, kNoTraffic},
        {"device control", u"Device Control", 32,
         [](LmQueue& q) {
             // The argument is stored under "Device control" with a small c, unlike the request's
             // name. Reset removes it by the same spelling.
             q.SetBytes(u"Device control",
                        "<device_control><sensor state=\"on\">door</sensor></device_control>");
         },
         0, 32, hdr(164, 0), "Device Control"},
        {"device control small", u"Device Control", 16,
         [](LmQueue& q) { q.SetBytes(u"Device control", "<device_control/>"); }, 122, 32, nullptr,
         kNoTraffic},
        {"laminator", u"Laminator Response", 8192, none, 0, kAny, text("<"), "Laminator Response"},
        {"log 4 small", u"Get log", 200, [](LmQueue& q) { Dword(q, u"Get log", 4); }, 0, 0, nullptr,
         kNoTraffic},
        {"log 4", u"Get log", 256, [](LmQueue& q) { Dword(q, u"Get log", 4); }, 0, kAny,
         [](const Answer& a, LmQueue&) {
             // The log text comes in single bytes, so the count is its length plus one for the
             // terminator, not twice that. The string is built from the whole answer, and strlen
             // finds where the text ends.
             const std::string t(a.bytes.begin(), a.bytes.end());
             EXPECT_NE(t.find("<get_log_cleaning_history><cleaning><number>1</number>"),
                       std::string::npos)
                 << t;
             EXPECT_EQ(a.count, std::strlen(t.c_str()) + 1);
         },
         "Get log (170/4)"},
        {"log 5", u"Get log", 256, [](LmQueue& q) { Dword(q, u"Get log", 5); }, 0, kAny,
         [](const Answer& a, LmQueue&) {
             // A new printer already has one service entry, with code 0. The later test that sets
             // a service code therefore expects two.
             const std::string t(a.bytes.begin(), a.bytes.end());
             EXPECT_NE(t.find("<get_log_service_history><service><number>1</number><code>0"),
                       std::string::npos)
                 << t;
         },
         "Get log (170/5)"},
        {"log 1 small", u"Get log", 2047, [](LmQueue& q) { Dword(q, u"Get log", 1); }, 0, 0,
         nullptr, kNoTraffic},
        {"log missing", u"Get log", 2048, none, 13, 0, nullptr, kNoTraffic},
        {"secure missing", u"Secure Action", 32, none, 13, 0, nullptr, kNoTraffic},
        {"secure", u"Secure Action", 32,
         [](LmQueue& q) {
             // The level becomes the second number of the command, hence 176/1. The printer's
             // refusal travels in the header as 16003, while the request itself still returns 0.
             Dword(q, u"Secure Level", 1);
             q.SetBytes(u"Secure Action", "<secure/>");
         },
         0, 32, hdr(176, 16003), "Secure Action (176/1)"},
        {"get secure missing", u"Get Secure Action", 256, none, 13, 0, nullptr, kNoTraffic},
        {"nonce", u"GetNONCE", 512, none, 0, kAny,
         [](const Answer& a, LmQueue&) {
             // The count here is twice the number of characters, with no terminator added.
             const std::string t = Narrow(a.Text());
             EXPECT_NE(t.find("<nonce>"), std::string::npos) << t;
             EXPECT_EQ(a.count, t.size() * 2);
         },
         "GetNONCE (189/1)"},
        {"key exchange missing", u"Key Exchange", 256, none, 13, 0, nullptr, kNoTraffic},
        {"ein", u"Get EIN", 4096, [](LmQueue& q) { Dword(q, u"Get EIN", 3); }, 0, kAny,
         [](const Answer& a, LmQueue&) {
             const std::string t = Narrow(a.Text());
             EXPECT_NE(t.find("<selector>3</selector>"), std::string::npos) << t;
             EXPECT_EQ(a.count, t.size() * 2);
         },
         "Get EIN"},
        {"contact", u"GetContactStatus", 4, none, 0, 4, dword(0xFFFFFFFFu), kNoTraffic},
        {"contactless", u"GetContactlessStatus", 4, none, 0, 4, dword(0xFFFFFFFFu), kNoTraffic},
        {"printer id set", u"Set Printer ID", 32,
         [](LmQueue& q) { q.SetBytes(u"Set Printer ID", "<printer_id/>"); }, 0, 32, hdr(183, 0),
         "Set Printer ID"},
        {"backup 2", u"Set New backup", 32, [](LmQueue& q) { Dword(q, u"Set New backup", 2); }, 0,
         32, hdr(174, 0), "Set New backup (174/2)"},
        {"backup 3 failing", u"Set New backup", 32,
         [](LmQueue& q) {
             // The refusal makes the request return 1167 with the count still at 32. The fault
             // stays in the simulator until Reset clears it before the next row.
             Dword(q, u"Set New backup", 3);
             std::string e;
             q.sim->add_faults("refuse command=174 code=3001", &e);
         },
         1167, 32, nullptr, nullptr},
        {"backup missing", u"Set New backup", 32, none, 1167, 32, nullptr, kNoTraffic},
        {"firmware missing", u"Upgrade Firmware", 256,
         [](LmQueue& q) {
             // The file type is given too, so the missing file is what fails the request with 6,
             // not a missing argument.
             q.SetBytes(u"Upgrade Firmware", "C:\\no\\such.bin");
             Dword(q, u"Firmware Type", 1);
         },
         6, 0, nullptr, kNoTraffic},
        {"reprint", u"Reprint Last", 32, [](LmQueue& q) { Dword(q, u"Reprint Last", 1); }, 0, 32,
         hdr(186, 0), "Reprint Last"},
        // No action is open: the printer refuses.
        {"cancel action", u"Cancel Action", 64, none, 0, 20,
         [](const Answer& a, LmQueue&) { EXPECT_EQ(a.Text(), u"Has error"); }, "Cancel Action"},
        {"smartcard", u"Smartcard Data", 64, none, 50, 0, nullptr, kNoTraffic},
        {"??", u"??", 64, none, 122, 0, nullptr, "Get Status (168/0)"},
        {"luts small", u"Get LUTs", 4095, [](LmQueue& q) { Dword(q, u"Get LUTs", 0); }, 122, 0,
         nullptr, kNoTraffic},
        {"luts missing", u"Get LUTs", 4096, none, 6, 0, nullptr, kNoTraffic},
        {"luts", u"Get LUTs", 8192, [](LmQueue& q) { Dword(q, u"Get LUTs", 1); }, 0, kAny, nullptr,
         "Get LUTs (192/1)"},
        {"lut missing", u"Upgrade LUT", 256,
         [](LmQueue& q) { q.SetBytes(u"Upload LUT", "C:\\no\\lut.job"); }, 6, 0, nullptr,
         kNoTraffic},
    };
}

class PrinterDataTest : public ::testing::TestWithParam<Link> {
protected:
    // The mutex wait is a static setting shared by the whole process, so TearDown has to put the
    // default back for the tests that follow.
    void SetUp() override {
        CQVCCmds::SetMutexWait(3000);
        std::string error;
        ASSERT_TRUE(q_.Start(GetParam(), &error)) << error;
    }
    // googletest calls this even when an assertion in SetUp has failed, so Stop also runs after a
    // start that did not succeed.
    void TearDown() override {
        q_.Stop();
        CQVCCmds::SetMutexWait(CQVCCmds::kDefaultMutexWait);
    }
    // The port's job state back to idle, and the arguments of the last row gone.
    void Reset() {
        CQVCPort& p = *q_.port;
        p.m_dwjobid = 0;
        p.m_bBusy = 0;
        p.m_bCardHeld = 0;
        q_.sim->clear_faults();
        // This list must name each value that a row's setup stores. One left out would reach later
        // rows: "log missing" expects 13, but would find the number that "log 1 small" stored.
        for (const char16_t* v :
             {u"Get Status", u"ActionID", u"Get log", u"Set Config", u"Set Media",
              u"Device control", u"Secure Level", u"Secure Action", u"Get EIN", u"Set Printer ID",
              u"Set New backup", u"Upgrade Firmware", u"Firmware Type", u"Reprint Last",
              u"Get LUTs", u"Upload LUT"})
            q_.Remove(v);
    }
    LmQueue q_;
};

// Walks the table on one queue. Reset comes before the setup, which may change port fields, and
// the log position is taken after the setup, so the traffic compared is that of the request alone.
TEST_P(PrinterDataTest, EveryRequestAnswersAsItsRowSays) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.label);
        Reset();
        row.setup(q_);
        const std::size_t mark = q_.LogSize();
        const Answer a = q_.Ask(row.name, row.size);
        EXPECT_EQ(a.rc, row.rc);
        if (row.count != kAny) {
            EXPECT_EQ(a.count, row.count);
        }
        // A failed request carries its count but no data through the spooler.
        if (row.check && a.rc == row.rc && a.rc == 0)
            row.check(a, q_);
        const auto log = q_.LogSince(mark);
        // This compares pointers, not text, so a row that expects no traffic must use the constant
        // itself. Another empty string could fall through to Sent, where it would match any
        // command.
        if (row.traffic == kNoTraffic) {
            EXPECT_FALSE(AnySent(log)) << (log.empty() ? "" : log.front());
        } else if (row.traffic) {
            EXPECT_TRUE(Sent(log, row.traffic)) << row.traffic;
        }
    }
}

// Rows whose answer is the reply's state text with no count: the spooler then answers from the
// stored value, so they are asked of the port directly.
TEST_P(PrinterDataTest, StateAnswersAndWhatThePrinterKeeps) {
    // A request by its index in the command table, with the command it should send. The indexes
    // have to follow the table's order.
    struct StateRow {
        const char* label;
        int index;
        std::function<void(LmQueue&)> setup;
        const char* traffic;
    };
    const StateRow rows[] = {
        {"job control", 25, [](LmQueue& q) { q.SetDword(u"Job Control", 1); }, "Job Control"},
        {"service code", 30, [](LmQueue& q) { q.SetDword(u"Set Service Code", 7); },
         "Set Service Code"},
        {"reset", 35, [](LmQueue& q) { q.SetDword(u"Reset Printer", 1); }, "Reset Printer"},
        {"clear error", 36, [](LmQueue&) {}, "Clear Error"},
        {"display", 37, [](LmQueue& q) { q.SetBytes(u"Display Message", "HELLO"); },
         "Display Message"},
        {"job control missing", 25, [](LmQueue& q) { q.Remove(u"Job Control"); }, kNoTraffic},
    };
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.label);
        row.setup(q_);
        const std::size_t mark = q_.LogSize();
        BYTE out[64] = {};
        // The handler must leave the count alone for these requests, and 77 is a value it would
        // hardly write by itself. The missing argument also returns 0, so there the absence of
        // traffic is what shows that nothing was done.
        DWORD count = 77;
        EXPECT_EQ(kwxlm::GetPrintDataPort(*q_.port, row.index, out, sizeof out, &count, 0), 0u);
        EXPECT_EQ(count, 77u);
        const auto log = q_.LogSince(mark);
        if (row.traffic == kNoTraffic) {
            EXPECT_FALSE(AnySent(log));
        } else {
            EXPECT_TRUE(Sent(log, row.traffic));
            EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"No error");
        }
    }
    // The state is read after the rows, so it shows what the printer kept: one service code and
    // one message, even though the rows also reset the printer after the code was set.
    const printer_sim::PrinterState s = q_.sim->state();
    ASSERT_EQ(s.service_codes.size(), 1u);
    EXPECT_EQ(s.service_codes[0], 7u);
    ASSERT_EQ(s.display_messages.size(), 1u);
    EXPECT_EQ(s.display_messages[0], "HELLO");

    // The service history now holds two entries, more than a 256-byte log can carry: the
    // printer refuses it and the request answers nothing.
    q_.SetDword(u"Get log", 5);
    const Answer a = q_.Ask(u"Get log", 256);
    EXPECT_EQ(a.rc, 0u);
    EXPECT_EQ(a.count, 0u);
    // The stored 5 still serves this second request; a larger buffer is the one thing that
    // changes.
    const Answer big = q_.Ask(u"Get log", 1024);
    EXPECT_NE(std::string(big.bytes.begin(), big.bytes.end()).find("<code>7</code>"),
              std::string::npos);

    // "Set New backup" 3 whose read fails: the header carries 1167.
    q_.SetDword(u"Set New backup", 3);
    std::string error;
    ASSERT_TRUE(q_.sim->add_faults("refuse command=174 code=3001", &error)) << error;
    // Called on the port directly, because a failed request brings no data through the spooler and
    // the header could not be read there.
    BYTE hdr[32] = {};
    DWORD count = 0;
    EXPECT_EQ(kwxlm::GetPrintDataPort(*q_.port, 32, hdr, 32, &count, 0), 1167u);
    EXPECT_EQ(count, 32u);
    QVCResponseHdr reply;
    std::memcpy(&reply, hdr, 32);
    EXPECT_EQ(int{reply.commandError}, 1167);
    q_.sim->clear_faults();

    // "DisablePolling" holds until the next one.
    q_.SetDword(u"DisablePolling", 1);
    // The flag lives on the port and outlasts the request, so both directions are tested.
    EXPECT_EQ(q_.Ask(u"DisablePolling", 4).rc, 0u);
    EXPECT_TRUE(q_.port->m_bPollingDisabled);
    q_.SetDword(u"DisablePolling", 0);
    q_.Ask(u"DisablePolling", 4);
    EXPECT_FALSE(q_.port->m_bPollingDisabled);
}

TEST_P(PrinterDataTest, ConfigurationSetIsTheOneReadBack) {
    q_.SetBytes(u"Set Config",
                "<configuration><lamination_mode>2</lamination_mode></configuration>");
    ASSERT_EQ(q_.Ask(u"Set Config", 32).rc, 0u);
    const Answer a = q_.Ask(u"Get Config", 65536);
    ASSERT_EQ(a.rc, 0u);
    EXPECT_NE(Narrow(a.Text()).find("<lamination_mode>2</lamination_mode>"), std::string::npos);
    // A reply that the printer fits in the buffer but whose widened text does not is cut at
    // the caller's buffer (the guard behind it is checked by Ask).
    const DWORD size = static_cast<DWORD>(a.Text().size() + 10) & ~1u;
    const Answer cut = q_.Ask(u"Get Config", size);
    EXPECT_EQ(cut.rc, 0u);
    EXPECT_EQ(cut.count, size);
    EXPECT_EQ(cut.Text(), a.Text().substr(0, size / 2 - 1));
    // A reply longer than the buffer is refused by the printer.
    EXPECT_EQ(q_.Ask(u"Get Config", 64).rc, 1167u);
}

// A firmware image as the printer takes it: one "UPGR" chunk and the block's trailer.
std::string FirmwareFile(std::size_t imageBytes) {
    std::string chunk = "TRS1UPGR";
    chunk += std::string(4, '\0');
    const std::uint32_t n = static_cast<std::uint32_t>(imageBytes);
    // The length is written in the byte order of the machine that runs the test.
    chunk.append(reinterpret_cast<const char*>(&n), 4);
    chunk += std::string(imageBytes, 'f');
    const std::vector<BYTE> block =
        corvix::printer::MakeCardBlock(std::vector<BYTE>(chunk.begin(), chunk.end()));
    std::string file(block.begin(), block.end());
    // Four bytes replace four, so the chunk and the trailer keep their places.
    file.replace(0, 4, "TRS1");  // the printer reads the chunks as they stand
    return file;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
int CountLines(const std::vector<std::string>& log, const std::string& text) {
    int n = 0;
    for (const auto& l : log)
        n += l.find(text) != std::string::npos;
    return n;
}

// Files under drive_c in the queue's root are reached by their C: paths. A folder gives 5 and a
// missing file 6, and neither may cause a command to the printer.
TEST_P(PrinterDataTest, UpgradeFilesAreReadOnlyWhenTheClientMayReadThem) {
    const fs::path dir = q_.root.path() / "drive_c/fw";
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of this statement, so the whole image is on
    // disk before a request reads it.
    std::ofstream(dir / "image.bin", std::ios::binary) << FirmwareFile(100);
    q_.SetDword(u"Firmware Type", 1);
    struct {
        const char* label;
        const char* path;
        DWORD size, rc, count;
    } rows[] = {
        // A readable file goes to the printer; the answer is the download's result.
        {"readable", "C:\\fw\\image.bin", 4, 0, 4},
        {"readable, large buffer", "C:\\fw\\image.bin", 256, 0, 4},
        {"a folder", "C:\\fw", 4, 5, 1},
        {"missing", "C:\\fw\\none.bin", 256, 6, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::size_t mark = q_.LogSize();
        q_.SetBytes(u"Upgrade Firmware", row.path);
        const Answer a = q_.Ask(u"Upgrade Firmware", row.size);
        EXPECT_EQ(a.rc, row.rc);
        const auto log = q_.LogSince(mark);
        if (row.rc == 0) {
            // The count is 4 for the 256-byte buffer as well, since the answer is one number
            // whatever room there is.
            EXPECT_EQ(a.count, row.count);
            EXPECT_EQ(a.Dword(), 0u);
            EXPECT_EQ(CountLines(log, "firmware download of 100 bytes taken"), 1);
            EXPECT_EQ(CountLines(log, "Cancel Action"), 0);
        } else {
            EXPECT_FALSE(AnySent(log));
        }
    }
    // Without the file type nothing is read.
    q_.Remove(u"Firmware Type");
    q_.SetBytes(u"Upgrade Firmware", "C:\\fw\\image.bin");
    // The image is readable here, so the missing type is the one difference from the first row.
    // The result is still 0.
    EXPECT_EQ(q_.Ask(u"Upgrade Firmware", 4).rc, 0u);
}

// Makes one step of a download fail per row and looks at the result and at whether the action was
// cancelled. Whatever the outcome, the port must not believe that an action is still open.
TEST_P(PrinterDataTest, DownloadStepsEndOnlyOnTheirFatalErrors) {
    const fs::path dir = q_.root.path() / "drive_c/fw";
    fs::create_directories(dir);
    std::ofstream(dir / "image.bin", std::ios::binary) << FirmwareFile(100);
    q_.SetDword(u"Firmware Type", 1);
    q_.SetBytes(u"Upgrade Firmware", "C:\\fw\\image.bin");
    // The same image serves both requests, since the rows are about the steps of the download and
    // not its content.
    q_.SetBytes(u"Upload LUT", "C:\\fw\\image.bin");
    struct {
        const char* faults;
        const char16_t* request;
        DWORD rc;
        bool cancelled;
    } rows[] = {
        {"refuse error=3018 command=160 count=1", u"Upgrade Firmware", 3018, true},
        {"refuse error=3013 command=161 count=1", u"Upgrade Firmware", 3013, true},
        {"refuse error=13003 command=162 count=1", u"Upgrade LUT", 13003, true},
        // A refused Set New backup does not stop the firmware download.
        {"refuse error=3001 command=174 count=1", u"Upgrade Firmware", 0, false},
        // Not fatal at End Action: logged and the download counts as done
        // (last: the refusal leaves the printer's action open).
        {"refuse error=5000 command=162 count=1", u"Upgrade LUT", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.faults);
        std::string error;
        // Each fault has a count of 1 and is used up by its row, so the next row starts without it
        // although the faults are not cleared.
        ASSERT_TRUE(q_.sim->add_faults(row.faults, &error)) << error;
        const std::size_t mark = q_.LogSize();
        const Answer a = q_.Ask(row.request, 4);
        EXPECT_EQ(a.rc, row.rc);
        const auto log = q_.LogSince(mark);
        EXPECT_EQ(CountLines(log, "Cancel Action") > 0, row.cancelled);
        EXPECT_FALSE(q_.port->m_bActionOpen);
    }
}

// Runs the three manual steps by their table indexes: 38 starts an action and answers its id, 39
// sends the file and 40 ends the action. The order matters, since the later steps carry no id and
// rely on what the first one left on the port.
TEST_P(PrinterDataTest, ManualActionReadsItsFileOnlyWhenOnlyAdministratorsWriteIt) {
    const fs::path file = q_.root.path() / "drive_c/temp_job.bin";
    const std::string data(32, 'x');
    std::ofstream(file, std::ios::binary) << data;
    // The mode is set explicitly, because that of a new file depends on the umask of the process.
    chmod(file.c_str(), 0644);
    const std::size_t mark = q_.LogSize();
    BYTE out[4] = {};
    DWORD count = 0;
    ASSERT_EQ(kwxlm::GetPrintDataPort(*q_.port, 38, out, 4, &count, 0), 0u);
    EXPECT_EQ(count, 4u);
    DWORD action = 0;
    std::memcpy(&action, out, 4);
    ASSERT_NE(action, 0u);
    BYTE state[64] = {};
    EXPECT_EQ(kwxlm::GetPrintDataPort(*q_.port, 39, state, sizeof state, &count, 0), 0u);
    // Reads the printer's state anew at each call and finds the card by the id in action. If there
    // is none it returns an empty card, which fails the byte counts below.
    auto card = [&]() -> printer_sim::CardState {
        for (const auto& c : q_.sim->state().cards)
            if (c.action_id == action)
                return c;
        return {};
    };
    EXPECT_EQ(card().bytes_expected, 32u);
    EXPECT_EQ(card().bytes_received, 32u);
    EXPECT_EQ(kwxlm::GetPrintDataPort(*q_.port, 40, state, sizeof state, &count, 0), 0u);
    EXPECT_TRUE(Sent(q_.LogSince(mark), "End Action"));
    // The mutexes that Start Action left held went with End Action: a command of another
    // thread gets them at once.
    std::thread([&] {
        QVCResponseHdr reply{};
        EXPECT_EQ(q_.port->Cmds()->TransceiveStatus(&reply, 2000), 1);
    }).join();

    // Writable by others: the file is not read and no data goes.
    chmod(file.c_str(), 0666);
    // The result is 0 even though no action starts, so the id has to be looked at: 0 means none.
    ASSERT_EQ(kwxlm::GetPrintDataPort(*q_.port, 38, out, 4, &count, 0), 0u);
    std::memcpy(&action, out, 4);
    EXPECT_EQ(action, 0u);  // a length of all bits set is refused
    // An unchanged number of cards shows that the data step did not open a card of its own.
    const std::size_t before = q_.sim->state().cards.size();
    EXPECT_EQ(kwxlm::GetPrintDataPort(*q_.port, 39, state, sizeof state, &count, 0), 0u);
    EXPECT_EQ(q_.sim->state().cards.size(), before);
    kwxlm::GetPrintDataPort(*q_.port, 40, state, sizeof state, &count, 0);
}

// Each test of the fixture runs once per link, and the function supplies the last part of its
// name. googletest requires these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Links, PrinterDataTest, ::testing::Values(Link::kUsb, Link::kNet),
                         [](const auto& info) {
                             return info.param == Link::kUsb ? "Usb" : "CorvixPM";
                         });

}  // namespace
