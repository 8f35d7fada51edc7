// Security descriptors read into a form the mapping works on, and what they mean for a file,
// a folder, a named object or a queue.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/identity.h"
#include "access/winsec.h"

namespace corvix::access {

struct Entry {
    bool allow = true;
    std::uint8_t flags = 0;  // OBJECT_INHERIT_ACE ...
    std::uint32_t mask = 0;
    std::vector<std::uint8_t> sid;
};

struct Descriptor {
    std::uint16_t control = 0;
    std::optional<std::vector<std::uint8_t>> owner;
    std::optional<std::vector<std::uint8_t>> group;
    bool hasDacl = false;
    std::vector<Entry> dacl;
};

// Reads a self-relative descriptor of at most `size` bytes; nullopt when it is malformed
// (offsets, sizes and counts are all checked against the block).
std::optional<Descriptor> ReadDescriptor(const void* data, std::size_t size);
// Reads one whose size the caller does not know (a descriptor from an outside caller): the
// block's own sizes bound it, up to 64 KiB.
std::optional<Descriptor> ReadDescriptor(const void* data);
std::vector<std::uint8_t> WriteDescriptor(const Descriptor& d);
std::optional<std::vector<Entry>> ReadAcl(const void* acl, std::size_t size);
std::vector<std::uint8_t> WriteAcl(const std::vector<Entry>& entries);

// The SDDL text of a descriptor; nullopt with the Windows error in `error`.
std::optional<Descriptor> ParseSddl(std::u16string_view text, std::uint32_t& error);

// Rights the descriptor grants `uid`: entries in order, a denied bit stays denied. Generic
// rights are expanded with `generic` (read, write, execute, all). `owner` stands for CO.
// `inherited` evaluates the entries a child object inherits (object-inherit) instead of the
// object's own.
struct GenericMapping {
    std::uint32_t read, write, execute, all;
};
constexpr GenericMapping kFileMapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                      FILE_ALL_ACCESS};
std::uint32_t GrantedRights(const Descriptor& d, std::uint32_t uid, std::uint32_t owner,
                            const GenericMapping& generic, bool inherited = false);

// What a descriptor means for a file the account `creator` makes: its owner, group, mode and
// the further POSIX access-list entries. Never wider than the descriptor: an entry that cannot
// be carried is dropped.
struct FilePermissions {
    uid_t owner = 0;
    gid_t group = 0;
    unsigned mode = 0;  // with S_ISVTX for a folder that other accounts may write
    std::vector<std::pair<uid_t, unsigned>> users;   // named users, rwx bits
    std::vector<std::pair<gid_t, unsigned>> groups;  // named groups
};
FilePermissions MapToFile(const Descriptor& d, uid_t creator, gid_t creatorGroup, bool folder);

// Gives an open file (or a folder) the permissions; false with errno set when the mode cannot
// be set. Access-list entries that the file system refuses are dropped.
bool ApplyToFd(int fd, const FilePermissions& p);
bool ApplyToPath(const std::string& path, const FilePermissions& p);
// The same from a caller's descriptor, for a file or folder the calling process has just made
// (it becomes the creator): false with ERROR_INVALID_SECURITY_DESCR for a damaged descriptor.
bool ApplyDescriptor(int fd, const void* securityDescriptor, bool folder);

}  // namespace corvix::access
