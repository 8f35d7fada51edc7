// The installer program's tasks, driven by its command line: install, uninstall, clean-up,
// detection and the two halves of an upgrade.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kwxinstall/installer.h"

namespace corvix::install {

// What the program asks of its user; the program shows message boxes without a caption.
struct ProgramHooks {
    // IDYES, IDNO, IDOK...
    std::function<int(const std::u16string& text, UINT type)> messageBox;
};

// The words after the program's name, split as the shell splits a command line.
std::vector<std::u16string> ProgramWords(std::u16string_view commandLine);

// The task's exit code. Usage and option errors go to `out`.
int RunProgram(const std::vector<std::u16string>& words, TInstaller& installer,
               const ProgramHooks& hooks, std::FILE* out = stdout);

// Settings of the program, with their defaults.
std::u16string ProductCode();           // "ProductCode"
std::u16string NativeImageGenerator();  // "NativeImageGenerator"

// A Windows path on the root's drive that climbs nowhere: "C:\..." without a ".." part.
bool IsRootedPath(const std::u16string& path);

}  // namespace corvix::install
