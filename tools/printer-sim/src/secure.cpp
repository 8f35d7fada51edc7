#include "printer_sim/secure.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace printer_sim {

namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::uint32_t random31() {
    std::uint32_t v = 0;
    while (v == 0) {
        while (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
        }
        v &= 0x7fffffffu;
    }
    return v;
}

bool decode_hex16(const std::string& hex, std::uint8_t out[16]) {
    if (hex.size() != 32)
        return false;
    for (int i = 0; i < 16; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = hex[static_cast<std::size_t>(2 * i + k)];
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(c) - 'a' + 10);
        }
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

std::string trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The start of the open tag of name (not of a longer name), or npos.
std::size_t find_tag(const std::string& xml, const std::string& name, std::size_t from = 0) {
    for (auto at = xml.find("<" + name, from); at != std::string::npos;
         at = xml.find("<" + name, at + 1)) {
        const std::size_t end = at + 1 + name.size();
        if (end < xml.size() && (xml[end] == '>' || xml[end] == ' ' || xml[end] == '/' ||
                                 xml[end] == '\t' || xml[end] == '\r' || xml[end] == '\n'))
            return at;
    }
    return std::string::npos;
}

// The text of the first element name; false when it is missing or not closed.
bool element_text(const std::string& xml, const std::string& name, std::string* text) {
    const auto at = find_tag(xml, name);
    if (at == std::string::npos)
        return false;
    const auto gt = xml.find('>', at);
    if (gt == std::string::npos)
        return false;
    if (xml[gt - 1] == '/') {
        text->clear();
        return true;
    }
    const auto close = xml.find("</" + name + ">", gt);
    if (close == std::string::npos)
        return false;
    *text = trim(xml.substr(gt + 1, close - gt - 1));
    return true;
}

bool attribute(const std::string& xml, const std::string& tag, const std::string& name,
               std::string* value) {
    const auto at = find_tag(xml, tag);
    if (at == std::string::npos)
        return false;
    const auto gt = xml.find('>', at);
    if (gt == std::string::npos)
        return false;
    const std::string open = xml.substr(at, gt - at);
    for (auto p = open.find(name + "="); p != std::string::npos; p = open.find(name + "=", p + 1)) {
        if (p == 0 || !std::isspace(static_cast<unsigned char>(open[p - 1])))
            continue;
        const std::size_t q = p + name.size() + 1;
        if (q >= open.size() || (open[q] != '"' && open[q] != '\''))
            return false;
        const auto e = open.find(open[q], q + 1);
        if (e == std::string::npos)
            return false;
        *value = open.substr(q + 1, e - q - 1);
        return true;
    }
    return false;
}

// The root element's name: the first element after the declaration.
std::string root_name(const std::string& xml) {
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        if (at + 1 < xml.size() && xml[at + 1] != '?' && xml[at + 1] != '!') {
            std::size_t e = at + 1;
            while (e < xml.size() && !std::strchr(" \t\r\n/>", xml[e]))
                ++e;
            return xml.substr(at + 1, e - at - 1);
        }
        ++at;
    }
    return "";
}

// IV first, then AES-128-CBC with PKCS #7 padding.
bool decrypt(const std::string& key_hex, const std::string& data, std::string* plain) {
    std::uint8_t key[16];
    if (!decode_hex16(key_hex, key) || data.size() < 32 || data.size() % 16 != 0)
        return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    std::vector<unsigned char> out(data.size());
    int n = 0, m = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, in) == 1 &&
        EVP_DecryptUpdate(ctx, out.data(), &n, in + 16, static_cast<int>(data.size() - 16)) == 1 &&
        EVP_DecryptFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok)
        return false;
    plain->assign(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n + m));
    // A host may encrypt its terminator with the text.
    if (const auto z = plain->find('\0'); z != std::string::npos)
        plain->resize(z);
    return true;
}

