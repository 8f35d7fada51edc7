/*
 * Loads two DLLs from a given folder and resolves their exports into a table of function pointers.
 * BindBridgeApi fills a table owned by the caller, and SetBridge then copies a table into the
 * shared one that Bridge hands out by reference.
 */
#include "toolbox/bridgeapi.h"

#include <vector>

#include "base/module.h"
#include "base/paths.h"

namespace toolbox {

namespace {

BridgeApi g_api;

template <class Fn>
bool BindOne(HMODULE module, const char* name, Fn* slot) {
    *slot = reinterpret_cast<Fn>(GetProcAddress(module, name));
    return *slot != nullptr;
}

HMODULE LoadFrom(const std::filesystem::path& path) {
    // A full path: never a search of the current folder or the system's.
    return LoadLibraryW(corvix::ToWindowsPath(path).c_str());
}

}  // namespace

// The last two names are added by hand because they are bound from QVPrintView.dll, outside the
// TOOLBRIDGE_EXPORTS list.
const std::vector<std::string>& BridgeApiNames() {
#define TOOLBOX_NAME(ret, name, args) #name,
    static const std::vector<std::string> names = {
        TOOLBRIDGE_EXPORTS(TOOLBOX_NAME) "ShowCardPreview", "GetCurrentJobDetails"};
#undef TOOLBOX_NAME
    return names;
}

// Returns an empty string on success, otherwise the name of the first DLL or export that could not
// be found.
std::string BindBridgeApi(const std::filesystem::path& folder, BridgeApi* api) {
    // Pointers are gathered here first, so a failure half way leaves *api as it was.
    BridgeApi bound;
    HMODULE bridge = LoadFrom(folder / "ToolBridge.dll");
    if (!bridge)
        return "ToolBridge.dll";
#define TOOLBOX_BIND(ret, name, args)         \
    if (!BindOne(bridge, #name, &bound.name)) \
        return #name;
    TOOLBRIDGE_EXPORTS(TOOLBOX_BIND)
#undef TOOLBOX_BIND
    HMODULE preview = LoadFrom(folder / "QVPrintView.dll");
    if (!preview)
        return "QVPrintView.dll";
    if (!BindOne(preview, "ShowCardPreview", &bound.ShowCardPreview))
        return "ShowCardPreview";
    if (!BindOne(preview, "GetCurrentJobDetails", &bound.GetCurrentJobDetails))
        return "GetCurrentJobDetails";
    *api = bound;
    return {};
}

BridgeApi& Bridge() {
    return g_api;
}

void SetBridge(const BridgeApi& api) {
    g_api = api;
}

}  // namespace toolbox
