// The print spooler's client interface: queues, drivers, ports, monitors, jobs and printer
// data. Every call goes to the spooler service of the machine root (a Unix socket in the root);
// inside the service the same calls run directly. Records keep the 64-bit Windows layouts.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"

using ACCESS_MASK = DWORD;
using PSECURITY_DESCRIPTOR = void*;
// Declared and not defined here, so HWND is a pointer type of its own and an untyped handle cannot
// be passed where a window is expected without a cast.
struct HWND__;
using HWND = HWND__*;

// Error codes of the spooler that the base list does not carry.
constexpr DWORD ERROR_CAN_NOT_COMPLETE = 1003;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_PRINTER_DRIVER_ALREADY_INSTALLED = 1795;
constexpr DWORD ERROR_INVALID_ENVIRONMENT = 1805;
constexpr DWORD ERROR_PRINTER_DELETED = 1905;
constexpr DWORD ERROR_UNKNOWN_PRINT_MONITOR = 3000;
constexpr DWORD ERROR_SPL_NO_STARTDOC = 3003;
constexpr DWORD ERROR_SPL_NO_ADDJOB = 3004;
// The client's answer to every transport trouble: no connection, a broken frame, an answer under
// four bytes, or a payload that ends before its fields do. The service may be running and still
// cause it.
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

#pragma pack(push, 8)

// The public device mode, 220 bytes; a driver's private bytes follow it (dmDriverExtra).
struct DEVMODEW {
    // 32 UTF-16 units, 64 bytes, which is why dmSpecVersion sits at offset 64. WCHAR has to stay a
    // 2-byte type here or the size assertions below fail.
    WCHAR dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    // The length of the public part that the record really carries. Readers find the private bytes
    // at this offset rather than at sizeof(DEVMODEW), so a shorter record still works: dmSize 76
    // with dmDriverExtra 100 is a block of 176 bytes.
    WORD dmSize;
    // The number of private bytes behind dmSize. Whoever copies a device mode must take dmSize +
    // dmDriverExtra bytes, since copying the struct alone loses the driver's settings.
    WORD dmDriverExtra;
    // A set of the DM_ORIENTATION to DM_DITHERTYPE bits that tells which of the other fields hold
    // a value. It ends at byte 76, the smallest dmSize that the client accepts.
    DWORD dmFields;
    // From here thirteen 2-byte fields run from offset 76 to 102, where dmFormName starts without
    // padding. Adding or widening one moves everything behind it.
    short dmOrientation;
    short dmPaperSize;
    short dmPaperLength;
    short dmPaperWidth;
    short dmScale;
    short dmCopies;
    short dmDefaultSource;
    short dmPrintQuality;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    WCHAR dmFormName[32];
    // Bytes 166 to 168: it fills the gap behind the 64-byte form name, so the DWORDs that follow
    // start on a 4-byte boundary at 168.
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    // Both names share the four bytes at offset 180; writing one overwrites the other.
    union {
        DWORD dmDisplayFlags;
        DWORD dmNup;
    };
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
using PDEVMODEW = DEVMODEW*;
using LPDEVMODEW = DEVMODEW*;
// Programs and drivers exchange this record as raw bytes, so its layout is a binary contract. The
// assertions stop the build when a field or a base type changes size: 220 is 64 + 8 + 4 + 26 + 64
// + 2 + 52.
static_assert(sizeof(DEVMODEW) == 220);
static_assert(offsetof(DEVMODEW, dmSpecVersion) == 64);
static_assert(offsetof(DEVMODEW, dmSize) == 68);
static_assert(offsetof(DEVMODEW, dmDriverExtra) == 70);
static_assert(offsetof(DEVMODEW, dmFields) == 72);
static_assert(offsetof(DEVMODEW, dmOrientation) == 76);
static_assert(offsetof(DEVMODEW, dmPaperSize) == 78);
static_assert(offsetof(DEVMODEW, dmCopies) == 86);
static_assert(offsetof(DEVMODEW, dmDefaultSource) == 88);
static_assert(offsetof(DEVMODEW, dmColor) == 92);
static_assert(offsetof(DEVMODEW, dmDuplex) == 94);
static_assert(offsetof(DEVMODEW, dmCollate) == 100);
static_assert(offsetof(DEVMODEW, dmFormName) == 102);
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == 168);
static_assert(offsetof(DEVMODEW, dmNup) == 180);
static_assert(offsetof(DEVMODEW, dmICMMethod) == 188);
static_assert(offsetof(DEVMODEW, dmMediaType) == 196);

