/*
 * Checks list view, IP address, tab and tooltip controls inside dialogs that each run on a second
 * thread. The dialog procedures fill the controls during WM_INITDIALOG, and the test thread then
 * reads and changes them with messages sent across threads. A trace sink gathers the notification
 * lines, which shows that changes made by the program stay silent while simulated user actions
 * notify. A WM_NULL sent to the dialog serves as a fence before the gathered lines are read. Each
 * test ends by posting IDCANCEL and joining the dialog's thread.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "ui_test.h"

namespace {

HMODULE Module() {
    static HMODULE m = LoadTestModule(UI_TEST_MODULE);
    return m;
}

INT_PTR CALLBACK ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        HWND list = GetDlgItem(hwnd, 5000);
        const char16_t* names[] = {u"Address", u"Name"};
        for (int i = 0; i < 2; ++i) {
            LVCOLUMNW c{};
            c.mask = LVCF_TEXT | LVCF_WIDTH;
            c.cx = 120;
            c.pszText = const_cast<LPWSTR>(names[i]);
            SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&c));
        }
        const char* addresses[] = {"10.0.0.7", "10.0.0.9"};
        for (int i = 0; i < 2; ++i) {
            // Rows go in through the narrow message and their second column through the wide one,
            // so one list is filled through both character sets.
            LVITEMA it{};
            it.mask = LVIF_TEXT | LVIF_PARAM;
            it.iItem = i;
            it.pszText = const_cast<LPSTR>(addresses[i]);
            // Row 0 carries 100 and row 1 carries 101; the test reads the latter back after the
            // selection has changed.
            it.lParam = 100 + i;
            SendMessageW(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
            LVITEMW sub{};
            // LVM_SETITEMTEXTW takes the row from wParam and the column from iSubItem, so no mask
            // or iItem is needed.
            sub.iSubItem = 1;
            sub.pszText = const_cast<LPWSTR>(i ? u"Card Printer 2" : u"Card Printer");
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&sub));
        }
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
    }
    // WM_NULL is claimed along with WM_NOTIFY; the test sends it purely for its round trip through
    // this thread.
    return msg == WM_NOTIFY || msg == WM_NULL;
}

TEST(ListView, ItemsSelectionAndNotifications) {
    std::thread t([] { DialogBoxParamW(Module(), MAKEINTRESOURCEW(101), nullptr, &ListProc, 0); });
    HWND hwnd = corvix::ui::WaitForDialog(101, 5000);
    ASSERT_NE(hwnd, nullptr);
    HWND list = GetDlgItem(hwnd, 5000);
    std::mutex m;
    std::vector<std::string> lines;
    // The sink captures m and lines by reference, so it has to be taken out before they go out of
    // scope. The lock lets the dialog's thread add lines while the test's thread reads them.
    corvix::ui::SetTraceSink([&](const std::string& line) {
        if (line.find(" WM_NOTIFY") != std::string::npos) {
            std::lock_guard lock(m);
            lines.push_back(line);
        }
    });
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
    WCHAR text[32];
    LVITEMW get{};
    get.iSubItem = 1;
    get.pszText = text;
    get.cchTextMax = 32;
    // The result is the number of characters copied without the terminating null: "Card Printer 2"
    // has 14.
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&get)), 14);
    EXPECT_EQ(std::u16string(text), u"Card Printer 2");
    // The program's selection notifies nothing.
    LVITEMW state{};
    // stateMask names the bits to change and state gives their new values, so equal values switch
    // the selection on and leave other state bits alone.
    state.state = state.stateMask = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    // A start of -1 puts the search before the first row, so row 0 itself can be found.
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
    // SendMessageW returns once the dialog's thread has handled the message, so the list is read
    // after that thread has caught up.
    SendMessageW(hwnd, WM_NULL, 0, 0);
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(lines.empty());
    }
    // The user's click on the second row.
    ASSERT_TRUE(corvix::ui::UserSelect(list, 1));
    SendMessageW(hwnd, WM_NULL, 0, 0);
    {
        std::lock_guard lock(m);
        // Row 0 was selected by the program above, so the click first takes the selection from row
        // 0, then gives it to row 1, and the click itself is reported last.
        const std::vector<std::string> want = {
            "dialog 101 WM_NOTIFY 5000 LVN_ITEMCHANGED 0 unselected",
            "dialog 101 WM_NOTIFY 5000 LVN_ITEMCHANGED 1 selected",
            "dialog 101 WM_NOTIFY 5000 NM_CLICK 1"};
        EXPECT_EQ(lines, want);
    }
    corvix::ui::SetTraceSink(nullptr);
    LVITEMW data{};
    data.mask = LVIF_PARAM | LVIF_STATE;
    data.iItem = 1;
    // Limits the returned state to the selection bit, so the equality check below is not upset by
    // others such as focus.
    data.stateMask = LVIS_SELECTED;
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)));
    EXPECT_EQ(data.lParam, 101);
    EXPECT_EQ(data.state, LVIS_SELECTED);
    EXPECT_TRUE(SendMessageW(list, LVM_DELETEALLITEMS, 0, 0));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
    PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    t.join();
}

}  // namespace

namespace {

INT_PTR CALLBACK FieldsProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        for (const char16_t* name : {u"Network", u"USB"}) {
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = const_cast<LPWSTR>(name);
            // An index beyond the last tab appends, so 9 puts "Network" at 0 and "USB" at 1
            // without counting.
            SendDlgItemMessageW(hwnd, 5002, TCM_INSERTITEMW, 9, reinterpret_cast<LPARAM>(&item));
        }
        // MAKEIPADDRESS puts the first number in the highest byte: 192, 168, 0, 10 becomes
        // 0xC0A8000A, the value the test reads back.
        SendDlgItemMessageW(hwnd, 5001, IPM_SETADDRESS, 0, MAKEIPADDRESS(192, 168, 0, 10));
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
    }
    return msg == WM_NOTIFY || msg == WM_COMMAND || msg == WM_NULL;
}

// IP address and tab controls: the program's values are silent, the user's notify.
TEST(ReportControls, IpAddressAndTabs) {
    std::thread t(
        [] { DialogBoxParamW(Module(), MAKEINTRESOURCEW(101), nullptr, &FieldsProc, 0); });
    HWND hwnd = corvix::ui::WaitForDialog(101, 5000);
    ASSERT_NE(hwnd, nullptr);
    HWND ip = GetDlgItem(hwnd, 5001), tabs = GetDlgItem(hwnd, 5002);
    DWORD address = 0;
    // The return value counts the fields that are not blank; the address itself arrives through
    // the pointer.
    EXPECT_EQ(SendMessageW(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
    EXPECT_EQ(address, 0xC0A8000Au);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
    std::mutex m;
    std::vector<std::string> lines;
    corvix::ui::SetTraceSink([&](const std::string& line) {
        if (line.find(" WM_NOTIFY") != std::string::npos ||
            line.find(" WM_COMMAND") != std::string::npos) {
            std::lock_guard lock(m);
            lines.push_back(line);
        }
    });
    // This leaves tab 1 current, so the user's later choice of tab 0 is a real change and has
    // something to notify.
    SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
    SendMessageW(ip, IPM_CLEARADDRESS, 0, 0);
    EXPECT_TRUE(SendMessageW(ip, IPM_ISBLANK, 0, 0));
    SendMessageW(hwnd, WM_NULL, 0, 0);
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(lines.empty());
    }
    ASSERT_TRUE(corvix::ui::UserSelect(tabs, 0));
    ASSERT_TRUE(corvix::ui::UserType(ip, u"10.0.0.7"));
    SendMessageW(hwnd, WM_NULL, 0, 0);
    corvix::ui::SetTraceSink(nullptr);
    {
        std::lock_guard lock(m);
        // Typing a whole address yields further lines, so the first three alone are pinned down.
        // The assertion also guards the indexing below.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "dialog 101 WM_NOTIFY 5002 TCN_SELCHANGE");
        // The typed text starts with "1", so the first report has field 0 holding 1 rather than
        // the finished 10.
        EXPECT_EQ(lines[1], "dialog 101 WM_NOTIFY 5001 IPN_FIELDCHANGED 0 1");
        EXPECT_EQ(lines[2], "dialog 101 WM_COMMAND 5001 EN_CHANGE");
    }
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageW(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
    EXPECT_EQ(address, 0x0A000007u);
    PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    t.join();
}

}  // namespace

namespace {

INT_PTR CALLBACK TipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, 0, 0, 0, 0, 0, hwnd, nullptr,
                                   nullptr, nullptr);
        // The tooltip's handle is kept in the dialog's user slot, from which the cancel branch
        // takes it to destroy the window.
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(tip));
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        // TTF_IDISHWND makes uId a window handle instead of a plain number, which is why the
        // control's handle is stored there.
        ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        ti.hwnd = hwnd;
        ti.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(hwnd, 5001));
        ti.lpszText = const_cast<LPWSTR>(u"The printer's address");
        SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        DestroyWindow(reinterpret_cast<HWND>(GetWindowLongPtrW(hwnd, DWLP_USER)));
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

TEST(ReportControls, ToolTipsNameTheirTools) {
    // A button with neither parent nor dialog is expected to be refused with a null handle, in
    // contrast to the tooltip that TipProc creates.
    EXPECT_EQ(
        CreateWindowExW(0, u"Button", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    std::thread t([] { DialogBoxParamW(Module(), MAKEINTRESOURCEW(101), nullptr, &TipProc, 0); });
    HWND hwnd = corvix::ui::WaitForDialog(101, 5000);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(corvix::ui::ToolTipOf(GetDlgItem(hwnd, 5001)), u"The printer's address");
    EXPECT_EQ(corvix::ui::ToolTipOf(GetDlgItem(hwnd, 5000)), u"");
    PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    t.join();
}

}  // namespace
