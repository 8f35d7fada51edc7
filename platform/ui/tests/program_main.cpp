// A program in the layer's program form: Qt on the main thread, the program's own main on a
// second thread. It shows one dialog of the test module and exits with its answer.
#include <string>

#include "base/module.h"
#include "base/paths.h"
#include "ui/uihost.h"
#include "ui/winuser.h"

namespace {

INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(hwnd, LOWORD(wParam) == IDOK ? 40 : 41);
        return TRUE;
    }
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string module = argv[1];
    return corvix::ui::RunGuiProgram(argc, argv, [&] {
        HMODULE m = LoadLibraryW(corvix::ToWindowsPath(module).c_str());
        return static_cast<int>(DialogBoxParamW(m, MAKEINTRESOURCEW(100), nullptr, &Proc, 0));
    });
}
