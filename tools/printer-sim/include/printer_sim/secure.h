// The printer's side of the secure exchanges: the Diffie-Hellman key exchange (188), the
// pass-key request that hands out the printer's keys (177) and the secure action (176): the
// lock directive at level 1, a key change at level 0. Written apart from the host's readers
// and key agreement (own XML reading, own arithmetic, OpenSSL for the cipher and the code),
// so that a fault on one side shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "printer_sim/profile.h"

namespace printer_sim {

struct SecureState {
    using Clock = std::chrono::steady_clock;
    std::string session_key;            // 32 hexadecimal digits; empty: no session open
    std::uint32_t directive_nonce = 0;  // the last printer-data GetNONCE; 0: none or used
    bool locked = false;
    std::optional<Clock::time_point> relock_at;  // an unlock with a time-out ends here
    std::string last_directive;                  // the last directive read, in plain text
    std::string support_action;                  // the last support response accepted

    bool locked_now(Clock::time_point now) const {
        return locked || (relock_at && now >= *relock_at);
    }
};

struct SecureReply {
    std::uint16_t error = 0;
    std::string payload;
    std::string log;  // one line for the printer's log, free of keys
};

// Command errors of the secure commands.
inline constexpr std::uint16_t kErrSecureRefused = 16003;
inline constexpr std::uint16_t kErrSecureUnreadable = 3005;

SecureReply key_exchange(SecureState* s, const Profile& profile, const std::string& payload);
SecureReply get_secure_action(SecureState* s, const Profile& profile, const std::string& payload);
// Level 0 changes the profile's keys.
SecureReply secure_action(SecureState* s, Profile* profile, std::uint8_t level,
                          const std::string& payload, SecureState::Clock::time_point now);

// One of the protected requests a support response answers (support.cpp).
bool is_support_action(const std::string& action);

// Exposed for tests: a number in "0x" hexadecimal or decimal, whole text; false otherwise.
bool parse_dh_number(const std::string& text, std::uint64_t* value);
std::uint64_t mod_pow(std::uint64_t base, std::uint64_t exp, std::uint64_t mod);

}  // namespace printer_sim
