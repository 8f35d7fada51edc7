/*
 * Computes the code expected of a host as an HMAC-SHA1 over model, serial and nonce, and parses
 * serial text into the 32-bit form that the message takes.
 */
#include "printer_sim/host_auth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>

#include "decrypt.h"

namespace printer_sim {

bool expected_host_code(const std::string& key_hex, const std::string& model, std::int32_t serial,
                        std::uint32_t nonce, HostCode* code) {
    DataKey key{};
    if (!parse_hex_key(key_hex, &key))
        return false;
    std::uint8_t message[20] = {};
    // A model over 12 bytes is cut and a shorter one stays zero-padded, so serial and nonce keep
    // fixed offsets 12 and 16, low byte first: serial 258 becomes 02 01 00 00.
    std::memcpy(message, model.data(), std::min<std::size_t>(model.size(), 12));
    const auto s = static_cast<std::uint32_t>(serial);
    for (int i = 0; i < 4; ++i) {
        message[12 + i] = static_cast<std::uint8_t>(s >> (8 * i));
        message[16 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    unsigned int length = 0;
    return HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof message,
                code->data(), &length) != nullptr &&
           length == code->size();
}

std::int32_t message_serial(const std::string& serial_text) {
    return static_cast<std::int32_t>(std::strtol(serial_text.c_str(), nullptr, 10));
}

}  // namespace printer_sim
