/*
 * Moves length-prefixed frames over a stream socket, where one call may transfer fewer bytes than
 * asked. Sending puts the four length bytes and up to two body pieces into one gathered write and
 * repeats it until nothing is left. Receiving reads the length, checks it against kMaxFrame, and
 * then grows the body step by step. A false result can come in mid-frame, after which the stream
 * no longer stands at a frame boundary.
 */
#include "frame.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace corvix::spooler {

bool RecvAll(int fd, char* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        // Zero means that the peer closed the connection, which is a failure here because bytes
        // are still due.
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool RecvAppend(int fd, std::string* body, std::size_t n) {
    constexpr std::size_t kStep = 64 * 1024;
    std::size_t at = body->size();
    while (n > 0) {
        // The step is 64 KiB until more than that has arrived, then equals the size so far: from
        // an empty body, 64, 64, 128, 256 KiB and so on. Memory thus at most about doubles ahead
        // of the data received.
        std::size_t chunk = std::min(n, std::max(kStep, at));
        body->resize(at + chunk);
        if (!RecvAll(fd, body->data() + at, chunk))
            return false;
        at += chunk;
        n -= chunk;
    }
    return true;
}

bool SendFrame2(int fd, std::string_view head, std::string_view tail) {
    std::size_t total = head.size() + tail.size();
    if (total > kMaxFrame)
        return false;
    std::uint32_t n = static_cast<std::uint32_t>(total);
    char len[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF),
                   char((n >> 24) & 0xFF)};
    iovec iov[3] = {{len, 4},
                    {const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(tail.data()), tail.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 3;
    std::size_t left = 4 + total;
    while (left > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        ssize_t k = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        left -= static_cast<std::size_t>(k);
        std::size_t done = static_cast<std::size_t>(k);
        // Drops the entries sent whole and trims the one sent in part. With a 10-byte head, a send
        // of 7 uses up the 4 length bytes and moves the head on by 3, leaving 7 of it.
        while (done > 0 && msg.msg_iovlen > 0) {
            if (done >= msg.msg_iov[0].iov_len) {
                done -= msg.msg_iov[0].iov_len;
                ++msg.msg_iov;
                --msg.msg_iovlen;
            } else {
                msg.msg_iov[0].iov_base = static_cast<char*>(msg.msg_iov[0].iov_base) + done;
                msg.msg_iov[0].iov_len -= done;
                done = 0;
            }
        }
    }
    return true;
}

bool SendFrame(int fd, std::string_view body) {
    return SendFrame2(fd, body, {});
}

bool RecvFrame(int fd, std::string* body) {
    unsigned char head[4];
    if (!RecvAll(fd, reinterpret_cast<char*>(head), 4))
        return false;
    std::uint32_t n = FrameLength(head);
    if (n > kMaxFrame)
        return false;
    body->clear();
    return RecvAppend(fd, body, n);
}

}  // namespace corvix::spooler
