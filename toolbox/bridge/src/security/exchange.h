// The secure-action exchange as the bridge runs it: the Diffie-Hellman key exchange that gives a
// session key, the secure action sent under it, the pass-phrase text and the printer's identity.
// Every buffer that held a key or a plain secret is cleared before it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../access/access.h"
#include "base/wintypes.h"
#include "cipher.h"

namespace Corvix {
struct QVPrinterInfo;
}

namespace corvix::bridge::sec {

// The pass phrase as the printer takes it: its MD5 (seed 0) as 32 lower-case digits, or the
// default pass key when it is empty. False when the default pass key cannot be read.
bool PassPhraseText(const char* phrase, std::string* out);
// The default pass key setting.
bool DefaultPassKey(std::string* out);

// The key exchange on an open queue: the host's numbers sent as "Key Exchange", the printer's
// interim key read back; `trigger` starts the request before the read and asks for a reply of
// at least two bytes. The session key (32 digits) on success.
bool KeyExchange(const Queue& q, bool trigger, std::string* session);

// An 8-bit text encrypted under the session key as "Secure Action" with "Secure Level", then
// the request and its reply header checked.
bool SendSecureAction(const Queue& q, const std::string& session, const std::string& text,
                      DWORD level);

// R1 "Get Printer ID" read with the message library; the record zeroed when that fails.
bool PrinterIdentity(HANDLE printer, Corvix::QVPrinterInfo* info);

// R1 "GetNONCE" on a queue handle of its own; false when the request fails.
bool ReadNonce(const WCHAR* queue, std::u16string* nonce);

}  // namespace corvix::bridge::sec
