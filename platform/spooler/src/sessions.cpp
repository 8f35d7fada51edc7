// Connections: the accept loop, one serving thread per client with its identity from the
// socket's peer credentials, the frames it reads (a large write's data goes from the socket
// straight into the spool file), and who counts as an administrator.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "access/identity.h"
#include "base/codepage.h"
#include "service_impl.h"

namespace corvix::spooler::svc {

using namespace std::chrono_literals;

bool DrainSocket(SocketData& src) {
    char scratch[16384];
    while (src.left > 0) {
        std::size_t n = std::min<std::size_t>(src.left, sizeof scratch);
        if (!RecvAll(src.sock, scratch, n))
            return false;
        src.left -= static_cast<std::uint32_t>(n);
    }
    return true;
}

bool WriteAllAt(int fd, const char* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t k = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
        at += static_cast<std::uint64_t>(k);
    }
    return true;
}

bool SpoolFromSocket(SocketData& src, int fd, std::uint64_t at) {
    if (!src.noSplice && src.pipe[0] < 0) {
        if (::pipe2(src.pipe, O_CLOEXEC) == 0)
            ::fcntl(src.pipe[1], F_SETPIPE_SZ, static_cast<int>(kPipeSize));
        else
            src.noSplice = true;
    }
    while (src.left > 0 && !src.noSplice) {
        ssize_t k = ::splice(src.sock, nullptr, src.pipe[1], nullptr, src.left,
                             SPLICE_F_MOVE | SPLICE_F_MORE);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && (errno == EINVAL || errno == ENOSYS)) {
            src.noSplice = true;  // nothing was taken; the copy below goes on from here
            break;
        }
        if (k <= 0)
            return false;
        src.left -= static_cast<std::uint32_t>(k);
        std::size_t inPipe = static_cast<std::size_t>(k);
        while (inPipe > 0) {
            loff_t off = static_cast<loff_t>(at);
            ssize_t m = ::splice(src.pipe[0], nullptr, fd, &off, inPipe, SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0) {
                if (m < 0 && (errno == EINVAL || errno == ENOSYS)) {
                    // This file takes no splice: the bytes already in the pipe are copied.
                    std::vector<char> buf(inPipe);
                    std::size_t got = 0;
                    while (got < inPipe) {
                        ssize_t r = ::read(src.pipe[0], buf.data() + got, inPipe - got);
                        if (r < 0 && errno == EINTR)
                            continue;
                        if (r <= 0)
                            break;
                        got += static_cast<std::size_t>(r);
                    }
                    src.noSplice = true;
                    if (got != inPipe || !WriteAllAt(fd, buf.data(), got, at)) {
                        src.ClosePipe();
                        return false;
                    }
                    at += got;
                    break;
                }
                src.ClosePipe();  // what is left in it belongs to the failed write
                return false;
            }
            inPipe -= static_cast<std::size_t>(m);
            at += static_cast<std::uint64_t>(m);
        }
    }
    if (src.left > 0) {
        std::vector<char> buf(std::min<std::size_t>(src.left, 256 * 1024));
        while (src.left > 0) {
            std::size_t n = std::min<std::size_t>(src.left, buf.size());
            if (!RecvAll(src.sock, buf.data(), n))
                return false;
            src.left -= static_cast<std::uint32_t>(n);
            if (!WriteAllAt(fd, buf.data(), n, at))
                return false;
            at += n;
        }
    }
    return true;
}

