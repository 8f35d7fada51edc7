// The support exchange of the engineering window without windows: the protected requests, the
// keyed digest and encoder of the mail relay, the relay's challenge and mail path, the
// response file's action and the checks of the new identity values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/wintypes.h"

namespace toolbox::support {

inline constexpr int kRequestCount = 15;
// The request names in list order; the last two only for a printer with a laminator.
const std::array<const char16_t*, kRequestCount>& RequestNames();
// A request name with every "_" as a blank.
std::u16string ListText(std::u16string_view name);
inline constexpr int RequestsShown(int laminatorType) {
    return laminatorType > 0 ? 15 : 13;
}

// RFC 2104 HMAC over MD5 (the security library's, seed 0).
void HMAC_MD5(const std::uint8_t* message, std::int32_t messageLength, const std::uint8_t* key,
              std::int32_t keyLength, std::uint8_t digest[16]);
// RFC 4648 Base64 with padding and a terminating zero: 1, or 0 with nothing written when the
// output does not fit in `capacity`.
std::int32_t base64_encode(const std::uint8_t* input, std::uint32_t length, char* output,
                           std::uint32_t capacity);

// The packed printer id of a 12-character serial: model code (case ignored; 7 when unknown)
// << 25 | year << 19 | week << 13 | sequence. The four fields go to the trace log.
std::uint32_t StringToPrinterID(const char* serial);
// 1 when the week is 1 to 52 and the model code known.
std::int32_t ValidatePrinterID(std::uint32_t id);

// The sender address check of Send Mail.
bool ValidSenderAddress(std::u16string_view address);

// The challenge after "unique_string" in a relay reply (17 characters after the marker's
// start, up to the next apostrophe); empty without either.
std::string ReadChallenge(std::string_view reply);
// 32 lower-case hexadecimal digits of HMAC_MD5(challenge) under the key.
std::string ChallengeAnswer(std::string_view challenge, std::string_view key);

inline constexpr char kRelayAgent[] = "TvlkMailServer";
inline constexpr char kChallengePath[] = "/TvlkMailServer/server.aspx";
inline constexpr char kMailSubject[] = "Advanced Configure Security";
inline constexpr std::size_t kMaxMailPath = 8191;
// The mail request's path; characters a request line cannot hold are percent-encoded, the rest
// goes as it is. Empty when it would pass 8191 characters.
std::string MailPath(std::string_view recipient, std::string_view sender,
                     std::string_view subject64, std::string_view data64, std::string_view fileName,
                     std::string_view answer);

// The response file's text: at most 1024 bytes, up to the first zero byte.
inline constexpr std::size_t kMaxResponse = 1024;
std::string ResponseText(std::string_view bytes);
// The action between "<action>" and "<printer model", "_" as blanks; empty without both tags,
// when they stand the other way round or when it passes 259 characters.
std::string ReadAction(std::string_view text);

// The identity values a response lets the user replace.
enum Kind : int {
    kNone = 0,
    kPhysicalAddress = 1,
    kOem = 2,
    kPrinterSerial = 3,
    kLaminatorSerial = 4,
    kPrintHeadSerial = 5
};
struct KindRow {
    Kind kind;
    const char* action;
    int limit;              // editor limit in characters
    UINT message;           // when the check fails
    std::int32_t selector;  // of QVWSetPrinterID
};
// The kind an action sets; kNone for others.
Kind KindOfAction(std::string_view action);
const KindRow& RowOf(Kind kind);
// The example appended to the label for a kind.
std::u16string KindExample(Kind kind, std::u16string_view addressPrefix,
                           std::u16string_view oemExample);

// Checks a typed value for `kind`: 0 with the value to send in *value, else the message id.
UINT CheckNewValue(Kind kind, std::u16string_view text, std::u16string_view addressPrefix,
                   std::u16string* value);

}  // namespace toolbox::support
