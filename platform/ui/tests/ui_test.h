// Helpers the window layer's tests share.
#pragma once

#include <filesystem>
#include <future>
#include <string>

#include "base/module.h"
#include "base/paths.h"
#include "ui/commctrl.h"
#include "ui/uihost.h"
#include "ui/winuser.h"

inline HMODULE LoadTestModule(const char* path) {
    const std::u16string win = corvix::ToWindowsPath(std::filesystem::path(path));
    return LoadLibraryW(win.c_str());
}

// A message the tests send to make sure every notification queued before it was delivered.
constexpr UINT kFence = WM_APP + 1;
