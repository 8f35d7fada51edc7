// Byte layouts of the printer command protocol as the printer sees them: the 16-byte command
// header, the 32-byte reply header and the UDP status datagram framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace printer_sim {

#pragma pack(push, 1)
struct QVCHdr {
    char magic[4];  // "QVC1"
    std::uint8_t command;
    std::uint8_t selector;
    std::uint8_t argument;
    std::uint8_t reserved;
    std::uint32_t value;
    std::uint32_t payload_length;
};

struct QVCResponseHdr {
    std::uint8_t lead[4];
    std::uint8_t reply_type;
    std::uint8_t unused1[7];
    std::uint8_t flags;
    std::uint8_t command_error[2];  // unaligned u16
    std::uint8_t unused2[7];
    std::uint16_t printer_error;
    std::uint32_t value;
    std::uint32_t payload_length;
};
#pragma pack(pop)

static_assert(sizeof(QVCHdr) == 16);
static_assert(offsetof(QVCHdr, command) == 4);
static_assert(offsetof(QVCHdr, selector) == 5);
static_assert(offsetof(QVCHdr, argument) == 6);
static_assert(offsetof(QVCHdr, value) == 8);
static_assert(offsetof(QVCHdr, payload_length) == 12);
static_assert(sizeof(QVCResponseHdr) == 32);
static_assert(offsetof(QVCResponseHdr, reply_type) == 4);
static_assert(offsetof(QVCResponseHdr, flags) == 12);
static_assert(offsetof(QVCResponseHdr, command_error) == 13);
static_assert(offsetof(QVCResponseHdr, printer_error) == 22);
static_assert(offsetof(QVCResponseHdr, value) == 24);
static_assert(offsetof(QVCResponseHdr, payload_length) == 28);

inline constexpr char kCommandMagic[4] = {'Q', 'V', 'C', '1'};
inline constexpr std::size_t kCommandHeaderSize = 16;
inline constexpr std::size_t kReplyHeaderSize = 32;
inline constexpr std::uint32_t kMaxWritePiece = 0x80000;

enum Command : std::uint8_t {
    kStartAction = 160,
    kWriteData = 161,
    kEndAction = 162,
    kCancelAction = 163,
    kDeviceControl = 164,
    kCapsMedia = 165,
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

// Reply flag bits.
enum ReplyFlag : std::uint8_t {
    kFlagBusy = 0x01,
    kFlagInitializing = 0x02,
    kFlagCancelling = 0x04,
    kFlagFault = 0x08,
    kFlagPassPhrase = 0x10,
    kFlagErrorPresent = 0x20,
    kFlagEncryption = 0x40,
    kFlagHostAuth = 0x80,
};

// Command errors this printer answers with, from its own error catalogue.
enum CommandError : std::uint16_t {
    kErrInvalidCommand = 3003,
    kErrInvalidSubCommand = 3004,
    kErrInvalidParameter = 3005,
    kErrResponseTooLarge = 3009,
    kErrLessData = 3012,
    kErrMoreData = 3013,
    kErrSyncError = 3014,  // the stream lost its framing (bad magic)
    kErrNoJob = 3017,
    kErrJobInProgress = 3018,
    kErrInvalidJobData = 3019,
    kErrJobNotFound = 13003,
    kErrNoMemory = 13004,  // the data can never fit
    kErrBusy = 13008,      // not now: Start Action again later
    kErrHostAuth = 16003,
};

// Job errors a card ends with (done_error).
enum JobError : std::uint16_t {
    kJobErrInvalidXml = 1003,
    kJobErrDecrypt = 1012,
};

// Printer errors raised by the simulated mechanics.
enum PrinterError : std::uint16_t {
    kPrinterErrOutOfCards = 4001,
    kPrinterErrCardNotInserted = 4015,
    kPrinterErrOutOfRibbon = 5001,
    kPrinterErrDoorOpen = 7008,
};

inline std::uint16_t command_error(const QVCResponseHdr& r) {
    return static_cast<std::uint16_t>(r.command_error[0] | (r.command_error[1] << 8));
}
inline void set_command_error(QVCResponseHdr& r, std::uint16_t e) {
    r.command_error[0] = static_cast<std::uint8_t>(e & 0xff);
    r.command_error[1] = static_cast<std::uint8_t>(e >> 8);
}

// Serialise a reply header and payload into one buffer (the layout is little-endian already on
// this platform; the packed struct is copied as is).
inline std::vector<std::uint8_t> encode_reply(const QVCResponseHdr& h, const std::string& payload) {
    QVCResponseHdr copy = h;
    copy.payload_length = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> out(kReplyHeaderSize);
    out.reserve(kReplyHeaderSize + payload.size());
    std::memcpy(out.data(), &copy, kReplyHeaderSize);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace printer_sim
