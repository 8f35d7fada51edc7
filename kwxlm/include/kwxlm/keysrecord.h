// The queue's record of the printer's keys, as the pass-key exchange fills it.
#pragma once

#include "security/keys_record.h"

namespace Corvix {
struct _tagSecKeys;
}

namespace kwxlm {

// A whole new record from the printer's keys: the host-authentication and data-encryption
// texts encrypted under the key-encryption key (the security library of the driver folder
// encrypts), their flags 1 where a key was given; the printer-lock entry stays empty. False,
// with the record zeroed, when a key text does not fit its entry (over 111 characters) or the
// key-encryption key or the library is missing.
bool FillSecurityKeysRecord(const Corvix::_tagSecKeys& keys, SecurityKeysRecord* record);

}  // namespace kwxlm
