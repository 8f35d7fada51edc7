// The line language's parser on arbitrary bytes: it answers or names a line, never more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cardprint::Script script;
    std::string error;
    cardprint::Parse(std::string(reinterpret_cast<const char*>(data), size), "/nonexistent", script,
                     error);
    return 0;
}
