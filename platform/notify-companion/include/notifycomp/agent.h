// The session agent's socket and protocol, shared by the agent and the popup companion.
//
// A user's agent listens on <root>/run/session/<uid>.sock. A request is
//   "KWXA", version 1, word count (1..16), then per word its length (at most 1024 bytes) and
//   its UTF-8 bytes (no NUL), all numbers 32-bit little-endian;
// the agent answers with 8-byte replies (kind, value): started (pid), exited (exit code, 255
// reads as -1) or refused (a Windows error code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/wintypes.h"

namespace corvix::notify {

constexpr std::uint32_t kRequestMagic = 0x4158574B;  // "KWXA"
constexpr std::uint32_t kProtocolVersion = 1;
constexpr std::uint32_t kMaxWords = 16;
constexpr std::uint32_t kMaxWordBytes = 1024;

enum class ReplyKind : std::uint32_t { Started = 1, Exited = 2, Refused = 3 };
struct Reply {
    ReplyKind kind;
    std::uint32_t value;
};

enum class Decode { Ok, NeedMore, Bad };
// Decodes one request from the start of `data`; on Ok, `consumed` is its length.
Decode DecodeRequest(const std::uint8_t* data, std::size_t size, std::vector<std::u16string>* words,
                     std::size_t* consumed);
std::vector<std::uint8_t> EncodeRequest(const std::vector<std::u16string>& words);
std::vector<std::uint8_t> EncodeReply(Reply reply);

// <root>/run/session and the socket of a user in it.
std::filesystem::path SessionFolder();
std::filesystem::path AgentSocketPath(std::uint32_t uid);

// The account the spooler service runs as (SY): for now the owner of <root>/run, which the
// service creates.
std::optional<std::uint32_t> SpoolerAccountUid();

// The uid of a connected socket's peer.
std::optional<std::uint32_t> PeerUid(int fd);

}  // namespace corvix::notify
