// Stored job-log formats as any UTF-16 text: walked, then composed again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolbox/logformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    // Single bytes too, so the ASCII seeds reach the walker as they are.
    std::u16string narrow(data, data + size);
    for (const std::u16string* t : {&text, &narrow}) {
        const toolbox::LogWalk walk = toolbox::WalkLogFormat(*t);
        toolbox::ComposeLogFormat(walk.fields, walk.separator ? walk.separator : u'|');
    }
    return 0;
}
