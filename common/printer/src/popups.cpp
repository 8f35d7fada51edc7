// The error popups: the companion route, the own dialogs, and the list of open dialogs by which
// they are closed again.
#include "printer/popups.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/kobjects.h"
#include "base/process.h"
#include "base/sync.h"
#include "base/sysinfo.h"
#include "base/time.h"
#include "base/wstr.h"
#include "printer/jobpopups.h"
#include "printer/notify.h"
#include "printer/passphrase.h"
#include "printer/popupsection.h"
#include "printer/printerdata.h"
#include "printer/queries.h"
#include "res/resource.h"
#include "spooler/winspool.h"

namespace corvix::printer {
namespace {

// Both dialog procedures use this timer id: the error dialog polls with it every 100 ms, the timed
// one ends itself with it after 10000 ms.
constexpr UINT_PTR kTimer = 100;
constexpr int kIcon = 1061;
constexpr int kText = 4235, kHeading = 4263;
constexpr int kOptionKeep = 4312, kOptionUnlock = 4232, kUnlockButton = 4314;

// The map of open own dialogs by key, and its lock: an auto-reset event, signalled when free.
struct PopupMap {
    // A successful wait takes the event, so each path after it must call SetEvent, or later
    // callers wait for ever. It has no owning thread: waiting for it again while holding it blocks
    // even the holder.
    HANDLE guard = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    std::map<std::u16string, std::vector<HWND>> windows;
};
// The static is initialised once even if two threads come here first, so they share one guard.
PopupMap& Map() {
    static PopupMap* m = new PopupMap;  // lives as long as the process
    return *m;
}

// Null until WM_INITDIALOG has stored the pointer. The dialog only borrows the record; ShowOwn
// owns it and keeps it until the modal call returns.
PopupRecord* RecordOf(HWND hwnd) {
    return reinterpret_cast<PopupRecord*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

// Caption, texts, icons, centring, then top-most and in front.
void FillDialog(HWND hwnd, PopupRecord* r) {
    // Without a record the dialog keeps the texts of its template and is only raised.
    if (r) {
        SetWindowTextW(hwnd, r->caption);
        if (GetDlgItem(hwnd, kText))
            SetDlgItemTextW(hwnd, kText, r->text);
        // The window borrows the icon, which ShowOwn destroys once the dialog is gone.
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(r->icon));
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(r->icon));
        CenterPopupWindow(hwnd);
        SetDlgItemTextW(hwnd, kHeading, r->titleText);
    }
    // Repeated here although CenterPopupWindow also sets top-most, because that call is skipped
    // when there is no record.
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetForegroundWindow(hwnd);
    BringWindowToTop(hwnd);
    if (IsOsVersion6())
        SwitchToThisWindow(hwnd, TRUE);
}

// Ends the unlock window, where one is recorded, with answer 2. Callers do this before they end
// the popup itself; a null record or a window already gone is passed over.
void EndUnlockWindow(PopupRecord* r) {
    if (r && r->unlockWindow && IsWindow(r->unlockWindow))
        EndDialog(r->unlockWindow, 2);
}

// Blocks until the dialog ends and returns the number given to EndDialog: 1, 2 or 4 for a button,
// 6 for a close request, 1 for the close box or the timer. It is -1 when the resource library
// cannot be loaded.
int ShowOwn(bool none, LPCWSTR caption, LPCWSTR key, DWORD titleId, DWORD textId, DWORD code,
            DWORD oem, DWORD lock) {
    const PopupRoute route = RoutePopup(titleId, textId, code, oem != 0, none);
    const std::u16string line =
        corvix::FormatW(none ? u"ShowErrorWindowNone dwTitleID %d dwTextID %d nErrCode %d"
                             : u"ShowErrorWindow dwTitleID %d dwTextID %d nErrCode %d",
                        titleId, textId, route.code);
    OutputDebugStringW(line.c_str());
    HMODULE res = LoadLibraryW(DriverFolderLibrary(u"CorvixRes.dll").c_str());
    if (res == nullptr)
        return -1;
    auto record = std::make_unique<PopupRecord>();
    // Fields not filled below then read as empty or null, such as the text of a title-only popup.
    std::memset(record.get(), 0, sizeof(PopupRecord));
    record->icon =
        static_cast<HICON>(LoadImageW(res, MAKEINTRESOURCEW(kIcon), IMAGE_ICON, 16, 16, 0));
    // Leaves room for the terminator in the 1024-character field: a caption of 2000 characters
    // keeps its first 1023. Null becomes an empty caption.
    corvix::CopyTo(record->caption, 1024,
                   std::u16string_view(caption ? caption : u"").substr(0, 1023));
    corvix::CopyTo(record->key, 1024, std::u16string_view(key ? key : u"").substr(0, 1023));
    record->oem = oem;
    record->lock = lock;
    WCHAR buffer[2048] = {};
    // The limit is 1024, not the size of the buffer, because titleText holds no more.
    LoadStringW(res, route.titleId, buffer, 1024);
    corvix::CopyTo(record->titleText, 1024, buffer);
    if (!route.titleOnly) {
        // The title is still in the buffer; cleared, it cannot appear as the text if the next load
        // fails.
        buffer[0] = 0;
        LoadStringW(res, route.textId, buffer, 2048);
        std::u16string text = buffer;
        // The code goes either into the text's own placeholder or behind the text, not both: with
        // appendCode and a route code of 5 the text ends in " Error Code:5".
        if (route.formatted)
            text = FormatPopupText(text, route.code);
        else if (route.appendCode)
            text += FormatPopupText(u" Error Code:%d", route.code);
        corvix::CopyTo(record->text, 2048, std::u16string_view(text).substr(0, 2047));
    }
    const DLGPROC proc =
        route.proc == PopupRoute::kTimedInfo ? &TimedInfoDialogProc : &ErrorDialogProc;
    // The template comes from res and the dialog uses the record and the icon, so all three must
    // outlive this call. It returns only after the dialog has ended.
    const INT_PTR answer =
        DialogBoxParamW(res, MAKEINTRESOURCEW(static_cast<WORD>(route.templateId)), nullptr, proc,
                        reinterpret_cast<LPARAM>(record.get()));
    FreeLibrary(res);
    // Loaded without LR_SHARED, so this function has to destroy it.
    if (record->icon)
        DestroyIcon(record->icon);
    return static_cast<int>(answer);
}

}  // namespace

