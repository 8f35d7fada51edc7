// The spooler's routing library, "SPOOLSS.DLL" in the system folder: the ports of every
// monitor of a spooler, as the winspool client reports them.
#include <dlfcn.h>

#include "spooler/winspool.h"

namespace {

using PFN_EnumPortsW = BOOL (*)(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD);

// The client library's own entry (this library's export has the same name).
PFN_EnumPortsW ClientEnumPorts() {
    static PFN_EnumPortsW fn = [] {
        void* lib = ::dlopen("WINSPOOL.DRV", RTLD_NOW | RTLD_NOLOAD);
        PFN_EnumPortsW f =
            lib ? reinterpret_cast<PFN_EnumPortsW>(::dlsym(lib, "EnumPortsW")) : nullptr;
        if (lib)
            ::dlclose(lib);  // a dependency of this library: it stays loaded
        return f;
    }();
    return fn;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL EnumPortsW(LPWSTR pName, DWORD Level,
                                                                  LPBYTE pPorts, DWORD cbBuf,
                                                                  LPDWORD pcbNeeded,
                                                                  LPDWORD pcReturned) {
    if (Level != 1 && Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    PFN_EnumPortsW client = ClientEnumPorts();
    if (client == nullptr || client == &EnumPortsW) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return client(pName, Level, pPorts, cbBuf, pcbNeeded, pcReturned);
}
