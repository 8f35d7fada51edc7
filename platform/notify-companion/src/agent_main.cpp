// corvix-session-agent --root DIR: one per logged-in user. It serves the spooler's account
// (and root) on <root>/run/session/<uid>.sock and starts the driver folder's error display
// program with the words asked, as this user, reporting its pid and then its exit code.
// Until that program is installed the agent shows a minimal window itself, in a process of
// its own (--show WORDS...), so that each popup still has its own pid and section.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent_show.h"
#include "base/codepage.h"
#include "base/handle.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/winerror.h"
#include "notifycomp/agent.h"
#include "ui/uihost.h"

namespace fs = std::filesystem;
using namespace corvix::notify;

namespace {

bool Send(int fd, Reply r) {
    const auto b = EncodeReply(r);
    return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

bool MayAsk(std::uint32_t uid) {
    return uid == 0 || uid == SpoolerAccountUid();
}

// The program the agent starts: the error display program when it is installed, else this
// agent's own window mode.
bool Start(const std::vector<std::u16string>& words, PROCESS_INFORMATION* pi) {
    std::u16string app;
    std::u16string line;
    const fs::path program = corvix::SpoolerDriverFolder() / "KWXNotify.exe";
    std::error_code ec;
    if (fs::is_regular_file(program, ec)) {
        app = corvix::SpoolerDriverDirectory() + u"KWXNotify.exe";
        line = corvix::QuoteArgument(app);
    } else {
        WCHAR self[1024];
        const DWORD n = GetModuleFileNameW(nullptr, self, 1024);
        if (n == 0 || n >= 1024)
            return false;
        app.assign(self, n);
        line = corvix::QuoteArgument(app) + u" --root " +
               corvix::QuoteArgument(corvix::Utf8ToUtf16(corvix::MachineRoot().string())) +
               u" --show";
    }
    for (const auto& w : words)
        line += u" " + corvix::QuoteArgument(w);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, pi) != FALSE;
}

void Serve(int fd) {
    const auto peer = PeerUid(fd);
    if (!peer || !MayAsk(*peer)) {
        Send(fd, {ReplyKind::Refused, ERROR_ACCESS_DENIED});
        ::close(fd);
        return;
    }
    timeval tv{10, 0};  // a request arrives at once or not at all
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<std::uint8_t> data;
    std::vector<std::u16string> words;
    std::size_t consumed = 0;
    Decode d = Decode::NeedMore;
    while (d == Decode::NeedMore) {
        std::uint8_t chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        data.insert(data.end(), chunk, chunk + n);
        d = DecodeRequest(data.data(), data.size(), &words, &consumed);
    }
    if (d != Decode::Ok) {
        Send(fd, {ReplyKind::Refused, ERROR_INVALID_DATA});
        ::close(fd);
        return;
    }
    PROCESS_INFORMATION pi{};
    if (!Start(words, &pi)) {
        Send(fd, {ReplyKind::Refused, GetLastError()});
        ::close(fd);
        return;
    }
    Send(fd, {ReplyKind::Started, pi.dwProcessId});
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (code == 255)
        code = 0xFFFFFFFFu;  // an exit code of -1 reads back as 255
    Send(fd, {ReplyKind::Exited, code});
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    ::close(fd);
}

int Listen() {
    const std::uint32_t uid = ::getuid();
    const fs::path path = AgentSocketPath(uid);
    struct stat st {};
    if (::stat(SessionFolder().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "corvix-session-agent: %s is missing (the spooler service makes it)\n",
                     SessionFolder().c_str());
        return 1;
    }
    if (::lstat(path.c_str(), &st) == 0) {
        // A socket left by an earlier agent of this user goes; anything else stays.
        if (st.st_uid != uid || !S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "corvix-session-agent: %s is taken by uid %u\n", path.c_str(),
                         static_cast<unsigned>(st.st_uid));
            return 1;
        }
        ::unlink(path.c_str());
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "corvix-session-agent: socket path too long\n");
        return 1;
    }
    std::strcpy(addr.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t old = ::umask(0);
    // Anyone may connect; the peer check decides who is served.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "corvix-session-agent: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "corvix-session-agent: listening on %s\n", path.c_str());
    for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        std::thread(Serve, c).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::u16string> words;
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--root" && i + 1 < argc && !show) {
            ::setenv("CORVIX_ROOT", argv[++i], 1);
        } else if (a == "--show" && !show) {
            show = true;
        } else if (show) {
            words.push_back(corvix::Utf8ToUtf16(a));
        } else {
            std::fprintf(stderr, "usage: corvix-session-agent --root DIR\n");
            return 2;
        }
    }
    if (show)  // Qt on the main thread, so that it ends before the process does
        return corvix::ui::RunGuiProgram(argc, argv, [&] { return ShowPopup(words); });
    return Listen();
}
