// The one loader of a queue's driver user interface in a client process: the library named by
// the queue's configuration file, loaded by its full path in the driver folder.
#pragma once

#include "base/module.h"
#include "spooler/winspool.h"

namespace corvix::spooler {

class DriverUiLibrary {
public:
    // Loads the driver UI of the queue open as `printer`; on failure module() is null and
    // error() says why (the queue's driver read, a driver without one: ERROR_FILE_NOT_FOUND).
    explicit DriverUiLibrary(HANDLE printer);
    ~DriverUiLibrary();
    DriverUiLibrary(const DriverUiLibrary&) = delete;
    DriverUiLibrary& operator=(const DriverUiLibrary&) = delete;

    HMODULE module() const { return module_; }
    DWORD error() const { return error_; }
    // The named export, or null.
    template <class Fn>
    Fn Entry(const char* name) const {
        return module_ ? reinterpret_cast<Fn>(GetProcAddress(module_, name)) : nullptr;
    }

private:
    HMODULE module_ = nullptr;
    DWORD error_ = 0;
};

}  // namespace corvix::spooler
