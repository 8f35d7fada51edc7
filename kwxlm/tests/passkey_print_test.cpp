// A print action refused for host authentication, end to end: the language monitor asks the
// job's owner for the pass phrase through the popup companion and the owner's session agent
// (whose window a script answers), fetches the printer's keys with it, stores them in the
// queue's record, and prints.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/module.h"
#include "base/paths.h"
#include "jobflow_fixture.h"
#include "kwxlm/module.h"
#include "notifycomp/agent.h"
#include "secrets/secrets.h"
#include "security/tvlk.h"
#include "spooler/winspool.h"
#include "test_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lmtest::CardBlockOf;
using lmtest::JobFlowFixture;
using lmtest::Link;
using namespace std::chrono_literals;

constexpr const char* kPhrase = "a long enough pass phrase";
// MD5 of the phrase as 32 lower-case digits, worked out apart from the host's code.
constexpr const char* kPhraseKey = "089db6512aeeeacf19ceabd8bdac651c";
// The tests here do not set these two on the simulator; the entries of the stored record must
// decrypt to them.
constexpr const char* kDataKey = "00112233445566778899aabbccddeeff";
constexpr const char* kHostKey = "8f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"hold\"/></job>";

// Binary mode keeps each byte as it is, which the UTF-16 trace log needs. A file that cannot be
// opened gives an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The session agent of this user, stopped however the test ends.
class Agent {
public:
    // Starts the agent with a copy of this process's environment, then waits for its socket. True
    // means the socket is there, so a print started afterwards finds the agent listening.
    bool Start(const fs::path& root, const fs::path& script) {
        const fs::path bin = kwxlmtest::TestBinDir();
        const std::string program = (bin / "corvix-session-agent").string();
        const std::string rootArg = root.string();
        std::vector<std::string> env;
        // Inherited values of the two variables are left out, since with a name present twice the
        // program could read the old one. 17 and 16 are the lengths of the two names with their
        // equals signs.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "CORVIX_UI_SCRIPT=", 17) != 0 &&
                std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                env.emplace_back(*e);
        env.push_back("CORVIX_UI_SCRIPT=" + script.string());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        // The pointers are taken only once env is complete: a later push_back could move the
        // strings and leave them dangling.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        // posix_spawn finds the end of the environment by this null pointer, as it does for argv.
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--root"),
                                const_cast<char*>(rootArg.c_str()), nullptr};
        // No fork here: the test process has threads.
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            // Keeps the destructor from signalling or waiting for a process that was not started;
            // kill with -1 would reach far more than the agent.
            pid_ = -1;
            return false;
        }
        const fs::path socket = corvix::notify::AgentSocketPath(::getuid());
        // Polls for at most 500 times 10 ms, about 5 seconds, and stops as soon as the socket
        // appears.
        for (int i = 0; i < 500 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(10ms);
        return fs::exists(socket);
    }
    ~Agent() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

