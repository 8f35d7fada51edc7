// The secure commands on the simulator alone: key exchange, pass-key request, lock directive
// and key change, with the host side written out here on OpenSSL.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <functional>

#include "printer_sim/secure.h"
#include "sim_fixture.h"

namespace {

using namespace sim_test;

constexpr std::uint64_t kModulus = 2147483647;  // 2^31 - 1, a prime
constexpr const char* kLockKey = "3c4d5e6f708192a3b4c5d6e7f8091a2b";
constexpr const char* kPassKey = "5e8c2f7a9b1d4036e7c05a2b8f913d64";

std::string key_bytes(const std::string& hex) {
    std::string b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return b;
}

std::string aes(bool enc, const std::string& key_hex, const std::string& in) {
    const std::string key = key_bytes(key_hex);
    unsigned char iv[16];
    std::string body = in;
    if (enc) {
        RAND_bytes(iv, 16);
    } else {
        if (in.size() < 32)
            return "";
        std::memcpy(iv, in.data(), 16);
        body = in.substr(16);
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(body.size() + 32, '\0');
    int n = 0, m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* b = reinterpret_cast<const unsigned char*>(body.data());
    const int len = static_cast<int>(body.size());
    bool ok = enc ? EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, iv) == 1 &&
                        EVP_EncryptUpdate(ctx, o, &n, b, len) == 1 &&
                        EVP_EncryptFinal_ex(ctx, o + n, &m) == 1
                  : EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, iv) == 1 &&
                        EVP_DecryptUpdate(ctx, o, &n, b, len) == 1 &&
                        EVP_DecryptFinal_ex(ctx, o + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return "";
    out.resize(static_cast<std::size_t>(n + m));
    return enc ? std::string(reinterpret_cast<char*>(iv), 16) + out : out;
}

std::string hmac_hex(const std::string& model, std::uint32_t serial, std::uint32_t nonce,
                     const std::string& action, const std::string& key_hex = kLockKey) {
    unsigned char msg[56] = {};
    std::memcpy(msg, model.data(), std::min<std::size_t>(model.size(), 12));
    std::memcpy(msg + 12, &serial, 4);
    std::memcpy(msg + 16, &nonce, 4);
    std::memcpy(msg + 20, action.data(), std::min<std::size_t>(action.size(), 36));
    const std::string key = key_bytes(key_hex);
    unsigned char code[20];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), 16, msg, sizeof msg, code, &len);
    std::string hex;
    char two[3];
    for (auto c : code) {
        std::snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    return hex;
}

class SimSecure : public SimFixture {
protected:
    // A key exchange as a host makes it; returns the session key ("" when refused).
    std::string exchange() {
        const std::uint64_t priv = 1234567;
        const std::uint64_t interim = printer_sim::mod_pow(2, priv, kModulus);
        const std::string request =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<diffie_hellman><modulus>0x7fffffff"
            "</modulus><base>0x2</base><host_interim_key>" +
            std::to_string(interim) + "</host_interim_key></diffie_hellman>";
        auto r = transact(port(), 188, 0, 0, 1024, request);
        if (!r || r->command_error() != 0)
            return "";
        std::uint64_t peer = 0;
        if (!printer_sim::parse_dh_number(element(r->payload, "printer_interim_key"), &peer))
            return "";
        char text[20];
        std::snprintf(text, sizeof text, "%016llx",
                      static_cast<unsigned long long>(printer_sim::mod_pow(peer, priv, kModulus)));
        return std::string(text) + "9c4f0e37d1b85a60";
    }
    std::uint32_t nonce() {
        auto r = transact(port(), 189, 1, 0, 1024, "");
        return r ? static_cast<std::uint32_t>(std::stoul(element(r->payload, "nonce"), nullptr, 16))
                 : 0;
    }
    std::string general_lock() {
        auto r = transact(port(), 168, 10, 0, 8192, "");
        return r ? element(r->payload, "printer_lock") : "";
    }
};

