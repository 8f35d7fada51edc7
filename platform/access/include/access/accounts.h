// Account queries: the local accounts, the administrator test and the thread's user name.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"

using NET_API_STATUS = DWORD;

constexpr DWORD NERR_Success = 0;
constexpr DWORD FILTER_NORMAL_ACCOUNT = 0x0002;
constexpr DWORD MAX_PREFERRED_LENGTH = 0xFFFFFFFFu;
constexpr DWORD USER_PRIV_GUEST = 0;
constexpr DWORD USER_PRIV_USER = 1;
constexpr DWORD USER_PRIV_ADMIN = 2;
constexpr DWORD UF_SCRIPT = 0x0001;
constexpr DWORD UF_NORMAL_ACCOUNT = 0x0200;
constexpr DWORD UF_DONT_EXPIRE_PASSWD = 0x10000;

struct USER_INFO_0 {
    LPWSTR usri0_name;
};
struct USER_INFO_1 {
    LPWSTR usri1_name;
    LPWSTR usri1_password;  // always null
    DWORD usri1_password_age;
    DWORD usri1_priv;
    LPWSTR usri1_home_dir;
    LPWSTR usri1_comment;
    DWORD usri1_flags;
    LPWSTR usri1_script_path;
};
static_assert(sizeof(USER_INFO_1) == 56);

extern "C" {
// Only the local machine (null or empty server name), levels 0 and 1, normal accounts; all
// entries at once in one buffer freed with NetApiBufferFree.
NET_API_STATUS NetUserEnum(LPCWSTR servername, DWORD level, DWORD filter, LPBYTE* bufptr,
                           DWORD prefmaxlen, LPDWORD entriesread, LPDWORD totalentries,
                           LPDWORD resume_handle);
NET_API_STATUS NetApiBufferFree(LPVOID Buffer);
// The calling thread's account is root or in the administrators group.
BOOL IsUserAnAdmin();
// The calling thread's account name; the size counts characters with the terminator.
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
}
