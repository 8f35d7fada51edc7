/*
 * Exercises modal dialogs, message boxes and file choosers from both sides. A dialog either runs
 * on a worker thread while the test thread acts on it as the user or as another thread, or it
 * blocks the test thread and a script set beforehand supplies the answers. The dialog procedures
 * pass back what they saw through file-level variables and through the value given to EndDialog.
 * That state crosses threads, so it is atomic, held under a mutex, or read after the dialog's
 * thread has been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/winerror.h"
#include "ui/commdlg.h"
#include "ui/input.h"
#include "ui_test.h"

namespace {

HMODULE Module() {
    // The function-local static loads the module on the first call, and C++ makes that
    // initialisation thread-safe, so the dialog's thread and the test thread may both call this.
    static HMODULE m = LoadTestModule(UI_TEST_MODULE);
    return m;
}

// Guards g_lines: the trace sink appends to it while the test thread clears and copies it.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;
// Set by the test thread and read by RecordingProc on the dialog's thread, hence atomic.
std::atomic<bool> g_veto{false};

INT_PTR CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            SendDlgItemMessageW(hwnd, 3006, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"first"));
            SendDlgItemMessageW(hwnd, 3006, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"second"));
            // MAKELPARAM puts the minimum 0 in the low word and the maximum 50 in the high word;
            // the positions 20 and 7 used later lie inside that range.
            SendDlgItemMessageW(hwnd, 3007, TBM_SETRANGE, TRUE, MAKELPARAM(0, 50));
            // UDM_SETRANGE32 takes the lower limit in wParam and the upper in lParam. The first
            // arrow step is expected to reach 16, one above the lower limit.
            SendDlgItemMessageW(hwnd, 3009, UDM_SETRANGE32, 15, 600);
            return TRUE;
        case WM_COMMAND:
            // The button's id becomes the dialog's result, which is how Finish comes to return
            // IDOK. IDCANCEL has to end the dialog too, because ~ControlsDialog posts it and then
            // joins.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
                EndDialog(hwnd, LOWORD(wParam));
            return TRUE;
        case WM_NOTIFY:
            // The dialog may keep an up-down where it is.
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, g_veto ? 1 : 0);
            // TRUE makes the dialog manager answer with DWLP_MSGRESULT. With FALSE the message
            // would count as unhandled and the veto stored there would not reach the up-down.
            return TRUE;
        // The test sends this message just to wait for the dialog's thread, so the answer carries
        // no meaning.
        case kFence:
            return TRUE;
        default:
            return FALSE;
    }
}

// A dialog on a thread of its own, with the test thread acting on it as the user or as another
// thread of the program.
class ControlsDialog {
public:
    explicit ControlsDialog(DLGPROC proc) {
        // The thread starts in the body, after all members have their initial values. Started from
        // the initialiser list it could store result_ before the member's own "= 0" ran, since
        // thread_ is declared first.
        thread_ = std::thread([this, proc] {
            result_ = DialogBoxParamW(Module(), MAKEINTRESOURCEW(100), nullptr, proc, 0);
        });
        hwnd_ = corvix::ui::WaitForDialog(100, 5000);
    }
    // Also cleans up when a failed ASSERT leaves the test early: destroying a std::thread that is
    // still joinable would terminate the process. The join returns only if the dialog procedure
    // ends the dialog on IDCANCEL, so a procedure used with this class must handle it.
    ~ControlsDialog() {
        if (IsWindow(hwnd_))
            PostMessageW(hwnd_, WM_COMMAND, IDCANCEL, 0);
        if (thread_.joinable())
            thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    HWND item(int id) const { return GetDlgItem(hwnd_, id); }
    // Something must already have told the dialog to end, or the join blocks. The join is also
    // what makes result_ readable without a lock. Call it once; the destructor then finds the
    // thread no longer joinable.
    INT_PTR Finish() {
        thread_.join();
        return result_;
    }

private:
    std::thread thread_;
    HWND hwnd_ = nullptr;
    INT_PTR result_ = 0;
};

// Each Qt action of the user gives its notification; each change the program makes gives
// none, but an edit's new text (and so an up-down's buddy) gives EN_UPDATE and EN_CHANGE.
TEST(Notifications, UserActionsNotifyProgramChangesDoNot) {
    ControlsDialog d(&RecordingProc);
    ASSERT_NE(d.hwnd(), nullptr);
    corvix::ui::SetTraceSink([](const std::string& line) {
        // rfind with position 0 is a prefix test. "SCROLL" matches both WM_HSCROLL and WM_VSCROLL,
        // and other traced messages are dropped so that the lists below can be compared exactly.
        if (line.rfind("dialog", 0) == 0 && (line.find(" WM_COMMAND") != std::string::npos ||
                                             line.find(" WM_NOTIFY") != std::string::npos ||
                                             line.find("SCROLL") != std::string::npos)) {
            std::lock_guard lock(g_linesMutex);
            g_lines.push_back(line);
        }
    });
    // The cases share one dialog and run in order, so state carries over: the user ticks 3002
    // before the program unticks it, and picks 3004 before the program moves the choice to 3003.
    // The checks after the loop read what the last cases left behind.
    struct Case {
        const char* what;
        std::function<void(const ControlsDialog&)> act;
        // The complete list in order of arrival; an empty one demands that the action notifies
        // nothing. Typing "ab" expects two EN_UPDATE and EN_CHANGE pairs, one per character.
        std::vector<std::string> want;
    } cases[] = {
        {"click",
         [](auto& d) { corvix::ui::UserClick(d.item(3001)); },
         {"dialog 100 WM_COMMAND 3001 BN_CLICKED"}},
        {"tick",
         [](auto& d) { corvix::ui::UserClick(d.item(3002)); },
         {"dialog 100 WM_COMMAND 3002 BN_CLICKED"}},
        {"radio",
         [](auto& d) { corvix::ui::UserClick(d.item(3004)); },
         {"dialog 100 WM_COMMAND 3004 BN_CLICKED"}},
        {"type",
         [](auto& d) { corvix::ui::UserType(d.item(3005), u"ab"); },
         {"dialog 100 WM_COMMAND 3005 EN_UPDATE", "dialog 100 WM_COMMAND 3005 EN_CHANGE",
          "dialog 100 WM_COMMAND 3005 EN_UPDATE", "dialog 100 WM_COMMAND 3005 EN_CHANGE"}},
        {"choose",
         [](auto& d) { corvix::ui::UserSelect(d.item(3006), 1); },
         {"dialog 100 WM_COMMAND 3006 CBN_SELCHANGE"}},
        {"slide",
         [](auto& d) { corvix::ui::UserSlide(d.item(3007), 20); },
         {"dialog 100 WM_HSCROLL 3007 TB_THUMBTRACK 20",
          "dialog 100 WM_HSCROLL 3007 TB_THUMBPOSITION 20",
          "dialog 100 WM_HSCROLL 3007 TB_ENDTRACK"}},
        {"arrow",
         [](auto& d) { corvix::ui::UserStep(d.item(3009), +1); },
         {"dialog 100 WM_NOTIFY 3009 UDN_DELTAPOS 1", "dialog 100 WM_COMMAND 3008 EN_UPDATE",
          "dialog 100 WM_COMMAND 3008 EN_CHANGE",
          "dialog 100 WM_VSCROLL 3009 SB_THUMBPOSITION 16"}},
        {"vetoed arrow",
         [](auto& d) {
             g_veto = true;
             corvix::ui::UserStep(d.item(3009), +1);
             // Holds the veto until the dialog's thread has answered. Were the flag cleared first,
             // a notification still under way could be let through.
             SendMessageW(d.hwnd(), kFence, 0, 0);
             g_veto = false;
         },
         {"dialog 100 WM_NOTIFY 3009 UDN_DELTAPOS 1"}},
        {"set text",
         [](auto& d) { SetDlgItemTextW(d.hwnd(), 3005, u"xyz"); },
         {"dialog 100 WM_COMMAND 3005 EN_UPDATE", "dialog 100 WM_COMMAND 3005 EN_CHANGE"}},
        {"set up-down",
         [](auto& d) { SendMessageW(d.item(3009), UDM_SETPOS32, 0, 40); },
         {"dialog 100 WM_COMMAND 3008 EN_UPDATE", "dialog 100 WM_COMMAND 3008 EN_CHANGE"}},
        {"set check", [](auto& d) { CheckDlgButton(d.hwnd(), 3002, BST_UNCHECKED); }, {}},
        {"set radio", [](auto& d) { CheckRadioButton(d.hwnd(), 3003, 3004, 3003); }, {}},
        {"set selection", [](auto& d) { SendMessageW(d.item(3006), CB_SETCURSEL, 0, 0); }, {}},
        {"set track bar", [](auto& d) { SendMessageW(d.item(3007), TBM_SETPOS, TRUE, 7); }, {}},
        {"set caption", [](auto& d) { SetWindowTextW(d.hwnd(), u"Other"); }, {}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(g_linesMutex);
            g_lines.clear();
        }
        c.act(d);
        // SendMessageW returns once the dialog's thread has handled the fence, so the lines set
        // off by the action are in g_lines before they are copied.
        SendMessageW(d.hwnd(), kFence, 0, 0);
        std::vector<std::string> got;
        {
            std::lock_guard lock(g_linesMutex);
            got = g_lines;
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
    corvix::ui::SetTraceSink(nullptr);
    // What the program set is what the controls now hold.
    WCHAR text[16];
    GetDlgItemTextW(d.hwnd(), 3005, text, 16);
    EXPECT_EQ(std::u16string(text), u"xyz");
    // The 40 was given to the up-down 3009 and is read here from its buddy edit 3008.
    EXPECT_EQ(GetDlgItemInt(d.hwnd(), 3008, nullptr, FALSE), 40u);
    EXPECT_EQ(IsDlgButtonChecked(d.hwnd(), 3002), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(d.hwnd(), 3003), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(d.hwnd(), 3004), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(d.item(3006), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageW(d.item(3007), TBM_GETPOS, 0, 0), 7);
    GetWindowTextW(d.hwnd(), text, 16);
    EXPECT_EQ(std::u16string(text), u"Other");
    corvix::ui::UserClick(d.item(IDOK));
    EXPECT_EQ(d.Finish(), IDOK);
}

struct ThreadSeen {
    // A plain field: the worker fills it before it opens the dialog, so it is in place when
    // ThreadProc gets its first message.
    std::thread::id thread;
    std::atomic<int> wrongThread{0};
    std::atomic<int> timers{0};
    std::atomic<bool> destroyed{false};
};
ThreadSeen g_seen;

// Runs its dialog without outside help: WM_INITDIALOG stores the caller's value and starts a
// timer, the third tick posts WM_APP + 2, and that message ends the dialog with the stored value.
// Every call first compares its thread with the one that opened the dialog.
INT_PTR CALLBACK ThreadProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (std::this_thread::get_id() != g_seen.thread)
        ++g_seen.wrongThread;
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            SetTimer(hwnd, 100, 20, nullptr);
            return TRUE;
        case WM_TIMER:
            // Testing for exactly 3 posts the closing message once, even if more ticks arrive
            // before it is handled. The count may therefore pass 3, which is why the test checks
            // with EXPECT_GE.
            if (wParam == 100 && ++g_seen.timers == 3)
                PostMessageW(hwnd, WM_APP + 2, 0, 0);
            return TRUE;
        case WM_APP + 2:
            // The caller finds this thread's last error after the dialog.
            SetLastError(1223);
            // Returns the 77 that came in through lParam and was kept in DWLP_USER. The window is
            // destroyed after this handler returns, so the last error set above has to survive
            // WM_DESTROY and KillTimer.
            EndDialog(hwnd, GetWindowLongPtrW(hwnd, DWLP_USER));
            return TRUE;
        case WM_APP + 3:
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 4242);
            return TRUE;
        case WM_DESTROY:
            KillTimer(hwnd, 100);
            g_seen.destroyed = true;
            return TRUE;
        default:
            return FALSE;
    }
}

TEST(Dialogs, RunOnTheCreatingThreadWithItsLastErrorAndTimers) {
    std::atomic<INT_PTR> result{0};
    std::atomic<DWORD> lastError{0};
    std::atomic<LRESULT> sent{0};
    std::thread worker([&] {
        g_seen.thread = std::this_thread::get_id();
        result = DialogBoxParamW(Module(), MAKEINTRESOURCEW(100), nullptr, &ThreadProc, 77);
        // The last error belongs to the thread, so it must be read here on the worker, straight
        // after the dialog returns.
        lastError = GetLastError();
    });
    HWND h = corvix::ui::WaitForDialog(100, 5000);
    ASSERT_NE(h, nullptr);
    // A message sent from this thread runs on the dialog's; its answer is DWLP_MSGRESULT.
    sent = SendMessageW(h, WM_APP + 3, 0, 0);
    worker.join();
    EXPECT_EQ(sent.load(), 4242);
    EXPECT_EQ(result.load(), 77);
    EXPECT_EQ(lastError.load(), 1223u);
    EXPECT_EQ(g_seen.wrongThread.load(), 0);
    EXPECT_GE(g_seen.timers.load(), 3);
    EXPECT_TRUE(g_seen.destroyed.load());
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SendMessageW(h, WM_APP + 3, 0, 0), 0);  // gone
}

// A window that records the printer names of WM_DEVMODECHANGE; while `g_hold` is set it
// answers only once it is cleared.
std::mutex g_devModeMutex;
std::vector<std::u16string> g_devModeNames;
std::atomic<bool> g_hold{false};

INT_PTR CALLBACK DevModeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_DEVMODECHANGE:
            // Keeps the dialog's thread inside the handler, so a sender with a short time-out
            // gives up while its message is still being handled.
            while (g_hold)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::lock_guard lock(g_devModeMutex);
                // Copies the text into a string of its own, as the pointer need not stay valid
                // after this message.
                g_devModeNames.emplace_back(reinterpret_cast<const char16_t*>(lParam));
            }
            // The test expects this 5 back through the result pointer of SendMessageTimeoutW.
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 5);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL)
                EndDialog(hwnd, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

// Sent with a time-out: the answer within it, ERROR_TIMEOUT after it (the window still gets
// the name, copied, after the sender's buffer is gone), and a broadcast to the top-level
// windows only.
TEST(Dialogs, SendMessageTimeoutAnswersOrGivesUp) {
    ControlsDialog d(&DevModeProc);
    ASSERT_NE(d.hwnd(), nullptr);
    DWORD_PTR result = 0;
    std::u16string name = u"Card Printer";
    EXPECT_TRUE(SendMessageTimeoutW(d.hwnd(), WM_DEVMODECHANGE, 0,
                                    reinterpret_cast<LPARAM>(name.c_str()), SMTO_NORMAL, 5000,
                                    &result));
    EXPECT_EQ(result, 5u);

    g_hold = true;
    {
        std::u16string gone = u"Held Printer";
        // Cleared so that the ERROR_TIMEOUT checked below must come from this call.
        SetLastError(0);
        EXPECT_FALSE(SendMessageTimeoutW(d.hwnd(), WM_DEVMODECHANGE, 0,
                                         reinterpret_cast<LPARAM>(gone.c_str()), SMTO_NORMAL, 50,
                                         &result));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        // Overwrites the name with twelve x's, and the end of the block destroys the string, all
        // while the handler is still held. "Held Printer" can then be recorded only from a copy
        // made during the send.
        gone.assign(gone.size(), u'x');
    }
    // Must come before the broadcast: the dialog's thread has to leave the held message before it
    // can take the next one. This also fixes the order in which the names are recorded.
    g_hold = false;
    // Every top-level window of the process; a control is none.
    std::u16string third = u"Third";
    EXPECT_TRUE(SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0,
                                    reinterpret_cast<LPARAM>(third.c_str()), SMTO_NORMAL, 5000,
                                    nullptr));
    EXPECT_FALSE(SendMessageTimeoutW(reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7777)),
                                     WM_DEVMODECHANGE, 0, 0, SMTO_NORMAL, 50, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    PostMessageW(d.hwnd(), WM_COMMAND, IDCANCEL, 0);
    d.Finish();
    std::lock_guard lock(g_devModeMutex);
    // The exact comparison also shows that the broadcast reached this dialog once.
    EXPECT_EQ(g_devModeNames,
              (std::vector<std::u16string>{u"Card Printer", u"Held Printer", u"Third"}));
}

// Claims WM_INITDIALOG and leaves the rest to the default handling, which is what the endings
// below depend on.
INT_PTR CALLBACK PassiveProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

TEST(Dialogs, TemplateMissingCloseAndEscape) {
    // Both ways of having no template give -1: an id the module does not hold, and no module.
    EXPECT_EQ(DialogBoxParamW(Module(), MAKEINTRESOURCEW(999), nullptr, &PassiveProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(100), nullptr, &PassiveProc, 0), -1);
    // A procedure that takes neither the close box nor Cancel ends with 2.
    corvix::ui::SetScript("dialog 100: close");
    // The call blocks this thread until the dialog ends, so the script has to be set first.
    EXPECT_EQ(DialogBoxParamW(Module(), MAKEINTRESOURCEW(100), nullptr, &PassiveProc, 0), IDCANCEL);
    // An unmatched window under a script is cancelled.
    corvix::ui::SetScript("dialog 5: press 1");
    EXPECT_EQ(DialogBoxParamW(Module(), MAKEINTRESOURCEW(100), nullptr, &PassiveProc, 0), IDCANCEL);
    corvix::ui::SetScript("");
}

INT_PTR CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        SendDlgItemMessageW(hwnd, 3005, EM_LIMITTEXT, 5, 0);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
        char narrow[4];
        const UINT n = GetDlgItemTextA(hwnd, 3005, narrow, sizeof narrow);  // cut to 3
        BOOL ok = FALSE;
        const UINT number = GetDlgItemInt(hwnd, 3008, &ok, TRUE);
        // Packs both readings into one result. For -12 and the three characters "abc" it gives -12
        // * 10 + 3 = -117. GetDlgItemInt returns -12 as the unsigned 4294967284, so the cast to
        // int must come before the widening to INT_PTR, or a 64-bit result would be large and
        // positive. -100 reports text that is not a number.
        EndDialog(hwnd, ok ? static_cast<INT_PTR>(static_cast<int>(number)) * 10 + n : -100);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK CancelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(hwnd, 20 + IDCANCEL);  // told apart from the default ending
        return TRUE;
    }
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

TEST(Dialogs, EscapeIsTheCancelCommand) {
    std::atomic<INT_PTR> result{0};
    std::thread t([&] {
        result = DialogBoxParamW(Module(), MAKEINTRESOURCEW(100), nullptr, &CancelProc, 0);
    });
    HWND h = corvix::ui::WaitForDialog(100, 5000);
    ASSERT_NE(h, nullptr);
    // CancelProc looks at no key messages, so it can return 22 only if Escape reaches it as the
    // IDCANCEL command.
    ASSERT_TRUE(corvix::ui::UserKey(h, VK_ESCAPE, 0x1B));
    t.join();
    EXPECT_EQ(result.load(), 22);
}

TEST(Dialogs, ScriptedTypingRespectsTheEditLimit) {
    corvix::ui::SetScript("dialog 100: type 3005 abcdefgh; type 3008 -12; wait 10; press 1");
    EXPECT_EQ(DialogBoxParamW(Module(), MAKEINTRESOURCEW(100), nullptr, &FormProc, 0), -120 + 3);
    corvix::ui::SetScript("");
}

INT_PTR CALLBACK IntProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
        EndDialog(hwnd, IDCANCEL);
    // Claims WM_COMMAND as a whole, including the edit's notifications while the test sets its
    // text.
    return msg == WM_INITDIALOG || msg == WM_COMMAND ? TRUE : FALSE;
}

TEST(Dialogs, ItemNumbers) {
    ControlsDialog d(&IntProc);
    // The rows probe the limits of 32 bits: unsigned, 4294967295 passes and 4294967296 fails;
    // signed, 2147483648 fails while -2147483648 comes back as 0x80000000. Leading blanks are
    // accepted, trailing letters are not. A failure yields 0, so the ok flag is what tells it from
    // a real zero.
    struct Case {
        std::u16string text;
        BOOL isSigned;
        BOOL ok;
        UINT value;
    } cases[] = {
        {u"42", FALSE, TRUE, 42},
        {u"  7", FALSE, TRUE, 7},
        {u"-5", TRUE, TRUE, static_cast<UINT>(-5)},
        {u"-5", FALSE, FALSE, 0},
        {u"12ab", FALSE, FALSE, 0},
        {u"", FALSE, FALSE, 0},
        {u"4294967295", FALSE, TRUE, 4294967295u},
        {u"4294967296", FALSE, FALSE, 0},
        {u"2147483648", TRUE, FALSE, 0},
        {u"-2147483648", TRUE, TRUE, 0x80000000u},
    };
    for (const auto& c : cases) {
        SetDlgItemTextW(d.hwnd(), 3005, c.text.c_str());
        // Neither TRUE nor FALSE, so a call that leaves the flag untouched fails the check.
        BOOL ok = 2;
        EXPECT_EQ(GetDlgItemInt(d.hwnd(), 3005, &ok, c.isSigned), c.value)
            << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(ok, c.ok);
    }
    // The argument is unsigned 4294967287; the TRUE flag is what makes it appear as -9.
    SetDlgItemInt(d.hwnd(), 3005, static_cast<UINT>(-9), TRUE);
    WCHAR text[16];
    GetDlgItemTextW(d.hwnd(), 3005, text, 16);
    EXPECT_EQ(std::u16string(text), u"-9");
    EXPECT_EQ(GetDlgItem(d.hwnd(), 4444), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
}

TEST(MessageBoxes, ScriptedAnswersAndCancel) {
    // The pattern is compared with the box's text, not its caption: the second box is captioned
    // "Files" and still matches "Delete*". The number after press is the button's id, 1 for IDOK
    // and 7 for IDNO.
    corvix::ui::SetScript(
        "message Pass-phrase should*: press 1\n"
        "message Delete*: wait 20; press 7\n");
    EXPECT_EQ(MessageBoxW(nullptr, u"Pass-phrase should contain minimum of 20 characters",
                          u"Pass-phrase", MB_ICONINFORMATION),
              IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, u"Delete the files?", u"Files", MB_YESNO), IDNO);
    // Rules are used once; an unmatched box is cancelled.
    EXPECT_EQ(MessageBoxW(nullptr, u"Delete the files?", u"Files", MB_OKCANCEL), IDCANCEL);
    corvix::ui::SetScript("");
}

}  // namespace

namespace {

TEST(FileDialogs, ScriptedChoiceComesBackAsAWindowsPath) {
    // The open rule appears twice because the call that fails for lack of room uses one up as
    // well; the last open call then finds none.
    corvix::ui::SetScript(
        "file open: choose C:\\cards\\front.bmp\n"
        "file open: choose C:\\cards\\front.bmp\n"
        "file save: none\n");
    WCHAR file[260] = {0};
    WCHAR title[64] = {0};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    // Pairs of label and pattern, each ended by a NUL. The literal's own terminator supplies the
    // second NUL that closes the list.
    ofn.lpstrFilter = u"Bitmaps\0*.bmp\0All files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = 64;
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(std::u16string(file), u"C:\\cards\\front.bmp");
    EXPECT_EQ(std::u16string(title), u"front.bmp");
    // Offsets count characters from zero: "C:\cards\" takes 9, so the name starts at 9, and
    // "front." takes 6 more, so the extension starts at 15.
    EXPECT_EQ(ofn.nFileOffset, 9);
    EXPECT_EQ(ofn.nFileExtension, 15);
    // Too small a buffer: nothing but the size needed.
    ofn.nMaxFile = 8;
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    // The size needed is left in the first WORD of the buffer: 18 characters of path plus the
    // terminator make 19.
    EXPECT_EQ(*reinterpret_cast<WORD*>(file), 19);
    // Restores the room, so that the next failure can come only from the cancelled save.
    ofn.nMaxFile = 260;
    EXPECT_FALSE(GetSaveFileNameW(&ofn));  // cancelled
    // Zero tells a cancelled dialog from a failed one, as both return FALSE.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_FALSE(GetOpenFileNameW(&ofn));  // no rule left
    corvix::ui::SetScript("");
}

}  // namespace
