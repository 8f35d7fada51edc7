// Roles per user: the role record, how the held records are built from the local accounts and
// the role file, how a user's record is found and what it allows. Pure functions of their
// inputs; traces go to the sink given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace toolbox {

#pragma pack(push, 1)
struct _Security {
    char userName[256];      // ANSI code page, zero-terminated
    std::uint8_t flags[32];  // 0-6 the features, 7-31 reserved
};
#pragma pack(pop)
static_assert(sizeof(_Security) == 288);
static_assert(offsetof(_Security, flags) == 256);

enum Feature : int {
    kFeatureJobLog = 0,
    kFeatureSaveRestore = 1,
    kFeatureFirmware = 2,
    kFeaturePrintHead = 3,
    kFeatureMagRead = 4,
    kFeatureMagWrite = 5,
    kFeatureWirelessSettings = 6,
    kFeatureCount = 7,
};
extern const char16_t* const kFeatureNames[kFeatureCount];

// A record with the name (at most 255 bytes) and every flag set to `flag`.
_Security MakeRecord(const std::u16string& name, std::uint8_t flag);
std::u16string RecordName(const _Security& r);

// Who runs the toolbox.
struct Who {
    std::u16string user;
    std::u16string domain;
    std::u16string machine;
    bool isAdmin = false;  // IsUserAnAdmin
    bool domainUser() const;
};

struct Account {
    std::u16string name;
    std::uint32_t privilege = 0;  // USER_PRIV_*
};

struct RoleState {
    std::vector<_Security> records;
    bool security = false;       // a role file counts: CheckSecurity enforces
    bool administrator = false;  // set while listing the accounts
};

using TraceSink = std::function<void(const std::string&)>;

// The user running the toolbox, and the machine's local accounts (nullopt when they cannot be
// listed).
Who CurrentWho();
std::optional<std::vector<Account>> LocalAccountList();

// The records of the enumerated accounts (nullopt: the enumeration failed); the names listed in
// the Security Roles panel go to `listed`.
void BuildUserRecords(const std::optional<std::vector<Account>>& accounts, const Who& who,
                      RoleState* state, std::vector<std::u16string>* listed,
                      const TraceSink& trace = {});

// Applies the role file (nullopt: missing or not to be trusted).
void LoadRoles(const Who& who, const std::optional<std::vector<_Security>>& file, RoleState* state,
               const TraceSink& trace = {});

// The user's held record, by plain name, else by domain\user; null when none.
const _Security* FindUserRecord(const RoleState& state, const Who& who, bool* byDomain = nullptr);
_Security* FindUserRecord(RoleState& state, const Who& who, bool* byDomain = nullptr);

bool CheckSecurity(const RoleState& state, const Who& who, int feature,
                   const TraceSink& trace = {});

// Save: clears flags 0-29 and sets those of the available features; feature 6 as well when the
// printer is reached over its wireless address on a network port.
void SetAvailableFeatures(_Security* record, const std::vector<int>& available,
                          bool wirelessReachedOnNetworkPort);
// What Save writes: the file's own records updated by the held ones when it holds at least as
// many; otherwise (or with no file) every held record in order.
std::vector<_Security> RecordsToWrite(const std::vector<_Security>& held,
                                      const std::optional<std::vector<_Security>>& file);

// The role file's bytes and back (a short last record is used as read).
std::vector<std::uint8_t> RoleImage(const std::vector<_Security>& records);
std::vector<_Security> ParseRoleImage(const std::vector<std::uint8_t>& bytes);

// The role file "<folder>/Security". Read: nullopt when missing, not a regular file, a link, or
// not owned by the system or an administrator, or writable by another account. Write: replaces
// the file as a whole, with the role-file descriptor.
std::filesystem::path RoleFilePath(const std::filesystem::path& libraryFolder);
std::optional<std::vector<_Security>> ReadRoleFile(const std::filesystem::path& path,
                                                   const TraceSink& trace = {});
bool WriteRoleFile(const std::filesystem::path& path, const std::vector<_Security>& records);

}  // namespace toolbox
