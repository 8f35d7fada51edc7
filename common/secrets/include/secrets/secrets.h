// The one reader of the secrets that the system keeps as settings: REG_SZ values under HKLM
// "Software\Tarsen\KWX Series Q Card Printer\Secrets", written by administrators (set-up and
// test fixtures write the set-up table below), readable by every local user. A missing or
// malformed value fails the read and is reported to the debugger output by its name only;
// a value's text never reaches a log.
//
//   std::string kek;
//   if (!corvix::secrets::Read(corvix::secrets::kKeyEncryptionKey, &kek)) return 0;
#pragma once

#include <span>
#include <string>

namespace corvix::secrets {

inline constexpr char16_t kKeyEncryptionKey[] = u"KeyEncryptionKey";
inline constexpr char16_t kDefaultPassKey[] = u"DefaultPassKey";
inline constexpr char16_t kSessionKeyHalf[] = u"SessionKeyHalf";
inline constexpr char16_t kAuthCodeDefaultKey[] = u"AuthCodeDefaultKey";
// The smart cards' factory transport codes (hex), presented when no code was set.
inline constexpr char16_t kTransportCodeSLE4428[] = u"TransportCodeSLE4428";
inline constexpr char16_t kTransportCodeSLE4442[] = u"TransportCodeSLE4442";
inline constexpr char16_t kTransportKeyMifareA[] = u"TransportKeyMifareA";
inline constexpr char16_t kTransportCodeGemClub[] = u"TransportCodeGemClub";
inline constexpr char16_t kTransportCodeSLE5528[] = u"TransportCodeSLE5528";
inline constexpr char16_t kTransportCodeSLE5542[] = u"TransportCodeSLE5542";
// The text shared with the support party whose MD5 keys the advanced configuration request.
inline constexpr char16_t kSupportRequestText[] = u"SupportRequestText";
// The SNMP community of printer discovery (a text setting; its absence means the default).
inline constexpr char16_t kSnmpCommunity[] = u"SnmpCommunity";
// The toolbox's default advanced password (ten printable ASCII characters).
inline constexpr char16_t kDefaultAdvancedPassword[] = u"DefaultAdvancedPassword";
// The key shared with the support mail relay (ten printable ASCII characters; set-up writes
// the default advanced password's value).
inline constexpr char16_t kRelayKey[] = u"RelayKey";
// The firmware update server of the toolbox and its login (pre-filled in the FTP login).
inline constexpr char16_t kFirmwareFtpServer[] = u"FirmwareFtpServer";
inline constexpr char16_t kFirmwareFtpUser[] = u"FirmwareFtpUser";
inline constexpr char16_t kFirmwareFtpPassword[] = u"FirmwareFtpPassword";
// The FeliCa application's keys (16 hexadecimal digits) and area and service codes (4); the
// installation supplies them, set-up writes none.
inline constexpr char16_t kFelicaSystemKey[] = u"FelicaSystemKey";
inline constexpr char16_t kFelicaAreaKey[] = u"FelicaAreaKey";
inline constexpr char16_t kFelicaServiceKey[] = u"FelicaServiceKey";
inline constexpr char16_t kFelicaAreaCode[] = u"FelicaAreaCode";
inline constexpr char16_t kFelicaServiceCode[] = u"FelicaServiceCode";

// The registry key under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kSecretsKey[] = u"Software\\Tarsen\\KWX Series Q Card Printer\\Secrets";

struct Row {
    const char16_t* name;
    int hexDigits;           // the value is exactly this many hexadecimal digits (0: a text)
    const char* setupValue;  // what set-up writes; null: no value is specified
    int textChars = 0;       // a text: 1 to this many printable ASCII characters, no blank
    bool printable = false;  // hexDigits counts printable ASCII characters instead
};

// Every secret the system reads, with what set-up writes.
std::span<const Row> SetupTable();

// The value's text. False (logged by name) when the value is missing, not REG_SZ, or not of
// its row's form; *value is then untouched. A name outside the table is refused.
bool Read(const char16_t* name, std::string* value);

// Writes one value (administrators only). False with a reason on failure.
bool Write(const char16_t* name, const std::string& value, std::string* error);

// Writes every row that has a set-up value. False with a reason on failure.
bool WriteSetupValues(std::string* error);

}  // namespace corvix::secrets
