// The repair of a failed host authentication or job decryption; in its first form it cannot
// repair anything, so the job is cancelled.
#include "kwxlm/port.h"

BOOL CQVCPort::HandleAuthFail(DWORD) {
    return FALSE;
}
