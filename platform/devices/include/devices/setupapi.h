// The device tree of the set-up and configuration-manager calls. The tree is read from
// <root>/sys when the machine root has one (tests and the demo supply their own), else from the
// system's /sys. In such a tree every folder below "devices" that holds a file "instance_id" is
// a device: its instance id is that file's first line, its parent the nearest such folder above
// it, its class the GUID in "class_guid" (printer class for "USBPRINT\" devices, USB class for
// "USB\" devices when the file is missing). A device's hardware key is the registry key
// HKLM "SYSTEM\CurrentControlSet\Enum\<instance id>\Device Parameters", which takes the REG_SZ
// values of the folder's "hardware_key" file (lines "name=value") whenever it is opened.
#pragma once

#include "base/wintypes.h"
#include "registry/winreg.h"

struct HWND__;
using HWND = HWND__*;
using HDEVINFO = void*;
using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using CONFIGRET = DWORD;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(offsetof(SP_DEVINFO_DATA, DevInst) == 20);

constexpr DWORD DIGCF_DEFAULT = 0x00000001;
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;
constexpr DWORD DICS_FLAG_GLOBAL = 0x00000001;
constexpr DWORD DIREG_DEV = 0x00000001;
constexpr DWORD DIREG_DRV = 0x00000002;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr DWORD ERROR_INVALID_REG_PROPERTY = 0xE0000209;

constexpr CONFIGRET CR_SUCCESS = 0x00000000;
constexpr CONFIGRET CR_INVALID_POINTER = 0x00000003;
constexpr CONFIGRET CR_INVALID_FLAG = 0x00000004;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x00000005;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0000000D;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x0000001A;
constexpr DWORD MAX_DEVICE_ID_LEN = 200;

// {4d36e979-e325-11ce-bfc1-08002be10318}
inline constexpr GUID GUID_DEVCLASS_PRINTER = {
    0x4d36e979, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// {36fc9e60-c465-11cf-8056-444553540000}
inline constexpr GUID GUID_DEVCLASS_USB = {
    0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

extern "C" {
// A snapshot of the devices of one class (all classes with DIGCF_ALLCLASSES), in tree order;
// INVALID_HANDLE_VALUE on failure. Interface lists (DIGCF_DEVICEINTERFACE) are not offered.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND hwndParent,
                              DWORD Flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                           PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 LPWSTR DeviceInstanceId, DWORD DeviceInstanceIdSize,
                                 LPDWORD RequiredSize);
// The hardware key (DIREG_DEV) of a device; INVALID_HANDLE_VALUE (as an HKEY) on failure.
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope,
                          DWORD HwProfile, DWORD KeyType, REGSAM samDesired);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Device_ID_Size(ULONG* pulLen, DEVINST dnDevInst, ULONG ulFlags);
// BufferLen in characters; the id is always terminated, one that does not fit is cut
// (CR_BUFFER_SMALL).
CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, LPWSTR Buffer, ULONG BufferLen, ULONG ulFlags);
}

constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
using DI_FUNCTION = UINT;
constexpr DI_FUNCTION DIF_REMOVE = 0x00000005;

extern "C" {
// SPDRP_HARDWAREID only: the device's hardware ids as a REG_MULTI_SZ, from the device folder's
// "hardware_ids" file (one id a line), else the instance id without its last part. A device
// without ids gives ERROR_INVALID_DATA; a short buffer ERROR_INSUFFICIENT_BUFFER with the size.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, PDWORD PropertyRegDataType,
                                       PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
// DIF_REMOVE only. A machine root's own tree loses the device's folder (with its children); on
// the system's sysfs nothing changes. Every removal is recorded in <root>/run/devices-removed.log.
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                               PSP_DEVINFO_DATA DeviceInfoData);
}