struct Directive {
    std::string action = "unlock_printer";
    std::string model = "KWX Q2";
    std::string serial = "104233";
    std::string nonce;  // empty: the issued one
    std::string hmac;   // empty: the right code
    int timeout = 0;
};

std::string directive_text(const Directive& d, std::uint32_t issued) {
    char n[16];
    std::snprintf(n, sizeof n, "%x", issued);
    const std::string nonce = d.nonce.empty() ? n : d.nonce;
    const std::string hmac =
        d.hmac.empty()
            ? hmac_hex(d.model, static_cast<std::uint32_t>(std::stoul(d.serial)),
                       static_cast<std::uint32_t>(std::stoul(nonce, nullptr, 16)), d.action)
            : d.hmac;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<action>" + d.action +
                    "<printer model=\"" + d.model + "\" serial=\"" + d.serial + "\" nonce=\"" +
                    nonce + "\"/><hmac>" + hmac + "</hmac>";
    if (d.timeout != 0)
        x += "<timeout>" + std::to_string(d.timeout) + "</timeout>";
    return x + "</action>\r\n";
}

TEST_F(SimSecure, UnlockForATimeThenLockAgain) {
    start("printer_lock = locked\n");
    EXPECT_EQ(general_lock(), "locked");
    EXPECT_TRUE(sim_->state().printer_locked);

    std::string session = exchange();
    ASSERT_EQ(session.size(), 32u);
    std::uint32_t n = nonce();
    Directive d;
    d.timeout = 1;
    const std::string text = directive_text(d, n);
    auto r = transact(port(), 176, 1, 0, 0, aes(true, session, text));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 0);
    EXPECT_EQ(general_lock(), "unlocked");
    EXPECT_EQ(sim_->state().last_directive, text);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(general_lock(), "locked");

    // Unlock without a time-out holds until a lock directive.
    session = exchange();
    n = nonce();
    r = transact(port(), 176, 1, 0, 0, aes(true, session, directive_text(Directive{}, n)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 0);
    EXPECT_FALSE(sim_->state().printer_locked);
    session = exchange();
    n = nonce();
    Directive lock;
    lock.action = "lock_printer";
    r = transact(port(), 176, 1, 0, 0, aes(true, session, directive_text(lock, n)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 0);
    EXPECT_EQ(general_lock(), "locked");
}

struct BadDirective {
    const char* name;
    std::function<void(Directive&)> change;
    std::uint16_t error;
};

TEST_F(SimSecure, BadDirectivesLeaveThePrinterLocked) {
    const BadDirective cases[] = {
        {"hmac", [](Directive& d) { d.hmac = std::string(40, 'A'); }, 16003},
        {"hmac_of_other_action",
         [](Directive& d) { d.hmac = hmac_hex(d.model, 104233, 0, "lock_printer"); }, 16003},
        {"model", [](Directive& d) { d.model = "KWX Q9"; }, 16003},
        {"serial", [](Directive& d) { d.serial = "104234"; }, 16003},
        {"nonce_not_issued", [](Directive& d) { d.nonce = "1"; }, 16003},
        {"action", [](Directive& d) { d.action = "open_printer"; }, 3005},
    };
    start("printer_lock = locked\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = exchange();
        const std::uint32_t n = nonce();
        Directive d;
        c.change(d);
        auto r = transact(port(), 176, 1, 0, 0, aes(true, session, directive_text(d, n)));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command_error(), c.error);
        EXPECT_TRUE(sim_->state().printer_locked);
    }

    // A nonce and a session are each good once.
    std::string session = exchange();
    const std::uint32_t n = nonce();
    const std::string good = directive_text(Directive{}, n);
    auto r = transact(port(), 176, 1, 0, 0, aes(true, session, good));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 0);
    r = transact(port(), 176, 1, 0, 0, aes(true, session, good));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 16003) << "second use of a session";
    session = exchange();
    r = transact(port(), 176, 1, 0, 0, aes(true, session, good));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 16003) << "reused nonce";
    // An undecryptable payload or an unserved level is unreadable.
    session = exchange();
    r = transact(port(), 176, 1, 0, 0, std::string(48, 'x'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 3005);
    r = transact(port(), 176, 3, 0, 0, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 3005);
}

