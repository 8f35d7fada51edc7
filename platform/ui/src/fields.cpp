// IP address controls and tab controls.
#include <QSignalBlocker>
#include <QTabBar>

#include "internal.h"
#include "ipaddress.h"
#include "ui/commctrl.h"

namespace corvix::ui {

// Serves the window messages of IP address boxes and tab bars, and reports the user's changes in
// them back to the parent window. Both functions pick the control by the real type of its Qt
// widget, trying the address box first. Messages run on the GUI thread through OnGui and read or
// change the widget directly. In the other direction ConnectFields hooks the widget's callback or
// signal and turns it into WM_NOTIFY. For tab bars, signals are blocked while a message is served,
// so changes made by the program raise no TCN_SELCHANGE.
LRESULT FieldsProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    return OnGui([&]() -> LRESULT {
        if (auto* ip = dynamic_cast<IpAddress*>(w->widget.data())) {
            switch (msg) {
                case IPM_CLEARADDRESS:
                    for (auto* f : ip->fields) {
                        // Mutes the field while its text changes, so that slots connected to it do
                        // not take this for typing.
                        QSignalBlocker block(f);
                        f->clear();
                    }
                    return 0;
                case IPM_SETADDRESS: {
                    const DWORD a = static_cast<DWORD>(lParam);
                    for (int i = 0; i < 4; ++i) {
                        QSignalBlocker block(ip->fields[static_cast<std::size_t>(i)]);
                        // The first field is the highest byte: 0xC0A80001 is shifted by 24, 16, 8
                        // and 0 and shows as 192.168.0.1.
                        ip->fields[static_cast<std::size_t>(i)]->setText(
                            QString::number((a >> (24 - 8 * i)) & 0xFF));
                    }
                    return TRUE;
                }
                case IPM_GETADDRESS: {
                    DWORD a = 0;
                    LRESULT filled = 0;
                    for (int i = 0; i < 4; ++i) {
                        const QString t = ip->fields[static_cast<std::size_t>(i)]->text();
                        if (!t.isEmpty())
                            ++filled;
                        // An empty field converts to 0 and values above 255 are cut to 255, so a
                        // large number cannot spill into the neighbouring byte. The count in
                        // filled tells an empty field from a typed 0.
                        a |= static_cast<DWORD>(std::min(t.toInt(), 255)) << (24 - 8 * i);
                    }
                    // The address is optional: with a null lParam the caller just gets the number
                    // of filled fields.
                    if (lParam)
                        *reinterpret_cast<DWORD*>(lParam) = a;
                    return filled;
                }
                case IPM_ISBLANK:
                    for (auto* f : ip->fields)
                        if (!f->text().isEmpty())
                            return FALSE;
                    return TRUE;
                case IPM_SETFOCUS: {
                    const int i = static_cast<int>(wParam);
                    if (i >= 0 && i < 4)
                        ip->fields[static_cast<std::size_t>(i)]->setFocus();
                    return 0;
                }
                default:
                    return 0;
            }
        }
        auto* tabs = qobject_cast<QTabBar*>(w->widget.data());
        if (!tabs)
            return 0;
        // Lasts until the lambda returns. Inserting the first tab or removing the current one also
        // moves the selection, which would otherwise emit currentChanged.
        QSignalBlocker block(tabs);
        switch (msg) {
            case TCM_INSERTITEMW: {
                const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
                if (!item)
                    return -1;
                // Qt appends the tab when the index is out of range, so the real position is what
                // insertTab returns, and the data and the result use that one.
                const int at = tabs->insertTab(static_cast<int>(wParam),
                                               (item->mask & TCIF_TEXT) && item->pszText
                                                   ? QString::fromUtf16(item->pszText)
                                                   : QString());
                tabs->setTabData(at, QVariant::fromValue<qlonglong>(
                                         (item->mask & TCIF_PARAM) ? item->lParam : 0));
                return at;
            }
            case TCM_GETITEMCOUNT:
                return tabs->count();
            case TCM_DELETEALLITEMS:
                while (tabs->count())
                    tabs->removeTab(0);
                return TRUE;
            case TCM_GETCURSEL:
                return tabs->currentIndex();
            case TCM_SETCURSEL: {
                // Read before the change, because the message answers with the previous selection;
                // an index out of range changes nothing and gives -1.
                const int old = tabs->currentIndex();
                const int i = static_cast<int>(wParam);
                if (i < 0 || i >= tabs->count())
                    return -1;
                tabs->setCurrentIndex(i);
                return old;
            }
            default:
                return 0;
        }
    });
}

// The callbacks hold the window weakly, so a widget does not keep its Window alive, and they do
// nothing once it is destroyed.
void ConnectFields(const WindowPtr& c) {
    std::weak_ptr<Window> weak = c;
    if (auto* ip = dynamic_cast<IpAddress*>(c->widget.data())) {
        ip->onEdited = [weak, ip](int field) {
            WindowPtr w = weak.lock();
            if (!w || w->destroyed)
                return;
            // On the heap because lParam is a bare address: the shared pointer goes along with it,
            // so the block can outlive this callback.
            auto nm = std::make_shared<NMIPADDRESS>();
            nm->hdr = NMHDR{w->hwnd, static_cast<UINT_PTR>(w->id), IPN_FIELDCHANGED};
            nm->iField = field;
            const QString t = ip->fields[static_cast<std::size_t>(field)]->text();
            // -1 marks an emptied field, as 0 is a valid value.
            nm->iValue = t.isEmpty() ? -1 : t.toInt();
            NotifyParent(w, WM_NOTIFY, static_cast<WPARAM>(w->id),
                         reinterpret_cast<LPARAM>(nm.get()), nm);
            NotifyCommand(w, EN_CHANGE);
        };
        return;
    }
    if (auto* tabs = qobject_cast<QTabBar*>(c->widget.data())) {
        // With the tab bar as context object, Qt drops the connection when the bar is deleted.
        QObject::connect(tabs, &QTabBar::currentChanged, tabs, [weak](int) {
            WindowPtr w = weak.lock();
            if (!w || w->destroyed)
                return;
            auto nm = std::make_shared<NMHDR>(
                NMHDR{w->hwnd, static_cast<UINT_PTR>(w->id), TCN_SELCHANGE});
            NotifyParent(w, WM_NOTIFY, static_cast<WPARAM>(w->id),
                         reinterpret_cast<LPARAM>(nm.get()), nm);
        });
    }
}

}  // namespace corvix::ui