// Makes a window reachable for ClosePopupWindows under the key. Nothing takes the window out when
// it is destroyed; the next close for that key does.
bool RegisterPopupWindow(const WCHAR* key, HWND window) {
    if (key == nullptr)
        return false;
    PopupMap& m = Map();
    if (WaitForSingleObject(m.guard, INFINITE) != WAIT_OBJECT_0)
        return false;
    std::u16string k(key);
    if (k.size() > 259)
        k.resize(259);
    m.windows[k].push_back(window);
    SetEvent(m.guard);
    return true;
}

// Asks the windows registered under the key to close, then forgets them.
bool ClosePopupWindows(const WCHAR* key) {
    PopupMap& m = Map();
    if (WaitForSingleObject(m.guard, INFINITE) != WAIT_OBJECT_0)
        return false;
    // A null key counts as the empty one, under which ShowOwn's popups without a key are
    // registered.
    const std::u16string_view k(key ? key : u"");
    for (auto& [name, list] : m.windows) {
        if (name != k)
            continue;
        // Popups answered by the user are still listed, hence the IsWindow test. SendMessageW
        // waits for the handler while the guard is held, so the handler of kPopupCloseRequest must
        // not call back into the map.
        for (HWND h : list)
            if (IsWindow(h))
                SendMessageW(h, kPopupCloseRequest, 0, 0);
        list.clear();
    }
    // The list was emptied but its key stays, so this tells whether a key was ever registered, not
    // whether a window was closed just now.
    const bool any = !m.windows.empty();
    SetEvent(m.guard);
    return any;
}