TEST_F(SimSecure, KeyExchangeChecksItsNumbers) {
    struct Case {
        const char* name;
        const char* modulus;
        const char* base;
        const char* interim;
    };
    const Case cases[] = {
        {"modulus_2_31", "0x80000000", "2", "5"},
        {"modulus_2", "2", "2", "1"},
        {"base_1", "0x7fffffff", "1", "5"},
        {"base_is_modulus", "23", "23", "5"},
        {"interim_0", "0x7fffffff", "2", "0"},
        {"interim_is_modulus", "23", "5", "23"},
        {"not_a_number", "0x7fffffff", "2", "12ab"},
        {"empty", "", "2", "5"},
        {"bare_0x", "0x", "2", "5"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = std::string("<diffie_hellman><modulus>") + c.modulus +
                                    "</modulus><base>" + c.base + "</base><host_interim_key>" +
                                    c.interim + "</host_interim_key></diffie_hellman>";
        auto r = transact(port(), 188, 0, 0, 1024, request);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command_error(), 3005);
        EXPECT_TRUE(r->payload.empty());
    }
    // Decimal and hexadecimal forms agree on one shared value.
    EXPECT_EQ(exchange().size(), 32u);
}

TEST_F(SimSecure, PassKeyRequestGivesTheKeysItHolds) {
    start("host_auth_key =\n");
    std::string session = exchange();
    const std::string request = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n") +
                                "<passkey>" + kPassKey + "</passkey>";
    auto r = transact(port(), 177, 0, 0, 1024, aes(true, session, request));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->command_error(), 0);
    EXPECT_EQ(r->payload.size() % 16, 0u);
    const std::string keys = aes(false, session, r->payload);
    EXPECT_EQ(element(keys, "data_encryption_key"), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(element(keys, "printer_lock_key"), kLockKey);
    EXPECT_EQ(element(keys, "host_authentication_key"), "<absent>");

    // A session serves one request; a wrong pass key gets nothing.
    r = transact(port(), 177, 0, 0, 1024, aes(true, session, request));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 16003);
    session = exchange();
    r = transact(port(), 177, 0, 0, 1024,
                 aes(true, session, "<passkey>" + std::string(32, '0') + "</passkey>"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 16003);
    EXPECT_TRUE(r->payload.empty());
    EXPECT_FALSE(log_has(kPassKey));
    EXPECT_FALSE(log_has("00112233445566778899aabbccddeeff"));
}

TEST_F(SimSecure, KeyChangeNeedsTheCurrentPassKey) {
    start();
    const std::string fresh = "0123456789abcdef0123456789abcdef";
    auto change = [&](const std::string& current) {
        const std::string session = exchange();
        const std::string text =
            "<keys><set><current_passkey>" + current + "</current_passkey><new_passkey>" + fresh +
            "</new_passkey><new_printer_lock_key>" + fresh + "</new_printer_lock_key></set></keys>";
        auto r = transact(port(), 176, 0, 0, 0, aes(true, session, text));
        return r ? r->command_error() : -1;
    };
    EXPECT_EQ(change(std::string(32, '1')), 16003);
    EXPECT_EQ(sim_->state().pass_key, kPassKey);
    EXPECT_EQ(change(kPassKey), 0);
    const auto s = sim_->state();
    EXPECT_EQ(s.pass_key, fresh);
    EXPECT_EQ(s.lock_key, fresh);
    EXPECT_EQ(s.host_auth_key, "8f1e2d3c4b5a69788796a5b4c3d2e1f0");
}

