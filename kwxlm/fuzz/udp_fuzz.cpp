// Reply datagrams of a status query, split at "\n--\n", joined into a reply of a size taken
// from the first byte.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kwxlm/cmds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const DWORD replySize = 32 + data[0];
    std::vector<BYTE> reply(replySize);
    UdpReplyJoiner joiner(reply.data(), replySize);
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        const std::size_t cut = rest.find("\n--\n");
        const std::string_view dgram = rest.substr(0, cut);
        // Each datagram in a buffer of its own size, so a read past it is seen.
        std::vector<char> own(dgram.begin(), dgram.end());
        if (joiner.Add(own.data(), own.size()) != -1)
            break;
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 4);
    }
    return 0;
}
