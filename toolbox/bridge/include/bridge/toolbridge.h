// ToolBridge.dll: the flat exports through which the toolbox reaches printers, queues, the
// message and security libraries and the smart-card readers, in the order of the export table,
// each with its pointer type for callers that bind it by name. Every printer export opens and
// closes its queue itself; bool is one byte; no export lets an exception out.
#pragma once

#include <cstdint>

#include "base/wintypes.h"
#include "printer/devmode.h"
#include "qvj/caps.h"
#include "qvj/configuration.h"
#include "qvj/devices.h"
#include "qvj/identity.h"
#include "qvj/status.h"

// The toolbox's image settings of a queue: nine int32 in this order. Brightness to Blue read
// sign-extended from their DEVMODE bytes; writing stores each value's low byte.
struct _ImageControl {
    // First of nine consecutive int32 fields, at offset 0. Callers and the library share this
    // memory directly through QVWGetImageControl, which takes one pointer for both directions and
    // a `get` flag to choose between them, so the position of a field is part of the interface and
    // not only its name. This field lies outside the Brightness to Blue range that is described
    // above as sign-extended.
    std::int32_t MonoIPOptions;
    // Start of the seven values, offsets 4 to 28, that are held as single signed bytes in the
    // DEVMODE. By the rule above only -128 to 127 survives a write and a read unchanged: 200 is
    // stored as 0xC8 and comes back as -56, and 300 (0x12C) is stored as 0x2C and comes back as
    // 44. A caller that needs to detect such values has to compare before writing, since the int32
    // field itself holds them without complaint.
    std::int32_t Brightness;
    std::int32_t Contrast;
    std::int32_t Gamma;
    std::int32_t Saturation;
    std::int32_t Red;
    std::int32_t Green;
    // Last of the byte-wide values, at offset 28. A field inserted anywhere before it would move
    // it and its neighbours for callers built against the old layout.
    std::int32_t Blue;
    // Ends the structure at offset 32, so it fills bytes 32 to 35. Like MonoIPOptions it is not
    // among the values described as read by sign extension, so the byte range given for Brightness
    // should not be assumed for it.
    std::int32_t SharpeningFilter;
};
// Nine fields of four bytes make 36 with no padding. The check stops the build when a field is
// added, removed or widened, which would make one side of the interface read or write past the
// other's structure. It cannot notice two int32 fields changing places, because the size stays 36;
// that order has to be kept by hand.
static_assert(sizeof(_ImageControl) == 36);
// The exports return bool and also write through bool pointers, for example `parsed`, `enabled`
// and `hostSet`. With a wider bool, a write through such a pointer would run over the bytes next
// to a caller's one-byte variable, so a platform where the size differs is refused at compile
// time. BOOL, which DllMain returns, is a separate type and is not covered by this check.
static_assert(sizeof(bool) == 1);

using Corvix::__GETTRACK;
using Corvix::_Capabilities;
using Corvix::_InternalEncoderInfo;
using Corvix::_QVConfiguration;
using Corvix::_SENSOR;
using Corvix::_tagAccessPoints;
using Corvix::_tagWirelessRadioStatus;
using Corvix::_tagWirelessStatus;
using Corvix::QVGeneralStatus;
using Corvix::QVPrinterInfo;
using Corvix::QVUpTimes;

