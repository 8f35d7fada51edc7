// The exports of CorvixInstall.dll, which the setup engine binds by name (ELF has no ordinals;
// the ordinals are those of the export table). Texts are 8-bit unless marked; results are 32-bit.
//
//  1 CopyFiles(int x64)                   0 or -1
//  2 CopyInfFile()                        0 or -1
//  3 AddLangMonitorEntry()                0
//  4 InstallPrinterDriver(int x64, int usb) 0 or -1
//  5 AddPortMonitorEntry()                0
//  6 AddEthPort()                         0 or -1
//  7 AddPrinterToEthPort(location, comment) 0 or a Windows error
//  8 IsUsbInstalled()                     1 or 0
//  9 FindInfPath(hardwareId, out[65536])  -1
// 10 UnInstall()                          0, -5 .. -9
// 11 DeleteMonitorFiles()                 0
// 12 DeleteInfFile(int kind)              0
// 13 UninstallOldDrivers(int kind)        0
// 14 IsOlderSCDriverPresent(date, date)   -2, -1, 0, 1
// 15 GetAllUserDir(WCHAR out[32768])      0
// 16 InitSecurity()                       1 or 0
// 17 UpgradeDevmodeForPrinters()          0
// 18 InitPrinterDiscovery()               the discovery object or null
// 19 UninitPrinterDiscovery()
// 20 PopulateDiscoveredPrinter(unused, listView, unused)  printers listed
// 21 GetStringIPAddress(hostOrder, out[32]) 0
// 22 GetIntIPAddress(text)                network byte order
// 23 ValidateIP(hostOrder)                1 or 0
// 24 PreInstallInfFiles()                 0 or -1
// 25 IsOlderKWXQDriverPresent()           1 or 0
// 26 SaveDevmodeForPrinters()             0 or -1
// 27 RestoreDevmodeForPrinters()          0 or -1
// 28 SetSelectedIP(listView, addressControl)
// 29 ReadConfig(outputPath, inputPath)
// 30 CreateLibraryFolder()                1 or 0
#pragma once

#include <cstdint>

#include "base/wintypes.h"

struct HWND__;
using HWND = HWND__*;

extern "C" {
int CopyFiles(int x64);
int CopyInfFile();
int AddLangMonitorEntry();
int InstallPrinterDriver(int x64, int usb);
int AddPortMonitorEntry();
int AddEthPort();
int AddPrinterToEthPort(const char* location, const char* comment);
int IsUsbInstalled();
int FindInfPath(const char* hardwareId, char* out);
int UnInstall();
int DeleteMonitorFiles();
int DeleteInfFile(int kind);
int UninstallOldDrivers(int kind);
int IsOlderSCDriverPresent(const char* usbReaderDate, const char* contactlessReaderDate);
int GetAllUserDir(WCHAR* out);
int InitSecurity();
int UpgradeDevmodeForPrinters();
void* InitPrinterDiscovery();
int UninitPrinterDiscovery();
int PopulateDiscoveredPrinter(void* unused, HWND listView, void* unused2);
int GetStringIPAddress(std::uint32_t address, char* out);
std::uint32_t GetIntIPAddress(const char* text);
int ValidateIP(std::uint32_t address);
int PreInstallInfFiles();
int IsOlderKWXQDriverPresent();
int SaveDevmodeForPrinters();
int RestoreDevmodeForPrinters();
void SetSelectedIP(HWND listView, HWND addressControl);
void ReadConfig(const char* outputPath, const char* inputPath);
int CreateLibraryFolder();
}

// The 30 export names in ordinal order.
inline constexpr const char* kCorvixInstallExports[30] = {
    "CopyFiles",
    "CopyInfFile",
    "AddLangMonitorEntry",
    "InstallPrinterDriver",
    "AddPortMonitorEntry",
    "AddEthPort",
    "AddPrinterToEthPort",
    "IsUsbInstalled",
    "FindInfPath",
    "UnInstall",
    "DeleteMonitorFiles",
    "DeleteInfFile",
    "UninstallOldDrivers",
    "IsOlderSCDriverPresent",
    "GetAllUserDir",
    "InitSecurity",
    "UpgradeDevmodeForPrinters",
    "InitPrinterDiscovery",
    "UninitPrinterDiscovery",
    "PopulateDiscoveredPrinter",
    "GetStringIPAddress",
    "GetIntIPAddress",
    "ValidateIP",
    "PreInstallInfFiles",
    "IsOlderKWXQDriverPresent",
    "SaveDevmodeForPrinters",
    "RestoreDevmodeForPrinters",
    "SetSelectedIP",
    "ReadConfig",
    "CreateLibraryFolder",
};