// The 8-bit device mode, 156 bytes: the same fields with 32-byte texts.
struct DEVMODEA {
    // 32 single bytes where the wide record has 64, so each later field up to the form name lies
    // 32 bytes earlier: dmFields at 40 instead of 72.
    BYTE dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    short dmOrientation;
    short dmPaperSize;
    short dmPaperLength;
    short dmPaperWidth;
    short dmScale;
    short dmCopies;
    short dmDefaultSource;
    short dmPrintQuality;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    // Offset 70 to 102. Behind this second text the distance to the wide record grows from 32 to
    // 64 bytes, which the widening code in the 8-bit entries counts on.
    BYTE dmFormName[32];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    union {
        DWORD dmDisplayFlags;
        DWORD dmNup;
    };
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
// 220 less 32 bytes for each of the two texts. The conversion copies the parts between the texts
// as blocks, so both records must keep the same fields in the same order.
static_assert(sizeof(DEVMODEA) == 156);
static_assert(offsetof(DEVMODEA, dmFormName) == 70);

// Bits for dmFields. The DM_ names further down, from DM_UPDATE on, belong to the fMode argument
// and reuse the same numbers: 8 is DM_PAPERWIDTH here and DM_MODIFY there.
constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PAPERLENGTH = 0x00000004;
constexpr DWORD DM_PAPERWIDTH = 0x00000008;
constexpr DWORD DM_SCALE = 0x00000010;
constexpr DWORD DM_COPIES = 0x00000100;
constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;
constexpr DWORD DM_PRINTQUALITY = 0x00000400;
constexpr DWORD DM_COLOR = 0x00000800;
constexpr DWORD DM_DUPLEX = 0x00001000;
constexpr DWORD DM_YRESOLUTION = 0x00002000;
constexpr DWORD DM_TTOPTION = 0x00004000;
constexpr DWORD DM_COLLATE = 0x00008000;
constexpr DWORD DM_FORMNAME = 0x00010000;
constexpr DWORD DM_BITSPERPEL = 0x00040000;
// Stands out of numeric order in this list. Its value, 0x40, is also that of DM_USER_DEFAULT,
// which goes into another argument.
constexpr DWORD DM_NUP = 0x00000040;
constexpr DWORD DM_ICMMETHOD = 0x00800000;
constexpr DWORD DM_ICMINTENT = 0x01000000;
constexpr DWORD DM_MEDIATYPE = 0x02000000;
constexpr DWORD DM_DITHERTYPE = 0x04000000;

// Optional for OpenPrinterW. Without it the service is told that no defaults were given, which
// differs on the wire from a record whose access is 0.
struct PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    LPDEVMODEW pDevMode;
    ACCESS_MASK DesiredAccess;
};
using LPPRINTER_DEFAULTSW = PRINTER_DEFAULTSW*;
using PPRINTER_DEFAULTSW = PRINTER_DEFAULTSW*;
// Two pointers and a DWORD make 20 bytes; four bytes of tail padding bring it to 24.
static_assert(sizeof(PRINTER_DEFAULTSW) == 24);

// OpenPrinter2W passes dwFlags on to the service, and a null record counts as flags 0.
struct PRINTER_OPTIONSW {
    UINT cbSize;
    DWORD dwFlags;
};
using PPRINTER_OPTIONSW = PRINTER_OPTIONSW*;
static_assert(sizeof(PRINTER_OPTIONSW) == 8);

// When the client fills this record, Flags is PRINTER_ENUM_ICON8 and pDescription is joined from
// name, driver and location with commas. The DWORD in front of the pointers costs four bytes of
// padding, hence 32.
struct PRINTER_INFO_1W {
    DWORD Flags;
    LPWSTR pDescription;
    LPWSTR pName;
    LPWSTR pComment;
};
static_assert(sizeof(PRINTER_INFO_1W) == 32);

