// LoadImageW: icons from a module's PNG icon resources, bitmaps from BMP files.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "base/winerror.h"
#include "gdi/gdi.h"
#include "internal.h"
#include "ui/commctrl.h"

// Holds an icon as a plain QImage, loaded from PNG data in a module's resources, and puts it on Qt
// windows. LoadImageW allocates the object that an icon handle points to, SetWindowIcon copies its
// picture into a widget's icon, and DestroyIcon frees it. Bitmaps are passed on to the gdi code.
struct HICON__ {
    QImage image;
};

namespace corvix::ui {

void SetWindowIcon(QWidget* widget, HICON icon, bool big) {
    if (!widget || !icon)
        return;
    // Qt keeps one icon per window, holding every size given.
    QIcon all = widget->windowIcon();
    QIcon next;
    // Keeps the sizes of the other class, where wider than 16 counts as big: setting a big icon on
    // a window with 16 and 32 keeps the 16 and drops the 32.
    for (const QSize& s : all.availableSizes())
        if ((s.width() > 16) != big)
            next.addPixmap(all.pixmap(s));
    next.addPixmap(QPixmap::fromImage(icon->image));
    widget->setWindowIcon(next);
}

}  // namespace corvix::ui

extern "C" HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy,
                             UINT fuLoad) {
    if (type == IMAGE_BITMAP) {
        // Bitmaps inside modules come from the resource library (LoadBitmapW).
        if (!name || !(fuLoad & LR_LOADFROMFILE) || cx < 0 || cy < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return corvix::gdi::LoadBitmapFile(name, cx, cy);
    }
    if (type != IMAGE_ICON) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const corvix::ResourceBytes bytes = corvix::FindResourceBytes(hInst, name, RT_GROUP_ICON);
    if (!bytes.data)
        return nullptr;
    QImage image;
    if (!image.loadFromData(bytes.data, static_cast<int>(bytes.size), "PNG")) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Scaled only when both sizes are positive; with 0 the picture keeps its own size.
    if (cx > 0 && cy > 0 && image.size() != QSize(cx, cy))
        image = image.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The caller owns this object until it passes it to DestroyIcon.
    auto* icon = new HICON__{image};
    return icon;
}

// Makes a new icon object on each successful call, scaled to 32 by 32.
extern "C" HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    return static_cast<HICON>(LoadImageW(hInstance, lpIconName, IMAGE_ICON, 32, 32, 0));
}

extern "C" BOOL DestroyIcon(HICON hIcon) {
    if (!hIcon)
        return FALSE;
    delete hIcon;
    return TRUE;
}

extern "C" void InitCommonControls() {}

extern "C" BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    // Nothing is registered here; the answer depends just on the structure's size being exact.
    return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
