// Frames between the winspool client and the service: a u32 little-endian length of what
// follows, then the body. Both sides read and write them through these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvix::spooler {

constexpr std::uint32_t kMaxFrame = 64u << 20;  // larger frames are refused

// Exactly `n` bytes from a stream socket; false when it closes or breaks first.
bool RecvAll(int fd, char* p, std::size_t n);

// The length of a frame from its first four bytes.
inline std::uint32_t FrameLength(const unsigned char head[4]) {
    return head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t(head[3]) << 24);
}

// Appends `n` bytes from the socket to `body`, which grows as they arrive: a length the peer
// announces is not allocated before its bytes come.
bool RecvAppend(int fd, std::string* body, std::size_t n);

// Frame I/O over a connected stream socket; false on a closed or broken connection.
bool SendFrame(int fd, std::string_view body);
// A frame of `head` followed by `tail`, sent without joining them first.
bool SendFrame2(int fd, std::string_view head, std::string_view tail);
bool RecvFrame(int fd, std::string* body);

}  // namespace corvix::spooler
