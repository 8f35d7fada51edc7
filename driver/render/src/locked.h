// A surface handle locked for the life of a scope.
#pragma once

#include "gdi/winddi.h"

namespace corvix::render {

struct Locked {
    SURFOBJ* so;
    explicit Locked(HSURF s) : so(s ? EngLockSurface(s) : nullptr) {}
    ~Locked() {
        if (so) {
            EngUnlockSurface(so);
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    explicit operator bool() const { return so != nullptr; }
};

}  // namespace corvix::render