// Thirteen pointers (104 bytes) and eight DWORDs (32 bytes), 136 in all. In an answer the texts,
// the device mode and the descriptor lie in the caller's own buffer behind the records, so the
// pointers die with that buffer.
struct PRINTER_INFO_2W {
    // Null in an answer when the queue has no server name, unlike the other texts here, which come
    // back as empty strings.
    LPWSTR pServerName;
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    LPDEVMODEW pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    // Null in an answer when the service sent no descriptor bytes.
    PSECURITY_DESCRIPTOR pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};
using PPRINTER_INFO_2W = PRINTER_INFO_2W*;
// The same layout as the wide record, because a pointer has the same size whatever it points to.
// Just the texts and the device mode behind the pointers differ, so a record passed to the wrong
// entry is not noticed.
struct PRINTER_INFO_2A {
    LPSTR pServerName;
    LPSTR pPrinterName;
    LPSTR pShareName;
    LPSTR pPortName;
    LPSTR pDriverName;
    LPSTR pComment;
    LPSTR pLocation;
    DEVMODEA* pDevMode;
    LPSTR pSepFile;
    LPSTR pPrintProcessor;
    LPSTR pDatatype;
    LPSTR pParameters;
    PSECURITY_DESCRIPTOR pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};
// Equal sizes of both forms; a field added to one has to be added to the other.
static_assert(sizeof(PRINTER_INFO_2A) == 136);
static_assert(sizeof(PRINTER_INFO_2W) == 136);
// 7 pointers of 8 bytes come before pDevMode, 13 before Attributes, and 6 DWORDs lie between
// Attributes and cJobs: 104 + 24 = 128.
static_assert(offsetof(PRINTER_INFO_2W, pDevMode) == 56);
static_assert(offsetof(PRINTER_INFO_2W, Attributes) == 104);
static_assert(offsetof(PRINTER_INFO_2W, cJobs) == 128);

struct PRINTER_INFO_3 {
    PSECURITY_DESCRIPTOR pSecurityDescriptor;
};
static_assert(sizeof(PRINTER_INFO_3) == 8);

// Starts with the printer name and not, as level 2 does, with the server name, so the two cannot
// be read through each other.
struct PRINTER_INFO_4W {
    LPWSTR pPrinterName;
    LPWSTR pServerName;
    DWORD Attributes;
};
static_assert(sizeof(PRINTER_INFO_4W) == 24);

// Two pointers and three DWORDs, 28 bytes, padded to 32 so that an array of them keeps its
// pointers aligned.
struct PRINTER_INFO_5W {
    LPWSTR pPrinterName;
    LPWSTR pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
};
static_assert(sizeof(PRINTER_INFO_5W) == 32);

// Levels 8 and 9 are the same single pointer. The client reads and writes both through this type,
// so the two must stay identical.
struct PRINTER_INFO_8W {
    LPDEVMODEW pDevMode;
};
struct PRINTER_INFO_9W {
    LPDEVMODEW pDevMode;
};
static_assert(sizeof(PRINTER_INFO_8W) == 8 && sizeof(PRINTER_INFO_9W) == 8);

// StartDocPrinterW reads these three pointers for level 1 and level 2 alike; a level 2 record has
// to begin with the same fields.
struct DOC_INFO_1W {
    LPWSTR pDocName;
    LPWSTR pOutputFile;
    LPWSTR pDatatype;
};
static_assert(sizeof(DOC_INFO_1W) == 24);

// JobId plus padding, six pointers to offset 56, five DWORDs to 76, then the 16-byte time to 92
// and padding to 96.
struct JOB_INFO_1W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pDatatype;
    LPWSTR pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
};
static_assert(sizeof(JOB_INFO_1W) == 96);
static_assert(offsetof(JOB_INFO_1W, Status) == 56);
static_assert(offsetof(JOB_INFO_1W, Submitted) == 76);

