// The companion's side of the agent: connecting to the job owner's agent only, the shared
// section of each program it starts, and closing a port's popups.
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "access/winsec.h"
#include "base/codepage.h"
#include "base/format.h"
#include "base/handle.h"
#include "base/kobjects.h"
#include "base/localmem.h"
#include "base/wstr.h"
#include "notifycomp/agent.h"
#include "notifycomp/companion.h"

namespace corvix::notify {
namespace {

// 130 UTF-16 units. The popup program maps the same size, so both constants must agree.
constexpr DWORD kSectionBytes = 260;

// The timeout applies to each wait, not to the whole read, so data that trickles in can take
// longer. A negative timeout skips poll and blocks in recv.
bool ReadAll(int fd, void* buffer, std::size_t size, int timeoutMs) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        if (timeoutMs >= 0) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, timeoutMs) <= 0)
                return false;
        }
        const ssize_t n = ::recv(fd, p, size, 0);
        // 0 means the peer closed the connection before all bytes came.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A stream socket may take only part of the data, so the rest is sent in further rounds.
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
bool WriteAll(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Reply> ReadReply(int fd, int timeoutMs) {
    std::uint8_t b[8];
    if (!ReadAll(fd, b, 8, timeoutMs))
        return std::nullopt;
    // Little-endian whatever the host's order: bytes 02 01 00 00 give 0x102, or 258.
    auto get = [&](int at) {
        return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
               (static_cast<std::uint32_t>(b[at + 2]) << 16) |
               (static_cast<std::uint32_t>(b[at + 3]) << 24);
    };
    // The kind is not checked here; RunOnAgent compares it with the one it expects.
    return Reply{static_cast<ReplyKind>(get(0)), get(4)};
}

std::u16string SectionName(std::uint32_t pid) {
    return Utf8ToUtf16("Global\\KWXQ_" + FormatA("%x", pid));
}

// The program's section, opened for the user who runs it, administrators and the system.
HANDLE CreateSection(std::uint32_t pid, std::uint32_t uid) {
    // P keeps inherited entries out, so the three listed ones are the whole access list. The uid
    // is the last part of the user's SID.
    const std::u16string sddl =
        Utf8ToUtf16(FormatA("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-5-21-0-0-0-%u)", uid));
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return nullptr;  // never wider than asked: no section without its descriptor
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // INVALID_HANDLE_VALUE asks for shared memory with no file behind it.
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, kSectionBytes,
                                  SectionName(pid).c_str());
    LocalFree(sd);
    return h;
}

void WriteSection(HANDLE section, std::u16string_view text) {
    void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, kSectionBytes);
    if (!view)
        return;
    std::memset(view, 0, kSectionBytes);
    // At most 129 of the 130 units are copied, so the cleared last unit still ends the text.
    const std::size_t n = std::min<std::size_t>(text.size(), kSectionBytes / 2 - 1);
    std::memcpy(view, text.data(), n * 2);
    UnmapViewOfFile(view);
}

// Guards g_open, which popups waiting on different threads and CloseErrorMessagesFor share.
std::mutex g_mutex;
// The handles are borrowed: the Popup that listed one closes it. Several popups may be open for
// one port, hence a multimap.
std::multimap<std::u16string, HANDLE> g_open;  // port -> sections of its popups

// Owns the section for as long as a popup call runs, and takes it off the list on each way out.
struct Popup {
    HANDLE section = nullptr;
    std::u16string port;
    bool listed = false;
    ~Popup() {
        if (listed) {
            // The entry goes before the handle is closed; otherwise CloseErrorMessagesFor could
            // write through a closed handle.
            std::lock_guard lock(g_mutex);
            // Searched by handle, since the port alone may match the entries of other popups.
            for (auto it = g_open.begin(); it != g_open.end(); ++it)
                if (it->second == section) {
                    g_open.erase(it);
                    break;
                }
        }
        if (section)
            CloseHandle(section);
    }
};

// No result becomes 0, so callers cannot tell it from a program that exited with 0. An exit code
// of -1 becomes 0xFFFFFFFF.
DWORD Answer(const std::optional<std::int32_t>& code) {
    return code ? static_cast<DWORD>(*code) : 0;
}

std::u16string Number(DWORD v) {
    return Utf8ToUtf16(std::to_string(v));
}

}  // namespace