void ServiceImpl::AcceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            {
                std::lock_guard lock(mu_);
                if (stopping_)
                    return;
            }
            if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            ::close(fd);
            continue;
        }
        Identity who{static_cast<std::uint32_t>(cred.uid), static_cast<std::uint32_t>(cred.gid),
                     static_cast<std::int32_t>(cred.pid)};
        bool admin = who.uid == static_cast<std::uint32_t>(::getuid()) || IsAdmin(who);
        std::uint64_t session = nextSession_++;
        {
            std::lock_guard lock(connMu_);
            std::size_t& mine = accountConns_[who.uid];
            // One account's connections never lock out the others or the administrators.
            bool full = liveConns_ >= kMaxConnections ||
                        (!admin &&
                         (liveConns_ >= kMaxConnections - kAdminReserve || mine >= kAccountShare));
            if (full) {
                if (mine == 0)
                    accountConns_.erase(who.uid);
                ::close(fd);
                continue;
            }
            ++liveConns_;
            ++mine;
            int big = 1 << 20;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
            // Inside a frame, and while an answer waits to be taken, silence ends the
            // connection; between frames it may stay idle.
            timeval tv{};
            tv.tv_sec = options_.frameTimeoutMs / 1000;
            tv.tv_usec = (options_.frameTimeoutMs % 1000) * 1000;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            conns_[session] = fd;
        }
        std::thread([this, fd, session, who] { Serve(fd, session, who); }).detach();
    }
}

void ServiceImpl::Serve(int fd, std::uint64_t session, Identity who) {
    SetThreadClient(&who);
    std::string req;
    SocketData data;
    data.sock = fd;
    for (;;) {
        pollfd idle{fd, POLLIN, 0};
        int ready = ::poll(&idle, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        unsigned char len[4];
        if (!RecvAll(fd, reinterpret_cast<char*>(len), 4))
            break;
        std::uint32_t n = FrameLength(len);
        if (n > kMaxFrame)
            break;
        // The head first (op, handle, flags, data length): a large write's data stays in the
        // socket for the spool file, and a large request is refused before its body comes.
        std::size_t head = std::min<std::size_t>(n, kWriteHead);
        req.clear();
        if (!RecvAppend(fd, &req, head))
            break;
        std::uint32_t op = 0, flags = 0, size = 0;
        if (head >= 16) {
            std::memcpy(&op, req.data(), 4);
            std::memcpy(&flags, req.data() + 12, 4);
        }
        if (head >= kWriteHead)
            std::memcpy(&size, req.data() + 16, 4);
        bool isWrite = op == static_cast<std::uint32_t>(Op::Write);
        // A write sent without waiting gets no answer, whatever becomes of it.
        bool quiet = isWrite && (flags & 1) != 0;
        if (n > kCheckBeforeBody) {
            Reader r(req.data(), req.size());
            const Route* route = nullptr;
            SHandle copy;
            std::uint64_t hid = 0;
            if (DWORD err = Admit(session, who, r, &route, &copy, &hid)) {
                // Answered at once; the body that still comes is taken off and dropped.
                Writer w;
                w.U32(err);
                if (!quiet && !SendFrame(fd, w.Data()))
                    break;
                data.left = static_cast<std::uint32_t>(n - head);
                if (!DrainSocket(data))
                    break;
                continue;
            }
        }
        bool streamed =
            head == kWriteHead && isWrite && size >= kSpliceMin && size == n - kWriteHead;
        if (!streamed && !RecvAppend(fd, &req, n - head))
            break;
        data.left = streamed ? size : 0;
        bool noReply = false;
        std::string answer = Dispatch(session, who, req, &noReply, streamed ? &data : nullptr);
        if (!DrainSocket(data))
            break;
        if (!quiet && !SendFrame(fd, answer))
            break;
    }
    DropSession(session);
    {
        std::lock_guard lock(connMu_);
        conns_.erase(session);
        ::close(fd);
        --liveConns_;
        auto it = accountConns_.find(who.uid);
        if (it != accountConns_.end() && --it->second == 0)
            accountConns_.erase(it);
    }
    connCv_.notify_all();
}

void ServiceImpl::DropSession(std::uint64_t session) {
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard lock(mu_);
        for (auto& [id, h] : handles_)
            if (h->session == session)
                ids.push_back(id);
    }
    for (auto id : ids)
        OpClose(id);
}

bool ServiceImpl::IsAdmin(const Identity& who) {
    // The service's own identity (its threads, a monitor's after RevertToPrinterSelf) is the
    // system account, with every right, whoever runs the service.
    if (who.uid == static_cast<std::uint32_t>(::getuid()) &&
        who.pid == static_cast<std::int32_t>(::getpid()))
        return true;
    return corvix::access::IsAdministrator(who.uid);
}

}  // namespace corvix::spooler::svc
