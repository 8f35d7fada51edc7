/*
 * Turns popup requests into bytes and back, encodes replies, and finds the socket path and peer
 * uid used to exchange them. A request is three 32-bit numbers (magic, version, word count), then
 * each word as a byte length and its UTF-8 text; a reply is two 32-bit numbers. Numbers go low
 * byte first whatever the host's own order. Decoding works on a growing buffer: NeedMore asks for
 * the same bytes again with more behind them, while Bad means that more bytes cannot help.
 */
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>

#include "base/codepage.h"
#include "base/kobjects.h"
#include "base/paths.h"
#include "notifycomp/agent.h"

namespace corvix::notify {
namespace {

std::uint32_t Read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Starts from the first byte on each call. consumed is set only on Ok; after NeedMore or Bad,
// words may hold the words read so far.
Decode DecodeRequest(const std::uint8_t* data, std::size_t size, std::vector<std::u16string>* words,
                     std::size_t* consumed) {
    words->clear();
    if (size < 12)
        return Decode::NeedMore;
    if (Read32(data) != kRequestMagic || Read32(data + 4) != kProtocolVersion)
        return Decode::Bad;
    const std::uint32_t count = Read32(data + 8);
    if (count == 0 || count > kMaxWords)
        return Decode::Bad;
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        // at never passes size, so size - at cannot wrap around.
        if (size - at < 4)
            return Decode::NeedMore;
        const std::uint32_t length = Read32(data + at);
        at += 4;
        // Judged before the text has arrived, so an oversized length gives Bad at once instead of
        // NeedMore.
        if (length > kMaxWordBytes)
            return Decode::Bad;
        if (size - at < length)
            return Decode::NeedMore;
        const std::string_view text(reinterpret_cast<const char*>(data + at), length);
        // A NUL is valid UTF-8, so it needs a test of its own.
        if (!IsValidUtf8(text) || text.find('\0') != std::string_view::npos)
            return Decode::Bad;
        words->push_back(Utf8ToUtf16(text));
        at += length;
    }
    *consumed = at;
    return Decode::Ok;
}

std::vector<std::uint8_t> EncodeRequest(const std::vector<std::u16string>& words) {
    std::vector<std::uint8_t> out;
    Put32(out, kRequestMagic);
    Put32(out, kProtocolVersion);
    Put32(out, static_cast<std::uint32_t>(words.size()));
    for (const auto& w : words) {
        const std::string utf8 = Utf16ToUtf8(w);
        Put32(out, static_cast<std::uint32_t>(utf8.size()));
        out.insert(out.end(), utf8.begin(), utf8.end());
    }
    return out;
}

std::vector<std::uint8_t> EncodeReply(Reply reply) {
    std::vector<std::uint8_t> out;
    Put32(out, static_cast<std::uint32_t>(reply.kind));
    Put32(out, reply.value);
    return out;
}

std::filesystem::path SessionFolder() {
    return MachineRoot() / "run" / "session";
}

std::filesystem::path AgentSocketPath(std::uint32_t uid) {
    return SessionFolder() / (std::to_string(uid) + ".sock");
}

std::optional<std::uint32_t> SpoolerAccountUid() {
    if (!std::filesystem::exists(MachineRoot() / "run"))
        return std::nullopt;
    return corvix::ServiceAccountUid();
}

// SO_PEERCRED reports what the kernel recorded for the peer, not something the peer sends.
std::optional<std::uint32_t> PeerUid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

}  // namespace corvix::notify
