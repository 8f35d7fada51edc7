#include "printer_sim/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include "snmp_setup.h"

namespace printer_sim {

namespace {

// Payloads above these sizes are refused without reading them.
constexpr std::uint32_t kMaxCommandPayload = 1u << 20;
// A printer serves a handful of hosts; beyond this new connections are closed at once.
constexpr std::size_t kMaxConnections = 64;

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::string errno_text() {
    return std::strerror(errno);
}

bool make_unix_listener(const std::filesystem::path& path, int* out, std::string* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) {
        *error = "socket path too long: " + p;
        return false;
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = p + " exists and is not a socket";
            return false;
        }
        ::unlink(p.c_str());  // left behind by an earlier run
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        *error = "cannot listen on " + p + ": " + errno_text();
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    *out = fd;
    return true;
}

bool make_inet(int type, const std::string& address, int port, int* out, std::uint16_t* bound,
               std::string* error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        return false;
    }
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = "socket: " + errno_text();
        return false;
    }
    // Listeners restart at once after a stop; a datagram socket takes no such option, since
    // on Linux it would let two printers share one address and port.
    int one = 1;
    if (type == SOCK_STREAM)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 32) != 0)) {
        *error = std::string(type == SOCK_STREAM ? "tcp" : "udp") + " " + address + ":" +
                 std::to_string(port) + ": " + errno_text();
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *bound = ntohs(addr.sin_port);
    *out = fd;
    return true;
}

}  // namespace

struct Simulator::Impl {
    SimulatorOptions opt;
    std::unique_ptr<Printer> printer;
    std::unique_ptr<SnmpAgent> snmp;
    int tcp_fd = -1, udp_fd = -1, usb_fd = -1, ctl_fd = -1;
    int wake[2] = {-1, -1};
    std::uint16_t tcp_port = 0, udp_port = 0;
    std::atomic<bool> stopping{false};
    bool running = false;
    std::vector<std::thread> threads;
    std::mutex stop_mu;
    std::condition_variable stop_cv;

    struct Conn {
        int fd = -1;
        Link link = Link::kTcp;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex conn_mu;
    std::list<Conn> conns;

    Simulator* owner = nullptr;

