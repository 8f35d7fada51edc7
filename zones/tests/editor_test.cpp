// The editor embedded in a dialog as the driver UI embeds it, driven by the user's mouse.
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/module.h"
#include "base/paths.h"
#include "ui/commctrl.h"
#include "ui/input.h"
#include "ui/surface.h"
#include "ui/uihost.h"
#include "zones/zoneplanner.h"

namespace {

namespace fs = std::filesystem;
using corvix::ui::UserMouse;

// Loaded once, on the first call, and kept for the whole process. Every Editor takes its host
// dialog, template 900, from this module.
HMODULE TestModule() {
    static HMODULE m = LoadLibraryW(corvix::ToWindowsPath(fs::path(ZONES_TEST_MODULE)).c_str());
    return m;
}

// What the host dialog does for the test, on its own thread as the driver UI would.
constexpr UINT kInit = WM_APP + 1, kSave = WM_APP + 2, kCount = WM_APP + 3, kRestore = WM_APP + 4,
               kDisable = WM_APP + 5, kUndefined = WM_APP + 6, kSecond = WM_APP + 7,
               kDestroy = WM_APP + 8, kFence = WM_APP + 9;

// Written on the dialog's thread in WM_INITDIALOG and read by the test's thread, hence atomic.
std::atomic<HWND> g_panel{nullptr};
// Counts fences over all tests and is never reset, so Sync compares against the value it finds
// rather than against 1.
std::atomic<int> g_fences{0};

// A dialog procedure's own return value only says that the message was handled. What SendMessageW
// gives back to the test has to be stored in DWLP_MSGRESULT, with TRUE returned afterwards.
INT_PTR Answer(HWND hwnd, LONG_PTR result) {
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Only kInit and kSave carry a set here. It lives on the stack of the sending test, which is
    // sound because SendMessageW blocks until this procedure has answered; a posted message could
    // arrive after the set is gone.
    auto* set = reinterpret_cast<AreaSet*>(lParam);
    switch (msg) {
        case WM_INITDIALOG: {
            const RECT r{32, 260, 410, 435};
            g_panel = CreateZonePlanner(hwnd, &r);
            return TRUE;
        }
        case kInit:
            // 1 for success and 2 for refusal, so that the 0 of an unhandled or undelivered
            // message is not taken for a refusal.
            return Answer(hwnd, InitZonePlanner(u"Card Printer", set) ? 1 : 2);
        case kSave:
            return Answer(hwnd, SaveZonePlanner(u"Card Printer", set) ? 1 : 2);
        case kCount:
            // The offset serves the same end: an empty editor answers 100, which Editor::Count
            // turns into 0, while a message nobody handled would show as -100.
            return Answer(hwnd, GetAreaCount() + 100);
        case kRestore:
            RestoreDefaults();
            return Answer(hwnd, 1);
        case kDisable:
            DisableZonePlanner(static_cast<int>(wParam));
            return Answer(hwnd, 1);
        case kUndefined:
            SetUndefined(static_cast<int>(wParam));
            return Answer(hwnd, 1);
        case kSecond: {
            const RECT r{0, 0, 378, 175};
            return Answer(hwnd, reinterpret_cast<LONG_PTR>(CreateZonePlanner(hwnd, &r)));
        }
        case kDestroy:
            return Answer(hwnd, DestroyWindow(reinterpret_cast<HWND>(wParam)));
        case kFence:
            ++g_fences;
            return TRUE;
        case WM_COMMAND:
            // Ending the dialog makes DialogBoxParamW return, which lets the thread that Editor's
            // destructor joins run out.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
                EndDialog(hwnd, LOWORD(wParam));
            return TRUE;
        default:
            return FALSE;
    }
}

// Polls every 5 ms on the calling thread and handles no messages itself, so the condition must
// come true through the dialog's thread. The condition is tested before the clock, so it is tried
// at least once. A timeout only returns false; the caller decides whether that fails the test.
bool WaitUntil(const std::function<bool()>& done, int ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One step of the user's mouse, in pixels of the picture. Down and Move carry MK_LBUTTON because
// the button is held during them; Up carries no key, since the button is already released when
// WM_LBUTTONUP comes.
struct Mouse {
    UINT msg;
    int x, y;
    WPARAM keys = 0;
};
constexpr Mouse Down(int x, int y, WPARAM keys = 0) {
    return {WM_LBUTTONDOWN, x, y, MK_LBUTTON | keys};
}
constexpr Mouse Move(int x, int y, WPARAM keys = 0) {
    return {WM_MOUSEMOVE, x, y, MK_LBUTTON | keys};
}
constexpr Mouse Up(int x, int y) {
    return {WM_LBUTTONUP, x, y, 0};
}

// A host dialog with the editor, up until the test ends.
class Editor {
public:
    Editor() {
        // Cleared before the thread starts, so that a panel handle from an earlier Editor cannot
        // be taken for this one's.
        g_panel = nullptr;
        // DialogBoxParamW runs the dialog's message loop and returns only after EndDialog, so it
        // needs a thread of its own while the test goes on.
        thread_ = std::thread(
            [] { DialogBoxParamW(TestModule(), MAKEINTRESOURCEW(900), nullptr, &HostProc, 0); });
        host = corvix::ui::WaitForDialog(900, 5000);
        if (host)
            SendMessageW(host, WM_NULL, 0, 0);  // answered once WM_INITDIALOG has returned
        panel = g_panel;
        // Here 103 is looked up as a dialog of its own; among the panel's controls the same number
        // is the list of units that ValuesOfTheSelectedArea uses.
        canvas = corvix::ui::WaitForDialog(103, 5000);
        toolbar = panel ? GetDlgItem(panel, 1012) : nullptr;
        // The picture starts disabled; the panel's timer enables it.
        ready = host && panel && canvas && toolbar &&
                WaitUntil([&] { return IsWindowEnabled(canvas) != 0; });
    }
    ~Editor() {
        if (host)
            PostMessageW(host, WM_COMMAND, IDOK, 0);
        // The thread must be joined before its std::thread is destroyed, or the process
        // terminates. It also keeps this dialog from overlapping with the next Editor's.
        thread_.join();
    }
    // Once the fence is handled, every mouse message posted before it was.
    void Sync() {
        // Read before posting: with 4 fences handled so far the wait is for 5. Reading it
        // afterwards could already include the new fence and wait for one that never comes.
        const int want = g_fences + 1;
        PostMessageW(host, kFence, 0, 0);
        WaitUntil([&] { return g_fences >= want; });
    }
    // The steps need not end with an Up: a test may stop with the button held, look at the
    // picture, and go on with the drag in the next call.
    void Play(const std::vector<Mouse>& steps) {
        for (const Mouse& m : steps)
            UserMouse(canvas, m.msg, m.x, m.y, m.keys);
        Sync();
    }
    bool Init(int orientation, std::vector<RECT> rects, int units = 0) {
        // Kept in a member so that the array the set points to outlives the call. The card's 1024
        // x 648 dots divide by 6 to a picture of 170 x 108 pixels, the limits the mouse tests run
        // into.
        rects_ = std::move(rects);
        AreaSet set{orientation,
                    units,
                    1024,
                    648,
                    AM_K_PANEL_FRONT,
                    rects_.data(),
                    static_cast<std::int32_t>(rects_.size())};
        return SendMessageW(host, kInit, 0, reinterpret_cast<LPARAM>(&set)) == 1;
    }
    std::vector<RECT> Save() {
        // The set must have room for every area, or the save is refused, so the count is asked
        // first. The 9s and zeros in the set are only filler for what the save is given.
        std::vector<RECT> out(static_cast<std::size_t>(Count()));
        AreaSet set{
            9, 9, 0, 0, AM_K_PANEL_FRONT, out.data(), static_cast<std::int32_t>(out.size())};
        // A refusal gives the same empty vector as an editor without areas; Count tells the two
        // apart.
        if (SendMessageW(host, kSave, 0, reinterpret_cast<LPARAM>(&set)) != 1)
            return {};
        return out;
    }
    int Count() { return static_cast<int>(SendMessageW(host, kCount, 0, 0)) - 100; }
    void Tool(int command) {
        corvix::ui::UserClickButton(toolbar, command);
        Sync();
    }
    // The picture's pixels as it shows them (B, G, R, X).
    std::uint32_t Pixel(int x, int y) {
        corvix::ui::Surface s;
        // A failed lock and a point off the surface both give 0, which is also black, so a test
        // expecting black needs a point on the picture.
        if (!corvix::ui::LockSurface(canvas, &s))
            return 0;
        std::uint32_t v = 0;
        if (x >= 0 && y >= 0 && x < s.width && y < s.height)
            std::memcpy(&v, s.bits + y * s.stride + x * 4, 4);
        corvix::ui::UnlockSurface(canvas);
        // Drops the unused fourth byte. Blue is the lowest byte, so 0x7F alone is a dark blue.
        return v & 0xFFFFFF;
    }
    // Copies the picture row by row without the padding of the stride, so two snapshots can be
    // compared with == and differ only where a visible colour does.
    std::vector<std::uint32_t> Pixels() {
        corvix::ui::Surface s;
        std::vector<std::uint32_t> out;
        if (!corvix::ui::LockSurface(canvas, &s))
            return out;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                std::uint32_t v;
                std::memcpy(&v, s.bits + y * s.stride + x * 4, 4);
                out.push_back(v & 0xFFFFFF);
            }
        corvix::ui::UnlockSurface(canvas);
        return out;
    }
    std::u16string Text(int id) {
        // Zeroed, so that a control without text, or one that is not there, gives an empty string.
        WCHAR buffer[32] = {};
        GetDlgItemTextW(panel, id, buffer, 32);
        return buffer;
    }

    HWND host = nullptr, panel = nullptr, canvas = nullptr, toolbar = nullptr;
    bool ready = false;

private:
    std::thread thread_;
    std::vector<RECT> rects_;
};

// Comparing texts instead of rectangles makes a failed EXPECT_EQ print the coordinates. No areas
// give an empty string.
std::string Str(const std::vector<RECT>& rects) {
    std::string s;
    for (const RECT& r : rects)
        s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
             std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
    return s;
}

RECT Px(int l, int t, int r, int b) {  // pixels of the picture as dots
    // Px(10, 20, 30, 40) is the area {60, 120, 180, 240} in dots. Such values are multiples of 6,
    // so they come back from a save unrounded.
    return RECT{l * 6, t * 6, r * 6, b * 6};
}

TEST(ZonePlanner, NothingBeforeAnEditorExists) {
    std::vector<RECT> rects(2);
    AreaSet set{0, 0, 1024, 648, AM_K_PANEL_FRONT, rects.data(), 2};
    EXPECT_EQ(GetAreaCount(), 0);
    EXPECT_FALSE(InitZonePlanner(u"Card Printer", &set));
    EXPECT_FALSE(SaveZonePlanner(u"Card Printer", &set));
    // These three return nothing to check; the test is that they can be called without an editor
    // and come back.
    RestoreDefaults();
    DisableZonePlanner(1);
    SetUndefined(1);
    EXPECT_EQ(CreateZonePlanner(nullptr, nullptr), nullptr);
    EXPECT_EQ(std::u16string(AreaKindNames[AM_K_PANEL_FRONT]), u"AM_K_PANEL_FRONT");
    EXPECT_EQ(std::u16string(AreaKindNames[AM_INHIBIT_BACK]), u"AM_INHIBIT_BACK");
    EXPECT_EQ(std::u16string(AreaKindNames[0]), u"INVALID");
}

// Loading keeps the newest first, so a save gives the set reversed, in multiples of 6 dots.
TEST(ZonePlanner, LoadAndSave) {
    struct Case {
        std::vector<RECT> in;
        std::string out;
    } cases[] = {
        {{{6, 12, 606, 312}, {0, 0, 60, 60}}, "(0,0,60,60)(6,12,606,312)"},
        {{{7, 7, 20, 20}}, "(6,6,18,18)"},
        {{}, ""},
    };
    Editor e;
    ASSERT_TRUE(e.ready);
    for (const Case& c : cases) {
        // Each case starts from the defaults, so that the count and the saved text below belong to
        // this case's areas alone.
        SendMessageW(e.host, kRestore, 0, 0);
        ASSERT_TRUE(e.Init(0, c.in));
        EXPECT_EQ(e.Count(), static_cast<int>(c.in.size()));
        EXPECT_EQ(Str(e.Save()), c.out);
    }
    // A null set or kind 0 is refused.
    AreaSet invalid{0, 0, 1024, 648, AREA_KIND_INVALID, nullptr, 0};
    EXPECT_EQ(SendMessageW(e.host, kInit, 0, reinterpret_cast<LPARAM>(&invalid)), 2);
    EXPECT_EQ(SendMessageW(e.host, kSave, 0, 0), 2);
}

TEST(ZonePlanner, ASetTooShortGetsNothing) {
    Editor e;
    ASSERT_TRUE(e.ready);
    ASSERT_TRUE(e.Init(0, {{6, 6, 60, 60}, {120, 6, 180, 60}}));
    // Marker values: the set announces room for one area while two are loaded. The first entry
    // shows that no partial result is written, the second that nothing goes beyond the announced
    // count.
    RECT one[2] = {{-1, -1, -1, -1}, {-2, -2, -2, -2}};
    AreaSet set{7, 7, 0, 0, AM_UV_FRONT, one, 1};
    EXPECT_EQ(SendMessageW(e.host, kSave, 0, reinterpret_cast<LPARAM>(&set)), 2);
    EXPECT_EQ(set.orientation, 7);
    EXPECT_EQ(one[0].left, -1);
    EXPECT_EQ(one[1].left, -2);
}

TEST(ZonePlanner, OrientationTurnsTheAreasAndThePicture) {
    Editor e;
    ASSERT_TRUE(e.ready);
    ASSERT_TRUE(e.Init(1, {}));
    RECT r{};
    GetClientRect(e.canvas, &r);
    EXPECT_EQ(r.right, 108);
    EXPECT_EQ(r.bottom, 170);
    ASSERT_TRUE(e.Init(0, {Px(10, 20, 30, 40)}));
    // The list of orientations: entry 1 is portrait, entry 0 landscape. The turn swaps the
    // picture's sides to 108 x 170 and carries the areas along; turning back has to restore them
    // exactly.
    HWND list = GetDlgItem(e.panel, 102);
    ASSERT_TRUE(corvix::ui::UserSelect(list, 1));
    e.Sync();
    EXPECT_EQ(Str(e.Save()), Str({Px(68, 10, 88, 30)}));
    GetClientRect(e.canvas, &r);
    EXPECT_EQ(r.right, 108);
    ASSERT_TRUE(corvix::ui::UserSelect(list, 0));
    e.Sync();
    EXPECT_EQ(Str(e.Save()), Str({Px(10, 20, 30, 40)}));
    GetClientRect(e.canvas, &r);
    EXPECT_EQ(r.right, 170);
}

TEST(ZonePlanner, ValuesOfTheSelectedArea) {
    Editor e;
    ASSERT_TRUE(e.ready);
    // The area starts at (300, 150) and measures 600 x 300 dots. At 300 dots to the inch its width
    // is 2.00 in field 1001 and its top 0.50 in field 1004; height and left are both 1.00.
    ASSERT_TRUE(e.Init(0, {{300, 150, 900, 450}}));
    EXPECT_EQ(e.Text(1001), u"0.00");
    e.Tool(40001);
    // In pixels the area spans (50, 25) to (150, 75), so this click falls inside and selects it.
    // Until then the fields read 0.00.
    e.Play({Down(60, 30), Up(60, 30)});
    const int ids[4] = {1001, 1002, 1003, 1004};
    const char16_t* inches[4] = {u"2.00", u"1.00", u"1.00", u"0.50"};
    const char16_t* mm[4] = {u"50.80", u"25.40", u"25.40", u"12.70"};
    EXPECT_TRUE(WaitUntil([&] { return e.Text(1001) == u"2.00"; }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e.Text(ids[i]), inches[i]) << ids[i];
    // Entry 1 switches to millimetres: the same 2.00 inches become 50.80.
    ASSERT_TRUE(corvix::ui::UserSelect(GetDlgItem(e.panel, 103), 1));
    EXPECT_TRUE(WaitUntil([&] { return e.Text(1001) == u"50.80"; }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e.Text(ids[i]), mm[i]) << ids[i];
    EXPECT_EQ(corvix::ui::ToolbarTipOf(e.toolbar, 40004), u"Select to draw area");
    EXPECT_EQ(corvix::ui::ToolbarTipOf(e.toolbar, 40006), u"Select to delete selected area");
}

// The tools with the user's mouse: each case loads areas (pixels), plays the mouse on the
// picture with the pointer tool, optionally deletes the selection, and reads the areas back.
TEST(ZonePlanner, PointerTool) {
    // Right and bottom edges are exclusive: with an area from 10 to 20, a band starting at x = 20
    // misses and one starting at 19 selects. A drag moves by the distance from the button-down, so
    // (35, 15) to (45, 25) shifts each selected area by 10 both ways. Each area is held on the
    // card separately: moving the group right by 30 takes 100 to 130, but the area at 150 stops at
    // 160, where its right edge meets 170.
    struct Case {
        const char* name;
        std::vector<RECT> areas;
        std::vector<Mouse> mouse;
        // Makes the selection visible to the test: deleting removes exactly the selected areas, so
        // those left in the save were not selected.
        bool deleteSelected;
        std::vector<RECT> want;  // newest first
    } cases[] = {
        {"band over two areas selects those two",
         {Px(10, 10, 20, 20), Px(30, 10, 40, 20), Px(100, 60, 110, 70)},
         {Down(5, 5), Move(25, 15), Move(45, 25), Up(45, 25)},
         true,
         {Px(100, 60, 110, 70)}},
        {"a band from the right edge misses",
         {Px(10, 10, 20, 20)},
         {Down(20, 5), Move(30, 30), Up(30, 30)},
         true,
         {Px(10, 10, 20, 20)}},
        {"a band from one pixel inside selects",
         {Px(10, 10, 20, 20)},
         {Down(19, 5), Move(30, 30), Up(30, 30)},
         true,
         {}},
        {"a click on empty card clears the selection",
         {Px(10, 10, 20, 20)},
         {Down(15, 15), Up(15, 15), Down(80, 80), Up(80, 80)},
         true,
         {Px(10, 10, 20, 20)}},
        {"ctrl-click keeps the first and both move",
         {Px(10, 10, 20, 20), Px(30, 10, 40, 20)},
         {Down(15, 15), Up(15, 15), Down(35, 15, MK_CONTROL), Move(45, 25, MK_CONTROL), Up(45, 25)},
         false,
         {Px(40, 20, 50, 30), Px(20, 20, 30, 30)}},
        {"a move to the left stops at 0",
         {Px(10, 10, 20, 20)},
         {Down(15, 15), Move(2, 15), Move(1, 15), Up(1, 15)},
         false,
         {Px(0, 10, 10, 20)}},
        {"a group stops per area at the right edge",
         {Px(150, 10, 160, 20), Px(100, 30, 110, 40)},
         {Down(155, 15), Up(155, 15), Down(105, 35, MK_CONTROL), Move(135, 35), Up(135, 35)},
         false,
         {Px(130, 30, 140, 40), Px(160, 10, 170, 20)}},
        {"handle 4 past the left edge gives an ordered rectangle",
         {Px(50, 50, 70, 70)},
         {Down(60, 60), Up(60, 60), Down(70, 60), Move(45, 60), Move(40, 60), Up(40, 60)},
         false,
         {Px(40, 50, 50, 70)}},
        {"handle 1 off the card clamps to the corner",
         {Px(50, 50, 70, 70)},
         {Down(60, 60), Up(60, 60), Down(50, 50), Move(-20, -20), Up(-20, -20)},
         false,
         {Px(0, 0, 70, 70)}},
        {"an area whose edges meet stays",
         {Px(50, 50, 70, 70)},
         {Down(60, 60), Up(60, 60), Down(70, 60), Move(50, 60), Up(50, 60)},
         false,
         {Px(50, 50, 50, 70)}},
    };
    for (const Case& c : cases) {
        // A new editor for each case, so no selection, tool or held button carries over.
        Editor e;
        ASSERT_TRUE(e.ready) << c.name;
        ASSERT_TRUE(e.Init(0, c.areas)) << c.name;
        // Needed before the mouse is played, because a fresh editor starts with the drawing tool,
        // as the DrawingTool test checks.
        e.Tool(40001);
        e.Play(c.mouse);
        if (c.deleteSelected)
            e.Tool(40006);
        EXPECT_EQ(Str(e.Save()), Str(c.want)) << c.name;
    }
}

TEST(ZonePlanner, DrawingTool) {
    // A click without movement gives Px(30, 40, 31, 41), one pixel wide because right and bottom
    // are exclusive. A stretch to (300, 300) is cut to the card's size, which depends on the
    // orientation: 170 x 108 or 108 x 170.
    struct Case {
        const char* name;
        int orientation;
        std::vector<Mouse> mouse;
        std::vector<RECT> want;
    } cases[] = {
        {"a click leaves one pixel", 0, {Down(30, 40), Up(30, 40)}, {Px(30, 40, 31, 41)}},
        {"a stretch is held on the card",
         0,
         {Down(100, 50), Move(300, 300), Up(300, 300)},
         {Px(100, 50, 170, 108)}},
        {"in portrait at most 108 x 170",
         1,
         {Down(0, 0), Move(300, 300), Up(300, 300)},
         {Px(0, 0, 108, 170)}},
        {"drawn up and left it is put in order",
         0,
         {Down(50, 50), Move(20, 30), Up(20, 30)},
         {Px(20, 30, 50, 50)}},
    };
    for (const Case& c : cases) {
        Editor e;
        ASSERT_TRUE(e.ready) << c.name;
        ASSERT_TRUE(e.Init(c.orientation, {})) << c.name;
        EXPECT_TRUE(SendMessageW(e.toolbar, TB_ISBUTTONPRESSED, 40004, 0)) << c.name;
        EXPECT_FALSE(SendMessageW(e.toolbar, TB_ISBUTTONPRESSED, 40001, 0)) << c.name;
        e.Play(c.mouse);
        EXPECT_EQ(Str(e.Save()), Str(c.want)) << c.name;
        // The drawing hands back to the pointer tool, which the tool bar shows in time.
        EXPECT_TRUE(WaitUntil(
            [&] { return SendMessageW(e.toolbar, TB_ISBUTTONPRESSED, 40001, 0) != 0; }, 1000))
            << c.name;
        EXPECT_FALSE(SendMessageW(e.toolbar, TB_ISBUTTONPRESSED, 40004, 0)) << c.name;
    }
}

TEST(ZonePlanner, ReadOnlyEditorIgnoresTheMouse) {
    Editor e;
    ASSERT_TRUE(e.ready);
    SendMessageW(e.host, kDisable, 1, 0);
    // Polled, since the windows need not have changed yet when the message is answered.
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowEnabled(e.canvas); }, 1000));
    for (int id : {102, 103, 1001, 1004, 1005, 1010})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(e.panel, id))) << id;
    EXPECT_FALSE(IsWindowEnabled(e.toolbar));
    // The drawing tool is still the current one, so on an enabled picture this drag would add an
    // area. The single click after enabling adds one, which shows that the refusal came from the
    // read-only state.
    e.Play({Down(30, 40), Move(60, 60), Up(60, 60)});
    EXPECT_EQ(e.Count(), 0);
    SendMessageW(e.host, kDisable, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(e.canvas) != 0; }, 1000));
    e.Play({Down(30, 40), Up(30, 40)});
    EXPECT_EQ(e.Count(), 1);
}

