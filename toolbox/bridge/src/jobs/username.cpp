/*
 * Asks GetUserNameW for the name, keeping the size it writes back local.
 */
#include "username.h"

#include "access/accounts.h"

namespace corvix::bridge {

bool CurrentUserName(WCHAR* out, DWORD capacity) {
    DWORD size = capacity;
    return GetUserNameW(out, &size) != FALSE;
}

}  // namespace corvix::bridge
