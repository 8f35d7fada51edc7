#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ui/input.h"
#include "ui_test.h"

namespace {

HMODULE Module() {
    static HMODULE m = LoadTestModule(UI_TEST_MODULE);
    return m;
}

constexpr int kToolbar = 77;
std::atomic<HWND> g_toolbar{nullptr};
std::atomic<int> g_command{0};
std::atomic<LPARAM> g_from{0};

INT_PTR CALLBACK ToolbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            TBBUTTON buttons[2] = {};
            buttons[0] = {0, 501, TBSTATE_ENABLED | TBSTATE_WRAP, TBSTYLE_BUTTON, {}, 0, 0};
            buttons[1] = {1, 502, TBSTATE_ENABLED | TBSTATE_PRESSED, TBSTYLE_BUTTON, {}, 0, 0};
            g_toolbar =
                CreateToolbarEx(hwnd, WS_CHILD | WS_VISIBLE | CCS_VERT | TBSTYLE_TOOLTIPS, kToolbar,
                                2, Module(), 300, buttons, 2, 0, 0, 16, 16, sizeof(TBBUTTON));
            return TRUE;
        }
        case WM_NOTIFY: {
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            if (info->hdr.code != TTN_GETDISPINFOW)
                return FALSE;
            if (info->hdr.idFrom == 501)
                info->lpszText = const_cast<LPWSTR>(u"First");
            else
                std::memcpy(info->szText, u"Second", sizeof(u"Second"));
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(hwnd, IDCANCEL);
            } else {
                g_from = lParam;
                g_command = static_cast<int>(wParam);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

// A tool bar from a bitmap: its images, tips from the parent, clicks as commands and the
// states the program gives its buttons.
TEST(Toolbar, ButtonsFromABitmapWithTips) {
    std::thread t(
        [] { DialogBoxParamW(Module(), MAKEINTRESOURCEW(200), nullptr, &ToolbarProc, 0); });
    HWND dialog = corvix::ui::WaitForDialog(200, 5000);
    ASSERT_NE(dialog, nullptr);
    SendMessageW(dialog, WM_NULL, 0, 0);  // answered once WM_INITDIALOG has returned
    HWND bar = g_toolbar;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetDlgItem(dialog, kToolbar), bar);
    EXPECT_EQ(corvix::ui::ToolbarTipOf(bar, 501), u"First");
    EXPECT_EQ(corvix::ui::ToolbarTipOf(bar, 502), u"Second");
    EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 2);
    EXPECT_FALSE(SendMessageW(bar, TB_ISBUTTONPRESSED, 501, 0));
    EXPECT_TRUE(SendMessageW(bar, TB_ISBUTTONPRESSED, 502, 0));
    // A vertical bar: one column of 23 x 22 buttons.
    RECT r{};
    GetClientRect(bar, &r);
    EXPECT_EQ(r.right, 23);
    EXPECT_EQ(r.bottom, 44);

    ASSERT_TRUE(corvix::ui::UserClickButton(bar, 501));
    SendMessageW(dialog, WM_NULL, 0, 0);
    EXPECT_EQ(g_command.load(), MAKEWPARAM(501, BN_CLICKED));
    EXPECT_EQ(g_from.load(), reinterpret_cast<LPARAM>(bar));
    EXPECT_FALSE(SendMessageW(bar, TB_ISBUTTONPRESSED, 501, 0));  // the program presses it
    EXPECT_TRUE(SendMessageW(bar, TB_PRESSBUTTON, 501, TRUE));
    EXPECT_TRUE(SendMessageW(bar, TB_ISBUTTONPRESSED, 501, 0));
    EXPECT_EQ(SendMessageW(bar, TB_GETSTATE, 501, 0),
              TBSTATE_ENABLED | TBSTATE_WRAP | TBSTATE_PRESSED);
    // The images are the bitmap's cells: red, then blue.
    const std::string png = (std::filesystem::temp_directory_path() / "toolbar-200.png").string();
    ASSERT_TRUE(corvix::ui::Grab(dialog, png));
    QImage shot(QString::fromStdString(png));
    RECT w{}, d{};
    GetWindowRect(bar, &w);
    GetWindowRect(dialog, &d);
    const int x = w.left - d.left + 11, y = w.top - d.top + 11;
    EXPECT_EQ(shot.pixelColor(x, y), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(x, y + 22), QColor(0, 0, 255));
    std::filesystem::remove(png);

    EXPECT_TRUE(SendMessageW(bar, TB_ENABLEBUTTON, 502, FALSE));
    EXPECT_FALSE(corvix::ui::UserClickButton(bar, 502));
    EXPECT_EQ(SendMessageW(bar, TB_GETSTATE, 999, 0), -1);

    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    t.join();
    EXPECT_FALSE(IsWindow(bar));  // it went with its dialog
}

TEST(Toolbar, MissingBitmapOrParent) {
    TBBUTTON b = {0, 1, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0};
    EXPECT_EQ(
        CreateToolbarEx(nullptr, 0, 1, 1, Module(), 300, &b, 1, 0, 0, 16, 16, sizeof(TBBUTTON)),
        nullptr);
}

}  // namespace
