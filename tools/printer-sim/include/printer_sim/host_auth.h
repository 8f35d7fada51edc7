// The printer's own check of a print action's host authentication code: HMAC-SHA1 under the
// 16-byte host-authentication key of a 20-byte message (the model text's first 12 bytes,
// zero-padded, then the serial number and the nonce as little-endian 32-bit numbers). It is
// computed here with OpenSSL, apart from the host's code, so a fault on one side shows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace printer_sim {

using HostCode = std::array<std::uint8_t, 20>;

// False when key_hex is not 32 hexadecimal digits.
bool expected_host_code(const std::string& key_hex, const std::string& model, std::int32_t serial,
                        std::uint32_t nonce, HostCode* code);

// The serial number as the printer puts it into the message: its decimal text, 0 when it is
// not a number.
std::int32_t message_serial(const std::string& serial_text);

}  // namespace printer_sim
