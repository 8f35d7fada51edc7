// The exports whose families are not built yet: each gives its failure value at once, sends
// nothing and touches none of its arguments.
#include "bridge/toolbridge.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" bool QVWGetConfig(const WCHAR* queue, _QVConfiguration* config) {
    return false;
}

extern "C" bool QVWGetConfigInfo(const WCHAR* queue, const char* text, std::int32_t length,
                                 _QVConfiguration* config) {
    return false;
}

extern "C" bool QVWGetConfigXML(const WCHAR* queue, const _QVConfiguration* config, char* out,
                                std::int32_t mask) {
    return false;
}

extern "C" bool QVWSetConfig(const WCHAR* queue, const _QVConfiguration* config,
                             std::int32_t mask) {
    return false;
}

extern "C" bool QVWSetPrinterConfiguration(const WCHAR* queue, const char* text,
                                           std::int32_t length) {
    return false;
}

extern "C" bool QVWSetPrinterSetting(const WCHAR* queue, const char* text) {
    return false;
}

extern "C" bool QVWGetPrinterSetting(const WCHAR* queue, char* out, std::int32_t capacity) {
    return false;
}

extern "C" _Capabilities* QVWGetCap(const WCHAR* queue) {
    return nullptr;
}

extern "C" void QVWFreeCaps(_Capabilities* caps) {}

extern "C" bool QVWSetPrinterCapabilities(const WCHAR* queue, const char* text,
                                          std::int32_t length) {
    return false;
}

extern "C" bool QVWSetPrinterSCCaps(const WCHAR* queue, _InternalEncoderInfo encoder) {
    return false;
}

extern "C" bool QVWGetPrinterID(const WCHAR* queue, QVPrinterInfo* info, std::uint32_t* serial) {
    return false;
}

extern "C" bool QVWSetPrinterIDXML(const WCHAR* queue, const char* text, std::int32_t length) {
    return false;
}

extern "C" bool QVWSetPrinterID(const WCHAR* queue, std::int32_t field, const WCHAR* value) {
    return false;
}

extern "C" bool QVWGetMediaName(const WCHAR* queue, char* out, std::int32_t cardId) {
    return false;
}

extern "C" std::int32_t QVWGetMediaType(const WCHAR* queue, const char* cardName) {
    return -1;
}

extern "C" bool QVWGetPrinterPassPhrase(const WCHAR* queue, std::int32_t* out) {
    return false;
}

extern "C" bool QVWGetMemoryStatus(const WCHAR* queue, std::int32_t* first, std::int32_t* second) {
    return false;
}

extern "C" bool QVWGetMediaStatus(const WCHAR* queue, MediaStatus* status) {
    return false;
}

extern "C" bool QVWGetSensorStatus(const WCHAR* queue, _SENSOR* sensors) {
    return false;
}

extern "C" std::int32_t QVWGetCardCount(const WCHAR* queue, std::int32_t* a, std::int32_t* b,
                                        std::int32_t* c) {
    return 0;
}

extern "C" std::int32_t QVWGetUpTimes(const WCHAR* queue, QVUpTimes* times) {
    return 0;
}

extern "C" bool QVWGetWirelessStatus(const WCHAR* queue, _tagWirelessStatus* status, char* out) {
    return false;
}

extern "C" bool QVWGetWirelessStatusS(const WCHAR* queue, _tagWirelessStatus* status) {
    return false;
}

extern "C" bool QVWGetWirelessRadioStatus(const WCHAR* queue, _tagWirelessRadioStatus* status,
                                          char* out) {
    return false;
}

extern "C" bool QVWGetWirelessAccessPoints(const WCHAR* queue, _tagAccessPoints* points) {
    return false;
}

extern "C" bool QVWGetEIN(const WCHAR* queue, std::int32_t tracks, __GETTRACK* out) {
    return false;
}

extern "C" bool QVWGetLUTs(const WCHAR* queue, std::uint32_t selector, char* out,
                           std::uint32_t capacity) {
    return false;
}

extern "C" bool QVWGetPrinterLog(const WCHAR* queue, std::int32_t selector, char* out) {
    return false;
}

extern "C" bool QVWGetCleaningLog(const WCHAR* queue, std::int32_t kind, std::int32_t* out) {
    return false;
}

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

extern "C" bool QVWPing(std::uint32_t address) {
    return false;
}

extern "C" bool QVWGetHASValue(const char* passPhrase, const std::uint8_t* ssid,
                               std::int32_t ssidLength, std::uint8_t* out) {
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
