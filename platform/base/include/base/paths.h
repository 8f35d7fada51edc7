// The machine root and the mapping of Windows paths onto it. "C:\x\y" is <root>/drive_c/x/y;
// a component that does not exist with the case given is looked up without case; "\\.\"
// device paths are not files and are refused here; a native path outside the root reads as
// "Z:\...".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/wintypes.h"

namespace corvix {

std::filesystem::path MachineRoot();  // CORVIX_ROOT, else /var/lib/corvix

// The native path of a Windows path. Returns an empty path and sets the last error on a path
// that names no file: a device path (ERROR_BAD_PATHNAME), a network path (ERROR_BAD_NETPATH),
// an embedded NUL or a bad drive (ERROR_INVALID_NAME), a component longer than 255 bytes
// (ERROR_FILENAME_EXCED_RANGE). ".." never climbs above the drive.
std::filesystem::path MapWindowsPath(std::u16string_view p);
// Inverse of MapWindowsPath; a path outside the root's drives reads as "Z:\...".
std::u16string ToWindowsPath(const std::filesystem::path& native);

// "\\.\NAME" and "\\?\GLOBALROOT..." device forms, which belong to the devices area.
bool IsDevicePath(std::u16string_view p);

std::u16string SystemDirectory();             // "C:\Windows\System32"
std::u16string WindowsDirectory();            // "C:\Windows"
std::u16string SpoolerDriverDirectory();      // "C:\Windows\System32\spool\drivers\x64\3\"
std::filesystem::path SpoolerDriverFolder();  // the same, mapped
std::filesystem::path SystemFolder();         // <root>/drive_c/Windows/System32

// The toolbox's install folder, from which its bridge and the card libraries it loads are
// taken (never the current folder): the main program's folder, unless a host (a test) named
// another; an empty path restores that.
std::filesystem::path ToolboxFolder();
void SetToolboxFolder(const std::filesystem::path& folder);

}  // namespace corvix

extern "C" {
// Windows size rules: the length without the NUL, or the size needed (with the NUL) when the
// buffer is too small.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
}
