// Printer replies and stored password records as the bridge reads them: reply texts bounded by
// length and buffer, reply headers, DWORD replies and password records of any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../src/access/access.h"
#include "../src/passwords/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvix::bridge;
    const DWORD n = static_cast<DWORD>(size);
    // The reported length may differ from what arrived: try it shorter, equal and longer.
    for (DWORD length : {n / 2, n, n + 7}) {
        const std::u16string text = WideReply(data, n, length);
        if (text.size() * 2 > size)
            __builtin_trap();
        (void)AnsiText(text);
        (void)ReplyHeaderOk(data, length > n ? n : length);
        std::int32_t v = 0;
        (void)DwordReply(data, length > n ? n : length, &v);
    }
    auto found = PasswordRecordText(data, size,
                                    [](const BYTE* blob, std::size_t blobSize, std::string* out) {
                                        if (blobSize == 0 || (blob[0] & 1))
                                            return false;
                                        out->assign(reinterpret_cast<const char*>(blob), blobSize);
                                        return true;
                                    });
    if (found && size == kEarlierRecordSize && found->size() > kMaxPasswordBytes)
        __builtin_trap();
    return 0;
}
