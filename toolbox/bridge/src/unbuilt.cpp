// The exports whose families are not built yet: each gives its failure value at once, sends
// nothing and touches none of its arguments.
#include "bridge/toolbridge.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" bool QVWPrintPRN(const WCHAR* queue, const WCHAR* path, std::int32_t* jobId) {
    return false;
}

extern "C" bool QVWSendSmartCardJob(const WCHAR* queue, std::int32_t unused, std::int32_t* jobId,
                                    bool contact) {
    return false;
}

extern "C" bool QVWSendSmartCardJobT(const WCHAR* queue, std::int32_t unused, std::int32_t* jobId,
                                     bool contact, bool secondFeeder) {
    return false;
}

extern "C" bool QVWSendMagData(const WCHAR* queue, std::int32_t coercivity, const WCHAR* track1,
                               const WCHAR* track2, const WCHAR* track3, std::int32_t* jobId,
                               bool read, std::int32_t source, std::uint8_t format, bool remove,
                               std::int32_t thickness, std::uint8_t destination,
                               _tagCorvixDevMode* devmode) {
    return false;
}