// Not an extension of level 1: pNotifyName pushes pDatatype back and PagesPrinted stands behind
// the time. A level 2 record therefore cannot be read or cut down as a level 1 record.
struct JOB_INFO_2W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pNotifyName;
    LPWSTR pDatatype;
    LPWSTR pPrintProcessor;
    LPWSTR pParameters;
    LPWSTR pDriverName;
    LPDEVMODEW pDevMode;
    // Null in an answer when the job has no status text; the numeric Status then says it all.
    LPWSTR pStatus;
    PSECURITY_DESCRIPTOR pSecurityDescriptor;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD TotalPages;
    DWORD Size;
    SYSTEMTIME Submitted;
    DWORD Time;
    DWORD PagesPrinted;
};
// Twelve pointers end at 104, seven DWORDs at 132, the time at 148 and two DWORDs at 156; padding
// makes 160.
static_assert(sizeof(JOB_INFO_2W) == 160);
static_assert(offsetof(JOB_INFO_2W, pDevMode) == 80);
static_assert(offsetof(JOB_INFO_2W, Status) == 104);
static_assert(offsetof(JOB_INFO_2W, Submitted) == 132);

struct PORT_INFO_1W {
    LPWSTR pName;
};
// Begins with the field of level 1. EnumPortsW relies on that: it builds this record and copies
// the first 8 bytes for level 1.
struct PORT_INFO_2W {
    LPWSTR pPortName;
    LPWSTR pMonitorName;
    LPWSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
};
// The record of SetPortW. dwStatus is a PORT_STATUS_ value and dwSeverity a PORT_STATUS_TYPE_
// value; the two lists overlap in their numbers, so swapping them goes unnoticed.
struct PORT_INFO_3W {
    DWORD dwStatus;
    LPWSTR pszStatus;
    DWORD dwSeverity;
};
using PPORT_INFO_3W = PORT_INFO_3W*;
static_assert(sizeof(PORT_INFO_1W) == 8);
static_assert(sizeof(PORT_INFO_2W) == 32);
static_assert(sizeof(PORT_INFO_3W) == 24);

struct MONITOR_INFO_1W {
    LPWSTR pName;
};
// Its first field is the whole of level 1, so EnumMonitorsW fills this one and cuts it to 8 bytes
// for level 1.
struct MONITOR_INFO_2W {
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDLLName;
};
static_assert(sizeof(MONITOR_INFO_1W) == 8 && sizeof(MONITOR_INFO_2W) == 24);

// A pointer alone. It is no prefix of the higher levels, which start with cVersion, and so the
// client has to build it separately.
struct DRIVER_INFO_1W {
    LPWSTR pName;
};
// Levels 2, 3, 4 and 6 each extend the one before without moving a field. Code may therefore hold
// a level 6 record and copy its first 48, 80, 88 or 136 bytes, as long as new fields go to the
// end.
struct DRIVER_INFO_2W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
};
struct DRIVER_INFO_3W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    // Texts one after another, each with its NUL, and an empty text at the end: "a.dll", NUL,
    // "b.dll", NUL, NUL. Passing a plain string with a single NUL lets the reader run past it.
    LPWSTR pDependentFiles;  // MULTI_SZ
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
};
struct DRIVER_INFO_4W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    LPWSTR pDependentFiles;
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
    // A list in the same form as pDependentFiles, read from level 4 upwards.
    LPWSTR pszzPreviousNames;
};
struct DRIVER_INFO_6W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    LPWSTR pDependentFiles;
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
    LPWSTR pszzPreviousNames;
    // Eight bytes made of two DWORDs, at offset 88; dwlDriverVersion follows at 96 without
    // padding.
    FILETIME ftDriverDate;
    DWORDLONG dwlDriverVersion;
    LPWSTR pszMfgName;
    LPWSTR pszOEMUrl;
    LPWSTR pszHardwareID;
    LPWSTR pszProvider;
};
// The 8-bit forms, in the ANSI code page (Windows-1252).
struct DRIVER_INFO_6A {
    DWORD cVersion;
    LPSTR pName;
    LPSTR pEnvironment;
    LPSTR pDriverPath;
    LPSTR pDataFile;
    LPSTR pConfigFile;
    LPSTR pHelpFile;
    LPSTR pDependentFiles;
    LPSTR pMonitorName;
    LPSTR pDefaultDataType;
    LPSTR pszzPreviousNames;
    FILETIME ftDriverDate;
    DWORDLONG dwlDriverVersion;
    LPSTR pszMfgName;
    LPSTR pszOEMUrl;
    LPSTR pszHardwareID;
    LPSTR pszProvider;
};
// AddPrinterDriverA copies 8-bit records by the sizes of the wide ones, so these two sizes must
// remain equal.
static_assert(sizeof(DRIVER_INFO_6W) == 136 && sizeof(DRIVER_INFO_6A) == 136);
static_assert(offsetof(DRIVER_INFO_6W, ftDriverDate) == 88);
static_assert(offsetof(DRIVER_INFO_6W, pszMfgName) == 104);
// Level 2 is a padded DWORD and five pointers, 48 bytes; level 3 adds four pointers for 80 and
// level 4 one more for 88.
static_assert(sizeof(DRIVER_INFO_1W) == 8);
static_assert(sizeof(DRIVER_INFO_2W) == 48);
static_assert(sizeof(DRIVER_INFO_3W) == 80);
static_assert(sizeof(DRIVER_INFO_4W) == 88);

