// The identity map that every descriptor, rights check and account query uses:
//  SY  the account of the root's spooler service (the owner of <root>/run; root when installed)
//  BA, PU  root and the members of the group that HKLM
//      "SYSTEM\CurrentControlSet\Control\Print" value "AdministratorsGroup" names
//  AU, WD, IU  the local accounts: root, and uid 1000 and up but 65534
//  CO  the creator (owner) of the object
// A local account's SID is S-1-5-21-0-0-0-<uid>. Accounts come from NSS, or from a
// passwd/group pair that a test names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvix::access {

enum class Principal {
    None,           // a SID that maps to nobody here
    System,         // SY
    Admins,         // BA
    Power,          // PU
    Authenticated,  // AU
    Everyone,       // WD
    Interactive,    // IU
    CreatorOwner,   // CO
    Account,        // one account, by uid
};

struct Identity {
    Principal principal = Principal::None;
    std::uint32_t uid = 0;  // for Account
};

// The identity of "S-1-..." text or a two-letter alias; nullopt for text that is neither.
std::optional<Identity> IdentityOfSddl(std::u16string_view text);
// The binary SID of an identity (nullopt for None).
std::optional<std::vector<std::uint8_t>> SidOf(const Identity& id);
// The identity a binary SID names (checked against `size`).
std::optional<Identity> IdentityOfSid(const void* sid, std::size_t size);

std::uint32_t ServiceUid();
bool IsServiceAccount(std::uint32_t uid);
bool IsLocalAccount(std::uint32_t uid);
bool IsAdministrator(std::uint32_t uid);
// The administrators group, when the setting names an existing group.
std::optional<std::uint32_t> AdministratorsGid();
std::optional<std::uint32_t> UidOfName(const std::string& name);
std::optional<std::string> NameOfUid(std::uint32_t uid);

// The account the calling thread acts for: the impersonated client inside the service,
// otherwise the process's own.
std::uint32_t ThreadUid();

// Whether `id` covers the account `uid` (`owner` stands for CO).
bool Covers(const Identity& id, std::uint32_t uid, std::uint32_t owner);

struct Account {
    std::string name;
    std::uint32_t uid;
    std::uint32_t gid;
};
// Local accounts in the order of the password database.
std::vector<Account> LocalAccounts();

// The accounts' domain: the computer name.
std::u16string DomainName();

// Tests: read accounts from these files instead of NSS (empty strings: back to NSS).
void UseAccountFiles(const std::string& passwd, const std::string& group);

}  // namespace corvix::access
