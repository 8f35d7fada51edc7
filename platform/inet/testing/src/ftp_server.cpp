/*
 * Runs a scripted FTP server on one background thread: Run accepts a control connection, Serve
 * reads its commands and answers them, and SendData carries listings and file bytes over a second,
 * passive connection. The script a test sets up, the command log and the counters sit behind
 * mutex_, so a test can change or read them during a session. Serve copies what it needs under
 * that lock and does its socket work after letting go. stop_ and hold_ are atomics polled by the
 * waiting loops, which is why waits for input come in short slices.
 */
#include "inet/ftp_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace corvix::inet::testing {

namespace {

// Used for the control listener and for each passive data listener. The caller owns the returned
// descriptor; on failure the result is -1 and *port is left as it was.
int ListenLoopback(std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname below reads back which one it
    // chose.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// A timeout (0) and a poll error (-1) both give false. A hang-up also counts as readable, so the
// recv that follows is what tells data from a closed peer.
bool WaitReadable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

// send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL makes a write to a closed
// peer return an error instead of raising SIGPIPE, which would end the test process.
bool SendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool Reply(int fd, const std::string& line) {
    const std::string text = line + "\r\n";
    return SendAll(fd, text.data(), text.size());
}

// Gives "fw", "/fw" and "/fw/" the same map key; inner slashes stay. "/" becomes "", the key of
// the login folder.
std::string StripSlashes(std::string path) {
    while (!path.empty() && path.front() == '/') {
        path.erase(0, 1);
    }
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

FtpTestServer::FtpTestServer() {
    listen_fd_ = ListenLoopback(&port_);
    if (listen_fd_ < 0) {
        throw std::runtime_error("FtpTestServer: cannot listen on 127.0.0.1");
    }
    // Started last, once the listener is ready, so a client may connect as soon as the constructor
    // returns; it waits in the backlog until Run accepts it.
    thread_ = std::thread([this] { Run(); });
}

FtpTestServer::~FtpTestServer() {
    // The thread must be joined before listen_fd_ is closed, because Run still polls it. stop_
    // also ends the hold loop in SendData, so a held transfer does not block the join.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listen_fd_);
}

void FtpTestServer::SetLogin(const std::string& user, const std::string& password) {
    std::lock_guard lock(mutex_);
    user_ = user;
    password_ = password;
}

void FtpTestServer::RefuseLogin(const std::string& reply) {
    std::lock_guard lock(mutex_);
    // An empty reply turns refusal off again, since Serve takes an empty refuse_reply_ to mean
    // that logins are checked normally.
    refuse_reply_ = reply;
}

void FtpTestServer::AddFile(const std::string& path, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    files_[StripSlashes(path)] = bytes;
}

void FtpTestServer::SetListing(const std::string& directory,
                               const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    listings_[StripSlashes(directory)] = names;
}

void FtpTestServer::CutTransfer(const std::string& path, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    cuts_[StripSlashes(path)] = bytes;
}

void FtpTestServer::HoldTransfers(bool hold) {
    hold_ = hold;
}

std::vector<std::string> FtpTestServer::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// Counts RETR commands that named a known file. The count rises before any byte is sent, so cut
// and aborted transfers are included.
int FtpTestServer::Retrievals(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = retrievals_.find(StripSlashes(path));
    return it == retrievals_.end() ? 0 : it->second;
}

int FtpTestServer::Logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
}

void FtpTestServer::Run() {
    while (!stop_) {
        // The 50 ms limit bounds how long an idle server takes to notice stop_.
        if (!WaitReadable(listen_fd_, 50)) {
            continue;
        }
        const int control = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (control >= 0) {
            Serve(control);
            ::close(control);
        }
    }
}

// Uses up the passive listener: past the first check it is closed and *passive becomes -1, so each
// transfer needs a new PASV or EPSV. The result tells whether the final control reply went out,
// not whether the transfer succeeded.
bool FtpTestServer::SendData(int control, int* passive, const std::string& bytes,
                             std::size_t cut_at) {
    if (*passive < 0) {
        return Reply(control, "425 Use PASV or EPSV first.");
    }
    Reply(control,
          "150 Opening BINARY mode data connection (" + std::to_string(bytes.size()) + " bytes).");
    int data = -1;
    // Waits up to 200 times 50 ms, about 10 seconds, for the client to open the data connection.
    for (int i = 0; i < 200 && !stop_ && data < 0; ++i) {
        if (WaitReadable(*passive, 50)) {
            data = ::accept4(*passive, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    ::close(*passive);
    *passive = -1;
    if (data < 0) {
        return Reply(control, "425 Can't open data connection.");
    }
    // npos is the largest size_t, so without a cut the whole body goes. A 50004-byte file cut at
    // 20000 gives n = 20000, and n < bytes.size() then leads to the 426 reply.
    const std::size_t n = cut_at < bytes.size() ? cut_at : bytes.size();
    bool sent = true;
    constexpr std::size_t kBlock = 4096;
    for (std::size_t off = 0; off < n && sent;) {
        // Checked before each block, so a hold set during a transfer takes effect at the next
        // 4096-byte step.
        while (hold_ && !stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (stop_) {
            sent = false;
            break;
        }
        const std::size_t len = std::min(kBlock, n - off);
        sent = SendAll(data, bytes.data() + off, len);
        off += len;
    }
    ::close(data);
    if (!sent || n < bytes.size()) {
        return Reply(control, "426 Connection closed; transfer aborted.");
    }
    return Reply(control, "226 Transfer complete.");
}

// Runs one session until QUIT, a closed connection or stop_. Bytes gather in buffer and each pass
// takes one CRLF-ended line off its front, so commands split over several reads or sent together
// are still handled one at a time, in order.
void FtpTestServer::Serve(int control) {
    Reply(control, "220 Test FTP server ready.");
    std::string buffer;
    std::string user;
    bool logged_in = false;
    int passive = -1;
    while (!stop_) {
        const std::size_t eol = buffer.find("\r\n");
        if (eol == std::string::npos) {
            if (!WaitReadable(control, 50)) {
                continue;
            }
            char chunk[1024];
            const ssize_t got = ::recv(control, chunk, sizeof chunk, 0);
            if (got <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        std::string verb = line.substr(0, line.find(' '));
        // Only the first space separates, so "RETR a b.bin" keeps "a b.bin" whole. Without a space
        // the verb is the entire line and arg is empty.
        std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
        for (char& c : verb) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the login check and the dispatch, so refused and unknown commands
            // show up too.
            commands_.push_back(verb == "PASS" ? "PASS ****"
                                               : (arg.empty() ? verb : verb + " " + arg));
        }
        if (verb == "QUIT") {
            Reply(control, "221 Goodbye.");
            break;
        }
        if (verb == "USER") {
            user = arg;
            Reply(control, "331 Password required.");
            continue;
        }
        if (verb == "PASS") {
            std::string refuse;
            bool match;
            {
                std::lock_guard lock(mutex_);
                refuse = refuse_reply_;
                match = user == user_ && arg == password_;
                if (refuse.empty() && match) {
                    ++logins_;
                }
            }
            if (!refuse.empty() || !match) {
                Reply(control, refuse.empty() ? "530 Login incorrect." : refuse);
                continue;
            }
            logged_in = true;
            Reply(control, "230 Logged in.");
            continue;
        }
        if (!logged_in) {
            Reply(control, "530 Please log in.");
            continue;
        }
        if (verb == "TYPE") {
            Reply(control, "200 Type set.");
        } else if (verb == "PWD") {
            Reply(control, "257 \"/\" is the current directory.");
        } else if (verb == "CWD") {
            // The folder is not remembered; later paths are looked up just as the client sends
            // them.
            Reply(control, "250 OK.");
        } else if (verb == "EPSV" || verb == "PASV") {
            // A repeated PASV or EPSV replaces a listener that no transfer has used, so a session
            // holds at most one.
            if (passive >= 0) {
                ::close(passive);
            }
            std::uint16_t port = 0;
            passive = ListenLoopback(&port);
            if (passive < 0) {
                Reply(control, "425 Cannot open passive connection.");
            } else if (verb == "EPSV") {
                Reply(control,
                      "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
            } else {
                // PASV splits the port into two bytes: 2121 is sent as 8,73, since 8 * 256 + 73 =
                // 2121.
                Reply(control, "227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) +
                                   "," + std::to_string(port & 0xFF) + ")");
            }
        } else if (verb == "SIZE" || verb == "RETR") {
            const std::string path = StripSlashes(arg);
            std::string bytes;
            bool found;
            std::size_t cut = std::string::npos;
            {
                // The file is copied so that the transfer runs without the lock; a test can still
                // call Commands() or AddFile() while the transfer is held.
                std::lock_guard lock(mutex_);
                auto it = files_.find(path);
                found = it != files_.end();
                if (found) {
                    bytes = it->second;
                }
                auto c = cuts_.find(path);
                if (c != cuts_.end()) {
                    cut = c->second;
                }
                if (found && verb == "RETR") {
                    ++retrievals_[path];
                }
            }
            if (!found) {
                Reply(control, "550 No such file.");
            } else if (verb == "SIZE") {
                Reply(control, "213 " + std::to_string(bytes.size()));
            } else {
                SendData(control, &passive, bytes, cut);
            }
        } else if (verb == "NLST") {
            std::string body;
            {
                std::lock_guard lock(mutex_);
                auto it = listings_.find(StripSlashes(arg));
                // A folder with no listing gives an empty body and a normal 226, not an error.
                if (it != listings_.end()) {
                    for (const auto& name : it->second) {
                        body += name + "\r\n";
                    }
                }
            }
            SendData(control, &passive, body, std::string::npos);
        } else {
            Reply(control, "502 Command not implemented.");
        }
    }
    if (passive >= 0) {
        ::close(passive);
    }
}

}  // namespace corvix::inet::testing
