#include "engineering_fake.h"

#include <cstdio>

#include "base/codepage.h"

namespace toolboxtest {

namespace {

// Not owned. The entries capture nothing, so this is how they find the fake; installing another
// one redirects them.
FakeEngineering* g = nullptr;

// A null argument shows up as "(null)" in the recorded line.
std::string N(const WCHAR* text) {
    return text ? corvix::Utf16ToUtf8(text) : std::string("(null)");
}

// %g keeps six significant digits and drops trailing zeros, so 33.3f, which is not exact in
// binary, still reads "33.3" and 5 reads "5".
std::string F(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
}

// Lists the line before looking at the refusals, so a refused command appears in calls as well.
// The code pointer may be null, as the laminator entry passes it.
bool Record(const std::string& line, std::int32_t* code) {
    std::lock_guard lock(g->m);
    g->calls.push_back(line);
    // A prefix match: "motor" refuses every motor command, "motor ribbon" just those whose motor
    // name begins so. An empty entry would refuse everything.
    for (const std::string& r : g->refuse) {
        if (line.rfind(r, 0) == 0) {
            if (code)
                *code = 5;
            return false;
        }
    }
    if (code)
        *code = 0;
    return true;
}

bool Status(const WCHAR*, std::uint32_t* status, QVGeneralStatus*, bool* parsed) {
    std::function<void()> slow;
    {
        // The hook is copied under the lock but run after its release. It may take long or call
        // back into the fake, and locking a std::mutex twice on one thread would hang.
        std::lock_guard lock(g->m);
        slow = g->inStatus;
    }
    if (slow)
        slow();
    std::lock_guard lock(g->m);
    ++g->statusCalls;
    int s = g->statusAfter;
    // The last entry stays in the queue: {3, 1} answers 3, 1, 1, 1. With an empty queue
    // statusAfter is the answer.
    if (!g->statuses.empty()) {
        s = g->statuses.front();
        if (g->statuses.size() > 1)
            g->statuses.pop_front();
    }
    // A failed read has been counted and has used up its entry, but writes nothing to the outputs.
    if (s == -1)
        return false;
    *status = static_cast<std::uint32_t>(s);
    if (parsed)
        *parsed = true;
    return true;
}

}  // namespace

void InstallFake(FakeEngineering* fake, const toolbox::BridgeApi& base) {
    g = fake;
    toolbox::BridgeApi api = base;
    api.QVWGetPrinterStatus = Status;
    api.QVWGetConfig = [](const WCHAR*, _QVConfiguration* c) {
        std::lock_guard lock(g->m);
        // Counted before the outcome is decided, so failed reads count too.
        ++g->getConfigCalls;
        if (!g->configOk)
            return false;
        *c = g->config;
        return true;
    };
    api.QVWSetConfig = [](const WCHAR*, const _QVConfiguration* c, std::int32_t mask) {
        std::lock_guard lock(g->m);
        // Listed even when the write is then made to fail.
        g->calls.push_back("setconfig " + std::to_string(mask));
        if (!g->setConfigOk)
            return false;
        // The whole record is stored whatever the mask says; the next configuration read returns
        // it.
        g->config = *c;
        return true;
    };
    api.QVWRefreshPrinterName = [](const WCHAR*) {
        std::lock_guard lock(g->m);
        ++g->refreshCalls;
        return std::int32_t{1};
    };
    api.QVWGetSensorStatus = [](const WCHAR*, _SENSOR* s) {
        std::lock_guard lock(g->m);
        if (!g->sensorScript.empty()) {
            *s = g->sensorScript.front();
            g->sensorScript.pop_front();
            // The last scripted reading becomes the standing one: a script of A, B answers A, B,
            // B.
            if (g->sensorScript.empty())
                g->sensors = *s;
        } else {
            *s = g->sensors;
        }
        return true;
    };
    api.QVWGetMediaStatus = [](const WCHAR*, MediaStatus* s) {
        std::lock_guard lock(g->m);
        if (!g->mediaScript.empty()) {
            *s = g->mediaScript.front();
            g->mediaScript.pop_front();
            // Same rule as for the sensors.
            if (g->mediaScript.empty())
                g->media = *s;
        } else {
            *s = g->media;
        }
        return true;
    };
    api.QVWGetCardCount = [](const WCHAR*, std::int32_t* a, std::int32_t* b, std::int32_t* c) {
        std::lock_guard lock(g->m);
        if (!g->cardCountOk)
            return std::int32_t{0};
        *a = g->cardCounts[0];
        *b = g->cardCounts[1];
        *c = g->cardCounts[2];
        return std::int32_t{1};
    };
    api.QVWGetCleaningLog = [](const WCHAR*, std::int32_t kind, std::int32_t* out) {
        std::lock_guard lock(g->m);
        // Kinds 1 to 6 index the array directly and slot 0 is unused. A zero entry fails the call
        // and leaves the output unwritten.
        if (kind < 1 || kind > 6 || !g->cleaningLog[kind])
            return false;
        *out = g->cleaningLog[kind];
        return true;
    };
    api.QVWDeviceControlCmdOthers = [](const WCHAR*, const WCHAR* element, const WCHAR* word,
                                       const char* data, bool on, std::int32_t* code) {
        // Null data becomes an empty string, which leaves two spaces before the final flag:
        // "others clean x_path  1".
        return Record("others " + N(element) + " " + N(word) + " " + (data ? data : "") + " " +
                          (on ? "1" : "0"),
                      code);
    };
    api.QVWDeviceControlCmdCalibrate = [](const WCHAR*, const WCHAR* word, std::int32_t type,
                                          float rpm, float torque, std::int32_t* code) {
        return Record(
            "calibrate " + N(word) + " " + std::to_string(type) + " " + F(rpm) + " " + F(torque),
            code);
    };
    api.QVWDeviceControlCmdMotor = [](const WCHAR*, const WCHAR* motor, float rpm,
                                      std::int32_t period, bool forward, std::int32_t state,
                                      std::int32_t speed, std::int32_t* code) {
        return Record("motor " + N(motor) + " " + F(rpm) + " " + std::to_string(period) + " " +
                          (forward ? "1" : "0") + " " + std::to_string(state) + " " +
                          std::to_string(speed),
                      code);
    };
    api.QVWDeviceControlCmdRFID = [](const WCHAR*, const WCHAR* word, std::int32_t state,
                                     std::int32_t antenna, std::int32_t* code) {
        return Record(
            "rfid " + N(word) + " " + std::to_string(state) + " " + std::to_string(antenna), code);
    };
    api.QVWDeviceControlCmdLaminator = [](const WCHAR*, const char* text) {
        return Record(std::string("lam ") + text, nullptr);
    };
    api.QVWLockPrinter = [](const WCHAR*, const char* key, std::int32_t, bool lock) {
        std::lock_guard l(g->m);
        g->calls.push_back(std::string(lock ? "lock " : "unlock ") + key);
        // Locking and unlocking both succeed on an exact match with lockKey alone.
        return std::int32_t{g->lockKey == key ? 1 : 0};
    };
    api.QVWFreeCaps = [](_Capabilities*) {};
    toolbox::SetBridge(api);
}

}  // namespace toolboxtest
