// Every export the toolbox calls, of ToolBridge.dll and QVPrintView.dll, in one table bound by
// name from the toolbox's install folder. Tests fill it with fakes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/toolbridge.h"
#include "preview/QVPrintView.h"

namespace toolbox {

using PFN_ShowCardPreview = decltype(&::ShowCardPreview);
using PFN_GetCurrentJobDetails = decltype(&::GetCurrentJobDetails);

#define TOOLBOX_BRIDGE_MEMBER(ret, name, args) PFN_##name name = nullptr;

struct BridgeApi {
    TOOLBRIDGE_EXPORTS(TOOLBOX_BRIDGE_MEMBER)
    PFN_ShowCardPreview ShowCardPreview = nullptr;
    PFN_GetCurrentJobDetails GetCurrentJobDetails = nullptr;
};

#undef TOOLBOX_BRIDGE_MEMBER

// The names of every entry, in table order.
const std::vector<std::string>& BridgeApiNames();

// Loads "ToolBridge.dll" and "QVPrintView.dll" by full path from `folder` and binds every
// entry. Empty on success; otherwise the first library or export that is missing.
std::string BindBridgeApi(const std::filesystem::path& folder, BridgeApi* api);

// The table the program runs on (bound at start, or a test's).
BridgeApi& Bridge();
void SetBridge(const BridgeApi& api);

}  // namespace toolbox
