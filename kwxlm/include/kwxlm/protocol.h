// The printer command protocol: a 16-byte command header, optionally a payload; a 32-byte reply
// header, optionally a payload. Multi-byte fields are little-endian.
#pragma once

#include <cstddef>

#include "base/wintypes.h"

#pragma pack(push, 1)
struct QVCHdr {
    char magic[4];  // "QVC1"
    BYTE command;
    BYTE selector;
    BYTE argument;
    BYTE reserved;
    DWORD value;
    DWORD payloadLength;
};
static_assert(sizeof(QVCHdr) == 16);
static_assert(offsetof(QVCHdr, command) == 4 && offsetof(QVCHdr, selector) == 5 &&
              offsetof(QVCHdr, argument) == 6 && offsetof(QVCHdr, value) == 8 &&
              offsetof(QVCHdr, payloadLength) == 12);

struct QVCResponseHdr {
    BYTE reserved0[4];
    BYTE replyType;
    BYTE reserved1[7];
    BYTE flags;
    WORD commandError;  // unaligned
    BYTE reserved2[7];
    WORD printerError;
    DWORD value;  // Start Action: the new action id; otherwise the printer's free memory
    DWORD payloadLength;
};
static_assert(sizeof(QVCResponseHdr) == 32);
static_assert(offsetof(QVCResponseHdr, replyType) == 4 && offsetof(QVCResponseHdr, flags) == 12 &&
              offsetof(QVCResponseHdr, commandError) == 13 &&
              offsetof(QVCResponseHdr, printerError) == 22 &&
              offsetof(QVCResponseHdr, value) == 24 &&
              offsetof(QVCResponseHdr, payloadLength) == 28);
#pragma pack(pop)

// Reply flag bits.
inline constexpr BYTE kReplyBusy = 0x01;
inline constexpr BYTE kReplyInitializing = 0x02;
inline constexpr BYTE kReplyCancelling = 0x04;
inline constexpr BYTE kReplyFault = 0x08;
inline constexpr BYTE kReplyPassPhraseSet = 0x10;
inline constexpr BYTE kReplyErrorPresent = 0x20;
inline constexpr BYTE kReplyEncryption = 0x40;
inline constexpr BYTE kReplyHostAuth = 0x80;

// The command error an exchange that failed inside the monitor puts into the reply.
inline constexpr WORD kReplyNotConnected = 1167;

enum QVCCommandCode : BYTE {
    kStartAction = 160,
    kWriteData = 161,
    kEndAction = 162,
    kCancelAction = 163,
    kDeviceControl = 164,
    kGetCapsMedia = 165,
    kGetConfig = 166,
    kSetConfig = 167,
    kGetStatus = 168,
    kSetServiceCode = 169,
    kGetLog = 170,
    kGetPrinterId = 171,
    kResetPrinter = 172,
    kSetNewBackup = 174,
    kSecureAction = 176,
    kGetSecureAction = 177,
    kJobControl = 178,
    kGetEin = 179,
    kSetPrinterId = 183,
    kSetCapabilities = 184,
    kClearError = 185,
    kReprintLast = 186,
    kDisplayMessage = 187,
    kKeyExchange = 188,
    kGetNonce = 189,
    kLaminatorResponse = 191,
    kGetLuts = 192,
};

// The error of a reply: 3001 when the fault bit is set, else the printer error, else the
// command error.
inline DWORD GetResponseError(const QVCResponseHdr& r) {
    if (r.flags & kReplyFault)
        return 3001;
    return r.printerError != 0 ? r.printerError : r.commandError;
}
