// The GUI thread of a program, and what tests use to watch and drive windows.
//
// CORVIX_UI_SCRIPT names a file of answers, one rule a line, used once each in order:
//   dialog 1101: wait 200; press 1
//   message Pass-phrase should*: press 1
//   file open: choose C:\cards\front.bmp
// A rule matches a dialog by its template id, a message box by its text ('*' matches any
// run of characters) or a file dialog. Actions: press ID, type ID TEXT, tick ID, select ID
// INDEX, wait MS, grab FILE.png, close; a file dialog's: choose PATH (Windows or native) or
// none (cancel). A property sheet's ID may name a control of one of its pages. A window no rule
// matches is logged and cancelled.
// CORVIX_UI_TRACE names a file ("-": standard error) that receives a line per message that a
// window procedure gets, and a line "message box: TEXT" per message box shown.
#pragma once

#include <functional>
#include <string>

#include "ui/winuser.h"

namespace corvix::ui {

// Runs Qt on the calling (main) thread and `body` on a second thread; returns body's result
// once it has returned and Qt has stopped.
int RunGuiProgram(int argc, char** argv, const std::function<int()>& body);

// Answers windows from the rules given (the same form as the script file), in place of the
// file; empty text turns scripted answers off.
void SetScript(const std::string& rules);
// Receives every trace line in place of CORVIX_UI_TRACE; null restores it.
void SetTraceSink(std::function<void(const std::string&)> sink);

// Serves the messages sent to the calling thread's windows until done() holds. done() is
// checked again whenever a message (sent or posted) arrives for the thread, so whoever makes it
// true posts the thread a message afterwards.
void ServeSentUntil(const std::function<bool()>& done);

// The window as a PNG file, drawn as it is on the screen.
bool Grab(HWND hwnd, const std::string& pngPath);

// For tests: the user's actions on a control, as the script performs them (a click on a
// button, text typed into an edit, an entry chosen in a combo box, a row of a list view or a
// tab of a property sheet, a track bar moved, an up-down arrow pressed with +1 or -1).
bool UserClick(HWND control);
bool UserType(HWND control, const std::u16string& text);
bool UserSelect(HWND control, int index);
bool UserSlide(HWND control, int position);
bool UserStep(HWND control, int delta);
// The tool tip a control shows.
std::u16string ToolTipOf(HWND control);
// The dialog template id a window was built from (0 for none).
int TemplateIdOf(HWND hwnd);
// Waits up to `ms` for a dialog of the template to be up and returns it (null on time-out).
HWND WaitForDialog(int templateId, int ms);

}  // namespace corvix::ui
