// What the driver answers about the printer without contacting it: device capabilities and
// the spooler's job attributes. Every answer is fixed or taken from the DEVMODE handed in.
#pragma once

#include <cstddef>

#include "base/wintypes.h"
#include "spooler/winspool.h"

constexpr WORD DC_FIELDS = 1, DC_PAPERS = 2, DC_PAPERSIZE = 3, DC_MINEXTENT = 4, DC_MAXEXTENT = 5,
               DC_BINS = 6, DC_DUPLEX = 7, DC_SIZE = 8, DC_EXTRA = 9, DC_VERSION = 10,
               DC_DRIVER = 11, DC_BINNAMES = 12, DC_ENUMRESOLUTIONS = 13, DC_FILEDEPENDENCIES = 14,
               DC_TRUETYPE = 15, DC_PAPERNAMES = 16, DC_ORIENTATION = 17, DC_COPIES = 18,
               DC_BINADJUST = 19, DC_EMF_COMPLIANT = 20, DC_DATATYPE_PRODUCED = 21, DC_COLLATE = 22,
               DC_MANUFACTURER = 23, DC_MODEL = 24, DC_PERSONALITY = 25, DC_PRINTRATE = 26,
               DC_PRINTRATEUNIT = 27, DC_PRINTERMEM = 28, DC_MEDIAREADY = 29, DC_STAPLE = 30,
               DC_PRINTRATEPPM = 31, DC_COLORDEVICE = 32, DC_NUP = 33, DC_MEDIATYPENAMES = 34,
               DC_MEDIATYPES = 35;

#pragma pack(push, 8)

struct ATTRIBUTE_INFO_1 {
    DWORD dwJobNumberOfPagesPerSide;
    DWORD dwDrvNumberOfPagesPerSide;
    DWORD dwNupBorderFlags;
    DWORD dwJobPageOrderFlags;
    DWORD dwDrvPageOrderFlags;
    DWORD dwJobNumberOfCopies;
    DWORD dwDrvNumberOfCopies;
};
static_assert(sizeof(ATTRIBUTE_INFO_1) == 28);
static_assert(offsetof(ATTRIBUTE_INFO_1, dwJobNumberOfCopies) == 20);

struct ATTRIBUTE_INFO_2 {
    DWORD dwJobNumberOfPagesPerSide;
    DWORD dwDrvNumberOfPagesPerSide;
    DWORD dwNupBorderFlags;
    DWORD dwJobPageOrderFlags;
    DWORD dwDrvPageOrderFlags;
    DWORD dwJobNumberOfCopies;
    DWORD dwDrvNumberOfCopies;
    DWORD dwColorOptimization;
};
static_assert(sizeof(ATTRIBUTE_INFO_2) == 32);
static_assert(offsetof(ATTRIBUTE_INFO_2, dwColorOptimization) == 28);

struct ATTRIBUTE_INFO_3 {
    DWORD dwJobNumberOfPagesPerSide;
    DWORD dwDrvNumberOfPagesPerSide;
    DWORD dwNupBorderFlags;
    DWORD dwJobPageOrderFlags;
    DWORD dwDrvPageOrderFlags;
    DWORD dwJobNumberOfCopies;
    DWORD dwDrvNumberOfCopies;
    DWORD dwColorOptimization;
    short dmPrintQuality;
    short dmYResolution;
};
static_assert(sizeof(ATTRIBUTE_INFO_3) == 36);
static_assert(offsetof(ATTRIBUTE_INFO_3, dmPrintQuality) == 32 &&
              offsetof(ATTRIBUTE_INFO_3, dmYResolution) == 34);

struct ATTRIBUTE_INFO_4 {
    DWORD dwJobNumberOfPagesPerSide;
    DWORD dwDrvNumberOfPagesPerSide;
    DWORD dwNupBorderFlags;
    DWORD dwJobPageOrderFlags;
    DWORD dwDrvPageOrderFlags;
    DWORD dwJobNumberOfCopies;
    DWORD dwDrvNumberOfCopies;
    DWORD dwColorOptimization;
    short dmPrintQuality;
    short dmYResolution;
    DWORD dwDuplexFlags;
    DWORD dwNupDirection;
    DWORD dwBookletFlags;
    DWORD dwScalingPercentX;
    DWORD dwScalingPercentY;
};
static_assert(sizeof(ATTRIBUTE_INFO_4) == 56);
static_assert(offsetof(ATTRIBUTE_INFO_4, dwDuplexFlags) == 36 &&
              offsetof(ATTRIBUTE_INFO_4, dwNupDirection) == 40 &&
              offsetof(ATTRIBUTE_INFO_4, dwBookletFlags) == 44 &&
              offsetof(ATTRIBUTE_INFO_4, dwScalingPercentX) == 48 &&
              offsetof(ATTRIBUTE_INFO_4, dwScalingPercentY) == 52);

#pragma pack(pop)

namespace corvix::driverui {

// Texts come from `res` (the resource library; null gives empty texts). The count or value,
// or (DWORD)-1 for an index the driver does not answer. A null `output` is never written.
// The last error is 0 on every return.
DWORD DeviceCapabilities(HMODULE res, WORD index, void* output, const DEVMODEW* devmode);

// Fills the ATTRIBUTE_INFO_<level> at `info` (levels 1 to 4; others write nothing); TRUE.
BOOL QueryJobAttributes(const DEVMODEW* devmode, DWORD level, void* info);

}  // namespace corvix::driverui
