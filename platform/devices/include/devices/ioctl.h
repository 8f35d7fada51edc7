// Device I/O controls on handles that CreateFileW opened on "\\.\" device paths.
#pragma once

#include "base/fileapi.h"
#include "base/wintypes.h"

constexpr DWORD FILE_DEVICE_UNKNOWN = 0x00000022;
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
// The USB printing class status request: one byte of the printer's port status.
constexpr DWORD IOCTL_USBPRINT_GET_LPT_STATUS =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 12, METHOD_BUFFERED, FILE_ANY_ACCESS);

extern "C" {
// A handle that is no device gives ERROR_INVALID_HANDLE; a control the device does not know
// gives ERROR_INVALID_FUNCTION.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);
}
