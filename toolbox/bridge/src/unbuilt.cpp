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

extern "C" bool QVWSetPrinterKeys(const WCHAR* queue, const WCHAR* host, std::int32_t hostSet,
                                  const WCHAR* data, std::int32_t dataSet, const WCHAR* lock,
                                  std::int32_t lockSet) {
    return false;
}

extern "C" bool QVWSendResponse(const WCHAR* queue, const char* text, std::int32_t length,
                                std::uint32_t level) {
    return false;
}

extern "C" bool QVWSetPrinterPasskey(const WCHAR* queue, const char* oldPhrase,
                                     const char* newPhrase) {
    return false;
}

extern "C" bool QVWGetHostAndEncryptionKey(const WCHAR* queue, const char* phrase, char* host,
                                           char* data, char* lock, bool* hostSet, bool* dataSet,
                                           bool* lockSet) {
    return false;
}

extern "C" bool QVWSetHostAndEncryptKey(const WCHAR* queue, const char* phrase, const char* host,
                                        const char* data, const char* lock, bool setHost,
                                        bool setData, bool setLock) {
    return false;
}

extern "C" std::int32_t QVWLockPrinter(const WCHAR* queue, const char* lockKey,
                                       std::int32_t timeout, bool lock) {
    return 0;
}

extern "C" bool GetSecureXML(const WCHAR* queue, const WCHAR* action, std::uint8_t* out,
                             std::int32_t* length) {
    return false;
}
