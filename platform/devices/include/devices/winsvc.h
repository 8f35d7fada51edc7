// Service control as far as the set-up steps use it: services are the keys below HKLM
// "SYSTEM\CurrentControlSet\Services"; deleting one removes its key. A service whose key holds
// the DWORD "DeleteRefused" = 1 refuses to be deleted (ERROR_ACCESS_DENIED), so tests can meet a
// service that stays.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
constexpr DWORD SERVICE_DELETE = 0x00010000;

inline constexpr const char16_t* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

extern "C" {
// Only the local machine (a null or empty machine name).
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
BOOL DeleteService(SC_HANDLE hService);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);
}
