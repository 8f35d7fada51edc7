// Files: CreateFileW and the calls on its handles. Windows paths map onto the machine root.
// Share modes hold between every open of one file in the root's processes: an open whose access
// an earlier open does not share, or whose sharing leaves out an earlier open's access, fails
// with ERROR_SHARING_VIOLATION. "\\.\" device paths go to the opener that the devices area
// installs (ERROR_FILE_NOT_FOUND while there is none).
#pragma once

#include <string_view>

#include "base/handle.h"
#include "base/wintypes.h"

constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

extern "C" {
// Without security attributes a new file is owner-only; with a descriptor, the access layer's
// resolver gives its owner and mode. GENERIC_ALL counts as read and write.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Overlapped I/O is not offered (ERROR_NOT_SUPPORTED).
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL DeleteFileW(LPCWSTR lpFileName);
}

namespace corvix {

// Opens a "\\.\" or "\\?\" path; returns INVALID_HANDLE_VALUE with the last error set.
using DeviceOpener = HANDLE (*)(std::u16string_view path, DWORD access, DWORD share,
                                DWORD disposition);
void SetDeviceOpener(DeviceOpener opener);

// The descriptor of a file handle, or -1 (ERROR_INVALID_HANDLE) for any other handle.
int FileDescriptorOf(HANDLE h);

}  // namespace corvix
