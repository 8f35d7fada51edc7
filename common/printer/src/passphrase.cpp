// The pass-phrase questions and the printer-unlock dialog.
#include "printer/passphrase.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/format.h"
#include "base/kobjects.h"
#include "base/module.h"
#include "base/process.h"
#include "base/sysinfo.h"
#include "base/wstr.h"
#include "printer/notify.h"
#include "printer/popups.h"
#include "printer/popupsection.h"
#include "printer/queries.h"
#include "res/resource.h"
#include "ui/commctrl.h"
#include "ui/surface.h"

namespace corvix::printer {
namespace {

constexpr int kIcon = 1061;
constexpr int kPhraseEdit = 4297, kShowCharacters = 4299;
// kSecondKeyEdit and kPhraseEdit are both 4297, which works because they belong to different
// dialogs, each with its own procedure.
constexpr int kKeyEdit = 4313, kSecondKeyEdit = 4297, kTimeoutEdit = 4316, kTimeoutUpDown = 4317;
constexpr int kFailureTemplate = 1123, kNoticeTemplate = 1101, kUnlockTemplate = 1136;
constexpr UINT kInvalidKeyTitle = 678, kInvalidKeyText = 677;
constexpr DWORD kPhraseEditChars = 128;
constexpr DWORD kSectionPhraseChars = 129;

// Only one pass-phrase question is asked at a time in a process.
WCHAR g_passPhrase[kPassPhraseChars];

// Clears a secret's bytes in a way the compiler keeps.
void Wipe(void* p, std::size_t n) {
    volatile auto* b = static_cast<volatile unsigned char*>(p);
    while (n-- != 0)
        *b++ = 0;
}

// Wipes the whole array, not just up to the terminator, so the tail of a longer earlier phrase
// goes too.
void ClearPassPhrase() {
    Wipe(g_passPhrase, sizeof g_passPhrase);
}

// Null before WM_INITDIALOG stores the pointer, and also when the dialog was opened without a
// record, so callers must test it.
PopupRecord* RecordOf(HWND hwnd) {
    return reinterpret_cast<PopupRecord*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

void ToFront(HWND hwnd) {
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(hwnd);
    BringWindowToTop(hwnd);
}

// Hands the phrase to the process that started this one, through its shared section, and only
// when that section is the starter's own (no other account may read it).
void WriteSection(const WCHAR* phrase) {
    corvix::printer::WritePopupSection(
        std::u16string_view(phrase, wcsnlen(phrase, kSectionPhraseChars)));
}

// The own dialog with a record whose caption and key are the printer name.
struct OwnDialog {
    // Template, icon and strings come from this module, so it stays loaded until the destructor.
    // When it is null, the constructor stops early and Run returns -1.
    HMODULE res = LoadLibraryW(DriverFolderLibrary(u"CorvixRes.dll").c_str());
    std::unique_ptr<PopupRecord> record;

    explicit OwnDialog(LPCWSTR printer) {
        if (res == nullptr)
            return;
        // The record exists exactly when res is non-null; ShowPassKeyFailWindow relies on that
        // when it tests only res before writing to the record.
        record = std::make_unique<PopupRecord>();
        std::memset(record.get(), 0, sizeof(PopupRecord));
        const std::u16string_view name(printer ? printer : u"");
        corvix::CopyTo(record->caption, 1024, name.substr(0, 1023));
        corvix::CopyTo(record->key, 1024, name.substr(0, 1023));
        // Loaded without LR_SHARED, so this object owns the icon and must destroy it.
        record->icon =
            static_cast<HICON>(LoadImageW(res, MAKEINTRESOURCEW(kIcon), IMAGE_ICON, 16, 16, 0));
    }
    ~OwnDialog() {
        if (res)
            FreeLibrary(res);
        if (record && record->icon)
            DestroyIcon(record->icon);
    }
    OwnDialog(const OwnDialog&) = delete;
    OwnDialog& operator=(const OwnDialog&) = delete;

    int Run(int templateId, DLGPROC proc) {
        if (res == nullptr)
            return -1;
        // The call is modal, so the record passed as lParam outlives the window. The result is the
        // value given to EndDialog, or -1 when the dialog cannot be created.
        return static_cast<int>(
            DialogBoxParamW(res, MAKEINTRESOURCEW(static_cast<WORD>(templateId)), nullptr, proc,
                            reinterpret_cast<LPARAM>(record.get())));
    }
};

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsTrimmedAtEnd(WCHAR c) {
    return c == u' ' || c == u'.';
}

}  // namespace

int PassPhraseTemplate(DWORD code) {
    switch (code) {
        case 1012:
            return 1126;
        case 16003:
            return 1125;
        default:
            return 1122;
    }
}

// True only for exactly 32 hexadecimal digits in either case: 31 digits fail on the length, and a
// 0x prefix fails at the x. Null and empty text are refused.
bool IsLockKeyText(const char* key) {
    if (key == nullptr)
        return false;
    std::size_t n = 0;
    for (; key[n] != '\0'; ++n)
        if (!IsHexDigit(key[n]))
            return false;
    return n == 32;
}

// Cuts the phrase to fit and terminates it: a capacity of 9 passes on the first 8 characters. The
// stored phrase is wiped even when out is null, so it can be taken only once.
void TakePassPhrase(LPWSTR out, DWORD capacity) {
    if (out != nullptr && capacity > 0) {
        const std::size_t n = wcsnlen(g_passPhrase, capacity - 1);
        std::memcpy(out, g_passPhrase, n * sizeof(WCHAR));
        out[n] = 0;
    }
    ClearPassPhrase();
}

// An accepted phrase is still in g_passPhrase after the return, so the caller must follow up with
// TakePassPhrase or ClearPassPhrase.
int ShowPassKeyWindow(LPCWSTR printer, DWORD code) {
    ClearPassPhrase();
    OwnDialog dialog(printer);
    return dialog.Run(PassPhraseTemplate(code), &PassPhraseDialogProc);
}

// Kind 1 shows a notice with the invalid-key strings; every other kind asks for the phrase again
// through the same procedure as the first question.
int ShowPassKeyFailWindow(LPCWSTR printer, DWORD kind) {
    OwnDialog dialog(printer);
    if (kind != 1) {
        ClearPassPhrase();
        return dialog.Run(kFailureTemplate, &PassPhraseDialogProc);
    }
    if (dialog.res) {
        LoadStringW(dialog.res, kInvalidKeyTitle, dialog.record->titleText, 1024);
        LoadStringW(dialog.res, kInvalidKeyText, dialog.record->text, 2048);
    }
    return dialog.Run(kNoticeTemplate, &ErrorDialogProc);
}

// Empties out first, so a cancelled or failed question leaves no old phrase there. The two ways
// fail differently: 0 if the companion's export is missing, -1 if the own dialog cannot be shown.
int AskPassPhraseVia(bool companion, LPCWSTR printer, LPWSTR out, DWORD capacity, DWORD jobId,
                     DWORD code) {
    if (out != nullptr && capacity > 0)
        out[0] = 0;
    if (companion) {
        // The object must live until show returns, because its destructor releases the library
        // that holds the function.
        NotifyCall call("DoShowPassKeyWindow");
        auto show = reinterpret_cast<DoShowPassKeyWindowFn>(call.get());
        return show ? static_cast<int>(show(printer, out, capacity, jobId, code)) : 0;
    }
    ClearPassPhrase();
    const int answer = ShowPassKeyWindow(printer, code);
    TakePassPhrase(out, capacity);
    return answer;
}

int ReportPassPhraseFailureVia(bool companion, LPCWSTR printer, DWORD companionKind,
                               DWORD ownKind) {
    if (companion) {
        NotifyCall call("DoShowPassKeyFailWindow");
        auto show = reinterpret_cast<DoShowPassKeyFailWindowFn>(call.get());
        return show ? static_cast<int>(show(printer, companionKind, ownKind)) : 0;
    }
    const int answer = ShowPassKeyFailWindow(printer, ownKind);
    ClearPassPhrase();  // nobody here takes a phrase typed again
    return answer;
}

int AskPassPhrase(LPCWSTR printer, LPWSTR out, DWORD capacity, DWORD jobId, DWORD code) {
    return AskPassPhraseVia(UsesPopupCompanion(), printer, out, capacity, jobId, code);
}

int ReportPassPhraseFailure(LPCWSTR printer, DWORD companionKind, DWORD ownKind) {
    return ReportPassPhraseFailureVia(UsesPopupCompanion(), printer, companionKind, ownKind);
}

INT_PTR PassPhraseDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* r = reinterpret_cast<PopupRecord*>(lParam);
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            if (r) {
                SetWindowTextW(hwnd, r->caption);
                SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(r->icon));
                SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(r->icon));
            }
            CenterPopupWindow(hwnd);
            ToFront(hwnd);
            SendDlgItemMessageW(hwnd, kPhraseEdit, EM_LIMITTEXT, kPhraseEditChars, 0);
            if (IsOsVersion6())
                SwitchToThisWindow(hwnd, TRUE);
            return TRUE;
        }
        case WM_COMMAND:
            // The whole wParam is compared, so its high word must be 0, as in a button click.
            // Notifications from the edit field carry a non-zero code there and end in default.
            switch (wParam) {
                case 1: {
                    const UINT n = GetDlgItemTextW(hwnd, kPhraseEdit, g_passPhrase,
                                                   static_cast<int>(kPassPhraseChars));
                    if (n < kMinPassPhraseChars) {
                        // A refused phrase is not one the caller may take.
                        ClearPassPhrase();
                        MessageBoxW(hwnd, u"Pass-phrase should contain minimum of 20 characters",
                                    u"Pass-phrase", MB_ICONINFORMATION);
                        return TRUE;
                    }
                    // Written before the dialog ends, so this step is done by the time the waiting
                    // caller goes on.
                    WriteSection(g_passPhrase);
                    EndDialog(hwnd, 1);
                    return TRUE;
                }
                // The phrase buffer is empty on this way out: the functions above clear it before
                // opening the dialog, and case 1 either ends the dialog or clears it again.
                case 2:
                case 4:
                    EndDialog(hwnd, static_cast<INT_PTR>(wParam));
                    return TRUE;
                case kShowCharacters: {
                    const bool show = IsDlgButtonChecked(hwnd, kShowCharacters) == BST_CHECKED;
                    SendDlgItemMessageW(hwnd, kPhraseEdit, EM_SETPASSWORDCHAR, show ? 0 : u'*', 0);
                    InvalidateRect(GetDlgItem(hwnd, kPhraseEdit), nullptr, TRUE);
                    return TRUE;
                }
                default:
                    return TRUE;
            }
        case WM_CLOSE:
            EndDialog(hwnd, 2);
            return TRUE;
        default:
            return FALSE;
    }
}

