// Apart from the spooler's header, whose error names overlap the account header's.
#include "username.h"
#include "access/accounts.h"

namespace corvix::render {

bool CurrentUserName(WCHAR* out, DWORD capacity) {
    DWORD size = capacity;
    return GetUserNameW(out, &size) != FALSE;
}

}  // namespace corvix::render
