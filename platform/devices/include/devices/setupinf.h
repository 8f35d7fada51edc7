// The INF store calls of SetupAPI over the Windows folder's "inf" subfolder: staging an INF as
// "oem<N>.inf" (its original name and source recorded under HKLM kOemInfRecords), removing one,
// and the version information of an INF file.
#pragma once

#include "base/wintypes.h"

using HINF = void*;

constexpr DWORD SPOST_NONE = 0;
constexpr DWORD SPOST_PATH = 1;
constexpr DWORD SUOI_FORCEDELETE = 0x00000001;
constexpr DWORD INF_STYLE_OLDNT = 0x00000001;
constexpr DWORD INF_STYLE_WIN4 = 0x00000002;
constexpr DWORD INFINFO_INF_SPEC_IS_HINF = 1;
constexpr DWORD INFINFO_INF_NAME_IS_ABSOLUTE = 2;
constexpr DWORD ERROR_LINE_NOT_FOUND = 0xE0000102;

inline constexpr const char16_t* kOemInfRecords = u"SYSTEM\\CurrentControlSet\\Control\\OemInfs";

// The version section of one INF file, copied out: its style, count 1 and the entries as
// "key\0value\0"... closed by an empty key.
struct SP_INF_INFORMATION {
    DWORD InfStyle;
    DWORD InfCount;
    BYTE VersionData[1];
};
using PSP_INF_INFORMATION = SP_INF_INFORMATION*;

extern "C" {
// Copies the INF into the store as the first free "oem<N>.inf"; an INF whose text is already
// staged keeps its name. The name (with or without the folder, by DestinationInfFileNameSize
// in characters) goes to DestinationInfFileName.
BOOL SetupCopyOEMInfW(LPCWSTR SourceInfFileName, LPCWSTR OEMSourceMediaLocation,
                      DWORD OEMSourceMediaType, DWORD CopyStyle, LPWSTR DestinationInfFileName,
                      DWORD DestinationInfFileNameSize, LPDWORD RequiredSize,
                      LPWSTR* DestinationInfFileNameComponent);
// Removes a file of the store (a name without a folder), its ".pnf" twin and its record.
BOOL SetupUninstallOEMInfA(LPCSTR InfFileName, DWORD Flags, void* Reserved);
// A name without a folder is looked up in the store. INVALID_HANDLE_VALUE on failure.
HINF SetupOpenInfFileA(LPCSTR FileName, LPCSTR InfClass, DWORD InfStyle, UINT* ErrorLine);
void SetupCloseInfFile(HINF InfHandle);
BOOL SetupGetInfInformationA(const void* InfSpec, DWORD SearchControl,
                             PSP_INF_INFORMATION ReturnBuffer, DWORD ReturnBufferSize,
                             LPDWORD RequiredSize);
// The value of `Key` in the version section (the whole text after "=", fields joined by ",").
BOOL SetupQueryInfVersionInformationA(PSP_INF_INFORMATION InfInformation, UINT InfIndex, LPCSTR Key,
                                      LPSTR ReturnBuffer, DWORD ReturnBufferSize,
                                      LPDWORD RequiredSize);
}
