/*
 * Lists this computer's accounts in the NetUserEnum record layouts and answers who the calling
 * thread runs as. The listing comes from LocalAccounts and leaves in one LocalAlloc block whose
 * records point at text further on in the same block, so one NetApiBufferFree releases it all and
 * no single field may be freed. The other two queries start from ThreadUid, not from the listing.
 */
#include "access/accounts.h"

#include <cstring>
#include <string>
#include <vector>

#include "access/identity.h"
#include "base/codepage.h"
#include "base/localmem.h"
#include "base/winerror.h"

using namespace corvix::access;

extern "C" NET_API_STATUS NetUserEnum(LPCWSTR servername, DWORD level, DWORD filter, LPBYTE* bufptr,
                                      DWORD, LPDWORD entriesread, LPDWORD totalentries,
                                      LPDWORD resume_handle) {
    if (!bufptr || !entriesread || !totalentries)
        return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    *entriesread = *totalentries = 0;
    if (servername && *servername)
        return ERROR_BAD_NETPATH;  // only this computer's accounts
    if (level != 0 && level != 1)
        return ERROR_INVALID_LEVEL;
    if (filter != 0 && (filter & FILTER_NORMAL_ACCOUNT) == 0)
        return NERR_Success;  // there are no other kinds of account here
    if (resume_handle && *resume_handle != 0)
        return NERR_Success;  // everything went in the first call
    const std::vector<Account> accounts = LocalAccounts();
    // Converted once and kept in the order of `accounts`, because the sizing pass and the copy
    // loop must agree on each length.
    std::vector<std::u16string> names;
    std::size_t textBytes = 0;
    for (const Account& a : accounts) {
        names.push_back(corvix::Utf8ToUtf16(a.name));
        // The added 1 is the terminator: "root" and "bob" take 10 and 8 bytes.
        textBytes += (names.back().size() + 1) * sizeof(WCHAR);
    }
    const std::size_t record = level == 0 ? sizeof(USER_INFO_0) : sizeof(USER_INFO_1);
    // One block: the records, then an empty text for the fields without one, then the names.
    const std::size_t total = record * accounts.size() + sizeof(WCHAR) + textBytes;
    // LPTR zeroes the block, and that alone makes the WCHAR at `empty` an empty string, since
    // nothing writes it later.
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, total));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* empty = reinterpret_cast<WCHAR*>(block + record * accounts.size());
    auto* text = empty + 1;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        std::memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
        if (level == 0) {
            reinterpret_cast<USER_INFO_0*>(block)[i].usri0_name = text;
        } else {
            USER_INFO_1& u = reinterpret_cast<USER_INFO_1*>(block)[i];
            u.usri1_name = text;
            u.usri1_password = nullptr;
            u.usri1_priv = IsAdministrator(accounts[i].uid) ? USER_PRIV_ADMIN : USER_PRIV_USER;
            u.usri1_home_dir = empty;
            u.usri1_comment = empty;
            u.usri1_flags = UF_SCRIPT | UF_NORMAL_ACCOUNT | UF_DONT_EXPIRE_PASSWD;
            u.usri1_script_path = empty;
        }
        text += names[i].size() + 1;
    }
    *bufptr = block;
    *entriesread = *totalentries = static_cast<DWORD>(accounts.size());
    if (resume_handle)
        *resume_handle = 0;
    return NERR_Success;
}

extern "C" NET_API_STATUS NetApiBufferFree(LPVOID Buffer) {
    LocalFree(Buffer);
    return NERR_Success;
}

extern "C" BOOL IsUserAnAdmin() {
    return IsAdministrator(ThreadUid()) ? TRUE : FALSE;
}

extern "C" BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint32_t uid = ThreadUid();
    const auto name = NameOfUid(uid);
    // A uid without a name is given as its decimal digits, so the call still succeeds.
    const std::u16string w = corvix::Utf8ToUtf16(name ? *name : std::to_string(uid));
    // `*size` counts characters with the terminator: "root" needs 5, and 5 is stored both when the
    // buffer is too short and on success.
    if (!buffer || *size < w.size() + 1) {
        *size = static_cast<DWORD>(w.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
    *size = static_cast<DWORD>(w.size() + 1);
    return TRUE;
}
