// Each window's 32-bit drawing surface, for the drawing layer's window device contexts: the
// resolver from an HWND to the pixels its paint code draws on. The surface covers the
// window's client area, 4 bytes a pixel (blue, green, red, unused), rows top-down; once a
// window has one, it is the window's background on the screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/winuser.h"

namespace corvix::ui {

struct Surface {
    std::uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
};

// Holds the window's surface for the caller (other lockers wait) until UnlockSurface, which
// shows what was drawn. False when the window does not exist.
bool LockSurface(HWND hwnd, Surface* out);
void UnlockSurface(HWND hwnd);

}  // namespace corvix::ui

extern "C" {
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL UpdateWindow(HWND hWnd);
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, void* hrgnUpdate, UINT flags);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
DWORD GetSysColor(int nIndex);  // 0x00BBGGRR
}
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;

// Painting a window through the drawing layer: BeginPaint gives a DC on the window's surface
// (what it draws shows when EndPaint releases it); GetDC/ReleaseDC of the drawing layer reach
// the same surface.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
static_assert(sizeof(PAINTSTRUCT) == 72 && offsetof(PAINTSTRUCT, rcPaint) == 12);
using LPPAINTSTRUCT = PAINTSTRUCT*;
extern "C" {
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
}
