// ToolBridge.dll loaded as the toolbox loads it, its exports bound by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bridge/toolbridge.h"

namespace bridgetest {

inline std::string BridgePath() {
    const char* bin = std::getenv("CORVIX_BIN_DIR");
    return std::string(bin ? bin : ".") + "/ToolBridge.dll";
}

class Bridge {
public:
    Bridge() : handle_(dlopen(BridgePath().c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Bridge() {
        if (handle_)
            dlclose(handle_);
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    void* handle() const { return handle_; }
    template <class Fn>
    Fn Get(const char* name) const {
        return handle_ ? reinterpret_cast<Fn>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};

// One loaded bridge for the whole test program.
inline const Bridge& TheBridge() {
    static Bridge b;
    return b;
}

#define BRIDGE_FN(name) (bridgetest::TheBridge().Get<PFN_##name>(#name))

}  // namespace bridgetest
