/*
 * Reads and writes named secrets as REG_SZ values under one registry key, and one constant table
 * rules which names exist and what form a value must have. Both directions look the name up in
 * that table before they touch the registry. Read then checks the stored text against its row and
 * hands it out only if it fits. Write stores a terminated UTF-16 copy, and WriteSetupValues calls
 * it for the rows that carry a set-up value. Working buffers that held a value are wiped before
 * return, and failure reports carry names, not values.
 */
#include "secrets/secrets.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "base/sysinfo.h"
#include "registry/winreg.h"

namespace corvix::secrets {

namespace {

// A digit count of 0 marks a free text, limited by the fourth column. With the last column true,
// the count is of printable characters instead of hexadecimal digits. A null set-up value makes
// WriteSetupValues pass the row over.
constexpr Row kRows[] = {
    {kKeyEncryptionKey, 32, "9c4f0e37d1b85a609c4f0e37d1b85a60"},
    {kDefaultPassKey, 32, "5e8c2f7a9b1d4036e7c05a2b8f913d64"},
    {kSessionKeyHalf, 16, "9c4f0e37d1b85a60"},
    {kAuthCodeDefaultKey, 32, nullptr},
    {kTransportCodeSLE4428, 4, "FFFF"},
    {kTransportCodeSLE4442, 6, "FFFFFF"},
    {kTransportKeyMifareA, 12, "FFFFFFFFFFFF"},
    {kTransportCodeGemClub, 8, "FFFFFFFF"},
    {kTransportCodeSLE5528, 6, "FFFFFF"},
    {kTransportCodeSLE5542, 6, "FFFFFF"},
    {kSnmpCommunity, 0, "rozizo", 64},
    {kDefaultAdvancedPassword, 10, nullptr, 0, true},
    {kRelayKey, 10, nullptr, 0, true},
    {kSupportRequestText, 0, "Qv7RmL2p9XkT4zW8nH3s", 20},
    {kFirmwareFtpServer, 0, nullptr, 253},
    {kFirmwareFtpUser, 0, nullptr, 128},
    {kFirmwareFtpPassword, 0, nullptr, 128},
    {kFelicaSystemKey, 16, nullptr},
    {kFelicaAreaKey, 16, nullptr},
    {kFelicaServiceKey, 16, nullptr},
    {kFelicaAreaCode, 4, nullptr},
    {kFelicaServiceCode, 4, nullptr},
};

// The comparison is exact, case included, although the registry itself ignores case in value
// names. A null name finds no row.
const Row* FindRow(const char16_t* name) {
    if (name == nullptr)
        return nullptr;
    for (const Row& row : kRows) {
        if (std::u16string_view(row.name) == name)
            return &row;
    }
    return nullptr;
}

// Characters beyond ASCII become question marks. Read calls this for a value only after WellFormed
// has accepted it, so a returned value has none replaced.
std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

void Report(const char16_t* name, const char* what) {
    const std::string line = "secrets: " + Narrow(name) + " " + what + "\n";
    OutputDebugStringA(line.c_str());
}

// Text rows need 1 to textChars characters, and the other rows an exact length, tested before the
// characters. A text of 20 characters passes a limit of 20, and one of 21 fails.
bool WellFormed(const Row& row, std::u16string_view text) {
    if (row.hexDigits == 0) {
        if (text.empty() || text.size() > static_cast<std::size_t>(row.textChars))
            return false;
        for (char16_t c : text) {
            // Refuses control characters, the blank, and everything above the tilde.
            if (c <= u' ' || c > u'~')
                return false;
        }
        return true;
    }
    if (text.size() != static_cast<std::size_t>(row.hexDigits))
        return false;
    if (row.printable) {
        for (char16_t c : text) {
            if (c < 0x21 || c > 0x7e)
                return false;
        }
        return true;
    }
    for (char16_t c : text) {
        // Both letter cases are accepted, and the value is returned in the case in which it was
        // stored.
        const bool hex =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

// explicit_bzero is used because a compiler may drop an ordinary memset on memory that is about to
// be freed. The whole buffer is cleared, not just the part the value filled.
void Wipe(std::vector<char16_t>& buffer) {
    explicit_bzero(buffer.data(), buffer.size() * sizeof(char16_t));
}

}  // namespace

// The table is static, so the span stays valid for the life of the program.
std::span<const Row> SetupTable() {
    return kRows;
}

bool Read(const char16_t* name, std::string* value) {
    const Row* row = FindRow(name);
    if (row == nullptr || value == nullptr) {
        // A null value pointer ends here too, under the same message. A null name is replaced,
        // since Report needs a text.
        Report(name != nullptr ? name : u"(none)", "is not a known secret");
        return false;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSecretsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        Report(name, "is missing (no secrets key)");
        return false;
    }
    DWORD type = 0;
    std::vector<char16_t> buffer(128);
    // Goes in as the buffer's capacity in bytes and comes back as the size of the data. A 32-digit
    // value stored with its terminator gives 66 bytes, so 33 characters, and 32 once the
    // terminator is taken off.
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) {
        Report(name, "is missing");
        return false;
    }
    // An odd number of bytes cannot be UTF-16 text.
    if (status != ERROR_SUCCESS || type != REG_SZ || bytes % 2 != 0) {
        Wipe(buffer);
        Report(name, "is malformed");
        return false;
    }
    std::u16string_view text(buffer.data(), bytes / 2);
    // The registry does not guarantee a terminator on REG_SZ data, so one is removed only if it is
    // there.
    if (!text.empty() && text.back() == u'\0')
        text.remove_suffix(1);
    const bool good = WellFormed(*row, text);
    if (good)
        *value = Narrow(text);
    // text is a view into this buffer, so the check and the copy must both come before the wipe.
    Wipe(buffer);
    if (!good)
        Report(name, "is malformed");
    return good;
}

bool Write(const char16_t* name, const std::string& value, std::string* error) {
    const Row* row = FindRow(name);
    if (row == nullptr) {
        *error = "not a known secret";
        return false;
    }
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSecretsKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        *error = "cannot create the secrets key (error " + std::to_string(status) + ")";
        return false;
    }
    std::u16string text(value.begin(), value.end());
    // The terminator is part of the string here, so the byte count passed below includes it, as
    // REG_SZ data should.
    text.push_back(u'\0');
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                            static_cast<DWORD>(text.size() * sizeof(char16_t)));
    // Wiped before the status is looked at, so a failed write clears the copy as well.
    explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        *error = "cannot write " + Narrow(name) + " (error " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

// Stops at the first row that fails, with that row's reason in *error. Rows written before it stay
// written, and existing values are overwritten.
bool WriteSetupValues(std::string* error) {
    for (const Row& row : kRows) {
        if (row.setupValue != nullptr && !Write(row.name, row.setupValue, error))
            return false;
    }
    return true;
}

}  // namespace corvix::secrets
