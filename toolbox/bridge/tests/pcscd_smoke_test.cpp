// The card exports on pcsc-lite: pcscd with the virtual reader driver, and a MIFARE card
// played over the driver's socket by a responder in this test. Everything runs in private
// mount and network namespaces (pcscd's socket folder, the driver's TCP port on loopback), so
// nothing reaches the machine's own pcscd or its network. Skipped where that cannot be made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/smartcard_exports.h"
#include "scard_fake/fake_reader.h"
#include "secrets/secrets.h"

namespace {

namespace fs = std::filesystem;
using namespace corvix::scard::fake;

// Plays a MIFARE card to a real pcscd and drives the card exports against it from end to end. The
// test forks a child, and Smoke there makes the namespaces, writes the reader configuration,
// starts the daemon and then runs Responder on a thread. Requests go from the exports through
// pcscd and its driver over loopback TCP to Responder, which answers from a Card shared with Smoke
// under a mutex. The outcome travels back as the child's exit status, where kSkip stands for an
// environment that cannot run the test.
constexpr int kSkip = 77;
// The driver's CHANNELID and the responder's connection must name the same port.
constexpr std::uint16_t kPort = 35963;
const char kDriver[] = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
const char kPcscd[] = "/usr/sbin/pcscd";

// Returns from the enclosing function at once, so it fits only before the daemon and the responder
// thread exist; later failures go through finish.
#define CHECK(cond)                                                                \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "smoke: %s failed (line %d)\n", #cond, __LINE__); \
            return 1;                                                              \
        }                                                                          \
    } while (0)

bool LoopbackUp() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq req{};
    std::strcpy(req.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &req) == 0;
    // A new network namespace starts with its loopback interface down. The flags are read first so
    // that setting IFF_UP keeps the others.
    req.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &req) == 0;
    close(s);
    return ok;
}