void CenterPopupWindow(HWND window) {
    RECT desktop{}, own{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &own);
    const LONG w = own.right - own.left, h = own.bottom - own.top;
    const POINT p =
        CenterPosition(desktop, w, h, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    // SWP_NOSIZE makes the two zeros for width and height count for nothing.
    SetWindowPos(window, HWND_TOPMOST, p.x, p.y, 0, 0, SWP_NOSIZE);
}

// Runs the popup that needs an answer. It can end by a button, the close box, ClosePopupWindows or
// the word in the popup section; the last two share one path through kPopupCloseRequest.
INT_PTR ErrorDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            SetTimer(hwnd, kTimer, 100, nullptr);
            auto* r = reinterpret_cast<PopupRecord*>(lParam);
            if (r) {
                SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
                RegisterPopupWindow(r->key, hwnd);
                // Cleared before any close message can reach EndUnlockWindow.
                r->unlockWindow = nullptr;
                // The two options exclude each other, which the WM_COMMAND cases keep up. At the
                // start "keep" is checked; with lock 0 both are greyed, and the unlock button
                // stays off until the unlock option is checked.
                if (r->oem) {
                    CheckDlgButton(hwnd, kOptionKeep, BST_CHECKED);
                    const BOOL locked = r->lock != 0;
                    EnableWindow(GetDlgItem(hwnd, kOptionKeep), locked);
                    EnableWindow(GetDlgItem(hwnd, kOptionUnlock), locked);
                    if (locked)
                        CheckDlgButton(hwnd, kOptionUnlock, BST_UNCHECKED);
                    EnableWindow(GetDlgItem(hwnd, kUnlockButton), FALSE);
                }
            }
            FillDialog(hwnd, r);
            return TRUE;
        }
        case WM_COMMAND:
            // The whole wParam is compared, so a case matches only with a notification code of 0
            // in its high word, as BN_CLICKED has.
            switch (wParam) {
                case 1:
                case 2:
                case 4:
                    EndDialog(hwnd, static_cast<INT_PTR>(wParam));
                    return TRUE;
                case kOptionUnlock:
                    if (IsDlgButtonChecked(hwnd, kOptionUnlock) == BST_CHECKED) {
                        CheckDlgButton(hwnd, kOptionKeep, BST_UNCHECKED);
                        EnableWindow(GetDlgItem(hwnd, kUnlockButton), TRUE);
                    }
                    return TRUE;
                case kOptionKeep:
                    if (IsDlgButtonChecked(hwnd, kOptionKeep) == BST_CHECKED) {
                        CheckDlgButton(hwnd, kOptionUnlock, BST_UNCHECKED);
                        EnableWindow(GetDlgItem(hwnd, kUnlockButton), FALSE);
                    }
                    return TRUE;
                case kUnlockButton:
                    ShowUnlockPrinterDialog(hwnd, GetWindowLongPtrW(hwnd, DWLP_USER));
                    return TRUE;
                default:
                    return TRUE;
            }
        case WM_TIMER:
            // The section is read afresh on each tick, so a close written there takes effect
            // within about 100 ms.
            if (wParam == kTimer && PopupSectionSaysClose())
                SendMessageW(hwnd, kPopupCloseRequest, 0, 0);
            return TRUE;
        case kPopupCloseRequest:
            // The unlock window goes first. Answer 6 tells the caller that the popup was closed
            // from outside, not by the user.
            EndUnlockWindow(RecordOf(hwnd));
            EndDialog(hwnd, 6);
            return TRUE;
        case WM_CLOSE:
            EndUnlockWindow(RecordOf(hwnd));
            EndDialog(hwnd, 1);
            return TRUE;
        case WM_DESTROY:
            KillTimer(hwnd, kTimer);
            return TRUE;
        default:
            return FALSE;
    }
}