#pragma pack(pop)

// Printer access rights.
constexpr ACCESS_MASK SERVER_ACCESS_ADMINISTER = 0x00000001;
constexpr ACCESS_MASK SERVER_ACCESS_ENUMERATE = 0x00000002;
constexpr ACCESS_MASK PRINTER_ACCESS_ADMINISTER = 0x00000004;
constexpr ACCESS_MASK PRINTER_ACCESS_USE = 0x00000008;
constexpr ACCESS_MASK PRINTER_ACCESS_MANAGE_LIMITED = 0x00000040;
// 0x000F0000 together with PRINTER_ACCESS_ADMINISTER (4) and PRINTER_ACCESS_USE (8).
constexpr ACCESS_MASK PRINTER_ALL_ACCESS = 0x000F000C;
// This and the two masks after it have one value, 0x00020000 with PRINTER_ACCESS_USE; a check
// cannot tell reading from writing by them.
constexpr ACCESS_MASK PRINTER_READ = 0x00020008;
constexpr ACCESS_MASK PRINTER_WRITE = 0x00020008;
constexpr ACCESS_MASK PRINTER_EXECUTE = 0x00020008;
// 0x000F0000 with both server rights, 1 and 2. The low bits differ from PRINTER_ALL_ACCESS, so the
// two are not interchangeable.
constexpr ACCESS_MASK SERVER_ALL_ACCESS = 0x000F0003;
constexpr ACCESS_MASK JOB_ACCESS_ADMINISTER = 0x00000010;

constexpr DWORD PRINTER_OPTION_NO_CACHE = 1;
constexpr DWORD PRINTER_OPTION_CACHE = 2;
constexpr DWORD PRINTER_OPTION_CLIENT_CHANGE = 4;

// Flags of EnumPrintersW, which may be combined. PRINTER_ENUM_CONNECTIONS without LOCAL, NAME or
// DEFAULT keeps the local service out of the call altogether.
constexpr DWORD PRINTER_ENUM_DEFAULT = 0x00000001;
constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;
constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x00000004;
constexpr DWORD PRINTER_ENUM_NAME = 0x00000008;
constexpr DWORD PRINTER_ENUM_SHARED = 0x00000020;
// Not a filter for the call but the value that comes back in PRINTER_INFO_1W::Flags.
constexpr DWORD PRINTER_ENUM_ICON8 = 0x00800000;

// Commands, one per call, and not bits: 3 is a purge, not pause and resume together. SetPrinterW
// takes them in Command.
constexpr DWORD PRINTER_CONTROL_PAUSE = 1;
constexpr DWORD PRINTER_CONTROL_RESUME = 2;
constexpr DWORD PRINTER_CONTROL_PURGE = 3;
constexpr DWORD PRINTER_CONTROL_SET_STATUS = 4;

// Bits of the Status field, several of which may be set at once.
constexpr DWORD PRINTER_STATUS_PAUSED = 0x00000001;
constexpr DWORD PRINTER_STATUS_ERROR = 0x00000002;
constexpr DWORD PRINTER_STATUS_PENDING_DELETION = 0x00000004;
constexpr DWORD PRINTER_STATUS_OFFLINE = 0x00000080;
constexpr DWORD PRINTER_STATUS_PRINTING = 0x00000400;
constexpr DWORD PRINTER_STATUS_USER_INTERVENTION = 0x00100000;

