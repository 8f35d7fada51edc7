/*
 * Tests property sheets in two forms: one built directly from three pages, and one run by the
 * common host that a driver's callback fills with pages. In the first, the sheet runs on its own
 * thread while the test thread plays the user; the page procedure records each notification by
 * page number, and the test compares those sequences after joining the thread. In the second, the
 * host blocks the test's thread, so a script set beforehand presses the button. The driver's pages
 * then report their result back through the host's function.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/compstui.h"
#include "ui/prsht.h"
#include "ui_test.h"

namespace {

HMODULE Module() {
    static HMODULE m = LoadTestModule(UI_TEST_MODULE);
    return m;
}

std::mutex g_mutex;
std::map<int, std::vector<std::string>> g_seen;  // page number -> notifications
std::map<int, HWND> g_pages;
std::atomic<int> g_refusals{1};  // page 2 refuses its first apply
std::thread::id g_sheetThread;
std::atomic<int> g_wrongThread{0};

INT_PTR CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
    // g_sheetThread is set before the sheet creates any page; a message handled on another thread
    // is counted here and fails the test at its end.
    if (std::this_thread::get_id() != g_sheetThread)
        ++g_wrongThread;
    if (msg == WM_INITDIALOG) {
        // A page's WM_INITDIALOG receives its PROPSHEETPAGEW, whose lParam holds the page number.
        // It is kept in the window so that later notifications can be matched to their page.
        const auto* p = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, p->lParam);
        std::lock_guard lock(g_mutex);
        g_pages[static_cast<int>(p->lParam)] = hwnd;
        return TRUE;
    }
    if (msg != WM_NOTIFY)
        return FALSE;
    const int number = static_cast<int>(GetWindowLongPtrW(hwnd, DWLP_USER));
    const auto* n = reinterpret_cast<const NMHDR*>(lParam);
    std::string name = n->code == PSN_SETACTIVE    ? "setactive"
                       : n->code == PSN_KILLACTIVE ? "killactive"
                       : n->code == PSN_APPLY      ? "apply"
                       : n->code == PSN_RESET      ? "reset"
                                                   : "other";
    {
        std::lock_guard lock(g_mutex);
        g_seen[number].push_back(name);
    }
    LONG_PTR result = PSNRET_NOERROR;
    // fetch_sub returns the old value: the first apply of page 2 sees 1 and is refused, the next
    // sees 0 and passes. The test on the number comes first, so applies of other pages do not use
    // up the refusal.
    if (n->code == PSN_APPLY && number == 2 && g_refusals.fetch_sub(1) > 0)
        result = PSNRET_INVALID;
    // A dialog procedure returns whether it handled the message; the sheet reads the actual answer
    // from DWLP_MSGRESULT, so this must be set before returning TRUE.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

TEST(PropertySheet, ApplyGoesToEveryCreatedPageAndInvalidKeepsTheSheet) {
    PROPSHEETPAGEW pages[3] = {};
    for (int i = 0; i < 3; ++i) {
        pages[i].dwSize = sizeof(PROPSHEETPAGEW);
        pages[i].hInstance = Module();
        pages[i].pszTemplate = MAKEINTRESOURCEW(i == 1 ? 201 : 200);
        pages[i].pfnDlgProc = &PageProc;
        pages[i].lParam = i;
    }
    HPROPSHEETPAGE handles[3];
    for (int i = 0; i < 3; ++i)
        handles[i] = CreatePropertySheetPageW(&pages[i]);
    // A starting value that differs from the expected 1, so a result that was never stored shows
    // up.
    std::atomic<INT_PTR> result{-5};
    std::thread sheet([&] {
        g_sheetThread = std::this_thread::get_id();
        PROPSHEETHEADERW h{};
        h.dwSize = sizeof h;
        h.pszCaption = u"Printing Preferences";
        h.nPages = 3;
        h.phpage = handles;
        result = PropertySheetW(&h);
    });
    HWND hwnd = corvix::ui::WaitForDialog(0, 5000);
    ASSERT_NE(hwnd, nullptr);
    // Waits until the sheet's thread has handled a message, so the effects of the preceding user
    // action can be checked.
    auto fence = [&] { SendMessageW(hwnd, WM_NULL, 0, 0); };
    // The user goes to the third page; the second is never created.
    ASSERT_TRUE(corvix::ui::UserSelect(hwnd, 2));
    fence();
    HWND apply = GetDlgItem(hwnd, ID_APPLY_NOW);
    EXPECT_FALSE(IsWindowEnabled(apply));
    HWND first;
    {
        std::lock_guard lock(g_mutex);
        first = g_pages[0];
    }
    // PSM_CHANGED marks the first page as modified, which is what enables the Apply button that
    // was disabled just before.
    SendMessageW(GetParent(first), PSM_CHANGED, reinterpret_cast<WPARAM>(first), 0);
    EXPECT_TRUE(IsWindowEnabled(apply));
    // OK: the third page refuses once and the sheet stays; the second OK closes it.
    corvix::ui::UserClick(GetDlgItem(hwnd, IDOK));
    fence();
    EXPECT_TRUE(IsWindow(hwnd));
    SendMessageW(hwnd, PSM_PRESSBUTTON, PSBTN_OK, 0);
    sheet.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(g_wrongThread.load(), 0);
    std::lock_guard lock(g_mutex);
    // Page 0 loses activity once, when the user moves to page 2. It is applied on both OK presses
    // because it accepted the first one before page 2 refused.
    const std::vector<std::string> page0 = {"setactive", "killactive", "apply", "apply"};
    // After its refusal page 2 is made active again, hence the second "setactive" and another
    // "killactive" before the apply that succeeds.
    const std::vector<std::string> page2 = {"setactive", "killactive", "apply",
                                            "setactive", "killactive", "apply"};
    EXPECT_EQ(g_seen[0], page0);
    EXPECT_TRUE(g_seen[1].empty());
    EXPECT_EQ(g_seen[2], page2);
}

}  // namespace

namespace {

std::vector<int> g_reasons;
std::atomic<int> g_driverApplies{0};

INT_PTR CALLBACK DriverPageProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
        return TRUE;
    }
    if (msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_APPLY) {
        // The page reports the sheet's result through the host, as a driver's pages do.
        auto* info = reinterpret_cast<PROPSHEETUI_INFO*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        // Without this report the host would have no CPSUI_OK from the page to hand to its caller;
        // PSNRET_NOERROR below just lets the sheet close.
        info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_SET_RESULT, 0, CPSUI_OK);
        ++g_driverApplies;
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
    }
    return FALSE;
}

// A copy that outlives the callback: the pages hold its address and use its function and handle
// when they are applied.
PROPSHEETUI_INFO g_info;

LONG DriverSheets(PROPSHEETUI_INFO* info, LPARAM lParam) {
    g_reasons.push_back(info->Reason);
    switch (info->Reason) {
        case PROPSHEETUI_REASON_INIT: {
            // Copied before the pages are made, since each page's lParam points at this copy and
            // not at the host's structure.
            g_info = *info;
            for (WORD tmpl : {200, 201}) {
                PROPSHEETPAGEW p{};
                p.dwSize = sizeof p;
                p.hInstance = Module();
                p.pszTemplate = MAKEINTRESOURCEW(tmpl);
                p.pfnDlgProc = &DriverPageProc;
                p.lParam = reinterpret_cast<LPARAM>(&g_info);
                HPROPSHEETPAGE page = CreatePropertySheetPageW(&p);
                // A result of zero or less means that the host did not take the page; the driver
                // then gives up with -1.
                if (info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE,
                                          reinterpret_cast<LPARAM>(page), 0) <= 0)
                    return -1;
            }
            return 1;
        }
        case PROPSHEETUI_REASON_GET_INFO_HEADER:
            reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam)->pTitle =
                u"Card Printer Preferences";
            return 1;
        default:
            return 1;
    }
}

TEST(PropertySheet, CommonHostRunsADriversSheet) {
    // Set before the call because CommonPropertySheetUIW does not return until the sheet closes,
    // so this thread cannot press the button itself. It is cleared afterwards so that later
    // dialogs do not follow it.
    corvix::ui::SetScript("dialog 0: wait 20; press 1");
    DWORD result = 99;
    EXPECT_GT(CommonPropertySheetUIW(nullptr, &DriverSheets, 7, &result), 0);
    corvix::ui::SetScript("");
    EXPECT_EQ(result, CPSUI_OK);
    // The title is asked for after the pages are added, and the destroy call comes last, when the
    // sheet has closed.
    const std::vector<int> want = {PROPSHEETUI_REASON_INIT, PROPSHEETUI_REASON_GET_INFO_HEADER,
                                   PROPSHEETUI_REASON_DESTROY};
    EXPECT_EQ(g_reasons, want);
    EXPECT_EQ(g_driverApplies.load(), 1);  // only the page that was shown
    // The 7 given to the host reaches the driver in lParamInit, seen here through the copy made at
    // initialisation.
    EXPECT_EQ(g_info.lParamInit, 7);
}

}  // namespace
