// Monitors written for the tests: a port monitor whose ports record what they receive and
// can refuse or hold data, and a language monitor that records its calls and answers printer
// data from a script ("ClientUid": the account the request serves). Both are registered in process
// as "testpm.dll" and "testlm.dll".
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "spooler/winsplp.h"

namespace testmon {

struct Call {
    std::string what;  // "StartDoc", "Write", "EndDoc", "GetData"
    std::thread::id thread;
    DWORD job = 0;
    std::u16string name;
};

struct DataAnswer {
    BOOL result = TRUE;
    DWORD lastError = 0;
    bool touchCount = true;
    DWORD count = 0;
    std::string data;
};

struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Call> calls;
    std::map<DWORD, std::string> received;  // bytes per job
    std::string lastDocData;
    int zeroWrites = 0;          // the next writes that take nothing
    bool hold = false;           // WritePort waits while set
    bool holding = false;        // a WritePort is waiting
    std::size_t writeLimit = 0;  // most bytes one write takes (0: all)
    bool discard = false;        // count bytes only
    std::uint64_t discarded = 0;
    std::function<void(DWORD job)> onWrite;        // runs inside WritePort
    std::function<void(DWORD job)> onEndDoc;       // runs inside EndDocPort
    std::map<std::u16string, DataAnswer> answers;  // the language monitor's printer data
    std::function<void()> onGetData;               // runs inside GetPrinterDataFromPort
    int endDocs = 0;

    void Reset();
    int Count(const std::string& what);
};

State& Get();
void Register();  // registers both entries with the service

}  // namespace testmon
