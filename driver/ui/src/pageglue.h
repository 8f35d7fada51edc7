// The lifetime every page and dialog object of the sheets shares: made on WM_INITDIALOG, kept in
// the window's DWLP_USER, gone on WM_DESTROY.
#pragma once

#include <type_traits>

#include "ui/prsht.h"
#include "ui/winuser.h"

namespace corvix::driverui {

// Where an object finds its context: a dialog box's creation parameter, or a property page's
// own parameter.
template <class Context>
Context* DialogContext(LPARAM lParam) {
    return reinterpret_cast<Context*>(lParam);
}
template <class Context>
Context* PageContext(LPARAM lParam) {
    const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    return psp ? reinterpret_cast<Context*>(psp->lParam) : nullptr;
}

// The window's object in *object (null before WM_INITDIALOG and after WM_DESTROY). On
// WM_INITDIALOG it is made with its window and context (found by ContextOf; none refuses the
// dialog) and its Init runs; on WM_DESTROY its Destroy runs, when it has one, and it is deleted.
// True for those two messages, with the procedure's answer in *result.
template <class T, auto ContextOf>
bool DialogLifetime(HWND hwnd, UINT msg, LPARAM lParam, T** object, INT_PTR* result) {
    *object = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (msg == WM_INITDIALOG) {
        auto* ctx = ContextOf(lParam);
        *result = FALSE;
        if (ctx == nullptr)
            return true;
        T* made = new T;
        made->hwnd = hwnd;
        made->ctx = ctx;
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(made));
        *object = made;
        made->Init();
        *result = TRUE;
        return true;
    }
    if (msg == WM_DESTROY) {
        *result = FALSE;
        if (T* gone = *object) {
            if constexpr (requires { gone->Destroy(); })
                gone->Destroy();
            SetWindowLongPtrW(hwnd, DWLP_USER, 0);
            delete gone;
            *object = nullptr;
        }
        return true;
    }
    return false;
}

// The whole procedure of a dialog box opened with its context as the creation parameter, whose
// object answers commands and, when it has a Paint, paints.
template <class T>
INT_PTR ContextDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    using Context = std::remove_pointer_t<decltype(T::ctx)>;
    T* dlg = nullptr;
    if (INT_PTR r; DialogLifetime<T, &DialogContext<Context>>(hwnd, msg, lParam, &dlg, &r))
        return r;
    if (dlg == nullptr)
        return FALSE;
    if (msg == WM_COMMAND) {
        dlg->Command(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    }
    if constexpr (requires { dlg->Paint(); }) {
        if (msg == WM_PAINT) {
            dlg->Paint();
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace corvix::driverui