    // Waits until fd is readable; false when stopping or on time-out (timeout_ms < 0: none).
    bool wait_readable(int fd, int timeout_ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!stopping) {
            int slice = 100;
            if (timeout_ms >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                until - std::chrono::steady_clock::now())
                                .count();
                if (left <= 0)
                    return false;
                if (left < slice)
                    slice = static_cast<int>(left);
            }
            pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            int r = ::poll(p, 2, slice);
            if (r < 0 && errno != EINTR)
                return false;
            if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)))
                return true;
            if (r > 0 && p[1].revents)
                return false;
        }
        return false;
    }

    // Reads n bytes; returns the number read (less than n at end of stream or time-out).
    std::size_t read_some(int fd, std::uint8_t* buf, std::size_t n, int timeout_ms) {
        std::size_t got = 0;
        while (got < n) {
            if (!wait_readable(fd, timeout_ms))
                break;
            ssize_t r = ::recv(fd, buf + got, n - got, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        return got;
    }

    bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
        std::size_t sent = 0;
        while (sent < n) {
            ssize_t r = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            sent += static_cast<std::size_t>(r);
        }
        return true;
    }

    void pause(int ms) {
        std::unique_lock lock(stop_mu);
        stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
    }

    // One stream connection (TCP, or the USB path's Unix socket): commands until it closes.
    void serve_stream(int fd, Link link) {
        const char* name = link == Link::kTcp ? "tcp" : "usb";
        // The network path opens a connection per command: only the USB one is worth a line.
        if (link == Link::kUsb)
            printer->log("usb: connection opened");
        std::vector<std::uint8_t> payload_buf;
        while (!stopping) {
            QVCHdr h{};
            std::uint8_t raw[kCommandHeaderSize];
            // Between commands the host may stay quiet as long as it likes; inside a header
            // the rest has to follow within the read time-out.
            std::size_t got = read_some(fd, raw, 1, -1);
            if (got == 0)
                break;
            got += read_some(fd, raw + 1, sizeof raw - 1, printer->read_timeout_ms());
            if (got < sizeof raw) {
                printer->log(std::string(name) + ": connection ended inside a command header (" +
                             std::to_string(got) + " bytes)");
                break;
            }
            std::memcpy(&h, raw, sizeof h);
            Outcome o;
            if (std::memcmp(h.magic, kCommandMagic, 4) != 0) {
                o = printer->reject(h, kErrSyncError, "bad magic", link);
            } else if (h.payload_length >
                       (h.command == kWriteData ? kMaxWritePiece : kMaxCommandPayload)) {
                o = printer->reject(h, kErrMoreData,
                                    "payload length " + std::to_string(h.payload_length) +
                                        " too large for command " + std::to_string(h.command),
                                    link);
            } else {
                payload_buf.resize(h.payload_length);
                std::size_t n =
                    read_some(fd, payload_buf.data(), h.payload_length, printer->read_timeout_ms());
                if (n < h.payload_length) {
                    o = printer->reject(h, kErrLessData,
                                        "payload of " + std::to_string(h.payload_length) +
                                            " bytes announced, " + std::to_string(n) + " sent",
                                        link);
                } else {
                    o = printer->handle(h, std::string(payload_buf.begin(), payload_buf.end()),
                                        link);
                    clock_on_command();
                }
            }
            if (o.delay_ms > 0)
                pause(o.delay_ms);
            if (stopping)
                break;
            if (!o.bytes.empty() && !write_all(fd, o.bytes.data(), o.bytes.size()))
                break;
            if (o.close) {
                printer->log(std::string(name) + ": connection closed by the printer");
                break;
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        if (link == Link::kUsb)
            printer->log("usb: connection ended");
    }

    void reap_connections(bool all) {
        std::list<Conn> finished;
        {
            std::lock_guard lock(conn_mu);
            for (auto it = conns.begin(); it != conns.end();) {
                if (all || it->done) {
                    auto next = std::next(it);
                    finished.splice(finished.end(), conns, it);
                    it = next;
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : finished) {
            if (all)
                ::shutdown(c.fd, SHUT_RDWR);
            if (c.thread.joinable())
                c.thread.join();
            ::close(c.fd);
        }
    }

    void accept_loop(int listen_fd, Link link) {
        while (wait_readable(listen_fd, -1))
            accept_one(listen_fd, link);
    }

    void accept_one(int listen_fd, Link link) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            pause(20);  // out of descriptors, say: do not spin
            return;
        }
        reap_connections(false);
        std::lock_guard lock(conn_mu);
        if (conns.size() >= kMaxConnections) {
            printer->log("connection refused: " + std::to_string(conns.size()) + " open");
            ::close(fd);
            return;
        }
        conns.emplace_back();
        Conn& c = conns.back();
        c.fd = fd;
        c.link = link;
        c.thread = std::thread([this, fd, link, &c] {
            serve_stream(fd, link);
            c.done = true;
        });
    }

    // The USB link follows the printer's offline state as a device that is unplugged: its
    // connections close and nothing listens on its socket until the printer is back.
    void usb_loop() {
        bool gone = false;
        while (!stopping) {
            const bool offline = printer->offline();
            if (offline && !gone) {
                close_fd(usb_fd);
                std::error_code ec;
                std::filesystem::remove(opt.usb_socket, ec);
                {
                    std::lock_guard lock(conn_mu);
                    for (auto& c : conns)
                        if (c.link == Link::kUsb && !c.done)
                            ::shutdown(c.fd, SHUT_RDWR);
                }
                printer->log("usb: device gone");
                gone = true;
            } else if (!offline && gone) {
                std::string error;
                if (make_unix_listener(opt.usb_socket, &usb_fd, &error)) {
                    printer->log("usb: device back");
                    gone = false;
                } else {
                    printer->log("usb: " + error);
                }
            }
            if (gone) {
                pause(50);
                continue;
            }
            if (wait_readable(usb_fd, 50))
                accept_one(usb_fd, Link::kUsb);
        }
    }

    void udp_loop() {
        std::vector<std::uint8_t> buf(65536);
        while (wait_readable(udp_fd, -1)) {
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            ssize_t n = ::recvfrom(udp_fd, buf.data(), buf.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 0)
                continue;
            QVCHdr h{};
            std::memcpy(&h, buf.data(), std::min<std::size_t>(sizeof h, std::size_t(n)));
            Outcome o;
            if (std::size_t(n) < kCommandHeaderSize) {
                o = printer->reject(h, kErrLessData, "short datagram", Link::kUdp);
            } else if (std::memcmp(h.magic, kCommandMagic, 4) != 0) {
                o = printer->reject(h, kErrSyncError, "bad magic", Link::kUdp);
            } else if (h.payload_length != std::size_t(n) - kCommandHeaderSize) {
                o = printer->reject(h,
                                    h.payload_length > std::size_t(n) - kCommandHeaderSize
                                        ? kErrLessData
                                        : kErrMoreData,
                                    "payload length " + std::to_string(h.payload_length) +
                                        " in a datagram of " + std::to_string(n) + " bytes",
                                    Link::kUdp);
            } else {
                o = printer->handle(
                    h, std::string(buf.begin() + kCommandHeaderSize, buf.begin() + n), Link::kUdp);
                clock_on_command();
            }
            if (o.delay_ms > 0)
                pause(o.delay_ms);
            if (o.bytes.empty() || stopping)
                continue;
            if (o.udp_other_port_first)
                send_udp_from_other_port(o, from);
            send_udp_reply(o, from);
        }
    }

    // Each datagram: "Sequence: n" and "Content-Length: m" lines, an empty line, then the body;
    // the first body starts with the reply header.
    void send_udp_reply(const Outcome& o, const sockaddr_in& to) { send_udp_reply(o, to, udp_fd); }

    // A reply that does not come from the printer's status port, as a forger would send it.
    void send_udp_from_other_port(const Outcome& o, const sockaddr_in& to) {
        int fd = -1;
        std::uint16_t bound = 0;
        std::string error;
        if (!make_inet(SOCK_DGRAM, opt.address, 0, &fd, &bound, &error))
            return;
        send_udp_reply(o, to, fd);
        ::close(fd);
    }

    void send_udp_reply(const Outcome& o, const sockaddr_in& to, int fd) {
        const std::size_t payload = o.bytes.size() - kReplyHeaderSize;
        int parts = o.udp_parts;
        if (parts < 1)
            parts = 1;
        if (static_cast<std::size_t>(parts) > payload + 1)
            parts = static_cast<int>(payload + 1);
        std::size_t pos = 0;
        const std::size_t piece = parts > 1 ? (payload + parts - 1) / parts : payload;
        for (int seq = 1; seq <= parts; ++seq) {
            std::size_t take = seq == 1 ? kReplyHeaderSize + std::min(piece, payload)
                                        : std::min(piece, o.bytes.size() - pos);
            if (seq == parts)
                take = o.bytes.size() - pos;
            std::string head = "Sequence: " + std::to_string(seq) +
                               "\r\nContent-Length: " + std::to_string(take) + "\r\n\r\n";
            std::vector<std::uint8_t> dgram(head.begin(), head.end());
            dgram.insert(dgram.end(), o.bytes.begin() + pos, o.bytes.begin() + pos + take);
            pos += take;
            ::sendto(fd, dgram.data(), dgram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        }
    }

    void control_loop() {
        while (wait_readable(ctl_fd, -1)) {
            int fd = ::accept4(ctl_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string pending;
            char buf[4096];
            while (wait_readable(fd, 30000)) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                pending.append(buf, std::size_t(n));
                if (pending.size() > (1u << 20))
                    break;
                std::size_t nl;
                bool ok = true;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    std::string answer = owner->control(pending.substr(0, nl)) + "\n";
                    pending.erase(0, nl + 1);
                    if (!write_all(fd, reinterpret_cast<const std::uint8_t*>(answer.data()),
                                   answer.size()))
                        ok = false;
                }
                if (!ok)
                    break;
            }
            ::close(fd);
        }
    }

    // Checking cards without a time per stage, a card passes every stage as soon as a command
    // has queued it: the host's status loop then does not wait on this clock's period.
    void clock_on_command() {
        if (!opt.check_only || opt.step_ms != 0)
            return;
        for (int i = 0; i < 16; ++i)
            printer->tick();
    }

    void clock_loop() {
        const int period = std::max(1, opt.step_ms / 4);
        // Without a time per stage a card passes every stage within one period.
        const int ticks = opt.step_ms == 0 ? 16 : 1;
        while (!stopping) {
            for (int i = 0; i < ticks; ++i)
                printer->tick();
            pause(period);
        }
    }
};

Simulator::Simulator(SimulatorOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->opt = std::move(options);
    impl_->owner = this;
}

Simulator::~Simulator() {
    stop();
}

bool Simulator::start(std::string* error) {
    Impl& m = *impl_;
    if (m.running)
        return true;
    if (m.opt.output_dir.empty()) {
        *error = "an output folder is required";
        return false;
    }
    Profile profile = Profile::builtin();
    if (!m.opt.profile_dir.empty() && !profile.load_dir(m.opt.profile_dir, error))
        return false;
    if (m.opt.check_only)
        profile.set("store_cards", "0");
    m.printer = std::make_unique<Printer>(std::move(profile), m.opt.output_dir, m.opt.step_ms);
    if (!m.opt.fault_file.empty()) {
        std::ifstream in(m.opt.fault_file);
        if (!in) {
            *error = "cannot read fault file " + m.opt.fault_file.string();
            return false;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        if (!m.printer->add_faults(ss.str(), error))
            return false;
    }
    auto fail = [&](void) {
        close_fd(m.tcp_fd);
        close_fd(m.udp_fd);
        close_fd(m.usb_fd);
        close_fd(m.ctl_fd);
        close_fd(m.wake[0]);
        close_fd(m.wake[1]);
        return false;
    };
    if (::pipe2(m.wake, O_CLOEXEC) != 0) {
        *error = "pipe: " + errno_text();
        return false;
    }
    // A free TCP port whose number is taken for UDP is given back and another one tried.
    for (int attempt = 0;; ++attempt) {
        if (m.opt.tcp_port >= 0 &&
            !make_inet(SOCK_STREAM, m.opt.address, m.opt.tcp_port, &m.tcp_fd, &m.tcp_port, error))
            return fail();
        if (m.opt.udp_port == -1)
            break;
        const bool same = m.opt.udp_port == SimulatorOptions::kSameAsTcp;
        const int want = same ? (m.opt.tcp_port >= 0 ? m.tcp_port : 9100) : m.opt.udp_port;
        if (make_inet(SOCK_DGRAM, m.opt.address, want, &m.udp_fd, &m.udp_port, error))
            break;
        if (!same || m.opt.tcp_port != 0 || attempt >= 20)
            return fail();
        close_fd(m.tcp_fd);
    }
    if (!m.opt.usb_socket.empty() && !make_unix_listener(m.opt.usb_socket, &m.usb_fd, error))
        return fail();
    if (!m.opt.control_socket.empty() &&
        !make_unix_listener(m.opt.control_socket, &m.ctl_fd, error))
        return fail();
    if (m.opt.snmp_port >= 0) {
        m.snmp = make_snmp_agent(m.opt, m.tcp_port, *m.printer);
        if (!m.snmp->start(error)) {
            m.snmp.reset();
            return fail();
        }
    }
    m.stopping = false;
    m.threads.emplace_back([&m] { m.clock_loop(); });
    if (m.tcp_fd >= 0)
        m.threads.emplace_back([&m] { m.accept_loop(m.tcp_fd, Link::kTcp); });
    if (m.udp_fd >= 0)
        m.threads.emplace_back([&m] { m.udp_loop(); });
    if (m.usb_fd >= 0)
        m.threads.emplace_back([&m] { m.usb_loop(); });
    if (m.ctl_fd >= 0)
        m.threads.emplace_back([&m] { m.control_loop(); });
    m.running = true;
    std::string where;
    if (m.tcp_fd >= 0)
        where += " tcp " + m.opt.address + ":" + std::to_string(m.tcp_port);
    if (m.udp_fd >= 0)
        where += " udp " + m.opt.address + ":" + std::to_string(m.udp_port);
    if (m.usb_fd >= 0)
        where += " usb " + m.opt.usb_socket.string();
    if (m.ctl_fd >= 0)
        where += " control " + m.opt.control_socket.string();
    m.printer->log("printer " + m.printer->profile().setting("model") + " serial " +
                   m.printer->profile().setting("serial") + " started:" + where);
    return true;
}

void Simulator::stop() {
    Impl& m = *impl_;
    if (!m.running)
        return;
    {
        std::lock_guard lock(m.stop_mu);
        m.stopping = true;
    }
    m.stop_cv.notify_all();
    if (m.wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto r = ::write(m.wake[1], &c, 1);
    }
    for (auto& t : m.threads)
        t.join();
    m.threads.clear();
    m.snmp.reset();
    m.reap_connections(true);
    close_fd(m.tcp_fd);
    close_fd(m.udp_fd);
    close_fd(m.usb_fd);
    close_fd(m.ctl_fd);
    close_fd(m.wake[0]);
    close_fd(m.wake[1]);
    std::error_code ec;
    if (!m.opt.usb_socket.empty())
        std::filesystem::remove(m.opt.usb_socket, ec);
    if (!m.opt.control_socket.empty())
        std::filesystem::remove(m.opt.control_socket, ec);
    m.printer->log("printer stopped");
    m.running = false;
}

std::uint16_t Simulator::tcp_port() const {
    return impl_->tcp_port;
}
std::uint16_t Simulator::udp_port() const {
    return impl_->udp_port;
}
Printer& Simulator::printer() {
    return *impl_->printer;
}
SnmpAgent* Simulator::snmp() {
    return impl_->snmp.get();
}

bool Simulator::add_faults(std::string_view script, std::string* error) {
    if (!impl_->printer) {
        *error = "the simulator has not been started";
        return false;
    }
    return impl_->printer->add_faults(script, error);
}
void Simulator::clear_faults() {
    if (impl_->printer)
        impl_->printer->clear_faults();
}
void Simulator::set_door_open(bool open) {
    if (impl_->printer)
        impl_->printer->set_door_open(open);
}
PrinterState Simulator::state() const {
    return impl_->printer ? impl_->printer->state() : PrinterState{};
}
std::vector<std::string> Simulator::log() const {
    return impl_->printer ? impl_->printer->log_lines() : std::vector<std::string>{};
}

std::string Simulator::control(std::string_view line) {
    if (!impl_->printer)
        return "error: not started";
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    Printer& p = *impl_->printer;
    auto starts = [&](std::string_view w) {
        return line.substr(0, w.size()) == w && (line.size() == w.size() || line[w.size()] == ' ');
    };
    if (starts("fault")) {
        std::string error;
        std::string_view rest = line.size() > 6 ? line.substr(6) : std::string_view();
        return p.add_faults(rest, &error) ? "ok" : "error: " + error;
    }
    if (starts("snmp")) {
        std::string error;
        if (!impl_->snmp)
            return "error: no SNMP agent (--snmp)";
        return impl_->snmp->set_fault(line.size() > 5 ? line.substr(5) : "", &error)
                   ? "ok"
                   : "error: " + error;
    }
    if (line == "clear_faults") {
        p.clear_faults();
        return "ok";
    }
    if (starts("media")) {
        std::string error;
        std::string_view rest = line.size() > 6 ? line.substr(6) : std::string_view();
        return p.set_media(rest, &error) ? "ok" : "error: " + error;
    }
    if (line == "online") {
        p.set_online();
        return "ok";
    }
    if (line == "insert")
        return p.insert_card() ? "ok" : "error: no card waits to be inserted";
    if (line == "clear_error") {
        p.clear_error();
        return "ok";
    }
    if (line == "door open" || line == "door close") {
        p.set_door_open(line == "door open");
        return "ok";
    }
    if (starts("set")) {
        // set NAME VALUE [MS]
        std::istringstream words{std::string(line.substr(3))};
        std::string name, value, ms;
        words >> name >> value >> ms;
        int for_ms = -1;
        if (!ms.empty()) {
            char* end = nullptr;
            const long v = std::strtol(ms.c_str(), &end, 10);
            if (*end != '\0' || v < 0 || v > 3600000)
                return "error: bad time " + ms;
            for_ms = static_cast<int>(v);
        }
        std::string error;
        return p.set_value(name, value, for_ms, &error) ? "ok" : "error: " + error;
    }
    if (line == "state") {
        PrinterState s = p.state();
        std::string out = "printer_error " + std::to_string(s.printer_error) + "\ndoor " +
                          (s.door_open ? "open" : "closed") + "\nopen_action " +
                          std::to_string(s.open_action) + "\nfree_memory " +
                          std::to_string(s.free_memory) + "\ncards_done " +
                          std::to_string(s.total_cards_done);
        for (const auto& c : s.cards) {
            out += "\ncard " + std::to_string(c.ordinal) + " action " +
                   std::to_string(c.action_id) + " " + c.print_state + " " + c.position;
            if (!c.destination.empty())
                out += " " + c.destination;
        }
        for (const auto& l : s.device_control)
            out += "\n" + l;
        return out + "\nok";
    }
    if (starts("log")) {
        auto lines = p.log_lines();
        std::size_t n = 20;
        if (line.size() > 4)
            n = std::strtoul(std::string(line.substr(4)).c_str(), nullptr, 10);
        std::string out;
        for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
            out += lines[i] + "\n";
        return out + "ok";
    }
    return "error: unknown command (fault LINE, clear_faults, clear_error, door open|close, "
           "set NAME VALUE [MS], snmp FAULT, state, log [N])";
}

}  // namespace printer_sim