// The reply flags follow the keys a level-0 change leaves: a key of its own turns its flag on,
// a key changed to the default pass key turns it off again.
TEST_F(SimSecure, KeyChangesTurnTheReplyFlags) {
    const std::string fallback = "ffeeddccbbaa99887766554433221100";
    start("default_pass_key = " + fallback + "\n");
    const std::string fresh = "0123456789abcdef0123456789abcdef";
    auto flags = [&] {
        auto r = transact(port(), 168, 10, 0, 8192, "");
        return r ? r->hdr.flags & (printer_sim::kFlagPassPhrase | printer_sim::kFlagHostAuth |
                                   printer_sim::kFlagEncryption)
                 : -1;
    };
    auto change = [&](const std::string& current, const std::string& pass,
                      const std::string& others) {
        const std::string session = exchange();
        const std::string text = "<keys><set><current_passkey>" + current +
                                 "</current_passkey><new_passkey>" + pass +
                                 "</new_passkey><new_host_authentication_key>" + others +
                                 "</new_host_authentication_key><new_data_encryption_key>" +
                                 others + "</new_data_encryption_key></set></keys>";
        auto r = transact(port(), 176, 0, 0, 0, aes(true, session, text));
        return r ? r->command_error() : -1;
    };
    EXPECT_EQ(flags(), 0);  // as the profile starts
    EXPECT_EQ(change(std::string(32, '1'), fresh, fresh), 16003);
    EXPECT_EQ(flags(), 0);  // a refused change leaves them
    EXPECT_EQ(change(kPassKey, fresh, fresh), 0);
    EXPECT_EQ(flags(), printer_sim::kFlagPassPhrase | printer_sim::kFlagHostAuth |
                           printer_sim::kFlagEncryption);
    EXPECT_EQ(change(fresh, fallback, fallback), 0);
    EXPECT_EQ(flags(), 0);
    EXPECT_EQ(sim_->state().host_auth_key, "");
    EXPECT_EQ(sim_->state().pass_key, fallback);
    // A flag set by hand still holds until the next change of its key.
    std::string error;
    ASSERT_TRUE(sim_->printer().set_value("host_auth", "1", -1, &error)) << error;
    EXPECT_EQ(flags(), printer_sim::kFlagHostAuth);
}

}  // namespace

namespace {

constexpr const char* kSupportKey = "6a7b8c9d0e1f2a3b4c5d6e7f8091a2b3";

std::string support_text(const std::string& action, std::uint32_t nonce,
                         const std::string& key = kSupportKey) {
    char n[16];
    std::snprintf(n, sizeof n, "%x", nonce);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<action>" + action +
           "<printer model=\"KWX Q2\" serial=\"104233\" nonce=\"" + n + "\"/><hmac>" +
           hmac_hex("KWX Q2", 104233, nonce, action, key) + "</hmac></action>\r\n";
}

TEST_F(SimSecure, SupportResponsesNeedTheSupportKeyAndAFreshNonce) {
    start();
    struct Case {
        std::string action, key;
        bool fresh;
        std::uint16_t error;
    } cases[] = {
        {"reset_oem", kSupportKey, true, 0},
        {"reset_oem", kSupportKey, false, 16003},  // stale nonce
        {"reset_oem", kLockKey, true, 16003},      // the lock key does not sign these
        {"format_disk", kSupportKey, true, 3005},  // not a support action
        {"clear_error_log", kSupportKey, true, 0},
    };
    std::uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        if (c.fresh || n == 0)
            n = nonce();
        const std::string session = exchange();
        ASSERT_FALSE(session.empty());
        auto r =
            transact(port(), 176, 1, 0, 0, aes(true, session, support_text(c.action, n, c.key)));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command_error(), c.error);
        if (c.error == 0) {
            EXPECT_EQ(sim_->state().support_action, c.action);
        }
    }
    EXPECT_EQ(sim_->state().support_action, "clear_error_log");
    EXPECT_EQ(general_lock(), "unlocked");
}

}  // namespace
