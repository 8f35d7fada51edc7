// Where the tests find the build's programs and the source tree: the test environment when it
// is set, else the build's own layout (tests/ beside bin/), so that a test binary run by hand
// finds them too.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kwxlmtest {

inline std::filesystem::path TestBinDir() {
    if (const char* dir = std::getenv("CORVIX_BIN_DIR"); dir && *dir)
        return dir;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path().parent_path() / "bin";
}

}  // namespace kwxlmtest
