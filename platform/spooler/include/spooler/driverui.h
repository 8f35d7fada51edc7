// A queue's driver files in a client: the full path of a file of the driver folder, and the
// one loader of the driver's user-interface library (its configuration file), which the
// document events and the property and capability calls use.
#pragma once

#include <memory>
#include <string>

#include "spooler/winspool.h"

constexpr int DOCUMENTEVENT_CREATEDCPRE = 1, DOCUMENTEVENT_CREATEDCPOST = 2,
              DOCUMENTEVENT_RESETDCPRE = 3, DOCUMENTEVENT_RESETDCPOST = 4,
              DOCUMENTEVENT_STARTDOC = 5, DOCUMENTEVENT_STARTPAGE = 6, DOCUMENTEVENT_ENDPAGE = 7,
              DOCUMENTEVENT_ENDDOC = 8, DOCUMENTEVENT_ABORTDOC = 9, DOCUMENTEVENT_DELETEDC = 10,
              DOCUMENTEVENT_ESCAPE = 11, DOCUMENTEVENT_ENDDOCPOST = 12,
              DOCUMENTEVENT_STARTDOCPOST = 13;
constexpr int DOCUMENTEVENT_FAILURE = -1, DOCUMENTEVENT_UNSUPPORTED = 0, DOCUMENTEVENT_SUCCESS = 1;

struct HDC__;
using PFN_DrvDocumentEvent = int (*)(HANDLE printer, HDC__* hdc, int event, ULONG cbIn, PVOID in,
                                     ULONG cbOut, PVOID out);

namespace corvix::spooler {

// "C:\...\spool\drivers\x64\3\<file>" for a driver file as the spooler names it; only its
// file name counts, so nothing outside the driver folder is ever named. Empty for no file.
std::u16string DriverFolderFile(const std::u16string& file);

class DriverUi {
public:
    // The user-interface library of the queue behind `printer`, loaded by its full path in the
    // driver folder. Null when the driver names none or it cannot be loaded (last error set).
    static std::unique_ptr<DriverUi> Load(HANDLE printer);
    ~DriverUi();
    DriverUi(const DriverUi&) = delete;
    DriverUi& operator=(const DriverUi&) = delete;

    FARPROC Proc(const char* name) const;
    // DrvDocumentEvent's answer; DOCUMENTEVENT_UNSUPPORTED when the library has none.
    int DocumentEvent(HANDLE printer, HDC__* hdc, int event, ULONG cbIn, PVOID in, ULONG cbOut,
                      PVOID out) const;

private:
    explicit DriverUi(HMODULE module) : module_(module) {}
    HMODULE module_;
};

}  // namespace corvix::spooler
