#include "lm_root.h"

#include <unistd.h>

#include <atomic>

namespace lmtest {

std::string UniqueLoopback() {
    static std::atomic<int> next{1};
    const int n = next++;
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(40 + pid % 150) + "." + std::to_string((pid / 150) % 250 + 1) +
           "." + std::to_string(n % 250 + 1);
}

}  // namespace lmtest
