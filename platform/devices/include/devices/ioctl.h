// Device I/O controls on handles that CreateFileW opened on "\\.\" device paths: the USB
// printer interface of a USBPRINT device's parent, and the interfaces of other USB devices that
// their tree folder lists in "interfaces" (one class GUID text a line), as
// "\\.\" + instance id with '#' for '\' + "#" + class (compared without case). A smart-card
// reader's folder may give its unit number in "unit_number" (decimal or 0x hexadecimal).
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

constexpr DWORD FILE_DEVICE_SMARTCARD = 0x00000031;
// A reader attribute: 4-byte attribute id in, its value out.
constexpr DWORD IOCTL_SMARTCARD_GET_ATTRIBUTE =
    CTL_CODE(FILE_DEVICE_SMARTCARD, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_SMARTCARD_GET_ATTRIBUTE == 0x00310008);
// The vendor-defined attribute 1: the reader's unit number (a DWORD).
constexpr DWORD SCARD_ATTR_VENDOR_UNIT_NUMBER = 0x7FFF0001;

extern "C" {
// A handle that is no device gives ERROR_INVALID_HANDLE; a control the device does not know
// gives ERROR_INVALID_FUNCTION; an attribute the reader does not have, ERROR_NOT_SUPPORTED.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);
}
