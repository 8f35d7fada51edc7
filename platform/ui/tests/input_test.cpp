/*
 * Puts synthetic mouse and keyboard input into a dialog that runs on its own thread and checks
 * exactly what its procedure receives, and in what order. The procedure turns each message of
 * interest into one line of text and appends it to a list shared under a mutex. The test thread
 * posts a marker message after the input, polls the list until the marker is its last entry, and
 * then compares the whole list. Nothing empties the list, so the comparison counts on one run per
 * process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "ui/input.h"
#include "ui/surface.h"
#include "ui_test.h"

namespace {

HMODULE Module() {
    static HMODULE m = LoadTestModule(UI_TEST_MODULE);
    return m;
}

std::mutex g_mutex;
std::vector<std::string> g_events;

void Note(const std::string& s) {
    std::lock_guard lock(g_mutex);
    g_events.push_back(s);
}

INT_PTR CALLBACK DragProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Each coordinate is a signed 16-bit half of lParam. The SHORT cast keeps the sign, so 0xFFFF
    // becomes -1 and not 65535, which matters while capture delivers points outside the client
    // area.
    const int x = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
    const int y = static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam)));
    std::ostringstream s;
    switch (msg) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_LBUTTONDOWN:
            SetCapture(hwnd);
            SetCursor(LoadCursorW(nullptr, IDC_SIZENWSE));
            // Shift is read twice, from the message's flags and from the thread's key state, so
            // the expected line proves that both agree.
            s << "down " << x << ',' << y << (wParam & MK_SHIFT ? " shift" : "")
              << (GetKeyState(VK_SHIFT) < 0 ? " shift-state" : "");
            break;
        case WM_MOUSEMOVE: {
            // The event's point on the screen is the client point mapped.
            POINT screen{}, client{x, y};
            GetCursorPos(&screen);
            ClientToScreen(hwnd, &client);
            s << "move " << x << ',' << y
              << (screen.x == client.x && screen.y == client.y ? " at-cursor" : " elsewhere")
              << (GetCapture() == hwnd ? " captured" : "");
            break;
        }
        case WM_LBUTTONUP:
            // The nested call has its own stream and notes its line before this case does, hence
            // "capture lost" stands before "up" in the expected list.
            ReleaseCapture();  // WM_CAPTURECHANGED arrives in here
            s << "up " << x << ',' << y;
            break;
        case WM_CAPTURECHANGED:
            s << "capture lost";
            break;
        case WM_KEYDOWN:
            s << "keydown " << wParam;
            break;
        case WM_CHAR:
            s << "char " << static_cast<char>(wParam);
            break;
        case WM_APP + 9:
            s << "fence";
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL)
                EndDialog(hwnd, IDCANCEL);
            return TRUE;
        default:
            // Returning here skips Note, so messages without a case cannot disturb the exact
            // comparison.
            return FALSE;
    }
    Note(s.str());
    return TRUE;
}

TEST(Input, MouseCaptureCursorAndKeysReachTheWindowsThread) {
    std::thread t([] { DialogBoxParamW(Module(), MAKEINTRESOURCEW(200), nullptr, &DragProc, 0); });
    HWND hwnd = corvix::ui::WaitForDialog(200, 5000);
    ASSERT_NE(hwnd, nullptr);
    using corvix::ui::UserMouse;
    ASSERT_TRUE(UserMouse(hwnd, WM_LBUTTONDOWN, 200, 90, MK_LBUTTON | MK_SHIFT));
    ASSERT_TRUE(UserMouse(hwnd, WM_MOUSEMOVE, 210, 95, MK_LBUTTON));
    ASSERT_TRUE(UserMouse(hwnd, WM_LBUTTONUP, 212, 96));
    ASSERT_TRUE(corvix::ui::UserKey(hwnd, 'Q', u'q'));
    // Posted messages come in order: once this one is handled, all before it were.
    PostMessageW(hwnd, WM_APP + 9, 0, 0);
    // Gives up after about 2.5 seconds (500 rounds of 5 ms); the comparison below then fails. The
    // sleep lies outside the lock so that the dialog's thread can add its lines meanwhile.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(g_mutex);
            if (!g_events.empty() && g_events.back() == "fence")
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The number is the resource id behind IDC_SIZENWSE, which the procedure set on the button
    // press.
    EXPECT_EQ(corvix::ui::CursorOf(hwnd), 32642);
    {
        std::lock_guard lock(g_mutex);
        const std::vector<std::string> want = {"down 200,90 shift shift-state",
                                               "move 210,95 at-cursor captured",
                                               "capture lost",
                                               "up 212,96",
                                               "keydown 81",
                                               "char q",
                                               "fence"};
        EXPECT_EQ(g_events, want);
    }
    EXPECT_EQ(GetCapture(), nullptr);
    PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    t.join();
}

}  // namespace
