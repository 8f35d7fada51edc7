// A port monitor of the tests with a transceive channel ("testxcv.dll"): ports come and go
// through its Xcv commands, and it records what each entry received.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "spooler/winsplp.h"

namespace testxcv {

struct DataCall {
    std::u16string name;
    bool inputNull = false;
    DWORD cbIn = 0, cbOut = 0;
    bool outputNull = false;
};

struct State {
    std::mutex mu;
    std::vector<std::u16string> ports{u"XCV1:"};
    std::vector<std::pair<std::u16string, ACCESS_MASK>> opens;  // object, granted access
    std::vector<DataCall> data;
    int closes = 0;
    std::u16string uiLibrary;          // what "MonitorUI" names; empty: no user interface
    std::vector<std::string> entries;  // AddPort, ConfigurePort, DeletePort (its own entries)
    void Reset();
};

State& Get();
void Register();  // "testxcv.dll"

inline const std::u16string kOwnName = u"Xcv Test Monitor (its own name)";
inline const std::u16string kDescription = u"Xcv test port";

}  // namespace testxcv
