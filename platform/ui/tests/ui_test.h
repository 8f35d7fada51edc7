// Helpers the window layer's tests share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "base/module.h"
#include "base/paths.h"
#include "ui/commctrl.h"
#include "ui/uihost.h"
#include "ui/winuser.h"

// The source tree: CTest names it in the environment; a direct run of the program falls back to
// the tree it was built from.
inline std::filesystem::path TestSourceDir() {
    if (const char* dir = std::getenv("CORVIX_SOURCE_DIR"); dir && *dir)
        return dir;
#ifdef UI_TEST_SOURCE_DIR
    return UI_TEST_SOURCE_DIR;
#else
    return {};
#endif
}

inline HMODULE LoadTestModule(const char* path) {
    const std::u16string win = corvix::ToWindowsPath(std::filesystem::path(path));
    return LoadLibraryW(win.c_str());
}

// A message the tests send to make sure every notification queued before it was delivered.
constexpr UINT kFence = WM_APP + 1;
