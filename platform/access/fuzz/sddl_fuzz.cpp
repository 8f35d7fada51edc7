// Descriptor text from outside callers: parse, and read back what was built.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "access/security.h"
#include "access/winsec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG n = 0;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd,
                                                             &n)) {
        const auto d = corvix::access::ReadDescriptor(sd, n);
        if (!d)
            __builtin_trap();  // what we build, we read
        corvix::access::MapToFile(*d, 1000, 1000, true);
        LocalFree(sd);
    }
    return 0;
}
