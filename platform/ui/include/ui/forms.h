// Programs whose windows are Qt widgets of their own (forms), not dialog templates: an HWND for
// a widget, for message boxes and file dialogs owned by it, and scripted answers to modal forms.
//
// CORVIX_UI_SCRIPT rules match a form by its objectName ('*' matches any run):
//   form MediaPassword: type txtPassword secret; press btnOk
//   form SearchPrinter: select lvPrinters 1; press btnSelect
// Actions name the form's children by objectName: press NAME, type NAME TEXT, enter NAME (the
// Enter key), select NAME INDEX (-1: none), wait MS, grab FILE.png, close. A form that no rule
// matches is logged and closed.
#pragma once

#include <functional>

#include "ui/winuser.h"

class QWidget;

namespace corvix::ui {

// Runs Qt on the calling (main) thread with the layer's fixed style, fonts and DPI, and
// `body` there too: a program whose forms live on its main thread.
int RunFormsProgram(int argc, char** argv, const std::function<int()>& body);

// The widget's HWND, the same for the widget's life (GUI thread).
HWND HwndFor(QWidget* widget);

// Call as a modal form is about to be shown: its rule's actions run once it is visible.
void ScriptFormShown(QWidget* form);

}  // namespace corvix::ui