TEST(ZonePlanner, PaintedPixels) {
    constexpr std::uint32_t grey = 0x7F7F7F, black = 0, darkBlue = 0x7F;  // B, G, R bytes
    Editor e;
    ASSERT_TRUE(e.ready);
    ASSERT_TRUE(e.Init(0, {Px(10, 10, 40, 30)}));
    e.Sync();
    EXPECT_EQ(e.Pixel(5, 5), grey);
    EXPECT_EQ(e.Pixel(20, 20), black);
    EXPECT_EQ(e.Pixel(10, 10), black);  // handles show only when selected
    e.Tool(40001);
    e.Play({Down(20, 20), Up(20, 20)});
    // Handle 1 at (10, 10): 5 x 5 pixels from (8, 8).
    for (int y = 8; y < 13; ++y)
        for (int x = 8; x < 13; ++x)
            EXPECT_EQ(e.Pixel(x, y), darkBlue) << x << ',' << y;
    // The pixels next to the square pin its size: (7, 10) lies left of it and off the area, (13,
    // 13) just past its lower right corner and inside the area.
    EXPECT_EQ(e.Pixel(7, 10), grey);
    EXPECT_EQ(e.Pixel(13, 13), black);
    EXPECT_EQ(e.Pixel(25, 8), darkBlue);  // handle 2 at (25, 10)
    // Swaps the two colours: the card outside the areas turns black and the areas grey. Passing 0
    // swaps them back.
    SendMessageW(e.host, kUndefined, 1, 0);
    EXPECT_EQ(e.Pixel(5, 5), black);
    EXPECT_EQ(e.Pixel(20, 20), grey);
    SendMessageW(e.host, kUndefined, 0, 0);
    EXPECT_EQ(e.Pixel(5, 5), grey);

    // A rubber band drawn and drawn again leaves the picture as it was.
    e.Play({Down(100, 60), Up(100, 60)});
    const std::vector<std::uint32_t> before = e.Pixels();
    e.Play({Down(100, 60)});
    // Taken with the button held and the band still without size; moving back to (100, 60) must
    // give precisely this picture again.
    const std::vector<std::uint32_t> started = e.Pixels();
    e.Play({Move(150, 100)});
    const std::vector<std::uint32_t> banded = e.Pixels();
    EXPECT_NE(banded, started);
    EXPECT_NE(e.Pixel(120, 60), grey);  // on the band's top edge
    e.Play({Move(100, 60)});
    EXPECT_EQ(e.Pixels(), started);
    e.Play({Up(100, 60)});
    EXPECT_EQ(e.Pixels(), before);
}