constexpr DWORD PRINTER_ATTRIBUTE_QUEUED = 0x00000001;
constexpr DWORD PRINTER_ATTRIBUTE_DIRECT = 0x00000002;
constexpr DWORD PRINTER_ATTRIBUTE_DEFAULT = 0x00000004;
constexpr DWORD PRINTER_ATTRIBUTE_SHARED = 0x00000008;
constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x00000010;
constexpr DWORD PRINTER_ATTRIBUTE_HIDDEN = 0x00000020;
constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x00000040;
constexpr DWORD PRINTER_ATTRIBUTE_ENABLE_DEVQ = 0x00000080;
constexpr DWORD PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS = 0x00000100;
constexpr DWORD PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST = 0x00000200;
constexpr DWORD PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x00000400;
constexpr DWORD PRINTER_ATTRIBUTE_ENABLE_BIDI = 0x00000800;
constexpr DWORD PRINTER_ATTRIBUTE_RAW_ONLY = 0x00001000;

// Single commands for SetJobW, numbered like the printer commands but with their own meanings: 3
// cancels one job here and purges a queue there.
constexpr DWORD JOB_CONTROL_PAUSE = 1;
constexpr DWORD JOB_CONTROL_RESUME = 2;
constexpr DWORD JOB_CONTROL_CANCEL = 3;
constexpr DWORD JOB_CONTROL_RESTART = 4;
constexpr DWORD JOB_CONTROL_DELETE = 5;
constexpr DWORD JOB_CONTROL_SENT_TO_PRINTER = 6;
constexpr DWORD JOB_CONTROL_LAST_PAGE_EJECTED = 7;

// Bits of a job's Status. They are not the printer's bits: 0x10 is printing for a job, while a
// printer uses 0x400.
constexpr DWORD JOB_STATUS_PAUSED = 0x00000001;
constexpr DWORD JOB_STATUS_ERROR = 0x00000002;
constexpr DWORD JOB_STATUS_DELETING = 0x00000004;
constexpr DWORD JOB_STATUS_SPOOLING = 0x00000008;
constexpr DWORD JOB_STATUS_PRINTING = 0x00000010;
constexpr DWORD JOB_STATUS_OFFLINE = 0x00000020;
constexpr DWORD JOB_STATUS_PAPEROUT = 0x00000040;
constexpr DWORD JOB_STATUS_PRINTED = 0x00000080;
constexpr DWORD JOB_STATUS_DELETED = 0x00000100;
constexpr DWORD JOB_STATUS_BLOCKED_DEVQ = 0x00000200;
constexpr DWORD JOB_STATUS_USER_INTERVENTION = 0x00000400;
constexpr DWORD JOB_STATUS_RESTART = 0x00000800;
constexpr DWORD JOB_STATUS_COMPLETE = 0x00001000;

constexpr DWORD JOB_POSITION_UNSPECIFIED = 0;

// Bits of PORT_INFO_2W::fPortType; a port that reads and writes has 3.
constexpr DWORD PORT_TYPE_WRITE = 0x0001;
constexpr DWORD PORT_TYPE_READ = 0x0002;
constexpr DWORD PORT_TYPE_REDIRECTED = 0x0004;
constexpr DWORD PORT_TYPE_NET_ATTACHED = 0x0008;

// Severities, for dwSeverity of PORT_INFO_3W.
constexpr DWORD PORT_STATUS_TYPE_ERROR = 1;
constexpr DWORD PORT_STATUS_TYPE_WARNING = 2;
constexpr DWORD PORT_STATUS_TYPE_INFO = 3;
// A second numbering for dwStatus of the same record, also starting at 1: the value 2 is a paper
// jam here and a warning in the list above.
constexpr DWORD PORT_STATUS_OFFLINE = 1;
constexpr DWORD PORT_STATUS_PAPER_JAM = 2;
constexpr DWORD PORT_STATUS_PAPER_OUT = 3;
constexpr DWORD PORT_STATUS_OUTPUT_BIN_FULL = 4;
constexpr DWORD PORT_STATUS_PAPER_PROBLEM = 5;
constexpr DWORD PORT_STATUS_NO_TONER = 6;
constexpr DWORD PORT_STATUS_DOOR_OPEN = 7;
constexpr DWORD PORT_STATUS_USER_INTERVENTION = 8;
constexpr DWORD PORT_STATUS_OUT_OF_MEMORY = 9;
constexpr DWORD PORT_STATUS_TONER_LOW = 10;
constexpr DWORD PORT_STATUS_WARMING_UP = 11;
constexpr DWORD PORT_STATUS_POWER_SAVE = 12;

