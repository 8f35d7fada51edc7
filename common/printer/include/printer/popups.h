// Error popups: through the popup companion inside the spooler, else as own modal dialogs from
// the resource library's templates. Answers: 1 OK or closed by the user (or the information
// dialog timed out), 2 Cancel, 4 the third button, 6 closed from outside, 0 not shown, -1 the
// dialog cannot be created.
#pragma once

#include <cstddef>
#include <string>

#include "base/wintypes.h"
#include "ui/winuser.h"

namespace corvix::printer {

// The request that ends an own error dialog with 6.
inline constexpr UINT kPopupCloseRequest = 2024;
// Codes from this one on mark a message that offers a choice; the code shown is 65536 less.
inline constexpr DWORD kChoiceCode = 65536;

// What an own dialog shows for a title id, text id and code: pure, from the routing tables.
struct PopupRoute {
    enum Proc { kError, kTimedInfo };
    int templateId = 1101;
    Proc proc = kError;
    DWORD titleId = 0;
    DWORD textId = 0;
    DWORD code = 0;           // the code shown and formatted into the text
    bool formatted = false;   // the text is a format of the code
    bool appendCode = false;  // " Error Code:%d" follows the text
    bool titleOnly = false;   // only string 335, as the title text
};
// `none`: the choice variant (also taken for codes above 65535).
PopupRoute RoutePopup(DWORD titleId, DWORD textId, DWORD code, bool oem, bool none = false);

// Fills the first integer directive of `format` ("%d", "%u", "%i", "%x", with flags and width)
// with `value`; every other "%" stays as it stands.
std::u16string FormatPopupText(const std::u16string& format, DWORD value);

// One own dialog, created zero-filled by the routine that shows it.
struct PopupRecord {
    WCHAR caption[1024];
    WCHAR key[1024];
    WCHAR text[2048];
    WCHAR titleText[1024];
    HICON icon;
    DWORD oem;
    DWORD lock;
    HWND unlockWindow;
};

bool RegisterPopupWindow(const WCHAR* key, HWND window);
// Sends the close request to every listed window of the key; true when the map has any entry.
bool ClosePopupWindows(const WCHAR* key);

// Where a window of `width` x `height` goes on the desktop: centred across, two fifths down,
// kept on the screen.
POINT CenterPosition(const RECT& desktop, LONG width, LONG height, LONG screenWidth,
                     LONG screenHeight);
void CenterPopupWindow(HWND window);

INT_PTR ErrorDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR TimedInfoDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

int ShowErrorWindow(LPCWSTR caption, LPCWSTR key, DWORD titleId, DWORD textId, DWORD code,
                    DWORD oem, DWORD lock);
int ShowErrorWindowNone(LPCWSTR caption, LPCWSTR key, DWORD titleId, DWORD textId, DWORD code,
                        DWORD oem, DWORD lock);

// The popup of a job's error; `notify` is the process's popup library (LoadNotifyLibrary).
int ShowJobErrorPopup(DWORD titleId, DWORD textId, LPCWSTR printer, LPCWSTR port, DWORD jobId,
                      DWORD code, DWORD oem, DWORD lock, HMODULE notify);
DWORD CloseErrorMessages(LPCWSTR printer, LPCWSTR port, DWORD jobId, HMODULE notify);
// The same with the route given: through the companion's exports, or as own dialogs.
int ShowJobErrorPopupVia(bool companion, DWORD titleId, DWORD textId, LPCWSTR printer, LPCWSTR port,
                         DWORD jobId, DWORD code, DWORD oem, DWORD lock, HMODULE notify);
DWORD CloseErrorMessagesVia(bool companion, LPCWSTR printer, LPCWSTR port, DWORD jobId,
                            HMODULE notify);

}  // namespace corvix::printer
