// Named kernel objects shared between processes, and page-file-backed sections.
//
// Names are scoped to the machine root: an object lives in <root>/run/kobj/ while a handle to
// it is open in some process; one left behind by a process that died is replaced at the next
// create (and is not found by an open). "Global\" and "Local\" name two namespaces; a name
// without a prefix is a local one. Local names are per account. The service account (the
// owner of <root>/run) keeps its objects in <root>/run/kobj-sy/, which only it writes, and
// opens or creates them only there; other accounts look there first, so nobody can create
// or replace an object before the service does. Names are case-sensitive, at most MAX_PATH
// characters, and hold no further backslash. Creating an existing object opens it and sets
// ERROR_ALREADY_EXISTS; a name taken by an object of another kind gives ERROR_INVALID_HANDLE.
//
// Access: the creator's security descriptor decides who may open the object, mapped to the
// file's owner, group and mode by the resolver that the access layer installs. Without a
// descriptor (or without a resolver) only the creator's account (and root) may open it.
// Handle inheritance is not carried into child processes; a child opens the object by name.
#pragma once

#include <cstdint>

#include "base/handle.h"
#include "base/wintypes.h"

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD SEC_COMMIT = 0x08000000;
constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_EXECUTE = 0x0020;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

extern "C" {
// Only page-file-backed sections (hFile INVALID_HANDLE_VALUE) with a size above 0.
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// Offsets are multiples of 65536; 0 bytes maps the rest of the section. A view keeps its
// section alive after the handle is closed.
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
}

namespace corvix {

struct ObjectSecurity {
    std::uint32_t owner;  // uid
    std::uint32_t group;  // gid
    std::uint32_t mode;   // permission bits for owner, group and others (e.g. 0660)
};
// Maps a security descriptor to the owner, group and mode of the file that holds the object;
// false when the descriptor is not valid (the create then fails with
// ERROR_INVALID_SECURITY_DESCR).
using SecurityDescriptorResolver = bool (*)(const void* securityDescriptor, ObjectSecurity* out);
// Gives a new object's file (still unnamed, owner, group and mode set) the access-list entries
// of the descriptor that owner, group and mode cannot carry.
using SecurityDescriptorFileHook = void (*)(const void* securityDescriptor, int fd);
void SetSecurityDescriptorResolver(SecurityDescriptorResolver resolver,
                                   SecurityDescriptorFileHook fileHook = nullptr);

// The account the root's spooler service runs as: the owner of <root>/run (root in an
// installed root), else of the root itself.
std::uint32_t ServiceAccountUid();
// The installed resolver's answer; false without a resolver or for a descriptor it refuses.
bool ResolveSecurityDescriptor(const void* securityDescriptor, ObjectSecurity* out);

// The file that holds a named section (borrowed: valid while the handle is open), whose owner,
// group, mode and access list say who may open the object; -1 for any other handle.
int NamedSectionFile(HANDLE section);

}  // namespace corvix
