// KWXToolbox.exe "<queue>": the maintenance toolbox.
#include "base/codepage.h"
#include "toolbox/program.h"
#include "ui/forms.h"

int main(int argc, char** argv) {
    // Only the first argument is read; started without one, RunToolbox gets an empty string.
    const std::u16string argument = argc > 1 ? corvix::Utf8ToUtf16(argv[1]) : std::u16string();
    return corvix::ui::RunFormsProgram(argc, argv, [&] { return toolbox::RunToolbox(argument); });
}
