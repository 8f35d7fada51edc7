// Request names that carry their printer and job, as a client may write any of them: the bytes
// are read as UTF-16 units.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kwxlm/printerdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string name;
    for (size_t i = 0; i + 1 < size; i += 2)
        name.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    // Single bytes too, so the seeds stay readable text.
    std::u16string narrow(data, data + size);
    for (const std::u16string& n : {name, narrow}) {
        kwxlm::PrefixedRequest r;
        if (kwxlm::ParsePrefixedRequest(n, &r) == 0 && r.printer.empty())
            __builtin_trap();  // a parsed request always names its printer
        kwxlm::QueueOfConnectionName(n);
    }
    return 0;
}
