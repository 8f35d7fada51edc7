#include "printer_util.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace printer_sim {

std::uint32_t random_u32() {
    std::uint32_t v = 0;
    while (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    }
    return v;
}

std::string random_uuid() {
    std::uint8_t b[16];
    for (int i = 0; i < 16; i += 4) {
        std::uint32_t v = random_u32();
        std::memcpy(b + i, &v, 4);
    }
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool write_bytes(const std::filesystem::path& p, const void* data, std::size_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
}

const char* command_name(std::uint8_t c) {
    switch (c) {
        case kStartAction:
            return "Start Action";
        case kWriteData:
            return "Write Data";
        case kEndAction:
            return "End Action";
        case kCancelAction:
            return "Cancel Action";
        case kDeviceControl:
            return "Device Control";
        case kCapsMedia:
            return "Caps/Media";
        case kGetConfig:
            return "Get Config";
        case kSetConfig:
            return "Set Config";
        case kGetStatus:
            return "Get Status";
        case kSetServiceCode:
            return "Set Service Code";
        case kGetLog:
            return "Get log";
        case kGetPrinterId:
            return "Get Printer ID";
        case kResetPrinter:
            return "Reset Printer";
        case kSetNewBackup:
            return "Set New backup";
        case kSecureAction:
            return "Secure Action";
        case kGetSecureAction:
            return "Get Secure Action";
        case kJobControl:
            return "Job Control";
        case kGetEin:
            return "Get EIN";
        case kSetPrinterId:
            return "Set Printer ID";
        case kSetCapabilities:
            return "Set Capabilities";
        case kClearError:
            return "Clear Error";
        case kReprintLast:
            return "Reprint Last";
        case kDisplayMessage:
            return "Display Message";
        case kKeyExchange:
            return "Key Exchange";
        case kGetNonce:
            return "GetNONCE";
        case kLaminatorResponse:
            return "Laminator Response";
        case kGetLuts:
            return "Get LUTs";
        default:
            return "unknown";
    }
}

const char* link_name(Link l) {
    switch (l) {
        case Link::kTcp:
            return "tcp";
        case Link::kUdp:
            return "udp";
        case Link::kUsb:
            return "usb";
    }
    return "?";
}

// The fault stage names, by stage up to the eject stage.
const char* stage_fault_name(int stage) {
    static const char* names[] = {"receive",  "receive",  "feed",     "print",    "transfer",
                                  "transfer", "laminate", "laminate", "laminate", "eject"};
    return stage >= 0 && stage < 10 ? names[stage] : "";
}

const char* panel_word(int panel) {
    static const char* words[] = {"yellow", "magenta", "cyan", "black", "clear"};
    return panel >= 13 && panel <= 17 ? words[panel - 13] : "clear";
}

// An attribute of a plain job XML; empty without one.
std::string job_attribute(const std::vector<std::uint8_t>& xml, const std::string& name) {
    const std::string text(xml.begin(), xml.end());
    const std::size_t at = text.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + name.size() + 2;
    const std::size_t to = text.find('"', from);
    if (to == std::string::npos || to - from > 31)
        return "";
    return text.substr(from, to - from);
}

// The destination attribute of a plain job XML; empty without one.
std::string job_destination(const std::vector<std::uint8_t>& xml) {
    return job_attribute(xml, "destination");
}

bool CommandAccepted(const Outcome& o) {
    if (o.bytes.size() < kReplyHeaderSize)
        return false;
    QVCResponseHdr r;
    std::memcpy(&r, o.bytes.data(), kReplyHeaderSize);
    return command_error(r) == 0;
}

}  // namespace printer_sim
