/*
 * Decides which toolbox features each account may use and keeps those decisions in a role file.
 * BuildUserRecords makes default records from the machine's accounts, and LoadRoles then overlays
 * what ReadRoleFile found. CheckSecurity answers feature queries from the resulting RoleState. For
 * saving, RecordsToWrite merges the held records into the file's list and WriteRoleFile replaces
 * the file. Records are matched by user name throughout, and the file is a plain run of _Security
 * structures.
 */
#include "toolbox/roles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "access/accounts.h"
#include "access/identity.h"
#include "base/codepage.h"
#include "base/wstr.h"
#include "toolbox/files.h"

namespace toolbox {

const char16_t* const kFeatureNames[kFeatureCount] = {
    u"Job Log",
    u"Save/Restore",
    u"Firmware and Lookup Tables",
    u"Print head options (Printer Settings Page)",
    u"Mag Read (Magnetic Encoding)",
    u"Mag Write (Magnetic Encoding)",
    u"Wireless Settings",
};

namespace {

void Trace(const TraceSink& trace, const std::string& text) {
    if (trace)
        trace(text);
}

// Folds only A-Z, so other letters must match exactly.
bool SameText(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string Ansi(const std::u16string& s) {
    return corvix::Utf16ToAnsi(s);
}

}  // namespace

// An account counts as a domain user when its domain is not the machine's own name, ignoring case.
bool Who::domainUser() const {
    return !SameText(domain, machine);
}

// Starting from a zeroed record matters: LoadRoles and RecordsToWrite compare the whole name field
// with memcmp, including the bytes after the terminator. Names are cut to 255 bytes.
_Security MakeRecord(const std::u16string& name, std::uint8_t flag) {
    _Security r{};
    const std::string a = Ansi(name);
    std::memcpy(r.userName, a.data(), std::min<std::size_t>(a.size(), 255));
    std::memset(r.flags, flag, sizeof r.flags);
    return r;
}

// The length is bounded by the field, so a name without a terminator is not read past its end.
std::u16string RecordName(const _Security& r) {
    return corvix::AnsiToUtf16(std::string(r.userName, strnlen(r.userName, sizeof r.userName)));
}

// Without an account list the state is left as it was. Otherwise the records are rebuilt, while
// the names are appended to listed without clearing it. The administrator flag is only ever raised
// here, so the caller must start with a fresh state.
void BuildUserRecords(const std::optional<std::vector<Account>>& accounts, const Who& who,
                      RoleState* state, std::vector<std::u16string>* listed,
                      const TraceSink& trace) {
    if (!accounts)
        return;
    const bool domain = who.domainUser();
    state->records.clear();
    state->records.reserve(accounts->size() + (domain ? 1 : 0));
    for (const Account& a : *accounts) {
        _Security r = MakeRecord(a.name, 1);
        if (listed)
            listed->push_back(a.name);
        Trace(trace, Ansi(a.name));
        const bool current = a.name == who.user;
        // Administrator status is tested before the privilege level, so the current user keeps
        // full flags even when the account is listed as an ordinary user. Other guest and user
        // accounts lose all flags; the remaining accounts keep them.
        if (current && who.isAdmin) {
            state->administrator = true;
        } else if (a.privilege == USER_PRIV_GUEST || a.privilege == USER_PRIV_USER) {
            std::memset(r.flags, 0, sizeof r.flags);
        } else if (current) {
            state->administrator = true;
        }
        state->records.push_back(r);
    }
    // A domain user gets an extra record at the end, in addition to the machine's accounts.
    if (domain) {
        state->records.push_back(MakeRecord(who.user, who.isAdmin ? 1 : 0));
        if (who.isAdmin)
            state->administrator = true;
        if (listed)
            listed->push_back(who.user);
        Trace(trace, Ansi(who.user));
    }
}

// Call this after BuildUserRecords, whose administrator flag picks the branch and whose records
// the administrator branch updates. Without a file, state->security is not set here, and
// CheckSecurity allows everything while it is false.
void LoadRoles(const Who& who, const std::optional<std::vector<_Security>>& file, RoleState* state,
               const TraceSink& trace) {
    if (!who.isAdmin && !state->administrator) {
        Trace(trace, "Form1_Load::Guest case");
        state->records.assign(1, MakeRecord(who.user, 0));
        if (!file)
            return;
        state->security = true;
        Trace(trace, "Form1_Load::File Exist");
        const std::string plain = Ansi(who.user);
        const std::string qualified = Ansi(who.domain + u"\\" + who.user);
        // The first record matching either form of the name wins, in file order.
        for (const _Security& r : *file) {
            const std::string name(r.userName, strnlen(r.userName, sizeof r.userName));
            if (name == plain) {
                Trace(trace, "Form1_Load::Normal User found");
            } else if (name == qualified) {
                Trace(trace, "Form1_Load::Domain user found");
            } else {
                continue;
            }
            state->records[0] = r;
            return;
        }
        // A file that does not mention this user leaves every feature enabled.
        state->records[0] = MakeRecord(who.user, 1);
        return;
    }
    Trace(trace, "Form1_Load::Admin user");
    if (!file)
        return;
    state->security = true;
    // Only accounts already held take values from the file; a file record for an account that is
    // not held is passed over.
    for (const _Security& r : *file) {
        for (_Security& held : state->records) {
            if (std::memcmp(held.userName, r.userName, sizeof held.userName) == 0) {
                held = r;
                break;
            }
        }
    }
}

_Security* FindUserRecord(RoleState& state, const Who& who, bool* byDomain) {
    // Casting const away is valid because the state passed in is not const. Sharing the search
    // keeps both overloads in agreement.
    return const_cast<_Security*>(
        FindUserRecord(static_cast<const RoleState&>(state), who, byDomain));
}

// Two passes make a plain name win over a domain-qualified one wherever they stand in the list.
// The pointer refers into state.records and is invalid once that vector changes. byDomain is not
// written when nothing is found.
const _Security* FindUserRecord(const RoleState& state, const Who& who, bool* byDomain) {
    for (const _Security& r : state.records) {
        if (RecordName(r) == who.user) {
            if (byDomain)
                *byDomain = false;
            return &r;
        }
    }
    const std::u16string qualified = who.domain + u"\\" + who.user;
    for (const _Security& r : state.records) {
        if (RecordName(r) == qualified) {
            if (byDomain)
                *byDomain = true;
            return &r;
        }
    }
    return nullptr;
}

// Access is open when security is off or the user has no record. Otherwise the user's own flag for
// the feature decides.
bool CheckSecurity(const RoleState& state, const Who& who, int feature, const TraceSink& trace) {
    if (!state.security)
        return true;
    // Checked before the number is used as a subscript into flags.
    if (feature < 0 || feature >= 32)
        return false;
    bool byDomain = false;
    const _Security* r = FindUserRecord(state, who, &byDomain);
    if (!r)
        return true;
    Trace(trace,
          byDomain ? "CheckSecurity::Domain user found" : "CheckSecurity::Normal user found");
    return r->flags[feature] != 0;
}

// Clears the first 30 flags, then sets the listed ones; feature numbers out of range are ignored.
void SetAvailableFeatures(_Security* record, const std::vector<int>& available,
                          bool wirelessReachedOnNetworkPort) {
    std::memset(record->flags, 0, 30);
    for (int f : available) {
        if (f >= 0 && f < kFeatureCount)
            record->flags[f] = 1;
    }
    // Applied last, so this flag ends up set even when the list leaves it out.
    if (wirelessReachedOnNetworkPort)
        record->flags[kFeatureWirelessSettings] = 1;
}

// Keeps the file's accounts that are not held: a file of three records and one held match gives
// three records with one replaced. With no file, or one shorter than the held list, the held list
// is written as it is.
std::vector<_Security> RecordsToWrite(const std::vector<_Security>& held,
                                      const std::optional<std::vector<_Security>>& file) {
    if (!file || file->size() < held.size())
        return held;
    std::vector<_Security> out = *file;
    for (const _Security& h : held) {
        for (_Security& r : out) {
            if (std::memcmp(r.userName, h.userName, sizeof r.userName) == 0) {
                r = h;
                break;
            }
        }
    }
    return out;
}

// The memory layout of _Security is the file format, with no header or version. Changing the
// structure makes existing files unreadable.
std::vector<std::uint8_t> RoleImage(const std::vector<_Security>& records) {
    std::vector<std::uint8_t> out(records.size() * sizeof(_Security));
    if (!records.empty())
        std::memcpy(out.data(), records.data(), out.size());
    return out;
}

std::vector<_Security> ParseRoleImage(const std::vector<std::uint8_t>& bytes) {
    std::vector<_Security> out;
    for (std::size_t at = 0; at < bytes.size(); at += sizeof(_Security)) {
        _Security r{};
        // A short last piece is padded with zeros, so one and a half records are read as two.
        std::memcpy(&r, bytes.data() + at, std::min(sizeof r, bytes.size() - at));
        // Bytes from a file may lack a terminator, so one is forced.
        r.userName[sizeof r.userName - 1] = 0;
        out.push_back(r);
    }
    return out;
}

std::filesystem::path RoleFilePath(const std::filesystem::path& libraryFolder) {
    return libraryFolder / "Security";
}

namespace {

// Only a file that the system or an administrator owns, and that no other account may write,
// decides anyone's role.
bool Trusted(const struct stat& st) {
    const bool ownerOk = st.st_uid == 0 || corvix::access::IsServiceAccount(st.st_uid) ||
                         corvix::access::IsAdministrator(st.st_uid);
    if (!ownerOk || (st.st_mode & S_IWOTH))
        return false;
    // Group write access is accepted only for group 0 or the administrators' group. If that group
    // cannot be found, only group 0 remains.
    if (st.st_mode & S_IWGRP) {
        const auto admins = corvix::access::AdministratorsGid();
        if (st.st_gid != 0 && (!admins || *admins != st.st_gid))
            return false;
    }
    return true;
}

}  // namespace

// Returns nullopt when the file cannot be opened or fails the ownership check. An empty file gives
// an empty list instead, which LoadRoles still treats as an existing file.
std::optional<std::vector<_Security>> ReadRoleFile(const std::filesystem::path& path,
                                                   const TraceSink& trace) {
    const int fd = OpenToolboxFile(path, OpenMode::Read, nullptr);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // The check uses the open descriptor, so it applies to the very file that is read, even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !Trusted(st)) {
        ::close(fd);
        Trace(trace, "Form1_Load::Role file not trusted");
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buf, buf + n);
        if (bytes.size() > (1u << 24))
            break;  // far beyond any machine's accounts
    }
    ::close(fd);
    return ParseRoleImage(bytes);
}

// Writes a temporary file and renames it over the old one, so a reader sees either the old content
// or the new, never a half-written file. On failure the temporary file is removed and the old one
// stays.
bool WriteRoleFile(const std::filesystem::path& path, const std::vector<_Security>& records) {
    static SecurityDescriptor roleSd(kRoleFileSddl);
    std::filesystem::path temp = path;
    // Appending to the path keeps the temporary file in the same folder, as rename cannot cross
    // file systems.
    temp += ".new";
    ::unlink(temp.c_str());
    const int fd = OpenToolboxFile(temp, OpenMode::Replace, roleSd.descriptor());
    if (fd < 0)
        return false;
    const std::vector<std::uint8_t> image = RoleImage(records);
    std::size_t done = 0;
    while (done < image.size()) {
        // A write may take only part of the data, so the loop continues from where it stopped.
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    const bool ok = done == image.size() && ::fsync(fd) == 0;
    ::close(fd);
    // The new file replaces whatever stood there, so an untrusted file is never kept.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace toolbox
