// KWXNotify.exe: started in the printing user's session by the session agent (single windows and
// pass-phrase questions) or by the driver UI (the job watch of a printer connection's document).
#include "base/localmem.h"
#include "base/module.h"
#include "base/process.h"
#include "base/shellapi.h"
#include "notify/kwxnotify.h"
#include "ui/uihost.h"

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(corvix::notify::SkipProgramWord(GetCommandLineW()), &count);
    if (words == nullptr)
        return 1;
    const int code = corvix::notify::RunWords(count, words);
    LocalFree(words);
    return code;
}

int main(int argc, char** argv) {
    // Qt on the main thread, the program's own work on a second one.
    return corvix::ui::RunGuiProgram(argc, argv, [] {
        return wWinMain(GetModuleHandleW(nullptr), nullptr, nullptr, 10 /* SW_SHOWDEFAULT */);
    });
}