// Runs the popup that needs no answer. It does not register itself, so ClosePopupWindows cannot
// reach it, and it ends with 1 both for the button and after ten seconds.
INT_PTR TimedInfoDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            SetTimer(hwnd, kTimer, 10000, nullptr);
            if (lParam)
                SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            FillDialog(hwnd, reinterpret_cast<PopupRecord*>(lParam));
            return TRUE;
        case WM_COMMAND:
            if (wParam == 1)
                EndDialog(hwnd, 1);
            return TRUE;  // Cancel and Escape do nothing
        case WM_TIMER:
            if (wParam == kTimer)
                EndDialog(hwnd, 1);
            return TRUE;
        case WM_CLOSE:
            return TRUE;  // the close box has no effect
        case WM_DESTROY:
            KillTimer(hwnd, kTimer);
            return TRUE;
        default:
            return FALSE;
    }
}

int ShowErrorWindow(LPCWSTR caption, LPCWSTR key, DWORD titleId, DWORD textId, DWORD code,
                    DWORD oem, DWORD lock) {
    // Codes up to 65535 keep the ordinary route; 65536 and above take the other one, which
    // RoutePopup learns from its last argument.
    if (code > 65535)
        return ShowErrorWindowNone(caption, key, titleId, textId, code, oem, lock);
    return ShowOwn(false, caption, key, titleId, textId, code, oem, lock);
}

int ShowErrorWindowNone(LPCWSTR caption, LPCWSTR key, DWORD titleId, DWORD textId, DWORD code,
                        DWORD oem, DWORD lock) {
    return ShowOwn(true, caption, key, titleId, textId, code, oem, lock);
}

// The port serves as the key of the own dialogs, so a new popup first closes the earlier ones of
// the same port. Returns 0 when nothing is shown.
int ShowJobErrorPopupVia(bool companion, DWORD titleId, DWORD textId, LPCWSTR printer, LPCWSTR port,
                         DWORD jobId, DWORD code, DWORD oem, DWORD lock, HMODULE notify) {
    if (companion)
        return ShowCompanionPopup(titleId, textId, printer, port, jobId, code, oem, lock, notify);
    if (PopupsKilled(printer) || notify == nullptr)
        return 0;
    Sleep(150);
    ClosePopupWindows(port);
    // EndDialog only marks a dialog to end and its own thread takes it down later; the pause
    // leaves time for that before the next one opens.
    Sleep(150);
    return ShowErrorWindow(printer, port, titleId, textId, code, oem, lock);
}

// The job id matters only to the companion; the own route closes by port alone, whatever job a
// popup was opened for.
DWORD CloseErrorMessagesVia(bool companion, LPCWSTR printer, LPCWSTR port, DWORD jobId,
                            HMODULE notify) {
    if (companion)
        return CloseCompanionPopups(printer, port, jobId, notify);
    if (notify == nullptr)
        return 0;
    Sleep(150);
    return ClosePopupWindows(port) ? 1 : 0;
}

// Settles the route once per call and leaves the work to the Via function, which takes the route
// as an argument.
int ShowJobErrorPopup(DWORD titleId, DWORD textId, LPCWSTR printer, LPCWSTR port, DWORD jobId,
                      DWORD code, DWORD oem, DWORD lock, HMODULE notify) {
    return ShowJobErrorPopupVia(UsesPopupCompanion(), titleId, textId, printer, port, jobId, code,
                                oem, lock, notify);
}

DWORD CloseErrorMessages(LPCWSTR printer, LPCWSTR port, DWORD jobId, HMODULE notify) {
    return CloseErrorMessagesVia(UsesPopupCompanion(), printer, port, jobId, notify);
}

}  // namespace corvix::printer