// Bits of the fMode argument of DocumentPropertiesW. The DM_OUT_ and DM_IN_ names below are other
// spellings of the same four bits.
constexpr DWORD DM_UPDATE = 1;
constexpr DWORD DM_COPY = 2;
constexpr DWORD DM_PROMPT = 4;
constexpr DWORD DM_MODIFY = 8;
constexpr DWORD DM_OUT_BUFFER = DM_COPY;
constexpr DWORD DM_IN_PROMPT = DM_PROMPT;
constexpr DWORD DM_IN_BUFFER = DM_MODIFY;
constexpr DWORD DM_OUT_DEFAULT = DM_UPDATE;
constexpr DWORD DM_USER_DEFAULT = 0x40;
constexpr DWORD DM_NOPERMISSION = 0x80;

// Bits for the dwDeleteFlag argument of DeletePrinterDriverExW, which the client hands to the
// service unread.
constexpr DWORD DPD_DELETE_UNUSED_FILES = 0x00000001;
constexpr DWORD DPD_DELETE_SPECIFIC_VERSION = 0x00000002;
constexpr DWORD DPD_DELETE_ALL_FILES = 0x00000004;

// For dwFileCopyFlags of AddPrinterDriverExW. AddPrinterDriverW has no such argument and uses
// APD_COPY_NEW_FILES.
constexpr DWORD APD_STRICT_UPGRADE = 0x00000001;
constexpr DWORD APD_STRICT_DOWNGRADE = 0x00000002;
constexpr DWORD APD_COPY_ALL_FILES = 0x00000004;
constexpr DWORD APD_COPY_NEW_FILES = 0x00000008;
constexpr DWORD APD_COPY_FROM_DIRECTORY = 0x00000010;

extern "C" {

BOOL OpenPrinterW(LPWSTR pPrinterName, PHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);
// Sets *phPrinter to null before the open is tried, so a failed call leaves no stale handle. A
// handle it returns has to be given to ClosePrinter.
BOOL OpenPrinter2W(LPCWSTR pPrinterName, PHANDLE phPrinter, PPRINTER_DEFAULTSW pDefault,
                   PPRINTER_OPTIONSW pOptions);
// The handle is gone after this call even when it returns FALSE with the service's error; only an
// unknown handle is left alone.
BOOL ClosePrinter(HANDLE hPrinter);

// Ask with no buffer first: the call fails with ERROR_INSUFFICIENT_BUFFER and sets *pcbNeeded. The
// queue may change before the second call, so that one can fail the same way and needs the new
// size.
BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
// Level 0 carries a command without a record; the other levels need a record that is not null.
BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
// Takes levels 1, 2, 4 and 5; the security and device mode levels 3, 8 and 9 are for a single open
// printer.
BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                   LPDWORD pcbNeeded, LPDWORD pcReturned);
// Takes level 2. The result is an open printer like that of OpenPrinterW and must be closed too;
// it is null on failure.
HANDLE AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter);
BOOL DeletePrinter(HANDLE hPrinter);
// Printer connections "\\server\queue" to a queue of another server (HKLM "...\Print\Servers"
// names each server's root), kept for the calling user; the client prints with its own copy of
// the queue's driver (ERROR_UNKNOWN_PRINTER_DRIVER without one).
BOOL AddPrinterConnectionW(LPWSTR pName);
BOOL DeletePrinterConnectionW(LPWSTR pName);

BOOL AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo);
// Levels 2, 3, 4 and 6 of the 8-bit records (their layouts are those of the wide ones).
BOOL AddPrinterDriverA(LPSTR pName, DWORD Level, LPBYTE pDriverInfo);
// Level 2 of the 8-bit record; its DEVMODE is the 8-bit one (texts of 32 bytes).
HANDLE AddPrinterA(LPSTR pName, DWORD Level, LPBYTE pPrinter);
BOOL AddPrinterDriverExW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags);
// Level 1, 2, 3, 4 or 6, where pcReturned is 0 unless the whole list fitted.
BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                         DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
// For a printer connection the answer describes this machine's driver of the same name, not the
// server's files.
BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                       DWORD cbBuf, LPDWORD pcbNeeded);
BOOL DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName,
                            DWORD dwDeleteFlag, DWORD dwVersionFlag);
