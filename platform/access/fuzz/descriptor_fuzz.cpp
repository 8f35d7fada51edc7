// Stored descriptors (queues' descriptors come back from the registry at start).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "access/security.h"

// Parses arbitrary bytes as a stored descriptor; whatever the reader accepts must survive rights
// evaluation and be readable again once written back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> copy(data, data + size);
    if (const auto d = corvix::access::ReadDescriptor(copy.data(), copy.size())) {
        corvix::access::GrantedRights(*d, 1000, 1000, corvix::access::kFileMapping);
        // The second pass takes the object-inherit entries, with an account that is not the owner.
        corvix::access::GrantedRights(*d, 0, 1000, corvix::access::kFileMapping, true);
        const auto again = corvix::access::WriteDescriptor(*d);
        // Only readability is checked, not equality with `d`; the trap makes a failure a crash the
        // fuzzer records.
        if (!corvix::access::ReadDescriptor(again.data(), again.size()))
            __builtin_trap();
    }
    return 0;
}