INT_PTR UnlockPrinterDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* r = reinterpret_cast<PopupRecord*>(lParam);
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            std::u16string caption = u"Unlock printer - ";
            if (r) {
                // The record names this window only while it exists; WM_DESTROY takes the handle
                // out again.
                r->unlockWindow = hwnd;
                caption += r->caption;
            }
            // The prefix has 17 characters, so a record caption of 1023 would make 1040; the end
            // of the printer name is cut.
            if (caption.size() > 1023)
                caption.resize(1023);
            SetWindowTextW(hwnd, caption.c_str());
            CenterPopupWindow(hwnd);
            ToFront(hwnd);
            // UDM_SETRANGE takes the upper bound in the low word, so this means 15 to 600.
            SendDlgItemMessageW(hwnd, kTimeoutUpDown, UDM_SETRANGE, 0, MAKELPARAM(600, 15));
            SendDlgItemMessageW(hwnd, kSecondKeyEdit, EM_LIMITTEXT, 32, 0);
            SendDlgItemMessageW(hwnd, kKeyEdit, EM_LIMITTEXT, 32, 0);
            SendDlgItemMessageW(hwnd, kTimeoutEdit, EM_LIMITTEXT, 3, 0);
            SetDlgItemInt(hwnd, kTimeoutEdit, 15, FALSE);
            if (IsOsVersion6())
                SwitchToThisWindow(hwnd, TRUE);
            return TRUE;
        }
        case WM_COMMAND:
            switch (wParam) {
                case 1: {
                    char key[260] = {};
                    GetDlgItemTextA(hwnd, kKeyEdit, key, 260);
                    BOOL read = FALSE;
                    // Blank or unreadable text gives 0, just like a typed 0, so the timeout test
                    // below refuses both without looking at read.
                    const UINT timeout = GetDlgItemInt(hwnd, kTimeoutEdit, &read, FALSE);
                    if (!IsLockKeyText(key)) {
                        // The key is wiped before the message box opens, since the box can stay up
                        // for long; the other branches keep the same order.
                        Wipe(key, sizeof key);
                        MessageBoxW(hwnd, u"Printer lock key must be hexadecimal 32-digits long.",
                                    u"Lock key", MB_ICONINFORMATION);
                        return TRUE;
                    }
                    if (timeout == 0) {
                        Wipe(key, sizeof key);
                        MessageBoxW(hwnd,
                                    u"Printer unlock timeout should be greater than \"0\" second.",
                                    u"Lock key", MB_ICONINFORMATION);
                        return TRUE;
                    }
                    PopupRecord* r = RecordOf(hwnd);
                    const BOOL unlocked =
                        CallLockPrinter(r ? r->caption : u"", key, static_cast<int>(timeout));
                    Wipe(key, sizeof key);
                    if (unlocked) {
                        MessageBoxW(hwnd, u"Printer unlocked successfully.", u"Unlock printer",
                                    MB_ICONINFORMATION);
                        EndDialog(hwnd, 1);
                    } else {
                        MessageBoxW(hwnd, u"Failed to unlock the printer", u"Unlock printer",
                                    MB_ICONERROR);
                    }
                    return TRUE;
                }
                case 2:
                    EndDialog(hwnd, 2);
                    return TRUE;
                default:
                    return TRUE;
            }
        case WM_CLOSE:
            EndDialog(hwnd, 2);
            return TRUE;
        case WM_DESTROY:
            // Cleared only if the record still names this window, so the handle of another unlock
            // window sharing the record is kept.
            if (PopupRecord* r = RecordOf(hwnd); r && r->unlockWindow == hwnd)
                r->unlockWindow = nullptr;
            return TRUE;
        default:
            return FALSE;
    }
}

