// Mouse, keyboard and cursors of a window's own client area (not of its controls).
#pragma once

#include "ui/winuser.h"

constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_KEYUP = 0x0101;

constexpr WPARAM MK_LBUTTON = 0x1;
constexpr WPARAM MK_RBUTTON = 0x2;
constexpr WPARAM MK_SHIFT = 0x4;
constexpr WPARAM MK_CONTROL = 0x8;

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_DELETE = 0x2E;

// System cursors (LoadCursorW with no module).
inline LPCWSTR const IDC_ARROW = MAKEINTRESOURCEW(32512);
inline LPCWSTR const IDC_IBEAM = MAKEINTRESOURCEW(32513);
inline LPCWSTR const IDC_WAIT = MAKEINTRESOURCEW(32514);
inline LPCWSTR const IDC_CROSS = MAKEINTRESOURCEW(32515);
inline LPCWSTR const IDC_SIZENWSE = MAKEINTRESOURCEW(32642);
inline LPCWSTR const IDC_SIZENESW = MAKEINTRESOURCEW(32643);
inline LPCWSTR const IDC_SIZEWE = MAKEINTRESOURCEW(32644);
inline LPCWSTR const IDC_SIZENS = MAKEINTRESOURCEW(32645);
inline LPCWSTR const IDC_SIZEALL = MAKEINTRESOURCEW(32646);
inline LPCWSTR const IDC_HAND = MAKEINTRESOURCEW(32649);

extern "C" {
// The mouse goes to this window until ReleaseCapture (the window that loses it gets
// WM_CAPTURECHANGED).
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();
HWND GetCapture();
// The screen point of the mouse message being handled (the last one delivered).
BOOL GetCursorPos(LPPOINT lpPoint);
// Keys and buttons as they were at the last mouse or key message: the high bit when down.
SHORT GetKeyState(int nVirtKey);
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
// Shows the cursor over the window that gets the mouse; returns the one before.
HCURSOR SetCursor(HCURSOR hCursor);
}

namespace corvix::ui {
// For tests: the user's mouse on a window's client area (WM_LBUTTONDOWN, WM_MOUSEMOVE, ...
// are the Qt events that cause them) and keys.
bool UserMouse(HWND hwnd, UINT message, int x, int y, WPARAM keys = 0);
bool UserKey(HWND hwnd, int virtualKey, char16_t text = 0);
// The cursor shown over the window (its IDC_ number, 0 for the default).
int CursorOf(HWND hwnd);
}  // namespace corvix::ui
