// Tool-tip windows: a tool's text becomes the Qt tool tip of its control.
#include <QWidget>

#include "base/winerror.h"
#include "base/wstr.h"
#include "internal.h"
#include "ui/commctrl.h"
#include "ui/uihost.h"

namespace corvix::ui {
namespace {

// Gives controls their tips through a tool-tip window that has no widget of its own.
// CreateWindowExW registers a bare Window whose messages go to ToolTipProc, and adding a tool
// there sets the Qt tool tip straight on the tool's widget. The tip window stores nothing about
// its tools, so ToolTipOf reads the text back from the control.
LRESULT CALLBACK ToolTipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)hwnd;
    const auto* ti = reinterpret_cast<const TOOLINFOW*>(lParam);
    switch (msg) {
        case TTM_ADDTOOLW:
        case TTM_DELTOOLW: {
            // A structure one pointer shorter than the full one is accepted too, for callers that
            // leave out its last member.
            if (!ti || ti->cbSize < sizeof(TOOLINFOW) - sizeof(void*))
                return FALSE;
            // With TTF_IDISHWND the tool is the window in uId; otherwise the tip goes to the whole
            // of hwnd.
            const HWND tool =
                (ti->uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(ti->uId) : ti->hwnd;
            WindowPtr w = Find(tool);
            if (!w)
                return FALSE;
            const bool add = msg == TTM_ADDTOOLW;
            // A text given by id or by callback is not supported: the tool gets no tip.
            const bool text = ti->lpszText && !IS_INTRESOURCE(ti->lpszText) &&
                              reinterpret_cast<LONG_PTR>(ti->lpszText) != -1;
            OnGui([&] {
                // Deleting a tool sets an empty string, which removes the Qt tip.
                if (w->widget)
                    w->widget->setToolTip(add && text ? QString::fromUtf16(ti->lpszText)
                                                      : QString());
            });
            return add ? TRUE : 0;
        }
        case TTM_ACTIVATE:
            (void)wParam;
            return 0;
        default:
            return 0;
    }
}

}  // namespace

std::u16string ToolTipOf(HWND control) {
    WindowPtr w = Find(control);
    return w ? OnGui([&] {
        return w->widget ? w->widget->toolTip().toStdU16String() : std::u16string();
    })
             : std::u16string();
}

}  // namespace corvix::ui

using namespace corvix::ui;

extern "C" HWND CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR, DWORD, int, int, int, int,
                                HWND hWndParent, void*, HINSTANCE, LPVOID) {
    // Only the tool-tip class: other windows come from dialog templates.
    if (!lpClassName || IS_INTRESOURCE(lpClassName) ||
        !corvix::IEqualsFold(lpClassName, TOOLTIPS_CLASSW)) {
        SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    EnsureGui();
    auto w = std::make_shared<Window>();
    w->kind = Kind::Other;
    w->parent = hWndParent;
    w->ownerThread = std::this_thread::get_id();
    w->owner = CurrentQueue();
    // Set before Register, so the handle cannot be found before its procedure is in place.
    w->wndProc = &ToolTipProc;
    Register(w);
    return w->hwnd;
}