class PassKeyPrint : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override { Start(GetParam()); }
    // Apart from SetUp so that the USB-only class below can pass a fixed link: its tests have no
    // parameter, and GetParam would fail there.
    void Start(Link link) {
        // The monitor takes the companion's road, as inside the spooler.
        corvix::SetMainModuleFileName(u"C:\\Windows\\System32\\spoolsv.exe");
        f_ = std::make_unique<JobFlowFixture>(link);
        ASSERT_NE(f_->Port(), nullptr);
        std::string error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
        const fs::path bin = kwxlmtest::TestBinDir();
        for (const char* file : {"TVLKAuthenEncDec.dll", "KWXNotify.dll", "CorvixRes.dll"})
            fs::copy_file(bin / file, corvix::SpoolerDriverFolder() / file);
    }
    void TearDown() override {
        // Printed before the resets below, while the simulator still exists, and only for a failed
        // test.
        if (HasFailure() && f_)
            for (const auto& l : f_->Sim().log())
                std::cerr << "  sim: " << l << "\n";
        // The agent goes first, since it runs on the fixture's root; its destructor waits until
        // the process has ended.
        agent_.reset();
        f_.reset();
        corvix::SetMainModuleFileName(u"");
    }
    // Must come before Print, as the agent has to be there when the monitor asks. The script's
    // stream is a temporary, so the file is written out and closed before the agent starts.
    void Answer(const std::string& rules) {
        const fs::path script = f_->Root() / "ui-script.txt";
        std::ofstream(script) << rules;
        agent_ = std::make_unique<Agent>();
        ASSERT_TRUE(agent_->Start(f_->Root(), script));
    }
    void Set(const std::string& name, const std::string& value) {
        std::string error;
        ASSERT_TRUE(f_->Sim().printer().set_value(name, value, -1, &error)) << error;
    }
    void Fault(const std::string& text) {
        std::string error;
        ASSERT_TRUE(f_->Sim().add_faults(text, &error)) << error;
    }
    // The stored record, empty when there is none.
    std::string Record() {
        std::string v(1024, '\0');
        DWORD type = 0, n = 0;
        if (GetPrinterDataExW(f_->Printer(), u"CORVIX_SETTING", u"SecurityKeys", &type,
                              reinterpret_cast<LPBYTE>(v.data()), static_cast<DWORD>(v.size()),
                              &n) != ERROR_SUCCESS)
            return "";
        v.resize(n);
        return v;
    }
    // An entry's key text, decrypted under the key-encryption key.
    static std::string Decrypt(const std::uint8_t* entry, std::int32_t length) {
        // Gives the key text, or an empty string when the key-encryption key cannot be read, the
        // length is outside 1 to 128, or decryption fails. DecryptKey works in place, so it gets a
        // copy, whose 129th byte stays zero even after the longest entry.
        std::string kek;
        if (!corvix::secrets::Read(corvix::secrets::kKeyEncryptionKey, &kek) || length <= 0 ||
            length > 128)
            return "";
        std::uint8_t copy[129] = {};
        std::memcpy(copy, entry, static_cast<std::size_t>(length));
        std::uint32_t plain = 0;
        if (!DecryptKey(kek.c_str(), copy, length, &plain))
            return "";
        return std::string(reinterpret_cast<const char*>(copy), plain);
    }
    std::size_t StoredCards() {
        // Only a card with a folder counts as stored; others in the simulator's state add nothing.
        std::size_t n = 0;
        for (const auto& c : f_->Sim().state().cards)
            n += c.folder.empty() ? 0 : 1;
        return n;
    }
    // No secret reached the printer's log or the monitor's trace log.
    void ExpectNoSecretsLogged() {
        std::string trace;
        const fs::path log = corvix::MapWindowsPath(kwxlm::Log().Path());
        if (fs::exists(log)) {
            const std::string raw = ReadFile(log);
            // Takes the low byte of each little-endian pair, so the bytes 61 00 62 00 become "ab".
            // Without this a search for plain text would find nothing and the check would prove
            // nothing.
            for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
                trace.push_back(raw[i]);  // the ASCII of the UTF-16 records
        }
        const std::string printer = [&] {
            std::string all;
            for (const auto& l : f_->Sim().log())
                all += l + "\n";
            return all;
        }();
        // The MD5 form is searched for as well as the phrase, since it is what the printer holds
        // as its pass key.
        for (const char* secret : {kPhrase, kPhraseKey, kDataKey, kHostKey}) {
            EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
            EXPECT_EQ(printer.find(secret), std::string::npos) << secret;
        }
    }
    std::unique_ptr<JobFlowFixture> f_;
    std::unique_ptr<Agent> agent_;
};

