// CorvixInstall64.exe: the installer program that the setup engine starts once per task.
#include <cstdlib>

#include "base/process.h"
#include "base/wstr.h"
#include "kwxinstall/program.h"
#include "ui/uihost.h"
#include "ui/winuser.h"

int main(int argc, char** argv) {
    using namespace corvix::install;
    // The whole command line: a location or comment is not cut with it.
    const std::vector<std::u16string> words = ProgramWords(corvix::FromWide(GetCommandLineW()));
    auto run = [&] {
        TInstaller installer(ProgramBuild());
        ProgramHooks hooks;
        hooks.messageBox = [](const std::u16string& text, UINT type) {
            return MessageBoxW(nullptr, text.c_str(), nullptr, type);
        };
        return RunProgram(words, installer, hooks);
    };
    // Only the clean-up shows windows.
    if (words.size() >= 2 && corvix::IEquals(words[0], u"/Cleanup"))
        return corvix::ui::RunGuiProgram(argc, argv, run);
    return run();
}