std::optional<std::int32_t> RunOnAgent(std::uint32_t uid, const std::vector<std::u16string>& words,
                                       const std::function<void(std::uint32_t)>& onStarted) {
    const std::string path = AgentSocketPath(uid).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminator must fit in sun_path; a cut path would name another socket.
    if (path.size() >= sizeof addr.sun_path)
        return std::nullopt;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::int32_t> result;
    // A socket in the shared folder may have been put there by anyone: only the user's own
    // agent is told anything.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && PeerUid(fd) == uid &&
        WriteAll(fd, EncodeRequest(words))) {
        // The agent has 10 seconds per wait to report the start; a refusal or silence leaves the
        // result empty.
        auto started = ReadReply(fd, 10000);
        if (started && started->kind == ReplyKind::Started) {
            // Called before the wait for the exit, so the section can exist while the window is
            // still open.
            if (onStarted)
                onStarted(started->value);
            // Waits without limit, because the user may take any time to answer.
            auto exited = ReadReply(fd, -1);
            if (exited && exited->kind == ReplyKind::Exited)
                result = static_cast<std::int32_t>(exited->value);
        }
    }
    ::close(fd);
    return result;
}

DWORD ShowErrorMessageFor(std::uint32_t uid, LPCWSTR printer, LPCWSTR port, DWORD titleId,
                          DWORD textId, DWORD errorCode, DWORD oem, DWORD lock) {
    if (!printer || !port)
        return 0;
    Popup popup;
    popup.port = port;
    // The order of these seven words is what ShowPopup reads by index: title at 2, text at 3, code
    // at 4.
    const auto code = RunOnAgent(uid,
                                 {printer, port, Number(titleId), Number(textId), Number(errorCode),
                                  Number(oem), Number(lock)},
                                 [&](std::uint32_t pid) {
                                     // If this fails the popup still runs, but it is not listed
                                     // and cannot be closed by its port.
                                     popup.section = CreateSection(pid, uid);
                                     if (popup.section) {
                                         // Held just for the insertion. Holding it while the popup
                                         // is open would block CloseErrorMessagesFor, which is
                                         // meant to end it.
                                         std::lock_guard l(g_mutex);
                                         g_open.emplace(popup.port, popup.section);
                                         popup.listed = true;
                                     }
                                 });
    return Answer(code);
}

DWORD CloseErrorMessagesFor(LPCWSTR port) {
    if (!port)
        return 0;
    // Held through the loop so that no popup can close its section during a write.
    std::lock_guard lock(g_mutex);
    DWORD any = 0;
    auto [first, last] = g_open.equal_range(port);
    for (auto it = first; it != last; ++it) {
        // Only leaves the word in the section; the window finds it on a later tick, so this
        // returns before the popup is gone.
        WriteSection(it->second, u"close");
        any = 1;
    }
    return any;
}

DWORD ShowPassKeyWindowFor(std::uint32_t uid, LPCWSTR printer, LPWSTR phrase, DWORD capacity,
                           DWORD errorCode) {
    // Emptied first, so every early or failed return leaves an empty string.
    if (phrase && capacity > 0)
        phrase[0] = 0;
    if (!printer)
        return 0;
    Popup popup;
    const auto code = RunOnAgent(uid, {printer, Number(errorCode)}, [&](std::uint32_t pid) {
        // Not entered in g_open, so closing a port's popups does not touch this window.
        popup.section = CreateSection(pid, uid);
    });
    // RunOnAgent has returned by now, so a program that reported its exit has finished writing.
    if (popup.section) {
        // The phrase the user confirmed, then nothing of it is left in the section.
        if (auto* view = static_cast<WCHAR*>(
                MapViewOfFile(popup.section, FILE_MAP_WRITE, 0, 0, kSectionBytes))) {
            if (phrase && capacity > 0) {
                std::size_t n = 0;
                // The bound stops the scan at 130 units if no terminator is found.
                while (n < kSectionBytes / 2 && view[n])
                    ++n;
                // The capacity counts characters with the terminator: 10 takes at most 9, and a
                // longer phrase is cut.
                n = std::min<std::size_t>(n, capacity - 1);
                std::memcpy(phrase, view, n * sizeof(WCHAR));
                phrase[n] = 0;
            }
            // Cleared even when the caller gave no buffer for the phrase.
            std::memset(view, 0, kSectionBytes);
            UnmapViewOfFile(view);
        }
    }
    return Answer(code);
}

DWORD ShowPassKeyFailWindowFor(std::uint32_t uid, LPCWSTR printer, DWORD kind) {
    if (!printer)
        return 0;
    Popup popup;
    // ShowPopup turns these two words back into kinds 1 and 0, so their spelling must match there.
    const auto code =
        RunOnAgent(uid, {printer, kind == 1 ? u"invalidpasskey" : u"passkeyfail"},
                   [&](std::uint32_t pid) { popup.section = CreateSection(pid, uid); });
    return Answer(code);
}

std::optional<std::uint32_t> UidOfAccount(const std::u16string& name) {
    std::u16string user = name;
    if (const auto slash = user.find_last_of(u'\\'); slash != std::u16string::npos)
        user = user.substr(slash + 1);
    if (user.empty())
        return std::nullopt;
    const std::string narrow = Utf16ToUtf8(user);
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    // An unknown name returns 0 with found still null, so both are tested.
    if (::getpwnam_r(narrow.c_str(), &pw, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}

}  // namespace corvix::notify
