// A stand-in message library for the binding tests: GetStatusGeneral reads "state=N", and
// throws on the text "throw".
#include <cstring>
#include <stdexcept>

#include "base/wintypes.h"

extern "C" __attribute__((visibility("default"))) int GetStatusGeneral(void* status,
                                                                       const WCHAR* xml) {
    std::u16string text(xml);
    if (text == u"throw")
        throw std::runtime_error("bad reply");
    if (text.rfind(u"state=", 0) != 0)
        return 0;
    const int32_t state = text[6] - u'0';
    std::memcpy(status, &state, 4);
    return 1;
}