// The single list from which both the declarations and the pointer types are made: X is a macro
// that receives return type, name and parameter list for each row. The parameter list needs its
// own parentheses, because the commas inside it would otherwise split it into several macro
// arguments; an export without parameters passes (). Every row but the last ends in a backslash,
// and a missing one cuts the list short there. A new row appears in both expansions below by
// itself, but kToolBridgeExportCount is a plain number and must be raised by hand.
#define TOOLBRIDGE_EXPORTS(X)                                                                      \
    X(bool, QVWGetPrinterStatus,                                                                   \
      (const WCHAR* queue, std::uint32_t* status, QVGeneralStatus* general, bool* parsed))         \
    X(bool, QVWGetPrinterStatusG, (const WCHAR* queue, QVGeneralStatus* general))                  \
    X(bool, QVWGetIDs, (const WCHAR* queue, const WCHAR* request, std::int32_t* value))            \
    X(bool, QVWGetConfig, (const WCHAR* queue, _QVConfiguration* config))                          \
    X(bool, QVWGetConfigInfo,                                                                      \
      (const WCHAR* queue, const char* text, std::int32_t length, _QVConfiguration* config))       \
    X(bool, QVWGetConfigXML,                                                                       \
      (const WCHAR* queue, const _QVConfiguration* config, char* out, std::int32_t mask))          \
    X(bool, QVWSetConfig, (const WCHAR* queue, const _QVConfiguration* config, std::int32_t mask)) \
    X(bool, QVWSetPrinterConfiguration,                                                            \
      (const WCHAR* queue, const char* text, std::int32_t length))                                 \
    X(bool, QVWSetPrinterSetting, (const WCHAR* queue, const char* text))                          \
    X(bool, QVWGetPrinterSetting, (const WCHAR* queue, char* out, std::int32_t capacity))          \
    X(_Capabilities*, QVWGetCap, (const WCHAR* queue))                                             \
    X(void, QVWFreeCaps, (_Capabilities * caps))                                                   \
    X(bool, QVWSetPrinterCapabilities,                                                             \
      (const WCHAR* queue, const char* text, std::int32_t length))                                 \
    X(bool, QVWSetPrinterSCCaps, (const WCHAR* queue, _InternalEncoderInfo encoder))               \
    X(bool, QVWGetPrinterID, (const WCHAR* queue, QVPrinterInfo* info, std::uint32_t* serial))     \
    X(bool, QVWSetPrinterIDXML, (const WCHAR* queue, const char* text, std::int32_t length))       \
    X(bool, QVWSetPrinterID, (const WCHAR* queue, std::int32_t field, const WCHAR* value))         \
    X(bool, QVWGetMediaName, (const WCHAR* queue, char* out, std::int32_t cardId))                 \
    X(std::int32_t, QVWGetMediaType, (const WCHAR* queue, const char* cardName))                   \
    X(bool, QVWGetPrinterPassPhrase, (const WCHAR* queue, std::int32_t* out))                      \
    X(bool, QVWGetMemoryStatus, (const WCHAR* queue, std::int32_t* first, std::int32_t* second))   \
    X(bool, QVWGetMediaStatus, (const WCHAR* queue, MediaStatus* status))                          \
    X(bool, QVWGetSensorStatus, (const WCHAR* queue, _SENSOR* sensors))                            \
    X(std::int32_t, QVWGetCardCount,                                                               \
      (const WCHAR* queue, std::int32_t* a, std::int32_t* b, std::int32_t* c))                     \
    X(std::int32_t, QVWGetUpTimes, (const WCHAR* queue, QVUpTimes* times))                         \
    X(bool, QVWGetWirelessStatus, (const WCHAR* queue, _tagWirelessStatus* status, char* out))     \
    X(bool, QVWGetWirelessStatusS, (const WCHAR* queue, _tagWirelessStatus* status))               \
    X(bool, QVWGetWirelessRadioStatus,                                                             \
      (const WCHAR* queue, _tagWirelessRadioStatus* status, char* out))                            \
    X(bool, QVWGetWirelessAccessPoints, (const WCHAR* queue, _tagAccessPoints* points))            \
    X(bool, QVWGetEIN, (const WCHAR* queue, std::int32_t tracks, __GETTRACK* out))                 \
    X(bool, QVWGetLUTs,                                                                            \
      (const WCHAR* queue, std::uint32_t selector, char* out, std::uint32_t capacity))             \
    X(bool, QVWGetPrinterLog, (const WCHAR* queue, std::int32_t selector, char* out))              \
    X(bool, QVWGetCleaningLog, (const WCHAR* queue, std::int32_t kind, std::int32_t* out))         \
    X(bool, QVWDeviceControlCmdMotor,                                                              \
      (const WCHAR* queue, const WCHAR* command, float rpm, std::int32_t period, bool forward,     \
       std::int32_t state, std::int32_t speed, std::int32_t* code))                                \
    X(bool, QVWDeviceControlCmdCalibrate,                                                          \
      (const WCHAR* queue, const WCHAR* command, std::int32_t value, float first, float second,    \
       std::int32_t* code))                                                                        \
    X(bool, QVWDeviceControlCmdOthers,                                                             \
      (const WCHAR* queue, const WCHAR* command, const WCHAR* text, const char* text8, bool flag,  \
       std::int32_t* code))                                                                        \
    X(bool, QVWDeviceControlCmdRFID,                                                               \
      (const WCHAR* queue, const WCHAR* command, std::int32_t a, std::int32_t b,                   \
       std::int32_t* code))                                                                        \
    X(bool, QVWDeviceControlCmdLaminator, (const WCHAR* queue, const char* command))               \
    X(bool, QVWLaminatorCmdResponse, (const WCHAR* queue, char* out))                              \
    X(bool, QVWClearError, (const WCHAR* queue))                                                   \
    X(bool, QVWReprintLast, (const WCHAR* queue, std::int32_t value))                              \
    X(bool, QVWJobControl, (const WCHAR* queue, std::int32_t value))                               \
    X(bool, QVWDisablePolling, (const WCHAR* queue, bool disable))                                 \
    X(std::int32_t, QVWRefreshPrinterName, (const WCHAR* queue))                                   \
    X(std::int32_t, QVWSuppressErrorMessages, (const WCHAR* queue, std::int32_t value))            \
    X(std::int32_t, QVWGetSuppressErrorMessages, (const WCHAR* queue))                             \
    X(std::int32_t, QVWGetReaderSN, (const WCHAR* queue))                                          \
    X(bool, QVWSetNewBackup, (const WCHAR* queue, const WCHAR* path))                              \
    X(bool, QVWUpgradeFirmware, (const WCHAR* queue, const char* path, std::int32_t type))         \
    X(bool, QVWUploadLUT,                                                                          \
      (const WCHAR* queue, const char* path, const std::uint8_t* table, std::uint32_t length))     \
    X(bool, QVWSaveLog,                                                                            \
      (const WCHAR* queue, std::int32_t enabled, std::int32_t daily, const WCHAR* fileName,        \
       const WCHAR* separator, const WCHAR* format))                                               \
    X(bool, QVWGetLog,                                                                             \
      (const WCHAR* queue, bool* enabled, bool* daily, WCHAR* fileName, WCHAR* separator,          \
       WCHAR* format))                                                                             \
    X(bool, QVWSetLastPrintErase, (const WCHAR* queue, std::int32_t erase))                        \
    X(bool, QVWGetLastPrintErase, (const WCHAR* queue, std::int32_t* erase))                       \
    X(bool, QVWMagData,                                                                            \
      (const WCHAR* queue, bool* ein, bool* polling, _MagData* mag, bool get, bool customLayout))  \
    X(bool, QVWGetImageControl,                                                                    \
      (const WCHAR* queue, _ImageControl* image, std::int32_t* icmMethod, bool get,                \
       bool* overrideStretch, std::int32_t* stretchMode))                                          \
    X(bool, QVWSaveDEVMODEToXML, (const WCHAR* queue, const WCHAR* path))                          \
    X(bool, QVWRestoreDEVMODEFromXML, (const WCHAR* queue, const WCHAR* path))                     \
    X(bool, QVWGetPrinterPort, (const WCHAR* queue, WCHAR* port))                                  \
    X(bool, QVWGetTheOnlyPrinter, (WCHAR * queue))                                                 \
    X(bool, QVWPrintPRN, (const WCHAR* queue, const WCHAR* path, std::int32_t* jobId))             \
    X(bool, QVWSendSmartCardJob,                                                                   \
      (const WCHAR* queue, std::int32_t unused, std::int32_t* jobId, bool contact))                \
    X(bool, QVWSendSmartCardJobT,                                                                  \
      (const WCHAR* queue, std::int32_t unused, std::int32_t* jobId, bool contact,                 \
       bool secondFeeder))                                                                         \
    X(bool, QVWSendMagData,                                                                        \
      (const WCHAR* queue, std::int32_t coercivity, const WCHAR* track1, const WCHAR* track2,      \
       const WCHAR* track3, std::int32_t* jobId, bool read, std::int32_t source,                   \
       std::uint8_t format, bool remove, std::int32_t thickness, std::uint8_t destination,         \
       _tagCorvixDevMode* devmode))                                                                \
    X(bool, QVWSetDriverPassword,                                                                  \
      (const WCHAR* queue, const WCHAR* password, std::uint32_t length, std::int32_t enabled))     \
    X(bool, QVWSetAdvPassword,                                                                     \
      (const WCHAR* queue, const WCHAR* password, std::uint32_t length, std::int32_t enabled))     \
    X(bool, QVWGetDriverPassword,                                                                  \
      (const WCHAR* queue, WCHAR* password, std::uint32_t capacity, std::int32_t* enabled))        \
    X(bool, QVWGetAdvPassword,                                                                     \
      (const WCHAR* queue, WCHAR* password, std::uint32_t capacity, std::int32_t* enabled))        \
    X(bool, QVWPing, (std::uint32_t address))                                                      \
    X(bool, QVWGetHASValue,                                                                        \
      (const char* passPhrase, const std::uint8_t* ssid, std::int32_t ssidLength,                  \
       std::uint8_t* out))                                                                         \
    X(bool, QVWSetPrinterKeys,                                                                     \
      (const WCHAR* queue, const WCHAR* host, std::int32_t hostSet, const WCHAR* data,             \
       std::int32_t dataSet, const WCHAR* lock, std::int32_t lockSet))                             \
    X(bool, QVWSendResponse,                                                                       \
      (const WCHAR* queue, const char* text, std::int32_t length, std::uint32_t level))            \
    X(bool, QVWSetPrinterPasskey,                                                                  \
      (const WCHAR* queue, const char* oldPhrase, const char* newPhrase))                          \
    X(bool, QVWGetHostAndEncryptionKey,                                                            \
      (const WCHAR* queue, const char* phrase, char* host, char* data, char* lock, bool* hostSet,  \
       bool* dataSet, bool* lockSet))                                                              \
    X(bool, QVWSetHostAndEncryptKey,                                                               \
      (const WCHAR* queue, const char* phrase, const char* host, const char* data,                 \
       const char* lock, bool setHost, bool setData, bool setLock))                                \
    X(std::int32_t, QVWLockPrinter,                                                                \
      (const WCHAR* queue, const char* lockKey, std::int32_t timeout, bool lock))                  \
    X(bool, GetSecureXML,                                                                          \
      (const WCHAR* queue, const WCHAR* action, std::uint8_t* out, std::int32_t* length))          \
    X(bool, QVWSCListReaders, (WCHAR * *readers, std::int32_t capacity))                           \
    X(bool, QVWSCDeleteMemory, (WCHAR * *texts, std::int32_t count))                               \
    X(bool, QVWSCConnect, (const WCHAR* reader, std::int32_t contact, const char* cardName))       \
    X(bool, QVWSCDisconnect, ())                                                                   \
    X(bool, QVWSCReadData,                                                                         \
      (std::int32_t address, std::uint8_t length, WCHAR * *text, std::int32_t * textLength,        \
       bool hex))                                                                                  \
    X(bool, QVWSCWriteData,                                                                        \
      (std::int32_t address, const WCHAR* data, std::int32_t length, WCHAR** text,                 \
       std::int32_t* textLength, bool hex))                                                        \
    X(bool, QVWSCWriteRawData,                                                                     \
      (const std::uint8_t* bytes, std::int32_t length, WCHAR** text, std::int32_t* textLength,     \
       bool hex))                                                                                  \
    X(bool, QVWGetSCType, (std::int32_t * type))                                                   \
    X(bool, QVWSCGetATR, (WCHAR * *text, std::int32_t * textLength))                               \
    X(bool, QVWSetPIN, (const std::uint8_t* bytes, std::int32_t length))                           \
    X(std::int32_t, GetReaderSN, (const WCHAR* queue, const WCHAR* port))                          \
    X(BOOL, DllMain, (HINSTANCE module, DWORD reason, LPVOID reserved))