bool encrypt(const std::string& key_hex, const std::string& plain, std::string* data) {
    std::uint8_t key[16];
    unsigned char iv[16];
    if (!decode_hex16(key_hex, key) ||
        getrandom(iv, sizeof iv, 0) != static_cast<ssize_t>(sizeof iv))
        return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    std::vector<unsigned char> out(plain.size() + 16);
    int n = 0, m = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok)
        return false;
    data->assign(reinterpret_cast<const char*>(iv), sizeof iv);
    data->append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n + m));
    return true;
}

bool is_key(const std::string& hex) {
    std::uint8_t b[16];
    return decode_hex16(hex, b);
}

bool same_key(std::string a, std::string b) {
    for (auto& c : a)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : b)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !a.empty() && a == b;
}

// The directive code: HMAC-SHA1 under the lock key of model (12 bytes), serial and nonce
// (little-endian 32-bit) and the action name (36 bytes), as 40 upper-case digits.
std::string directive_code(const std::string& lock_key, const std::string& model,
                           std::int32_t serial, std::uint32_t nonce, const std::string& action) {
    std::uint8_t key[16];
    if (!decode_hex16(lock_key, key))
        return "";
    std::uint8_t msg[56] = {};
    std::memcpy(msg, model.data(), std::min<std::size_t>(model.size(), 12));
    const auto s = static_cast<std::uint32_t>(serial);
    for (int i = 0; i < 4; ++i) {
        msg[12 + i] = static_cast<std::uint8_t>(s >> (8 * i));
        msg[16 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    std::memcpy(msg + 20, action.data(), std::min<std::size_t>(action.size(), 36));
    std::uint8_t code[20];
    unsigned int len = 0;
    const bool ok =
        HMAC(EVP_sha1(), key, sizeof key, msg, sizeof msg, code, &len) != nullptr && len == 20;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok)
        return "";
    std::string text;
    char two[3];
    for (auto b : code) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

SecureReply refused(std::string why, std::uint16_t error = kErrSecureRefused) {
    SecureReply r;
    r.error = error;
    r.log = std::move(why);
    return r;
}

// Level 1: the lock directive.
SecureReply directive(SecureState* s, const Profile& profile, const std::string& text,
                      SecureState::Clock::time_point now) {
    s->last_directive = text;
    // A nonce is good for one directive, accepted or not.
    const std::uint32_t issued = s->directive_nonce;
    s->directive_nonce = 0;
    std::string action, model, serial, nonce_text, hmac;
    if (root_name(text) != "action" || !element_text(text, "hmac", &hmac) ||
        !attribute(text, "printer", "model", &model) ||
        !attribute(text, "printer", "serial", &serial) ||
        !attribute(text, "printer", "nonce", &nonce_text))
        return refused("Secure Action: the directive is unreadable", kErrSecureUnreadable);
    {
        const auto gt = text.find('>', find_tag(text, "action"));
        action = trim(text.substr(gt + 1, text.find('<', gt) - gt - 1));
    }
    // A support response is a directive of its own action, signed with the support key.
    const bool support = is_support_action(action);
    if (action != "lock_printer" && action != "unlock_printer" && !support)
        return refused("Secure Action: unknown action \"" + action + "\"", kErrSecureUnreadable);
    long long timeout = 0;
    std::string timeout_text;
    if (element_text(text, "timeout", &timeout_text)) {
        char* end = nullptr;
        timeout = std::strtoll(timeout_text.c_str(), &end, 10);
        if (timeout_text.empty() || *end != '\0' || timeout < 0)
            return refused("Secure Action: bad timeout", kErrSecureUnreadable);
    }
    if (model != profile.setting("model"))
        return refused("Secure Action: directive for another model");
    char* end = nullptr;
    const unsigned long serial_value = std::strtoul(serial.c_str(), &end, 10);
    const unsigned long own_serial = std::strtoul(profile.setting("serial").c_str(), nullptr, 10);
    if (serial.empty() || *end != '\0' || serial_value != own_serial)
        return refused("Secure Action: directive for another serial number");
    const unsigned long nonce = std::strtoul(nonce_text.c_str(), &end, 16);
    if (nonce_text.empty() || *end != '\0' || issued == 0 || nonce != issued)
        return refused("Secure Action: the nonce was not issued or is used");
    const std::string want = directive_code(profile.setting(support ? "support_key" : "lock_key"),
                                            model, static_cast<std::int32_t>(serial_value),
                                            static_cast<std::uint32_t>(nonce), action);
    if (want.empty() || !same_key(hmac, want))
        return refused("Secure Action: bad hmac");
    if (support) {
        s->support_action = action;
        SecureReply r;
        r.log = "Secure Action: support response " + action + " accepted";
        return r;
    }
    if (action == "lock_printer") {
        s->locked = true;
        s->relock_at.reset();
    } else {
        s->locked = false;
        s->relock_at.reset();
        if (timeout > 0)
            s->relock_at = now + std::chrono::seconds(timeout);
    }
    SecureReply r;
    r.log = "Secure Action: " + action + " accepted" +
            (timeout > 0 ? " for " + std::to_string(timeout) + " s" : "");
    return r;
}

// Level 0: a key change under the current pass key.
SecureReply key_change(Profile* profile, const std::string& text) {
    std::string current;
    if (root_name(text) != "keys" || find_tag(text, "set") == std::string::npos ||
        !element_text(text, "current_passkey", &current))
        return refused("Secure Action: the key change is unreadable", kErrSecureUnreadable);
    if (!same_key(current, profile->setting("pass_key")))
        return refused("Secure Action: wrong pass key");
    static const std::pair<const char*, const char*> kNew[] = {
        {"new_passkey", "pass_key"},
        {"new_host_authentication_key", "host_auth_key"},
        {"new_data_encryption_key", "data_key"},
        {"new_printer_lock_key", "lock_key"},
    };
    std::vector<std::pair<std::string, std::string>> changes;
    for (const auto& [element, setting] : kNew) {
        std::string value;
        if (!element_text(text, element, &value))
            continue;
        if (!is_key(value))
            return refused(std::string("Secure Action: ") + element + " is not 32 digits",
                           kErrSecureUnreadable);
        changes.emplace_back(setting, value);
    }
    std::string names;
    // A key changed to the default pass key is removed: the printer holds none of that kind.
    // The reply flags follow: a pass key of its own, a host authentication key and a data
    // encryption key each turn theirs on, and the default turns it off again.
    static const std::pair<const char*, const char*> kFlagOf[] = {
        {"pass_key", "pass_phrase"},
        {"host_auth_key", "host_auth"},
        {"data_key", "encryption"},
    };
    const std::string fallback = profile->setting("default_pass_key");
    for (const auto& [setting, value] : changes) {
        const bool isDefault = is_key(fallback) && same_key(value, fallback);
        const bool remove = setting != "pass_key" && isDefault;
        profile->set(setting, remove ? std::string() : value);
        for (const auto& [key, flag] : kFlagOf)
            if (setting == key)
                profile->set(flag, isDefault ? "0" : "1");
        names += " " + setting;
    }
    SecureReply r;
    r.log = "Secure Action: keys changed:" + (names.empty() ? std::string(" none") : names);
    return r;
}

}  // namespace

bool parse_dh_number(const std::string& text, std::uint64_t* value) {
    const std::string t = trim(text);
    const bool hex = t.rfind("0x", 0) == 0;
    const std::string digits = hex ? t.substr(2) : t;
    if (digits.empty() || digits.size() > 16)
        return false;
    for (char c : digits) {
        if (hex ? !std::isxdigit(static_cast<unsigned char>(c))
                : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    errno = 0;
    *value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    return errno == 0;
}

std::uint64_t mod_pow(std::uint64_t base, std::uint64_t exp, std::uint64_t mod) {
    std::uint64_t result = 1 % mod;
    base %= mod;
    while (exp != 0) {
        if (exp & 1)
            result = result * base % mod;
        base = base * base % mod;
        exp >>= 1;
    }
    return result;
}

SecureReply key_exchange(SecureState* s, const Profile& profile, const std::string& payload) {
    // A new exchange ends the session before it, whatever comes of it.
    s->session_key.clear();
    std::string m_text, g_text, h_text;
    std::uint64_t m = 0, g = 0, h = 0;
    if (root_name(payload) != "diffie_hellman" || !element_text(payload, "modulus", &m_text) ||
        !element_text(payload, "base", &g_text) ||
        !element_text(payload, "host_interim_key", &h_text) || !parse_dh_number(m_text, &m) ||
        !parse_dh_number(g_text, &g) || !parse_dh_number(h_text, &h))
        return refused("Key Exchange: the request is unreadable", kErrSecureUnreadable);
    // Every number below 2^31, so that products fit; base and interim key residues.
    if (m < 3 || m >= (1ull << 31) || g < 2 || g >= m || h < 1 || h >= m)
        return refused("Key Exchange: numbers out of range", kErrSecureUnreadable);
    const std::string half = profile.setting("session_key_half");
    if (half.size() != 16)
        return refused("Key Exchange: the profile has no 16-digit session_key_half",
                       kErrSecureUnreadable);
    const std::uint64_t priv = random31();
    const std::uint64_t interim = mod_pow(g, priv, m);
    const std::uint64_t shared = mod_pow(h, priv, m);
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(shared));
    s->session_key = std::string(text) + half;
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(interim));
    SecureReply r;
    r.payload = std::string(kDecl) + "<diffie_hellman><printer_interim_key>" + text +
                "</printer_interim_key></diffie_hellman>\n";
    r.log = "Key Exchange: session opened";
    return r;
}

SecureReply get_secure_action(SecureState* s, const Profile& profile, const std::string& payload) {
    const std::string key = std::move(s->session_key);
    s->session_key.clear();
    std::string plain, pass;
    if (key.empty())
        return refused("Get Secure Action: no session");
    if (!decrypt(key, payload, &plain) || root_name(plain) != "passkey" ||
        !element_text(plain, "passkey", &pass))
        return refused("Get Secure Action: the request does not decrypt to a pass key");
    if (!same_key(pass, profile.setting("pass_key")))
        return refused("Get Secure Action: wrong pass key");
    std::string keys = std::string(kDecl) + "<keys>";
    static const std::pair<const char*, const char*> kKeys[] = {
        {"data_encryption_key", "data_key"},
        {"host_authentication_key", "host_auth_key"},
        {"printer_lock_key", "lock_key"},
    };
    for (const auto& [element, setting] : kKeys) {
        // A setting that is not a key: the printer holds none.
        // A key the printer lacks is given as the default pass key.
        std::string v = profile.setting(setting);
        if (!is_key(v))
            v = profile.setting("default_pass_key");
        if (is_key(v))
            keys += std::string("<") + element + ">" + v + "</" + element + ">";
    }
    keys += "</keys>\n";
    SecureReply r;
    if (!encrypt(key, keys, &r.payload))
        return refused("Get Secure Action: cipher failure", kErrSecureUnreadable);
    OPENSSL_cleanse(keys.data(), keys.size());
    r.log = "Get Secure Action: keys given";
    return r;
}

SecureReply secure_action(SecureState* s, Profile* profile, std::uint8_t level,
                          const std::string& payload, SecureState::Clock::time_point now) {
    const std::string key = std::move(s->session_key);
    s->session_key.clear();
    if (level > 1)
        return refused("Secure Action: level " + std::to_string(level) + " is not served",
                       kErrSecureUnreadable);
    if (key.empty()) {
        if (level == 1)
            s->directive_nonce = 0;
        return refused("Secure Action: no session");
    }
    std::string plain;
    if (!decrypt(key, payload, &plain)) {
        if (level == 1)
            s->directive_nonce = 0;
        return refused("Secure Action: the payload does not decrypt", kErrSecureUnreadable);
    }
    return level == 1 ? directive(s, *profile, plain, now) : key_change(profile, plain);
}

}  // namespace printer_sim