// A button-up lost with the capture ends the drag as a button-up would; the next drag works.
TEST(ZonePlanner, CaptureLostMidResize) {
    Editor e;
    ASSERT_TRUE(e.ready);
    ASSERT_TRUE(e.Init(0, {Px(50, 50, 70, 70)}));
    e.Tool(40001);
    // Ends without an Up: the right edge, dragged from 70 to 40, has passed the left edge at 50
    // and the drag is still open.
    e.Play({Down(60, 60), Up(60, 60), Down(70, 60), Move(40, 60)});
    EXPECT_EQ(GetCapture(), e.canvas);
    SetCapture(e.host);  // another window takes the mouse
    // Lets the dialog's thread handle the loss of the capture before the areas are read.
    e.Sync();
    // Gives the mouse back, so that the host does not hold it during the next drag.
    ReleaseCapture();
    EXPECT_EQ(Str(e.Save()), Str({Px(40, 50, 50, 70)}));
    // Starts inside the area from 40 to 50 and moves it by 10 both ways, which works only if the
    // interrupted resize left its edges in order.
    e.Play({Down(45, 60), Move(55, 70), Up(55, 70)});
    EXPECT_EQ(Str(e.Save()), Str({Px(50, 60, 60, 80)}));
}

// Two editors: each frees its own panel and picture; the exports follow the newer one.
TEST(ZonePlanner, TwoEditors) {
    Editor e;
    ASSERT_TRUE(e.ready);
    ASSERT_TRUE(e.Init(0, {Px(1, 1, 2, 2)}));
    // The handle comes back through DWLP_MSGRESULT, which is wide enough for a pointer.
    const HWND second = reinterpret_cast<HWND>(SendMessageW(e.host, kSecond, 0, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(e.Count(), 0);  // the new editor is the process's editor
    ASSERT_TRUE(e.Init(0, {Px(1, 1, 2, 2), Px(3, 3, 4, 4)}));
    // Destroying the older panel takes its picture along but must leave the newer editor's two
    // areas; only when that one goes too does the count fall to 0.
    EXPECT_EQ(SendMessageW(e.host, kDestroy, reinterpret_cast<WPARAM>(e.panel), 0), TRUE);
    EXPECT_FALSE(IsWindow(e.canvas));
    EXPECT_EQ(e.Count(), 2);
    EXPECT_EQ(SendMessageW(e.host, kDestroy, reinterpret_cast<WPARAM>(second), 0), TRUE);
    EXPECT_EQ(e.Count(), 0);
}

// The panel as the driver UI shows it (CORVIX_UPDATE_REFERENCES=1 writes the picture anew).
TEST(ZonePlanner, LooksAsTheReference) {
    Editor e;
    ASSERT_TRUE(e.ready);
    ASSERT_TRUE(e.Init(0, {Px(10, 10, 60, 40), Px(90, 50, 160, 100)}));
    e.Tool(40001);
    e.Play({Down(30, 20), Up(30, 20)});
    // The selected area is 50 pixels wide, which is 1.00 inch.
    ASSERT_TRUE(WaitUntil([&] { return e.Text(1001) == u"1.00"; }, 10000));
    // One file per process: parallel runs share the temporary folder.
    const fs::path shot =
        fs::temp_directory_path() / ("zoneplanner-panel-" + std::to_string(getpid()) + ".png");
    const fs::path ref = fs::path(ZONES_REFERENCE_DIR) / "panel.png";
    QImage want(QString::fromStdString(ref.string()));
    if (!std::getenv("CORVIX_UPDATE_REFERENCES")) {
        ASSERT_FALSE(want.isNull()) << ref;
    }
    want = want.convertToFormat(QImage::Format_ARGB32);
    // The text shows before the selection's repaint may have reached the surface: grab until
    // the picture settles on the reference (or the wait ends).
    QImage got;
    // Stays -1 until a grab of the right size has been compared, so 0 means a real match.
    int differ = -1;
    auto matches = [&] {
        if (!corvix::ui::Grab(e.panel, shot.string()))
            return false;
        got = QImage(QString::fromStdString(shot.string())).convertToFormat(QImage::Format_ARGB32);
        if (got.isNull() || got.size() != want.size())
            return false;
        differ = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                differ += got.pixel(x, y) != want.pixel(x, y);
        // Allows one pixel in 200 to differ: for a panel of 378 x 175 that is 330 pixels.
        return differ <= got.width() * got.height() / 200;
    };
    if (std::getenv("CORVIX_UPDATE_REFERENCES")) {
        // A settled picture: two grabs in a row alike.
        ASSERT_TRUE(WaitUntil(
            [&] {
                // The previous grab becomes the picture to match. In the first round it is still
                // null, so the sizes differ and at least two grabs are needed; differ == 0 then
                // asks for identical ones, without the tolerance.
                want = got;
                return matches() && differ == 0;
            },
            10000));
        fs::create_directories(ref.parent_path());
        fs::copy_file(shot, ref, fs::copy_options::overwrite_existing);
    }
    // The result is not needed: the checks below look at the last grab and say what differs.
    WaitUntil(matches, 10000);
    ASSERT_FALSE(got.isNull());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LE(differ, got.width() * got.height() / 200) << differ << " pixels differ";
    // The card itself is exact.
    EXPECT_EQ(got.pixelColor(205 + 5, 3 + 5), QColor(0x7F, 0x7F, 0x7F));
    EXPECT_EQ(got.pixelColor(205 + 30, 3 + 30), QColor(0, 0, 0));
    fs::remove(shot);
}

}  // namespace
