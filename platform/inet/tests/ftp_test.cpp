/*
 * Tests the FTP client functions, mostly against FtpTestServer. Each FtpTest case gets its own
 * server, a matching login and an empty temporary folder; it scripts the server, runs a listing or
 * download, then checks the result, the local files and what the server recorded. The URL test
 * needs no server, and the last case repeats the basic run against pyftpdlib in a child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "inet/ftp.h"
#include "inet/ftp_test_server.h"

namespace fs = std::filesystem;
using corvix::inet::FtpDownload;
using corvix::inet::FtpListNames;
using corvix::inet::FtpLogin;
using corvix::inet::FtpUrl;
using corvix::inet::testing::FtpTestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A file that cannot be opened reads as "", so comparing with a non-empty payload also catches a
// missing download.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run side by side apart; remove_all
        // clears what an earlier run with the same id may have left.
        dir_ = fs::temp_directory_path() /
               ("inet_ftp_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        server_.SetLogin("fw", "p4ss-word");
        login_.server = "127.0.0.1";
        login_.port = server_.port();
        login_.user = "fw";
        login_.password = "p4ss-word";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary content with every byte value, CR LF pairs and a lone LF (a text-mode
    // transfer would change them).
    static std::string Payload(std::size_t n) {
        // 7 and 256 share no factor, so each run of 256 bytes holds every value once: 0, 7, 14 up
        // to 252, then 3. The four bytes added at the end make the result n + 4 long.
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<char>((i * 7) & 0xFF);
        }
        return bytes + "\r\n\n\r";
    }

    FtpTestServer server_;
    FtpLogin login_;
    fs::path dir_;
};

TEST_F(FtpTest, ListsNamesOnly) {
    // "sub dir" checks that a name with a space stays one entry.
    server_.SetListing("", {"ABCDE1.2.3.bin", "readme.txt", "sub dir"});
    server_.SetListing("fw", {"x.bin"});
    std::vector<std::string> names;
    auto result = FtpListNames(login_, "", &names);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(names, ElementsAre("ABCDE1.2.3.bin", "readme.txt", "sub dir"));
    // Reuses the filled vector, so the match below also shows that a listing replaces old names
    // instead of adding to them.
    result = FtpListNames(login_, "fw", &names);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(names, ElementsAre("x.bin"));
    EXPECT_THAT(server_.Commands(), ::testing::Contains(HasSubstr("NLST")));
}

TEST_F(FtpTest, DownloadsBinaryWithProgressAndFreshConnections) {
    const std::string bytes = Payload(100000);
    server_.AddFile("ABCDE1.2.3.bin", bytes);
    std::uint64_t last_done = 0, last_total = 0;
    const fs::path local = dir_ / "ABCDE1.2.3.bin";
    // The second round downloads onto the file left by the first, which covers replacing an
    // existing target.
    for (int i = 0; i < 2; ++i) {
        auto result = FtpDownload(login_, "ABCDE1.2.3.bin", local, [&](auto done, auto total) {
            last_done = done;
            last_total = total;
            return true;
        });
        ASSERT_TRUE(result.ok) << result.error;
    }
    EXPECT_EQ(ReadAll(local), bytes);
    // The last progress call must report the full 100004 bytes, both as done and as total.
    EXPECT_EQ(last_done, bytes.size());
    EXPECT_EQ(last_total, bytes.size());
    // Each transfer logged in on a connection of its own, in binary.
    EXPECT_EQ(server_.Logins(), 2);
    EXPECT_THAT(server_.Commands(), ::testing::Contains("TYPE I"));
    EXPECT_EQ(server_.Retrievals("ABCDE1.2.3.bin"), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "no partial file left";
}

TEST_F(FtpTest, RefusedLoginGivesTheServersText) {
    server_.RefuseLogin("530 Account disabled here.");
    std::vector<std::string> names;
    auto result = FtpListNames(login_, "", &names);
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr("530 Account disabled here."));
    EXPECT_THAT(result.error, Not(HasSubstr("p4ss-word")));
    // The server masks the PASS argument in its log, so this checks that the password does not
    // turn up in another command.
    for (const auto& command : server_.Commands()) {
        EXPECT_THAT(command, Not(HasSubstr("p4ss-word")));
    }
}

TEST_F(FtpTest, FailedTransfersLeaveNothing) {
    const fs::path local = dir_ / "f.bin";
    server_.AddFile("cut.bin", Payload(50000));
    // The server sends 20000 of 50004 bytes, closes the data connection and answers 426.
    server_.CutTransfer("cut.bin", 20000);
    auto result = FtpDownload(login_, "cut.bin", local);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());

    result = FtpDownload(login_, "missing.bin", local);
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr("550"));

    server_.AddFile("big.bin", Payload(200000));
    // Lets calls with nothing done pass and cancels once bytes have arrived, so the stop falls
    // inside the transfer.
    result = FtpDownload(login_, "big.bin", local, [](auto done, auto) { return done == 0; });
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    // Covers all three attempts, as they share one target: neither f.bin nor a partial file may
    // remain.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FtpTest, ListingCanBeCancelled) {
    server_.SetListing("", {"a", "b"});
    std::vector<std::string> names;
    // Refuses at the first progress call; names must then stay empty although the server has two
    // to give.
    auto result = FtpListNames(login_, "", &names, [](auto, auto) { return false; });
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(names.empty());
}

// Both variables point at port 1 on the loopback address, away from server_, so a client that
// followed them would not get this listing.
TEST_F(FtpTest, ProxyFromTheEnvironmentIsNotUsed) {
    ::setenv("ftp_proxy", "http://127.0.0.1:1", 1);
    ::setenv("all_proxy", "http://127.0.0.1:1", 1);
    server_.SetListing("", {"a"});
    std::vector<std::string> names;
    auto result = FtpListNames(login_, "", &names);
    ::unsetenv("ftp_proxy");
    ::unsetenv("all_proxy");
    // Checked only after the variables are unset: a failed ASSERT returns at once and would leave
    // them set for later tests in the same process.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(names, ElementsAre("a"));
}

TEST(FtpUrlTest, SegmentsAreEncodedAndServerChecked) {
    FtpLogin login{"127.0.0.1", 2121, "u", "p"};
    // Slashes stay as separators while each segment is encoded. Left as they are, '#' would start
    // a fragment and '?' a query, cutting the file name short.
    EXPECT_EQ(FtpUrl(login, "dir/a b#?.bin"), "ftp://127.0.0.1:2121/dir/a%20b%23%3F.bin");
    login.server = "127.0.0.1:21";
    // A port inside the server string wins over login.port, which is still 2121, and the leading
    // '/' of the path is not doubled.
    EXPECT_EQ(FtpUrl(login, "/x"), "ftp://127.0.0.1:21/x");
    // In a URL, text before '@' is user information, so this server string would change the login
    // part; it has to be refused with an error.
    login.server = "evil@127.0.0.1";
    std::vector<std::string> names;
    auto result = FtpListNames(login, "", &names);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
}

// One run against a real server implementation, when Debian's pyftpdlib is installed.
TEST_F(FtpTest, SmokeAgainstPyftpdlib) {
    // The status is also non-zero when python3 itself is absent, so that case is skipped too.
    if (std::system("/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-pyftpdlib not installed";
    }
    const fs::path root = dir_ / "root";
    fs::create_directories(root);
    const std::string bytes = Payload(30000);
    std::ofstream(root / "ABCDE1.2.4.bin", std::ios::binary) << bytes;
    // A free port: bind port 0, note it, let it go.
    std::uint16_t port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::close(fd);
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // execl returns only on failure; _exit then ends the child without running exit handlers or
    // flushing output buffers copied from the parent.
    if (pid == 0) {
        const std::string p = std::to_string(port);
        ::execl("/usr/bin/python3", "python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                p.c_str(), "-d", root.c_str(), "-u", "fw", "-P", "p4ss-word",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    login_.port = port;
    std::vector<std::string> names;
    corvix::inet::FtpResult result;
    // The child needs time to start, so failed listings are retried up to 200 times with 50 ms
    // pauses, at least 10 seconds in all.
    for (int i = 0; i < 200; ++i) {  // until the server accepts
        result = FtpListNames(login_, "", &names);
        if (result.ok) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A plain if rather than an ASSERT, which would return here and leave the child running. The
    // checks wait until it has been stopped and reaped; result keeps the error of whichever step
    // failed.
    if (result.ok) {
        result = FtpDownload(login_, "ABCDE1.2.4.bin", dir_ / "got.bin");
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(names, ElementsAre("ABCDE1.2.4.bin"));
    EXPECT_EQ(ReadAll(dir_ / "got.bin"), bytes);
}

}  // namespace
