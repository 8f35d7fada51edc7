/*
 * Runs popup dialogs from a resource module and checks how they close across threads, load images,
 * place themselves and look. The closing test runs three popups on their own threads and ends them
 * from a fourth; the others run their dialogs on the test's thread, where DialogBoxParamW blocks
 * until the procedure calls EndDialog. Results travel back through the EndDialog value, which
 * carries a fixed answer, a packed position or a success flag. For the picture comparison, the
 * template's texts and the output path pass to the procedure through globals set before each
 * dialog.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "res/resource.h"
#include "ui_test.h"

namespace fs = std::filesystem;

namespace {

HMODULE Res() {
    static HMODULE m = LoadTestModule(CORVIX_RES_MODULE);
    return m;
}

// A private message number above WM_USER (1024), so it does not collide with the system's dialog
// messages.
constexpr UINT kCloseRequest = 2024;

std::mutex g_listLock;  // held while the closer sends, taken by every popup while starting
std::vector<HWND> g_list;

INT_PTR CALLBACK PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            // Adding the handle under the lock makes a popup visible to the closer once it is
            // listed. The lock ends with this case, so answering a close request later needs no
            // lock.
            std::lock_guard lock(g_listLock);
            g_list.push_back(hwnd);
            SetDlgItemTextW(hwnd, 4263, u"Printer Error");
            SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            return TRUE;
        }
        case kCloseRequest:
            // The value 6 becomes the result of DialogBoxParamW on the popup's own thread and
            // tells this way of closing from IDOK.
            EndDialog(hwnd, 6);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK)
                EndDialog(hwnd, IDOK);
            return TRUE;
        default:
            return FALSE;
    }
}

// Three popups on three threads, closed by a fourth thread that holds the lock their start
// takes while it sends each its close request synchronously.
TEST(Popups, ThreePopupsClosedByAFourthWithoutDeadlock) {
    ASSERT_NE(Res(), nullptr);
    g_list.clear();
    std::atomic<int> results[3] = {0, 0, 0};
    std::vector<std::thread> popups;
    for (int i = 0; i < 3; ++i)
        popups.emplace_back([&, i] {
            results[i] = static_cast<int>(
                DialogBoxParamW(Res(), MAKEINTRESOURCEW(1101), nullptr, &PopupProc, 0));
        });
    // Waits up to about 5 seconds (500 rounds of 10 ms) for all three handles. The closer must not
    // take the lock earlier: a popup still waiting for it in WM_INITDIALOG could not be in the
    // list.
    for (int tries = 0; tries < 500; ++tries) {
        {
            std::lock_guard lock(g_listLock);
            if (g_list.size() == 3)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::thread closer([] {
        std::lock_guard lock(g_listLock);
        // Each send blocks until the popup's thread has answered. That is possible with the lock
        // held because the close branch of PopupProc does not take it.
        for (HWND h : g_list)
            if (IsWindow(h))
                SendMessageW(h, kCloseRequest, 0, 0);
        g_list.clear();
    });
    closer.join();
    for (auto& t : popups)
        t.join();
    for (auto& r : results)
        EXPECT_EQ(r.load(), 6);
}

INT_PTR CALLBACK IconProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
    if (msg != WM_INITDIALOG)
        return FALSE;
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    auto* icon = reinterpret_cast<HICON>(lParam);
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // Placed as the popups centre themselves: two fifths down the work area.
    RECT desk{}, rc{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &desk, 0);
    GetWindowRect(hwnd, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    // Half of the free width goes to the left and two fifths of the free height above. With 500
    // free pixels of height the popup starts 200 below the top of the work area.
    SetWindowPos(hwnd, HWND_TOPMOST, desk.left + (desk.right - desk.left - w) / 2,
                 desk.top + (desk.bottom - desk.top - h) * 2 / 5, 0, 0, SWP_NOSIZE);
    // Read again after the move, so the reported place is where the window really is and not what
    // was asked for.
    GetWindowRect(hwnd, &rc);
    // Packs both coordinates into one result: left 440 and top 200 give 4400200, which the test
    // splits with / and % by 10000. This holds for a top from 0 to 9999.
    EndDialog(hwnd, rc.left * 10000 + rc.top);
    return TRUE;
}

// One LoadImageW serves both kinds, so a process with windows still reads bitmap files.
TEST(Popups, LoadImageGivesIconsAndBitmapFiles) {
    HANDLE icon = LoadImageW(Res(), MAKEINTRESOURCEW(1061), IMAGE_ICON, 16, 16, 0);
    ASSERT_NE(icon, nullptr);
    DestroyIcon(static_cast<HICON>(icon));
    const std::u16string file =
        corvix::ToWindowsPath(TestSourceDir() / "platform/ui/tests/resources/bitmap/300.bmp");
    // A size of 0, 0 keeps the file's own 32 by 16, while 64, 8 scales the picture to that size.
    // Leaving out LR_LOADFROMFILE or passing a negative width has to be refused.
    struct {
        UINT flags;
        int cx, cy;
        int width, height;  // 0: refused
    } const cases[] = {
        {LR_LOADFROMFILE, 0, 0, 32, 16}, {LR_LOADFROMFILE | LR_CREATEDIBSECTION, 0, 0, 32, 16},
        {LR_LOADFROMFILE, 64, 8, 64, 8}, {LR_DEFAULTCOLOR, 0, 0, 0, 0},  // not a resource bitmap
        {LR_LOADFROMFILE, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Clears the thread's last error, so the code checked after a refusal comes from this call
        // and not from an earlier round.
        SetLastError(0);
        HANDLE h = LoadImageW(nullptr, file.c_str(), IMAGE_BITMAP, c.cx, c.cy, c.flags);
        if (c.width == 0) {
            EXPECT_EQ(h, nullptr) << c.flags << " " << c.cx;
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
            continue;
        }
        ASSERT_NE(h, nullptr) << c.flags << " " << c.cx << " error " << GetLastError();
        BITMAP bm{};
        // For a bitmap, GetObjectW returns the number of bytes written, so a full structure proves
        // that the fields below are filled.
        ASSERT_EQ(GetObjectW(h, sizeof bm, &bm), int(sizeof bm));
        EXPECT_EQ(bm.bmWidth, c.width);
        EXPECT_EQ(bm.bmHeight, c.height);
        DeleteObject(h);
    }
    // "300.bmp" is 7 characters long; cutting them off keeps the folder with its separator, so
    // just the file is missing and not the path.
    const std::u16string missing = file.substr(0, file.size() - 7) + u"none.bmp";
    EXPECT_EQ(LoadImageW(nullptr, missing.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(Popups, IconAndPlace) {
    auto* icon =
        static_cast<HICON>(LoadImageW(Res(), MAKEINTRESOURCEW(1061), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadImageW(Res(), MAKEINTRESOURCEW(1062), IMAGE_ICON, 16, 16, 0), nullptr);
    const INT_PTR place = DialogBoxParamW(Res(), MAKEINTRESOURCEW(1101), nullptr, &IconProc,
                                          reinterpret_cast<LPARAM>(icon));
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(sw, 0);
    // Expects a popup 400 wide and a work area that spans the screen's width: on a screen of 1280
    // the left edge is 440.
    EXPECT_EQ(place / 10000, (sw - 400) / 2);
    EXPECT_GT(place % 10000, 0);
    (void)sh;
    DestroyIcon(icon);
}

// What each popup template looks like, against the reference pictures kept with the tests
// (CORVIX_UPDATE_REFERENCES=1 writes them anew).
struct Shot {
    int id;
    const char16_t* heading;
    // Used when the template has control 4235; entries without that text leave it null.
    const char16_t* text;
};
// Written by the test before each dialog starts. The dialogs run one after another on the same
// thread, so no lock is needed.
Shot g_shot;
std::string g_shotFile;

INT_PTR CALLBACK ShotProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg != WM_INITDIALOG)
        return FALSE;
    SetWindowTextW(hwnd, u"  Card Printer  ");
    SetDlgItemTextW(hwnd, 4263, g_shot.heading);
    // The templates do not share the same controls, so each optional one is looked up before it is
    // filled.
    if (GetDlgItem(hwnd, 4235))
        SetDlgItemTextW(hwnd, 4235, g_shot.text);
    if (GetDlgItem(hwnd, 4312))
        CheckDlgButton(hwnd, 4312, BST_CHECKED);
    if (GetDlgItem(hwnd, 4316))
        SetDlgItemTextW(hwnd, 4316, u"15");
    // Posted rather than done here, so the picture is taken from the message loop, after the
    // initialisation has returned.
    PostMessageW(hwnd, WM_APP + 5, 0, 0);
    return TRUE;
}

// Takes the picture when the posted message arrives and ends the dialog with 1 on success or 0 on
// failure, which the test asserts on. Everything else goes to ShotProc.
INT_PTR CALLBACK ShotProcGrab(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_APP + 5) {
        EndDialog(hwnd, corvix::ui::Grab(hwnd, g_shotFile) ? 1 : 0);
        return TRUE;
    }
    return ShotProc(hwnd, msg, w, l);
}

TEST(Popups, TemplatesLookAsTheReferences) {
    const fs::path refs = TestSourceDir() / "platform/ui/tests/reference";
    // The variable's presence decides, not its value, so setting it to 0 also rewrites the
    // references.
    const bool update = std::getenv("CORVIX_UPDATE_REFERENCES") != nullptr;
    const Shot shots[] = {
        {1101, u"Ribbon Low", u"The ribbon is nearly used up: 12 prints are left."},
        {1068, u"Card Jam",
         u"A card is jammed in the printer. Open the printer and remove the card."},
        {1102, u"Transfer Error", u"The image could not be transferred to the card."},
        {1070, u"The printer needs attention.", nullptr},
        {1135, u"Out of Cards", u"The printer is out of cards. Load cards into the input hopper."},
        {1122, nullptr, nullptr},
        {1136, nullptr, nullptr},
    };
    for (const auto& s : shots) {
        g_shot = s;
        if (!s.heading)
            g_shot.heading = u"";
        g_shotFile =
            (fs::temp_directory_path() / ("popup-" + std::to_string(s.id) + ".png")).string();
        ASSERT_EQ(DialogBoxParamW(Res(), MAKEINTRESOURCEW(s.id), nullptr, &ShotProcGrab, 0), 1)
            << s.id;
        const fs::path ref = refs / (std::to_string(s.id) + ".png");
        if (update) {
            fs::copy_file(g_shotFile, ref, fs::copy_options::overwrite_existing);
            continue;
        }
        QImage got(QString::fromStdString(g_shotFile)), want(QString::fromStdString(ref.string()));
        ASSERT_FALSE(want.isNull()) << ref;
        ASSERT_EQ(got.size(), want.size()) << s.id;
        // Both pictures are brought to one pixel format, so that a difference in how they are
        // stored does not count as a difference in colour.
        got = got.convertToFormat(QImage::Format_ARGB32);
        want = want.convertToFormat(QImage::Format_ARGB32);
        int differ = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                differ += got.pixel(x, y) != want.pixel(x, y);
        // Up to one pixel in 200 may differ, half a percent: a picture of 400 by 200 has 80000
        // pixels and may differ in 400. The sizes were asserted equal above, so both are read
        // within bounds.
        EXPECT_LE(differ, got.width() * got.height() / 200)
            << s.id << " differs in " << differ << " pixels";
        fs::remove(g_shotFile);
    }
}

}  // namespace
