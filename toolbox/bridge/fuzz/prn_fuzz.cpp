// Saved job-stream files of any bytes: the walker's first pass and its sending pass, with a
// small buffer so that the limits are reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/prn_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace prn = corvix::bridge::prn;
    constexpr std::size_t kBuffer = 4096;
    bridgetest::MemorySource source(std::string(reinterpret_cast<const char*>(data), size));
    const prn::Form form = prn::FormOf(source);
    if (!prn::Check(source, form, kBuffer))
        return 0;
    bridgetest::RecordingSink sink;
    std::vector<BYTE> buffer;
    prn::Send(source, form, sink, buffer, kBuffer);
    for (const std::string& page : sink.pages)
        if (page.size() > kBuffer)
            __builtin_trap();
    return 0;
}
