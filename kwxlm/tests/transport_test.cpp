// The command transport over a scripted wrapped port: header bytes and replies of every form,
// the mutex protocol of a printer action, Write Data pieces, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/sync.h"
#include "kwxlm/port.h"
#include "lm_root.h"
#include "scripted_monitor.h"

namespace {

using lmtest::Scripted;

std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char: where plain char is signed, a byte such as A8 would be negative and c
    // >> 4 would index in front of the digit table.
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// True when another thread cannot take the mutex at once.
bool HeldElsewhere(HANDLE mutex) {
    bool held = false;
    // Needs a thread of its own: the owner of a mutex can take it again, so a probe from the
    // owning thread would find it free. An abandoned mutex counts as free, since that wait grants
    // ownership too. What the probe took it releases before its thread ends, or it would leave the
    // mutex abandoned itself.
    std::thread([&] {
        const DWORD r = WaitForSingleObject(mutex, 0);
        held = !(r == WAIT_OBJECT_0 || r == WAIT_ABANDONED);
        if (!held)
            ReleaseMutex(mutex);
    }).join();
    return held;
}

// Gives each test one USB port over the scripted table. The script and the mutex wait are shared
// by the whole process, so SetUp resets the one and shortens the other, and TearDown restores the
// default wait. Ports made through Open belong to ports_ and are closed and deleted in TearDown.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Added before Open: the port takes its mutex names from this twin, and without one it has
        // no device mutex and refuses commands.
        root_.AddUsbTwin("USB001");
        Scripted().Reset();
        CQVCCmds::SetMutexWait(300);
        port_ = Open(u"USB001");
    }
    void TearDown() override {
        CQVCCmds::SetMutexWait(CQVCCmds::kDefaultMutexWait);
        for (auto* p : ports_) {
            p->ClosePortStep();
            delete p;
        }
    }
    // Takes the wrapped handle from the scripted table and gives it to the command object before
    // the mutexes are made. Two calls with one name give two port objects that contend for the
    // same device mutex.
    CQVCPort* Open(const WCHAR* name) {
        auto* p = new CQVCPort;
        p->InitPort(name, u"Card", &lmtest::ScriptedTable());
        HANDLE h = nullptr;
        lmtest::ScriptedTable().pfnOpenPort(nullptr, nullptr, &h);
        p->Cmds()->SetPortHandle(h);
        p->CreateMutexes();
        ports_.push_back(p);
        return p;
    }
    CQVCCmds& Cmds() { return *port_->Cmds(); }
    HANDLE Device() { return port_->Cmds()->GetDeviceMutex(); }

    lmtest::LmRoot root_;
    CQVCPort* port_ = nullptr;
    std::vector<CQVCPort*> ports_;
};

TEST_F(TransportTest, UsbPortNamesBothMutexesFromTheTwin) {
    EXPECT_EQ(std::u16string(port_->DeviceMutexName()),
              u"Global\\<<<KWX-Mutex-vid_3c5e&pid_0a01#104233#"
              u"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}>>>");
    EXPECT_EQ(std::u16string(port_->CmdMutexName()),
              u"Global\\KWX-AtomicOperation-0000012"
              u"05929");
    ASSERT_NE(Device(), nullptr);
    ASSERT_NE(Cmds().GetCmdMutex(), nullptr);
}

struct FormCase {
    const char* name;
    int (*run)(CQVCCmds&, QVCResponseHdr*, std::string* out);
    std::string sent;  // header (and payload) bytes, hex
    bool mutexesHeld;  // after the exchange
};