// Level 1 alone, a plain text. cbBuf and *pcbNeeded count bytes including the NUL, not characters.
BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded);

BOOL AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors);
BOOL DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName);
BOOL EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned);
BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                LPDWORD pcReturned);
// Administrators only: the named monitor adds the port (level 1, a PORT_INFO_1W); a port name
// with "\\" is refused with ERROR_INVALID_NAME.
BOOL AddPortExW(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
BOOL DeletePortW(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
// Level 3, a PORT_INFO_3W, is the one level taken.
BOOL SetPortW(LPWSTR pName, LPWSTR pPortName, DWORD dwLevel, LPBYTE pPortInfo);
// The port monitor's user interface runs in the caller's process ("MonitorUI" of the monitor's
// Xcv channel, a library of the system folder); a monitor without one is asked through its own
// entry, and one with neither gives ERROR_NOT_SUPPORTED.
BOOL AddPortW(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
BOOL AddPortA(LPSTR pName, HWND hWnd, LPSTR pMonitorName);
BOOL ConfigurePortW(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
BOOL DeletePortA(LPSTR pName, HWND hWnd, LPSTR pPortName);

// The transceive channel to a monitor ("," "XcvMonitor NAME") or a port ("," "XcvPort NAME"),
// opened with OpenPrinterW. TRUE when the monitor was asked: its answer is *pdwStatus, the
// output buffer comes back whole. FALSE with the last error otherwise (ERROR_BUSY with that
// status for "DeletePort" of a port a queue uses).
BOOL XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
              PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus);

// The driver's user interface, loaded in the caller's process from the queue's configuration
// file. fMode 0: the size of the driver's DEVMODE; DM_IN_PROMPT opens the property sheet
// (1 OK, 2 Cancel); -1 on failure (also when the driver throws).
LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode);
// The sheet: 1 on OK, else 0; without an output DEVMODE the size it needs.
LONG AdvancedDocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName,
                                 PDEVMODEW pDevModeOutput, PDEVMODEW pDevModeInput);
// The printer's properties sheet of the queue's driver (its DrvDevicePropertySheets in the
// property-sheet host); TRUE when the sheet ran.
BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter);
// The driver's answer, or -1.
int DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                        const DEVMODEW* pDevMode);

// Printer data: these return an error code, not a BOOL.
DWORD GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                      LPDWORD pcbNeeded);
DWORD SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);
DWORD DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName);
DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                        LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded);
DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type,
                        LPBYTE pData, DWORD cbData);
// Reports a short buffer as ERROR_MORE_DATA, where the enumerations that return BOOL set
// ERROR_INSUFFICIENT_BUFFER. Both counts must be given.
DWORD EnumPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPBYTE pEnumValues, DWORD cbEnumValues,
                         LPDWORD pcbEnumValues, LPDWORD pnEnumValues);
DWORD DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName);

// Returns the job id and not an error code: 0 is failure, with the reason in the last error.
DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
BOOL StartPagePrinter(HANDLE hPrinter);
// TRUE may mean that the bytes were accepted and not that the service has taken them; its failure
// can surface at a later write. pcWritten is required.
BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL EndPagePrinter(HANDLE hPrinter);
BOOL EndDocPrinter(HANDLE hPrinter);
BOOL AbortPrinter(HANDLE hPrinter);

BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf,
             LPDWORD pcbNeeded);
// Level 0 sends the command alone; levels 1 and 2 also send the record's changes.
BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned);

}  // extern "C"

#pragma pack(push, 8)
// One value of EnumPrinterDataExW's answer.
struct PRINTER_ENUM_VALUESW {
    // Name and data point behind the array in the same buffer. cbValueName counts bytes with the
    // NUL, so "ab" has 6.
    LPWSTR pValueName;
    DWORD cbValueName;
    DWORD dwType;
    LPBYTE pData;
    DWORD cbData;
};
static_assert(sizeof(PRINTER_ENUM_VALUESW) == 32);
#pragma pack(pop)
