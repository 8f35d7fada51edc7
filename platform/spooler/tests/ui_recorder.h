// What the test libraries loaded by path (the port monitor's user interface, the driver's user
// interface, the property-sheet host) record of their calls, and what the tests script them
// to answer. Each library exports "TestRecorder" returning its own record.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "spooler/winspool.h"

namespace testui {

struct Header {          // one call of DrvDocumentPropertySheets
    bool sheet = false;  // inside the sheet host
    DWORD cbOut = 0, fMode = 0;
    bool hasIn = false, hasOut = false;
};

struct Recorder {
    std::mutex mu;
    std::vector<std::string> calls;  // entry names in order
    // the port monitor's user interface
    std::u16string server, object;
    bool hadHwnd = false;
    const void* handedName = nullptr;  // the heap block AddPortUI handed back
    DWORD xcvStatus = 0;
    // the driver's user interface
    std::vector<Header> headers;
    std::vector<int> events;
    std::vector<WORD> capabilities;
    bool convertFails = false;  // DrvConvertDevMode answers FALSE
    bool throwNext = false;     // the next sheet call throws
    bool callbacksWorked = false;
    std::u16string refuseDocument;  // DevQueryPrintEx refuses jobs whose DEVMODE names it
    // the sheet host
    DWORD sheetAnswer = 1;  // 1 OK, 0 Cancel

    int Count(const std::string& what) {
        std::lock_guard lock(mu);
        int n = 0;
        for (auto& c : calls)
            n += c == what;
        return n;
    }
};

using PFN_TestRecorder = Recorder* (*)();

}  // namespace testui
