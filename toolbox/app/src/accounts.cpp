// Who runs the toolbox and which accounts the machine has.
#include "access/accounts.h"
#include "access/identity.h"
#include "base/sysinfo.h"
#include "toolbox/roles.h"

namespace toolbox {

Who CurrentWho() {
    Who who;
    WCHAR name[257] = {};
    // 257 leaves room for the longest Windows user name, 256 characters, and its terminator. When
    // the call fails, who.user keeps its default.
    DWORD size = 257;
    if (GetUserNameW(name, &size))
        who.user = name;
    who.domain = corvix::access::DomainName();
    who.machine = corvix::ComputerName();
    who.isAdmin = IsUserAnAdmin() != FALSE;
    return who;
}

// An empty list means that no account was returned, while nullopt means that the enumeration
// itself failed.
std::optional<std::vector<Account>> LocalAccountList() {
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    // Level 1 has to match the USER_INFO_1 cast below. MAX_PREFERRED_LENGTH asks for the whole
    // list in one call, so no resume handle is passed.
    if (NetUserEnum(nullptr, 1, FILTER_NORMAL_ACCOUNT, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                    nullptr) != NERR_Success) {
        if (buffer)
            NetApiBufferFree(buffer);
        return std::nullopt;
    }
    std::vector<Account> out;
    const auto* users = reinterpret_cast<const USER_INFO_1*>(buffer);
    for (DWORD i = 0; i < read; ++i)
        out.push_back({users[i].usri1_name ? users[i].usri1_name : u"", users[i].usri1_priv});
    NetApiBufferFree(buffer);
    return out;
}

}  // namespace toolbox