// Turns a row into a prototype. The argument list arrives with its parentheses, so placing it
// after the name is enough: the QVWPing row becomes `bool QVWPing (std::uint32_t address);` with
// the attribute in front. Default visibility keeps the symbol in the shared library's dynamic
// table even when the library is built with hidden visibility, and a lookup by name with dlsym
// depends on that. A definition that follows this declaration takes the attribute over, so a
// source file that defines an export should include this header first and need not repeat it.
#define TOOLBRIDGE_DECLARE(ret, name, args) __attribute__((visibility("default"))) ret name args;
// Turns the same row into an alias for a function pointer, with PFN_ pasted in front of the name:
// the QVWPing row becomes `using PFN_QVWPing = bool(*) (std::uint32_t address);`. A caller casts
// the void pointer from dlsym to this type, as the benchmark does with PFN_QVWGetPrinterStatus.
// That cast is not checked against the library that is loaded, so caller and library must be built
// from the same row; after a changed parameter list, both have to be rebuilt.
#define TOOLBRIDGE_PFN(ret, name, args) using PFN_##name = ret(*) args;

extern "C" {
// The expansion stands inside extern "C" so that the names stay unmangled; otherwise a lookup of
// the string "QVWGetPrinterStatus" would find nothing. C linkage also rules out overloads, which
// is why variants have names of their own, such as QVWSendSmartCardJob and QVWSendSmartCardJobT.
// The types in the list are resolved here and not where the list is defined, so the
// using-declarations for the Corvix types have to come before this line.
TOOLBRIDGE_EXPORTS(TOOLBRIDGE_DECLARE)
}
// One alias per export, DllMain included. The aliases need no C linkage block: they create no
// symbols, and GCC and Clang treat pointers to C and C++ functions with the same signature as the
// same type. Because they come from the same rows as the prototypes, an alias cannot drift from
// its declaration when a parameter changes.
TOOLBRIDGE_EXPORTS(TOOLBRIDGE_PFN)

// The number of exports, for the tests that count them.
inline constexpr int kToolBridgeExportCount = 89;