// TCP may deliver a message in pieces, so this reads on until n bytes are in. End of stream, an
// error or the receive time-out inside a message all count as failure, and the caller drops the
// connection.
bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n) {
        const ssize_t got = read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool Send(int fd, const Bytes& message) {
    // Each frame starts with its length in two bytes, high byte first: 300 bytes give 0x01 0x2C. A
    // message must therefore stay below 65536 bytes.
    Bytes frame = {std::uint8_t(message.size() >> 8), std::uint8_t(message.size())};
    frame.insert(frame.end(), message.begin(), message.end());
    return write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// The virtual card: connects to the driver and answers its frames with the fake MIFARE card.
void Responder(std::atomic<bool>* stop, Card* card, std::mutex* mutex) {
    while (!*stop) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The connection fails until the driver listens, so the responder keeps trying every 100
        // ms.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Without this 200 ms limit a quiet connection would block the read, the stop flag would
        // go unseen and the join in finish would hang.
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        while (!*stop) {
            std::uint8_t head[2];
            // The first byte is read alone, so that a time-out between frames only leads to
            // another look at the stop flag. Once a frame has begun, a time-out ends the
            // connection.
            const ssize_t got = read(fd, head, 1);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (got <= 0 || !ReadAll(fd, head + 1, 1))
                break;
            Bytes message((std::size_t(head[0]) << 8) | head[1]);
            if (!message.empty() && !ReadAll(fd, message.data(), message.size()))
                break;
            std::lock_guard lock(*mutex);
            // One-byte messages are control codes, not card commands. Only code 4 gets a reply;
            // codes 0 to 2 clear the authentication and the loaded key but keep the card's memory.
            if (message.size() == 1) {
                if (message[0] == 4 && !Send(fd, card->atr))  // answer to reset
                    break;
                if (message[0] <= 2)  // power off, on, reset
                    *card = [&] {
                        Card c = *card;
                        c.authenticatedSector = -1;
                        c.loadedKey.clear();
                        return c;
                    }();
                continue;
            }
            if (!Send(fd, Answer(ReaderKind::Pcsc, 0, *card, message)))
                break;
        }
        close(fd);
    }
}

// Runs in the child, inside its namespaces: 0 passed, kSkip cannot run, else failed.
int Smoke(const fs::path& dir) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "smoke: no private namespaces (%s)\n", std::strerror(errno));
        return kSkip;
    }
    // Mounts are made private first, or the new tmpfs on /run could spread back to the machine.
    // That tmpfs then hides the machine's own pcscd socket from this process and its children.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || !LoopbackUp()) {
        std::fprintf(stderr, "smoke: cannot prepare the namespaces (%s)\n", std::strerror(errno));
        return kSkip;
    }
    setenv("CORVIX_ROOT", (dir / "root").c_str(), 1);
    std::string error;
    CHECK(corvix::secrets::WriteSetupValues(&error));
    fs::create_directories(dir / "reader.conf.d");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // pcscd starts.
    std::ofstream(dir / "reader.conf.d" / "vpcd")
        << "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:" << kPort << "\nLIBPATH " << kDriver
        << "\nCHANNELID " << kPort << "\n";

    // Forked before the responder thread is started, while this process has no thread of its own
    // making.
    const pid_t daemon = fork();
    if (daemon == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // With -f pcscd stays in the foreground and keeps this process id, so the signal and the
        // wait in finish reach the daemon itself.
        execl(kPcscd, kPcscd, "-f", "-c", (dir / "reader.conf.d").c_str(), nullptr);
        _exit(127);
    }
    std::atomic<bool> stop{false};
    std::mutex mutex;
    Card card = MakeCard(CardKind::Mifare1K);
    std::thread responder(Responder, &stop, &card, &mutex);
    // Each return from here on goes through this: a std::thread destroyed before its join ends the
    // process, and the daemon would be left running.
    auto finish = [&](int rc) {
        stop = true;
        responder.join();
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        return rc;
    };

    WCHAR* names[2] = {};
    bool listed = false;
    // Allows about ten seconds for the daemon to start and load the driver.
    for (int i = 0; i < 100 && !listed; ++i) {
        listed = QVWSCListReaders(names, 2);
        if (!listed)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!listed)
        return finish(1);
    // The name is copied because the next line releases the memory it came from.
    const std::u16string reader = names[0];
    QVWSCDeleteMemory(names, 2);
    if (reader != u"Virtual PCD 0")
        return finish(2);
    bool connected = false;
    // The reader can be listed before the responder has connected, so connecting to the card is
    // retried for about five seconds.
    for (int i = 0; i < 50 && !connected; ++i) {
        connected = QVWSCConnect(reader.c_str(), 0, "MIFARE1K");
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!connected)
        return finish(3);
    WCHAR* text = nullptr;
    std::int32_t length = 0;
    if (!QVWSCWriteData(4, u"smoke test block", 16, &text, &length, false))
        return finish(4);
    QVWSCDeleteMemory(&text, 0);
    if (!QVWSCReadData(4, 16, &text, &length, false) || std::u16string(text) != u"smoke test block")
        return finish(5);
    QVWSCDeleteMemory(&text, 0);
    if (!QVWSCGetATR(&text, &length) || length != 60)
        return finish(6);
    QVWSCDeleteMemory(&text, 0);
    QVWSCDisconnect();
    {
        std::lock_guard lock(mutex);
        // Block 4 starts at byte 4 * 16 = 64. Looking at the card's own memory shows that the text
        // arrived there as 16 single bytes, not just that the read export repeats it.
        if (std::memcmp(card.memory.data() + 64, "smoke test block", 16) != 0)
            return finish(7);
    }
    return finish(0);
}

// The work is done in a forked child, so the namespaces and the environment variable never touch
// the test process.
TEST(PcscdSmoke, ListConnectReadWriteDisconnectThroughTheExports) {
    if (geteuid() != 0)
        GTEST_SKIP() << "private namespaces need root";
    if (!fs::exists(kPcscd) || !fs::exists(kDriver))
        GTEST_SKIP() << "pcscd or the virtual reader driver is not installed";
    char tmpl[] = "/tmp/corvix-pcscd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit keeps the child from running the test program's exit handlers and flushing its
    // buffered output a second time.
    if (child == 0)
        _exit(Smoke(dir));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::error_code ec;
    fs::remove_all(dir, ec);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkip)
        GTEST_SKIP() << "namespaces cannot be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

}  // namespace