// popupRecord is a PopupRecord pointer or 0; with 0 the caption has no name and CallLockPrinter
// gets an empty one. Returns 1 after an unlock, 2 when cancelled and -1 when the library does not
// load.
INT_PTR ShowUnlockPrinterDialog(HWND owner, LPARAM popupRecord) {
    HMODULE res = LoadLibraryW(DriverFolderLibrary(u"CorvixRes.dll").c_str());
    if (res == nullptr)
        return -1;
    const INT_PTR answer = DialogBoxParamW(res, MAKEINTRESOURCEW(kUnlockTemplate), owner,
                                           &UnlockPrinterDialogProc, popupRecord);
    FreeLibrary(res);
    return answer;
}

// TRUE needs a non-zero result from LockPrinter; a null key, a missing library or export, a zero
// result and a caught exception all give FALSE.
BOOL CallLockPrinter(LPCWSTR printer, const char* lockKey, int timeout) {
    using LockPrinterFn = int (*)(const WCHAR*, const char*, int, int);
    if (lockKey == nullptr)
        return FALSE;
    // The library of the driver folder, never one found on a search path.
    HMODULE library = LoadLibraryW(DriverFolderLibrary(u"TVLKAuthenEncDec.dll").c_str());
    if (library == nullptr)
        return FALSE;
    auto lock = reinterpret_cast<LockPrinterFn>(GetProcAddress(library, "LockPrinter"));
    if (lock == nullptr) {
        FreeLibrary(library);
        return FALSE;
    }
    // Leading spaces go, then trailing spaces and dots in any mix, so "  Office 2. " becomes
    // "Office 2". Trimming comes before the cut to 255, so padding does not use up room.
    std::u16string_view name(printer ? printer : u"");
    while (!name.empty() && name.front() == u' ')
        name.remove_prefix(1);
    while (!name.empty() && IsTrimmedAtEnd(name.back()))
        name.remove_suffix(1);
    WCHAR trimmed[256] = {};
    corvix::CopyTo(trimmed, 256, name.substr(0, 255));
    int result = 0;
    // An exception caught here lets FreeLibrary below still run, and the caller sees an ordinary
    // failure.
    try {
        result = lock(trimmed, lockKey, timeout, 0);
    } catch (...) {
        OutputDebugStringW(u"CallLockPrinter: LockPrinter raised an exception");
        result = 0;
    }
    FreeLibrary(library);
    return result != 0 ? TRUE : FALSE;
}

}  // namespace corvix::printer
