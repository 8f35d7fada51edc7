/*
 * Tests the request coding by itself, then the client calls against a real agent process on a Unix
 * socket. Each fixture test gets its own temporary machine root, named by CORVIX_ROOT, and
 * StartAgent forks an agent whose script answers the dialogs in place of a user. The client calls
 * ask for uid 0, so the fixture needs root and waits for the socket of uid 0. Two tests fork a
 * child that switches to uid 65534 to play another user, once as the client and once as the
 * server.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/module.h"
#include "base/paths.h"
#include "notifycomp/agent.h"
#include "notifycomp/companion.h"

namespace fs = std::filesystem;
using namespace corvix::notify;
using namespace std::chrono_literals;

namespace {

TEST(AgentRequest, DecodesWhatIsEncodedAndRefusesBadInput) {
    const std::vector<std::u16string> words = {u"Card Printer", u"USB001", u"148", u"Grüße"};
    const auto bytes = EncodeRequest(words);
    std::vector<std::u16string> got;
    std::size_t used = 0;
    ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), &got, &used), Decode::Ok);
    EXPECT_EQ(got, words);
    EXPECT_EQ(used, bytes.size());
    // No shorter prefix may pass for a whole or a bad request: the header counts four words, so
    // each cut leaves the header, a length or a text incomplete.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(DecodeRequest(bytes.data(), cut, &got, &used), Decode::NeedMore) << cut;

    // Each case spoils a copy of the good request. Bytes 0-3 are the magic, 4-7 the version, 8-11
    // the word count, 12-15 the length of the first word, and its text starts at 16.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    } cases[] = {
        {"magic", [](auto& b) { b[0] ^= 1; }},
        {"version", [](auto& b) { b[4] = 2; }},
        {"no words", [](auto& b) { b[8] = 0; }},
        {"too many words", [](auto& b) { b[8] = 17; }},
        {"word too long",
         [](auto& b) {
             // Low byte first, 0x01 0x04 is 0x0401 = 1025. The length is judged before the text is
             // looked for, so this short buffer still gives Bad and not NeedMore.
             b[12] = 0x01;
             b[13] = 0x04;
         }},  // 1025
        {"not UTF-8",
         [](auto& b) {
             // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 cannot continue it.
             b[16] = 0xC3;
             b[17] = 0x28;
         }},
        {"NUL in a word", [](auto& b) { b[17] = 0; }},
    };
    for (const auto& c : cases) {
        auto b = bytes;
        c.spoil(b);
        EXPECT_EQ(DecodeRequest(b.data(), b.size(), &got, &used), Decode::Bad) << c.what;
    }
}

// A machine root with the session folder the spooler makes, the resource library in the
// driver folder, and this user's agent answering from a script.
class Agent : public ::testing::Test {
protected:
    // TearDown runs even after the skip; root_ is then empty and agent_ is 0, so it has nothing to
    // undo.
    void SetUp() override {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to act as other users";
        std::string tmpl = (fs::temp_directory_path() / "corvix-agent-XXXXXX").string();
        // mkdtemp makes the folder with mode 0700; it is widened to 0755 so that uid 65534 can
        // reach the session folder inside. CORVIX_ROOT is set before the path helpers are called,
        // so that they point into this root.
        root_ = ::mkdtemp(tmpl.data());
        ::chmod(root_.c_str(), 0755);
        ::setenv("CORVIX_ROOT", root_.c_str(), 1);
        fs::create_directories(root_ / "run");
        // Mode 01733 lets other users add a socket here but not list the folder, and the sticky
        // bit keeps them from removing each other's entries.
        fs::create_directories(SessionFolder());
        ::chmod(SessionFolder().c_str(), 01733);
        fs::create_directories(corvix::SpoolerDriverFolder());
        fs::copy_file(CORVIX_RES_MODULE, corvix::SpoolerDriverFolder() / "CorvixRes.dll");
        fs::copy_file(KWXNOTIFY_PROGRAM, corvix::SpoolerDriverFolder() / "KWXNotify.exe");
    }
    void TearDown() override {
        StopAgent();
        if (!root_.empty()) {
            ::unsetenv("CORVIX_ROOT");
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
    }
    void StartAgent(const std::string& script) {
        const fs::path file = root_ / "script.txt";
        std::ofstream(file) << script;
        agent_ = ::fork();
        if (agent_ == 0) {
            ::setenv("CORVIX_UI_SCRIPT", file.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(AGENT_PROGRAM, AGENT_PROGRAM, "--root", root_.c_str(), nullptr);
            ::_exit(127);
        }
        // The socket file is the sign that the agent is up. The wait lasts at most about 500 times
        // 10 ms, or 5 seconds.
        for (int i = 0; i < 500 && !fs::exists(AgentSocketPath(0)); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(AgentSocketPath(0)));
    }
    // Waits for the agent to end, so that it is gone before TearDown removes its root. With agent_
    // back at 0 a second call does nothing.
    void StopAgent() {
        if (agent_ > 0) {
            ::kill(agent_, SIGTERM);
            ::waitpid(agent_, nullptr, 0);
            agent_ = 0;
        }
    }
    // Runs fn as another user in a child; its result is the child's exit status.
    static int AsNobody(const std::function<int()>& fn) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The group goes first: once setuid has given up root, setgid would be refused. Exit
            // status 99 marks a failed switch and 98 a child that did not exit normally, so fn
            // should return neither.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
            ::_exit(fn());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
    }
    // Returns a connected descriptor, or -1 if nothing accepts at path.
    static int Connect(const fs::path& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    fs::path root_;
    pid_t agent_ = 0;
};

// The result is the number of the button that the script presses, 1 in dialog 1119 and 2 in dialog
// 1102.
TEST_F(Agent, SevenWordFormRoundTrip) {
    StartAgent(
        "dialog 1119: wait 50; press 1\n"
        "dialog 1102: wait 50; press 2\n");
    EXPECT_EQ(ShowErrorMessageFor(0, u"Card Printer", u"USB001", 148, 149, 4001, 0, 0), 1u);
    // A code that offers a choice shows the dialog with the choice.
    EXPECT_EQ(ShowErrorMessageFor(0, u"Card Printer", u"USB001", 406, 407, 65536 + 4011, 0, 0), 2u);
}

// Each call blocks until its popup ends, hence the two threads. The script would press 1 only
// after 20 seconds, so a result of 6 shows that the close ended the popup.
TEST_F(Agent, CloseByPortEndsThatPortsPopupsWith6) {
    StartAgent(
        "dialog 1119: wait 20000; press 1\n"
        "dialog 1119: wait 20000; press 1\n");
    DWORD usb1 = 0, usb2 = 0;
    std::thread a(
        [&] { usb1 = ShowErrorMessageFor(0, u"Card Printer", u"USB001", 148, 149, 4001, 0, 0); });
    std::thread b(
        [&] { usb2 = ShowErrorMessageFor(0, u"Other Printer", u"USB002", 148, 149, 4001, 0, 0); });
    // Thread a may not have its popup open yet, and then the close finds nothing and returns 0.
    // The loop stops at the first close that counts a popup.
    for (int i = 0; i < 500 && CloseErrorMessagesFor(u"USB001") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    a.join();
    EXPECT_EQ(usb1, 6u);
    EXPECT_EQ(CloseErrorMessagesFor(u"USB001"), 0u);  // nothing left open for that port
    EXPECT_EQ(CloseErrorMessagesFor(u"USB002"), 1u);
    b.join();
    EXPECT_EQ(usb2, 6u);
}

// The first window gets two tries: "too short" brings up a message, which the second script line
// dismisses, and then the long phrase is typed into the same window. The three calls use dialogs
// 1122, 1126 and 1101 in turn.
TEST_F(Agent, PassPhraseComesBackThroughTheSection) {
    StartAgent(
        "dialog 1122: wait 300; type 4297 too short; press 1; wait 1000; type 4297 correct horse "
        "battery staple; press 1\n"
        "message Pass-phrase should*: press 1\n"
        "dialog 1126: wait 300; type 4297 correct horse battery staple; press 1\n"
        "dialog 1101: press 1\n");
    WCHAR phrase[260];
    EXPECT_EQ(ShowPassKeyWindowFor(0, u"Card Printer", phrase, 260, 0), 1u);
    EXPECT_EQ(std::u16string(phrase), u"correct horse battery staple");
    // Cut to the capacity given, and terminated.
    WCHAR small[8];
    // Eight units hold seven characters and the terminator, which leaves "correct" of the long
    // phrase. The error code 1012 goes with dialog 1126 here, where 0 went with 1122.
    EXPECT_EQ(ShowPassKeyWindowFor(0, u"Card Printer", small, 8, 1012), 1u);
    EXPECT_EQ(std::u16string(small), u"correct");
    // The failure notice: the invalid-pass-key message.
    EXPECT_EQ(ShowPassKeyFailWindowFor(0, u"Card Printer", 1), 1u);
}

TEST_F(Agent, AnotherUsersPeerIsRefused) {
    StartAgent("");
    const fs::path socket = AgentSocketPath(0);
    const int status = AsNobody([&] {
        // Status 10 means that the connection itself failed, 11 that the reply was not the
        // expected one. The other user can connect; the refusal comes as a reply.
        const int fd = Connect(socket);
        if (fd < 0)
            return 10;
        const auto req = EncodeRequest({u"Card Printer", u"invalidpasskey"});
        (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        // A reply is 8 bytes, the kind and then the value, low byte first, so bytes 0 and 4 hold
        // the small numbers checked below. n stays under 8 if the agent closes early.
        std::uint8_t reply[8] = {0};
        const ssize_t n = ::recv(fd, reply, 8, MSG_WAITALL);
        // Refused with "access denied", and nothing was started.
        return n == 8 && reply[0] == 3 && reply[4] == 5 ? 0 : 11;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Agent, SquattedSocketIsNotUsed) {
    // Another user puts a socket where this user's agent belongs.
    int ready[2];
    // The squatter writes one byte once it is listening, and the test waits for it. Without that
    // the call could run before the socket exists and return 0 merely because no agent was there.
    ASSERT_EQ(::pipe(ready), 0);
    const fs::path socket = AgentSocketPath(0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::umask(0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 4) != 0)
            ::_exit(98);
        (void)!::write(ready[1], "x", 1);
        // Answers as an agent would whose popup ended with 1, so a client that accepted this
        // socket would return 1 instead of the expected 0.
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            const auto r = EncodeReply({ReplyKind::Started, 1});
            (void)!::send(c, r.data(), r.size(), MSG_NOSIGNAL);
            const auto e = EncodeReply({ReplyKind::Exited, 1});
            (void)!::send(c, e.data(), e.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(ShowErrorMessageFor(0, u"Card Printer", u"USB001", 148, 149, 4001, 0, 0), 0u);
    // This user's agent does not take over a socket of another user either.
    const pid_t agent = ::fork();
    if (agent == 0) {
        ::execl(AGENT_PROGRAM, AGENT_PROGRAM, "--root", root_.c_str(), nullptr);
        ::_exit(127);
    }
    // This agent should end by itself, so no signal is sent. Status 1 is its own refusal; 127
    // would mean that it was never started.
    int status = 0;
    ::waitpid(agent, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(Agent, NoAgentNoPopup) {
    EXPECT_EQ(ShowErrorMessageFor(0, u"Card Printer", u"USB001", 148, 149, 4001, 0, 0), 0u);
    // Starts with a character in it, so that the empty string checked below can only come from the
    // call.
    WCHAR phrase[16] = {u'x', 0};
    EXPECT_EQ(ShowPassKeyWindowFor(0, u"Card Printer", phrase, 16, 0), 0u);
    EXPECT_EQ(phrase[0], 0);
    // The companion's exports: without the spooler no job owner is found, and nothing shows.
    HMODULE m = LoadLibraryW(corvix::ToWindowsPath(fs::path(COMPANION_MODULE)).c_str());
    ASSERT_NE(m, nullptr);
    using Show = DWORD (*)(LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
    // The cast is unchecked: Show must match the eight parameters of the exported function.
    auto show = reinterpret_cast<Show>(GetProcAddress(m, "DoShowErrorMessage"));
    ASSERT_NE(show, nullptr);
    EXPECT_NE(GetProcAddress(m, "DoCloseErrorMessages"), nullptr);
    EXPECT_NE(GetProcAddress(m, "DoShowPassKeyWindow"), nullptr);
    EXPECT_NE(GetProcAddress(m, "DoShowPassKeyFailWindow"), nullptr);
    EXPECT_EQ(show(u"No Such Printer", u"USB001", 3, 148, 149, 4001, 0, 0), 0u);
    FreeLibrary(m);
}

}  // namespace
