// The toolbox's security descriptor and how its files in shared folders are opened.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "access/winsec.h"
#include "base/handle.h"
#include "base/wintypes.h"

namespace toolbox {

// Full access for SY and BA; read, write and execute for AU.
inline constexpr char16_t kToolboxSddl[] =
    u"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GRGWGX;;;AU)";
// The role file's: other accounts may only read.
inline constexpr char16_t kRoleFileSddl[] =
    u"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GRGX;;;AU)";

// A descriptor built from its text, with security attributes pointing at it. When the text
// cannot be converted, `attributes()` is null and objects get the creator's default security.
class SecurityDescriptor {
public:
    explicit SecurityDescriptor(const char16_t* sddl);
    ~SecurityDescriptor();
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The toolbox descriptor, built once per process.
SecurityDescriptor& ToolboxDescriptor();

enum class OpenMode { Read, Append, Replace };

// Opens a file of a shared folder: never through a link, never anything but a regular file.
// A file it creates gets `descriptor` (null: owner-only). -1 with errno on failure.
int OpenToolboxFile(const std::filesystem::path& path, OpenMode mode,
                    PSECURITY_DESCRIPTOR descriptor);

// Creates a folder with `descriptor`: 0, ERROR_ALREADY_EXISTS (183), ERROR_PATH_NOT_FOUND (3)
// or another Windows error.
DWORD CreateToolboxFolder(const std::filesystem::path& path, PSECURITY_DESCRIPTOR descriptor);

// A Windows folder path of the machine as a native one.
std::filesystem::path NativePath(const std::u16string& windowsPath);

}  // namespace toolbox