// Each row checks the 16-byte command header byte for byte. Byte 4 is the command and byte 5 its
// argument; bytes 8 to 11 hold a value and bytes 12 to 15 the payload length, both little-endian.
// The cancel row passes value 7 and argument 1, giving A3 01 and 07 00 00 00; in the reading rows
// the value is the buffer size, 100 becoming 64 00 00 00.
TEST_F(TransportTest, EachFormSendsItsHeaderAndReadsItsReply) {
    const FormCase cases[] = {
        {"status query",
         [](CQVCCmds& c, QVCResponseHdr* r, std::string*) { return c.TransceiveStatus(r, 0); },
         "51 56 43 31 A8 00 00 00 20 00 00 00 00 00 00 00", false},
        {"cancel action",
         [](CQVCCmds& c, QVCResponseHdr* r, std::string*) {
             return c.TransceiveNoData(r, kCancelAction, 7, 1, 0);
         },
         "51 56 43 31 A3 01 00 00 07 00 00 00 00 00 00 00", false},
        {"set config",
         [](CQVCCmds& c, QVCResponseHdr* r, std::string*) {
             return c.TransceiveWrite(r, kSetConfig, reinterpret_cast<const BYTE*>("<c/>"), 4, 0, 0,
                                      0);
         },
         "51 56 43 31 A7 00 00 00 00 00 00 00 04 00 00 00 3C 63 2F 3E", false},
        {"get config",
         [](CQVCCmds& c, QVCResponseHdr* r, std::string* out) {
             BYTE buf[100] = {};
             int ok = c.TransceiveRead(r, kGetConfig, buf, 100, 0, 0);
             *out = reinterpret_cast<char*>(buf);
             return ok;
         },
         "51 56 43 31 A6 00 00 00 64 00 00 00 00 00 00 00", false},
        {"job status",
         [](CQVCCmds& c, QVCResponseHdr* r, std::string* out) {
             BYTE buf[50] = {};
             const DWORD id = 9;
             int ok = c.TransceiveWriteRead(r, kGetStatus, reinterpret_cast<const BYTE*>(&id), 4,
                                            buf, 50, 2, 0);
             *out = reinterpret_cast<char*>(buf);
             return ok;
         },
         "51 56 43 31 A8 02 00 00 32 00 00 00 04 00 00 00 09 00 00 00", false},
        {"start action",
         [](CQVCCmds& c, QVCResponseHdr* r, std::string*) {
             const DWORD length = 0x1234;
             return c.TransceiveWrite(r, kStartAction, reinterpret_cast<const BYTE*>(&length), 4,
                                      0x11223344, 0, 0);
         },
         "51 56 43 31 A0 00 00 00 44 33 22 11 04 00 00 00 34 12 00 00", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted().Reset();
        const bool reads =
            std::string(c.name) == "get config" || std::string(c.name) == "job status";
        // The reply names command 0 rather than the one sent, and the exchange must still succeed;
        // 77 in the value field shows that the reply header reached the caller.
        Scripted().Reply(0, 77, reads ? "<reply/>" : "");
        QVCResponseHdr reply{};
        std::string text;
        EXPECT_EQ(c.run(Cmds(), &reply, &text), 1);
        EXPECT_EQ(Hex(Scripted().written), c.sent);
        EXPECT_EQ(DWORD{reply.value}, 77u);
        if (reads) {
            EXPECT_EQ(text, "<reply/>");
        }
        EXPECT_EQ(HeldElsewhere(Device()), c.mutexesHeld);
        EXPECT_EQ(HeldElsewhere(Cmds().GetCmdMutex()), c.mutexesHeld);
        if (c.mutexesHeld)
            port_->ReleaseMutexes();
        // Each command outside a job opens and ends a document of its own.
        EXPECT_EQ(Scripted().startDocs, 1);
        EXPECT_EQ(Scripted().endDocs, 1);
    }
}

// An action is several exchanges that must not be mixed with another user's commands. Start Action
// therefore returns with both mutexes held, Write Data leaves them held, and End Action lets both
// go.
TEST_F(TransportTest, AnActionHoldsTheMutexesFromStartToEndAction) {
    Scripted().Reply(kStartAction, 41, "");
    QVCResponseHdr reply{};
    const DWORD length = 10;
    ASSERT_EQ(Cmds().TransceiveWrite(&reply, kStartAction, reinterpret_cast<const BYTE*>(&length),
                                     4, 0, 0, 0),
              1);
    EXPECT_EQ(DWORD{reply.value}, 41u);
    EXPECT_TRUE(HeldElsewhere(Device()));
    Scripted().Reply(kWriteData, 5000000, "");
    ASSERT_EQ(Cmds().TransceiveWriteData(&reply, reinterpret_cast<const BYTE*>("0123456789"), 10),
              1);
    EXPECT_TRUE(HeldElsewhere(Device()));
    Scripted().Reply(kEndAction, 5000000, "");
    ASSERT_EQ(Cmds().TransceiveNoData(&reply, kEndAction, 0, 0, 0), 1);
    EXPECT_FALSE(HeldElsewhere(Device()));
    EXPECT_FALSE(HeldElsewhere(Cmds().GetCmdMutex()));

    // A Start Action without an answer leaves them held too; the caller gives them back.
    Scripted().Reset();
    reply = QVCResponseHdr{};
    EXPECT_EQ(Cmds().TransceiveWrite(&reply, kStartAction, reinterpret_cast<const BYTE*>(&length),
                                     4, 0, 0, 0),
              0);
    EXPECT_EQ(int{reply.commandError}, kReplyNotConnected);
    EXPECT_TRUE(HeldElsewhere(Device()));
    port_->ReleaseMutexes();
    EXPECT_FALSE(HeldElsewhere(Device()));
}

TEST_F(TransportTest, WriteDataGoesInPiecesEachAnswered) {
    struct Case {
        DWORD length;
        std::vector<DWORD> pieces;
    };
    // The two lengths sit on either side of the largest piece, 0x80000 bytes: the first goes out
    // whole, the second as 0x80000 and 1. Each piece has its own 16-byte header, so the second
    // case writes 16 + 524288 + 16 + 1 = 524321 bytes.
    for (const Case& c : {Case{0x80000, {0x80000}}, Case{0x80001, {0x80000, 1}}}) {
        Scripted().Reset();
        for (std::size_t i = 0; i < c.pieces.size(); ++i)
            Scripted().Reply(kWriteData, 100, "");
        std::string data(c.length, 'x');
        QVCResponseHdr reply{};
        ASSERT_EQ(Cmds().TransceiveWriteData(&reply, reinterpret_cast<const BYTE*>(data.data()),
                                             c.length),
                  1);
        const std::string& w = Scripted().written;
        std::size_t at = 0;
        for (DWORD piece : c.pieces) {
            ASSERT_LE(at + 16, w.size());
            EXPECT_EQ(Hex(w.substr(at, 8)), "51 56 43 31 A1 00 01 00");
            DWORD n = 0;
            std::memcpy(&n, w.data() + at + 12, 4);
            EXPECT_EQ(n, piece);
            at += 16 + piece;
        }
        EXPECT_EQ(at, w.size());
        EXPECT_EQ(Scripted().reads.size(), 0u);
        EXPECT_EQ(Cmds().GetFreeMemory(), 100u);
    }
    // With the wireless address the pieces carry argument 0 and nothing is read.
    Scripted().Reset();
    Cmds().SetAddressMatch(TRUE);
    QVCResponseHdr reply{};
    ASSERT_EQ(Cmds().TransceiveWriteData(&reply, reinterpret_cast<const BYTE*>("abc"), 3), 1);
    EXPECT_EQ(Hex(Scripted().written.substr(4, 3)), "A1 00 00");
    EXPECT_EQ(Scripted().readCalls, 0);
}

TEST_F(TransportTest, ReadingFormsRefuseWhatDoesNotFit) {
    BYTE buf[8] = {};
    QVCResponseHdr reply{};
    // A payload one byte above the capacity is refused without reading it.
    Scripted().Reply(kGetConfig, 0, std::string(9, 'c'));
    EXPECT_EQ(Cmds().TransceiveRead(&reply, kGetConfig, buf, 8, 0, 0), 0);
    // The script queues header and payload as separate chunks, so 32 bytes read means the
    // announced length of 9 was held against the capacity of 8 before any payload was fetched.
    EXPECT_EQ(Scripted().bytesRead, 32u);
    EXPECT_EQ(int{reply.commandError}, kReplyNotConnected);
    EXPECT_TRUE(reply.flags & kReplyBusy);
    // An answer without a payload fails and is marked, though the printer answered.
    Scripted().Reset();
    reply = QVCResponseHdr{};
    Scripted().Reply(kGetConfig, 0, "");
    EXPECT_EQ(Cmds().TransceiveRead(&reply, kGetConfig, buf, 8, 0, 0), 0);
    EXPECT_EQ(int{reply.commandError}, kReplyNotConnected);
    // No answer at all.
    Scripted().Reset();
    reply = QVCResponseHdr{};
    EXPECT_EQ(Cmds().TransceiveNoData(&reply, kClearError, 0, 0, 0), 0);
    EXPECT_EQ(int{reply.commandError}, kReplyNotConnected);
    // The status query reports failure without marking the reply.
    reply = QVCResponseHdr{};
    EXPECT_EQ(Cmds().TransceiveStatus(&reply, 0), 0);
    EXPECT_EQ(int{reply.commandError}, 0);
    // A document that does not open: nothing is sent.
    Scripted().Reset();
    Scripted().refuseStartDoc = true;
    EXPECT_EQ(Cmds().TransceiveNoData(&reply, kClearError, 0, 0, 0), 0);
    EXPECT_EQ(int{reply.commandError}, kReplyNotConnected);
    EXPECT_TRUE(Scripted().written.empty());
}

TEST_F(TransportTest, ReplyHeaderArrivingInPiecesIsJoined) {
    // 32 header and 9 payload bytes cut by 5 make nine chunks, and the seventh holds header bytes
    // 30 and 31 together with the payload's first three. The header must be gathered over several
    // reads without losing the payload bytes that share its last chunk.
    Scripted().Reply(kGetConfig, 64, "<config/>", 5);
    BYTE buf[64] = {};
    QVCResponseHdr reply{};
    ASSERT_EQ(Cmds().TransceiveRead(&reply, kGetConfig, buf, 64, 0, 0), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "<config/>");
    EXPECT_EQ(Cmds().GetFreeMemory(), 64u);
    // The pieces of Write Data are read the same way.
    Scripted().Reply(kWriteData, 65, "", 7);
    ASSERT_EQ(Cmds().TransceiveWriteData(&reply, reinterpret_cast<const BYTE*>("z"), 1), 1);
    EXPECT_EQ(Cmds().GetFreeMemory(), 65u);
}

// The value in a Clear Error reply is kept as the free memory, the one in a Start Action reply is
// not: its 99 goes to the caller, while GetFreeMemory must go on giving the earlier 12345678.
TEST_F(TransportTest, StartActionReplyKeepsTheFreeMemory) {
    Scripted().Reply(kClearError, 12345678, "");
    QVCResponseHdr reply{};
    ASSERT_EQ(Cmds().TransceiveNoData(&reply, kClearError, 0, 0, 0), 1);
    EXPECT_EQ(Cmds().GetFreeMemory(), 12345678u);
    std::string start = lmtest::ReplyHeader(kStartAction, 99, 0);
    Scripted().reads.push_back(start);
    const DWORD length = 1;
    ASSERT_EQ(Cmds().TransceiveWrite(&reply, kStartAction, reinterpret_cast<const BYTE*>(&length),
                                     4, 0, 0, 0),
              1);
    EXPECT_EQ(DWORD{reply.value}, 99u);
    EXPECT_EQ(Cmds().GetFreeMemory(), 12345678u);
    port_->ReleaseMutexes();
}

// Both objects name the same device mutex, so an action on one shuts out the other. The second
// object's commands run on other threads because this one owns the mutex and would pass straight
// through. The result starts at -1, so a 0 can only come from the call.
TEST_F(TransportTest, SecondPortObjectOfThePrinterWaitsForTheAction) {
    CQVCPort* other = Open(u"USB001");
    EXPECT_EQ(std::u16string(other->DeviceMutexName()), std::u16string(port_->DeviceMutexName()));
    Scripted().Reply(kStartAction, 5, "");
    QVCResponseHdr reply{};
    const DWORD length = 1;
    ASSERT_EQ(Cmds().TransceiveWrite(&reply, kStartAction, reinterpret_cast<const BYTE*>(&length),
                                     4, 0, 0, 0),
              1);
    // While the action runs, the other port object's query gives up after the mutex wait.
    int result = -1;
    std::thread([&] {
        QVCResponseHdr r{};
        result = other->Cmds()->TransceiveNoData(&r, kClearError, 0, 0, 0);
    }).join();
    EXPECT_EQ(result, 0);
    // Once End Action released them it goes through.
    Scripted().Reply(kEndAction, 0, "");
    ASSERT_EQ(Cmds().TransceiveNoData(&reply, kEndAction, 0, 0, 0), 1);
    Scripted().Reply(kClearError, 0, "");
    std::thread([&] {
        QVCResponseHdr r{};
        result = other->Cmds()->TransceiveNoData(&r, kClearError, 0, 0, 0);
    }).join();
    EXPECT_EQ(result, 1);
}

// A thread that ends without releasing leaves its mutexes abandoned, and the next wait on them
// returns WAIT_ABANDONED with ownership granted. The command must go on from there; taking that
// result for a failure would refuse a command although the mutex was won.
TEST_F(TransportTest, MutexLeftByAnEndedThreadIsTaken) {
    Scripted().Reply(kStartAction, 5, "");
    std::thread([&] {
        QVCResponseHdr r{};
        const DWORD length = 1;
        Cmds().TransceiveWrite(&r, kStartAction, reinterpret_cast<const BYTE*>(&length), 4, 0, 0,
                               0);
    }).join();  // ends holding both
    Scripted().Reply(kClearError, 0, "");
    QVCResponseHdr reply{};
    EXPECT_EQ(Cmds().TransceiveNoData(&reply, kClearError, 0, 0, 0), 1);
}

// The first open takes 200 ms and the second user arrives after about 50 ms, so it must wait and
// not report the port ready early. One StartDocPort serves both: the count reaches 2, the first
// release leaves the document open and the second ends it.
TEST_F(TransportTest, SecondDocumentUserWaitsForTheFirstOpen) {
    Scripted().startDocDelayMs = 200;
    int second = -1;
    std::chrono::steady_clock::time_point secondDone;
    std::thread first([&] { EXPECT_EQ(Cmds().AcquirePort(nullptr, 0, 1, nullptr), 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread other([&] {
        second = Cmds().AcquirePort(nullptr, 0, 1, nullptr);
        secondDone = std::chrono::steady_clock::now();
    });
    first.join();
    const auto firstDone = std::chrono::steady_clock::now();
    other.join();
    EXPECT_EQ(second, 1);
    // firstDone is taken after the join, a little later than the open itself ended, so the second
    // thread may finish just before it; the 5 ms allow for that.
    EXPECT_GE(secondDone, firstDone - std::chrono::milliseconds(5));
    EXPECT_EQ(Scripted().startDocs, 1);
    EXPECT_EQ(Cmds().PortRefs(), 2);
    Cmds().ReleasePort();
    EXPECT_EQ(Scripted().endDocs, 0);
    Cmds().ReleasePort();
    EXPECT_EQ(Scripted().endDocs, 1);
}

TEST_F(TransportTest, ExchangeEndOnAnotherMonitorsNetworkPortWritesNothing) {
    CQVCPort* net = Open(u"NET9");
    EXPECT_TRUE(net->IsNetworkPort());
    // Both calls report success, yet neither may reach the wrapped EndDocPort, as the count below
    // shows.
    EXPECT_EQ(net->EndWrappedDoc(), 1);
    EXPECT_EQ(port_->EndWrappedDoc(), 1);  // a USB port
    EXPECT_EQ(Scripted().endDocs, 0);
    // Without an address the network port has no command mutex.
    EXPECT_EQ(net->Cmds()->GetCmdMutex(), nullptr);
}

// No twin was added for this name, so there is no device mutex, and the command fails with the
// same mark as an unanswered one.
TEST_F(TransportTest, NoTwinMeansNoMutexAndNoCommand) {
    CQVCPort* lost = Open(u"USB009");
    EXPECT_EQ(lost->Cmds()->GetDeviceMutex(), nullptr);
    QVCResponseHdr reply{};
    EXPECT_EQ(lost->Cmds()->TransceiveNoData(&reply, kClearError, 0, 0, 0), 0);
    EXPECT_EQ(int{reply.commandError}, kReplyNotConnected);
}

TEST_F(TransportTest, ReplyStatusTextAndCardProgress) {
    struct Case {
        BYTE flags;
        WORD printerError;
        const char16_t* text;
    };
    // The rows also fix which state wins: busy together with the error flag still reads as busy,
    // and a printer error without any flag reads as an error.
    for (const Case& c :
         {Case{0, 0, u"No error"}, Case{kReplyBusy | kReplyErrorPresent, 0, u"Busy.."},
          Case{kReplyCancelling, 0, u"Cancelling.."},
          Case{kReplyInitializing, 0, u"Initializing.."}, Case{0, 4003, u"Has error"}}) {
        QVCResponseHdr r{};
        r.flags = c.flags;
        r.printerError = c.printerError;
        WCHAR text[32] = {};
        EXPECT_EQ(port_->GetReplyStatusText(r, text, sizeof text), 1);
        EXPECT_EQ(std::u16string(text), c.text);
    }
    ActiveCard card{};
    auto set = [&](int offset, LONG v) { std::memcpy(card.status + offset, &v, 4); };
    set(36, 7);   // done_ok
    set(52, 38);  // transferring
    card.transferred = 1;
    // From a finished card the checks change one field at a time: 38 to 31 at offset 52, then 7 to
    // 6 at offset 36. Either change alone must make the card count as in progress.
    EXPECT_FALSE(port_->IsCardInProgress(card));
    set(52, 31);
    EXPECT_TRUE(port_->IsCardInProgress(card));
    set(52, 38);
    set(36, 6);
    EXPECT_TRUE(port_->IsCardInProgress(card));
}

}  // namespace
