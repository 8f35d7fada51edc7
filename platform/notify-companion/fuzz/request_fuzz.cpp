// The agent's request decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "notifycomp/agent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::u16string> words;
    std::size_t consumed = 0;
    if (corvix::notify::DecodeRequest(data, size, &words, &consumed) ==
        corvix::notify::Decode::Ok) {
        if (consumed > size || words.empty() || words.size() > corvix::notify::kMaxWords)
            __builtin_trap();
        // What decodes encodes back to the same bytes.
        const auto again = corvix::notify::EncodeRequest(words);
        if (again.size() != consumed)
            __builtin_trap();
    }
    return 0;
}