TEST_P(PassKeyPrint, ThePhraseGetsThePrintersKeysAndTheCardPrints) {
    Set("host_auth", "1");
    Set("pass_key", kPhraseKey);
    // The script types the phrase into the question and accepts it with button 1; the tests below
    // cancel with button 2.
    Answer(std::string("dialog 1125: type 4297 ") + kPhrase + "; press 1\n");
    ASSERT_NE(f_->Print(CardBlockOf(kXml, std::string(500, 'a'))), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    // One refusal, one grant of keys and one stored card show that the refused action was tried
    // again after the exchange and went through.
    EXPECT_EQ(f_->CountLog("host authentication refused"), 1);
    EXPECT_EQ(f_->CountLog("Get Secure Action: keys given"), 1);
    EXPECT_EQ(StoredCards(), 1u);

    const std::string bytes = Record();
    // The size is asserted, not just expected, because the memcpy below reads a whole record from
    // these bytes.
    ASSERT_EQ(bytes.size(), sizeof(SecurityKeysRecord));
    SecurityKeysRecord r;
    std::memcpy(&r, bytes.data(), sizeof r);
    EXPECT_EQ(r.hostAuthPresent, 1);
    EXPECT_EQ(r.dataEncryptionPresent, 1);
    EXPECT_EQ(r.printerLockPresent, 0);
    // The lengths are those of the encrypted entries: a key of 32 hex digits takes 64 bytes here.
    // The absent printer lock key has length 0.
    EXPECT_EQ(r.hostAuthLength, 64);
    EXPECT_EQ(r.dataEncryptionLength, 64);
    EXPECT_EQ(r.printerLockLength, 0);
    EXPECT_EQ(Decrypt(r.hostAuthEntry, r.hostAuthLength), kHostKey);
    EXPECT_EQ(Decrypt(r.dataEncryptionEntry, r.dataEncryptionLength), kDataKey);
    ExpectNoSecretsLogged();
}

INSTANTIATE_TEST_SUITE_P(Links, PassKeyPrint, ::testing::Values(Link::kUsb, Link::kNetwork),
                         [](const auto& info) {
                             return info.param == Link::kUsb ? std::string("Usb")
                                                             : std::string("Net");
                         });

// For cases run over USB only. It takes the helpers of PassKeyPrint but is used with TEST_F, so
// SetUp must not ask for a parameter.
class PassKeyPrintUsb : public PassKeyPrint {
protected:
    void SetUp() override { Start(Link::kUsb); }
};

TEST_F(PassKeyPrintUsb, ACancelledQuestionSendsTheDefaultPassKey) {
    Set("host_auth", "1");  // the printer's pass key is the set-up's default
    // Text is typed before the cancel to show that it is dropped: had it been used, the pass key
    // would be wrong and no keys would be given.
    Answer("dialog 1125: type 4297 typed but cancelled phrase; press 2\n");
    ASSERT_NE(f_->Print(CardBlockOf(kXml, std::string(500, 'a'))), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_EQ(f_->CountLog("Get Secure Action: keys given"), 1);
    EXPECT_EQ(StoredCards(), 1u);
    EXPECT_EQ(Record().size(), sizeof(SecurityKeysRecord));
}

TEST_F(PassKeyPrintUsb, AWrongPhraseShowsTheNoticeAndCancelsTheJob) {
    Set("host_auth", "1");
    Set("pass_key", kPhraseKey);
    const fs::path notice = f_->Root() / "notice.png";
    // The second rule answers the notice that follows the wrong phrase: it saves a picture of the
    // window, then closes it. The file is the test's proof that the notice came up.
    Answer(
        "dialog 1125: type 4297 this is not the right pass phrase; press 1\n"
        "dialog 1101: grab " +
        notice.string() + "; press 1\n");
    ASSERT_NE(f_->Print(CardBlockOf(kXml, std::string(500, 'a'))), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_EQ(f_->CountLog("Get Secure Action: wrong pass key"), 1);
    EXPECT_TRUE(fs::exists(notice)) << "the invalid-pass-key notice was shown";
    // No keys were given, so no record may be written. The queue still empties, as the job is
    // cancelled and not left waiting.
    EXPECT_EQ(Record(), "");
    EXPECT_EQ(StoredCards(), 0u);
    ExpectNoSecretsLogged();
}

TEST_F(PassKeyPrintUsb, EachRefusalRunsAnExchangeUntilTheAttemptsEnd) {
    // The refusals are injected, so getting the keys does not end them. Each of the five opens a
    // session of its own, and after the fifth the job ends without a card.
    Fault("refuse error=16003 command=160 count=5");
    Answer("dialog 1125: press 2\n");
    ASSERT_NE(f_->Print(CardBlockOf(kXml, std::string(500, 'a'))), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_EQ(f_->CountLog("Key Exchange: session opened"), 5);
    EXPECT_EQ(StoredCards(), 0u);
    // The exchanges themselves succeeded, so the record is there even though the job did not
    // print.
    EXPECT_EQ(Record().size(), sizeof(SecurityKeysRecord));
}

TEST_F(PassKeyPrintUsb, APrinterWithOnlyADataKey) {
    // A blank value leaves the printer without a host authentication key. The single injected
    // refusal then starts the exchange, and the next try is accepted.
    Set("host_auth_key", " ");
    Fault("refuse error=16003 command=160 count=1");
    Answer("dialog 1125: press 2\n");
    // An earlier record is replaced whole.
    std::string old(sizeof(SecurityKeysRecord), '\x5a');
    // The 0x5a filling makes leftovers visible: the unused entries are compared with 128 zero
    // bytes below, so a record only partly rewritten would fail.
    SetPrinterDataExW(f_->Printer(), u"CORVIX_SETTING", u"SecurityKeys", REG_BINARY,
                      reinterpret_cast<LPBYTE>(old.data()), static_cast<DWORD>(old.size()));
    ASSERT_NE(f_->Print(CardBlockOf(kXml, std::string(500, 'a'))), 0u);
    ASSERT_TRUE(f_->WaitQueueEmpty());
    EXPECT_EQ(StoredCards(), 1u);
    const std::string bytes = Record();
    ASSERT_EQ(bytes.size(), sizeof(SecurityKeysRecord));
    SecurityKeysRecord r;
    std::memcpy(&r, bytes.data(), sizeof r);
    EXPECT_EQ(r.hostAuthPresent, 0);
    EXPECT_EQ(r.hostAuthLength, 0);
    // The whole entry is compared, not just its length, because an absent key must leave zeros in
    // all 128 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.hostAuthEntry), 128),
              std::string(128, '\0'));
    EXPECT_EQ(r.dataEncryptionPresent, 1);
    EXPECT_EQ(Decrypt(r.dataEncryptionEntry, r.dataEncryptionLength), kDataKey);
    EXPECT_EQ(r.printerLockPresent, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.printerLockEntry), 128),
              std::string(128, '\0'));
}

}  // namespace
