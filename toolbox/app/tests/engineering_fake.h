// A recording fake of the bridge for the engineering forms: every device-control call lands in
// a list of lines, statuses, readings and results come from scripts. Thread-safe: the forms'
// workers call it too.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "toolbox/bridgeapi.h"

namespace toolboxtest {

struct FakeEngineering {
    std::mutex m;
    // "others clean x_path <data> 1", "calibrate ribbon_torque 1 33.3 2.5",
    // "motor ribbon_takeup 33.3 3 1 2 0", "rfid rfid 1 0", "lam <text>", "setconfig 32768",
    // "lock <key>"; reads are counted, not listed.
    std::vector<std::string> calls;
    std::deque<int> statuses;  // -1 a failed read; the last one repeats
    int statusAfter = 1;
    _QVConfiguration config{};
    _SENSOR sensors{};
    std::deque<_SENSOR> sensorScript;  // taken one a read, then `sensors`
    MediaStatus media{};
    std::deque<MediaStatus> mediaScript;
    int getConfigCalls = 0, refreshCalls = 0, statusCalls = 0;
    bool configOk = true, setConfigOk = true;
    int cardCounts[3] = {0, 0, 0};  // total, laminated, processed
    bool cardCountOk = true;
    int cleaningLog[7] = {};  // by type; 0: none
    std::string lockKey = "right";
    // Device-control results: a call whose line begins with one of these fails with code 5.
    std::vector<std::string> refuse;
    std::function<void()> inStatus;  // runs inside every status read (a slow reply)

    std::vector<std::string> Calls() {
        std::lock_guard lock(m);
        return calls;
    }
    void Clear() {
        std::lock_guard lock(m);
        calls.clear();
    }
};

// Installs the fake as the bridge (over `base`: entries the fake does not answer stay).
void InstallFake(FakeEngineering* fake, const toolbox::BridgeApi& base = {});

}  // namespace toolboxtest
