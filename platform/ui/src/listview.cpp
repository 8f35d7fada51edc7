// Report list views on QTreeWidget: one row per item, a column per sub item; item data in
// the row's user role. A program's changes notify nothing; the user's do.
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <cstring>

#include "base/codepage.h"
#include "internal.h"
#include "ui/commctrl.h"

namespace corvix::ui {
namespace {

// Answers the LVM_ messages of a list view by reading or changing a QTreeWidget, and turns
// selection changes and clicks into WM_NOTIFY for the parent. ListViewProc moves to the GUI
// thread, silences the tree's signals and handles one message, with SetItem and SetState doing the
// work that several messages share. ConnectListView sets the tree up and installs the handlers
// that build a notification structure and pass it to NotifyParent. Both directions use the number
// kept in column 0's user role as the item's lParam.
QString FromW(LPCWSTR s) {
    return s ? QString::fromUtf16(s) : QString();
}
QString FromA(LPCSTR s) {
    return s ? QString::fromStdU16String(AnsiToUtf16(s)) : QString();
}

// Qt's current item stands for the focused one, so a row can be focused without being selected. A
// row that does not exist has state 0.
UINT StateOf(QTreeWidget* t, int index) {
    QTreeWidgetItem* item = t->topLevelItem(index);
    if (!item)
        return 0;
    return (item->isSelected() ? LVIS_SELECTED : 0) | (t->currentItem() == item ? LVIS_FOCUSED : 0);
}

// Changes only the bits named in mask. Focus can be given but not taken away here, since a tree
// has one current item and it moves when another row gets it. NoUpdate keeps that move from
// altering the selection.
void SetState(QTreeWidget* t, int index, UINT state, UINT mask) {
    auto apply = [&](QTreeWidgetItem* item) {
        if (mask & LVIS_SELECTED)
            item->setSelected((state & LVIS_SELECTED) != 0);
        if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
            t->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    };
    // Index -1 addresses all rows; another index without a row changes nothing.
    if (index == -1) {
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            apply(t->topLevelItem(i));
    } else if (QTreeWidgetItem* item = t->topLevelItem(index)) {
        apply(item);
    }
}

// Shared by the insert and set messages in both character widths: the caller has already converted
// the text, and the other fields have the same names in LVITEMW and LVITEMA.
template <class Item>
LRESULT SetItem(QTreeWidget* t, const Item* it, const QString& text, bool insert) {
    if (!it)
        return -1;
    QTreeWidgetItem* item = nullptr;
    int index = it->iItem;
    if (insert) {
        // An index outside the list is pulled to its nearest end: with 3 rows, 100 becomes 3 and
        // appends, and -5 becomes 0. The clamped value is also what the caller gets back.
        index = std::clamp(index, 0, t->topLevelItemCount());
        item = new QTreeWidgetItem;
        t->insertTopLevelItem(index, item);
        // A row inserted without LVIF_PARAM therefore reads back an lParam of 0.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(0));
    } else {
        item = t->topLevelItem(index);
        if (!item)
            return insert ? -1 : FALSE;
    }
    // A new row gets its text in column 0 whatever iSubItem says; the other columns are filled by
    // later set messages.
    const int column = insert ? 0 : it->iSubItem;
    if (it->mask & LVIF_TEXT)
        item->setText(column, text);
    if (it->mask & LVIF_PARAM)
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(it->lParam));
    if (it->mask & LVIF_STATE)
        SetState(t, index, it->state, it->stateMask);
    return insert ? index : TRUE;
}

}  // namespace

LRESULT ListViewProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The widget may be touched on the GUI thread only. OnGui waits for the lambda, so the
    // caller's structure behind lParam stays valid while it is read or filled.
    return OnGui([&]() -> LRESULT {
        auto* t = qobject_cast<QTreeWidget*>(w->widget.data());
        if (!t)
            return 0;
        // The handlers of ConnectListView listen to the tree and to its selection model, which are
        // separate signal sources, so both are blocked. Without this a program's own selection
        // change would come back to it as LVN_ITEMCHANGED.
        QSignalBlocker block(t);
        QSignalBlocker blockSelection(t->selectionModel());
        // Going through the signed type turns a wParam of all ones into -1, which LVM_SETITEMSTATE
        // and LVM_GETNEXTITEM give a meaning of its own.
        const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
        switch (msg) {
            case LVM_INSERTCOLUMNW: {
                const auto* c = reinterpret_cast<const LVCOLUMNW*>(lParam);
                if (!c)
                    return -1;
                const int at = std::clamp(index, 0, t->columnCount());
                QTreeWidgetItem* header = t->headerItem();
                const int count = t->columnCount();
                t->setColumnCount(count + 1);
                // Header texts move right from the last one down, so that none is overwritten
                // before it is copied. With 3 columns and at = 1, text 2 goes to 3, then 1 to 2,
                // and column 1 is free for the new title.
                for (int i = count; i > at; --i)
                    header->setText(i, header->text(i - 1));
                header->setText(at, (c->mask & LVCF_TEXT) ? FromW(c->pszText) : QString());
                if (c->mask & LVCF_WIDTH)
                    t->setColumnWidth(at, c->cx);
                return at;
            }
            case LVM_INSERTITEMW: {
                const auto* it = reinterpret_cast<const LVITEMW*>(lParam);
                return SetItem(t, it, it ? FromW(it->pszText) : QString(), true);
            }
            case LVM_INSERTITEMA: {
                const auto* it = reinterpret_cast<const LVITEMA*>(lParam);
                return SetItem(t, it, it ? FromA(it->pszText) : QString(), true);
            }
            case LVM_SETITEMW: {
                const auto* it = reinterpret_cast<const LVITEMW*>(lParam);
                return SetItem(t, it, it ? FromW(it->pszText) : QString(), false);
            }
            case LVM_SETITEMA: {
                const auto* it = reinterpret_cast<const LVITEMA*>(lParam);
                return SetItem(t, it, it ? FromA(it->pszText) : QString(), false);
            }
            case LVM_SETITEMTEXTW:
            case LVM_SETITEMTEXTA: {
                QTreeWidgetItem* item = t->topLevelItem(index);
                if (!item || !lParam)
                    return FALSE;
                // iSubItem can be read through the wide structure for both messages, because the
                // two layouts differ only in the character type pszText points at.
                const int column = reinterpret_cast<const LVITEMW*>(lParam)->iSubItem;
                item->setText(column,
                              msg == LVM_SETITEMTEXTW
                                  ? FromW(reinterpret_cast<const LVITEMW*>(lParam)->pszText)
                                  : FromA(reinterpret_cast<const LVITEMA*>(lParam)->pszText));
                return TRUE;
            }
            case LVM_GETITEMTEXTW: {
                auto* it = reinterpret_cast<LVITEMW*>(lParam);
                QTreeWidgetItem* item = t->topLevelItem(index);
                if (!it || !it->pszText || it->cchTextMax <= 0)
                    return 0;
                const std::u16string text =
                    item ? item->text(it->iSubItem).toStdU16String() : std::u16string();
                // One unit is kept for the terminating zero: a text of 10 units with cchTextMax 8
                // copies 7, writes the zero at index 7 and returns 7. A row that does not exist
                // gives an empty string and 0.
                const std::size_t n = std::min<std::size_t>(
                    text.size(), static_cast<std::size_t>(it->cchTextMax) - 1);
                std::memcpy(it->pszText, text.data(), n * sizeof(WCHAR));
                it->pszText[n] = 0;
                return static_cast<LRESULT>(n);
            }
            case LVM_GETITEMW: {
                auto* it = reinterpret_cast<LVITEMW*>(lParam);
                // Here the row comes from the structure's iItem, not from wParam as in
                // LVM_GETITEMTEXTW.
                QTreeWidgetItem* item = it ? t->topLevelItem(it->iItem) : nullptr;
                if (!item)
                    return FALSE;
                if (it->mask & LVIF_PARAM)
                    it->lParam = static_cast<LPARAM>(item->data(0, Qt::UserRole).toLongLong());
                // Only the bits the caller asked for in stateMask are reported; the others read as
                // 0.
                if (it->mask & LVIF_STATE)
                    it->state = StateOf(t, it->iItem) & it->stateMask;
                if ((it->mask & LVIF_TEXT) && it->pszText && it->cchTextMax > 0) {
                    const std::u16string text = item->text(it->iSubItem).toStdU16String();
                    const std::size_t n = std::min<std::size_t>(
                        text.size(), static_cast<std::size_t>(it->cchTextMax) - 1);
                    std::memcpy(it->pszText, text.data(), n * sizeof(WCHAR));
                    it->pszText[n] = 0;
                }
                return TRUE;
            }
            case LVM_GETITEMCOUNT:
                return t->topLevelItemCount();
            case LVM_DELETEITEM: {
                QTreeWidgetItem* item = t->takeTopLevelItem(index);
                delete item;
                return item ? TRUE : FALSE;
            }
            case LVM_DELETEALLITEMS:
                t->clear();
                return TRUE;
            case LVM_GETNEXTITEM: {
                const UINT flags = LOWORD(static_cast<DWORD_PTR>(lParam));
                // The search starts after the given row, so -1 starts at row 0 and passing each
                // result back in walks the list. With rows 1 and 4 selected and LVNI_SELECTED set,
                // -1 gives 1, 1 gives 4, and 4 gives -1. Without that flag the next row is
                // returned.
                for (int i = index + 1; i < t->topLevelItemCount(); ++i)
                    if (!(flags & LVNI_SELECTED) || t->topLevelItem(i)->isSelected())
                        return i;
                return -1;
            }
            case LVM_SETITEMSTATE: {
                const auto* it = reinterpret_cast<const LVITEMW*>(lParam);
                if (!it)
                    return FALSE;
                SetState(t, index, it->state, it->stateMask);
                return TRUE;
            }
            case LVM_SETEXTENDEDLISTVIEWSTYLE:
                return 0;  // full rows and grid lines are the look anyway
            default:
                return 0;
        }
    });
}

// The window's widget must already be a QTreeWidget, and the call belongs on the GUI thread.
void ConnectListView(const WindowPtr& c) {
    auto* t = qobject_cast<QTreeWidget*>(c->widget.data());
    t->setRootIsDecorated(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setUniformRowHeights(true);
    // The connections live as long as the tree; a shared pointer in them would keep the Window
    // alive for that time too.
    std::weak_ptr<Window> weak = c;
    auto notify = [weak](UINT code, int item, UINT newState, UINT oldState,
                         std::shared_ptr<void> payload, NMHDR* hdr) {
        WindowPtr w = weak.lock();
        if (!w || w->destroyed)
            return;
        *hdr = NMHDR{w->hwnd, static_cast<UINT_PTR>(w->id), code};
        (void)item;
        (void)newState;
        (void)oldState;
        // lParam points at the header inside the structure that payload owns. The payload travels
        // with the message because the dialog's thread may read it after this handler has
        // returned.
        NotifyParent(w, WM_NOTIFY, static_cast<WPARAM>(w->id), reinterpret_cast<LPARAM>(hdr),
                     std::move(payload));
    };
    QObject::connect(t->selectionModel(), &QItemSelectionModel::selectionChanged, t,
                     [t, notify](const QItemSelection& selected, const QItemSelection& deselected) {
                         auto send = [&](const QItemSelection& s, UINT newState, UINT oldState) {
                             for (const QModelIndex& i : s.indexes()) {
                                 // Selecting a row selects an index in each of its columns. Taking
                                 // column 0 alone gives one notification per row instead of one
                                 // per cell.
                                 if (i.column() != 0)
                                     continue;
                                 auto nm = std::make_shared<NMLISTVIEW>();
                                 nm->iItem = i.row();
                                 nm->uNewState = newState;
                                 nm->uOldState = oldState;
                                 nm->uChanged = LVIF_STATE;
                                 nm->lParam = static_cast<LPARAM>(
                                     t->topLevelItem(i.row())->data(0, Qt::UserRole).toLongLong());
                                 notify(LVN_ITEMCHANGED, i.row(), newState, oldState, nm, &nm->hdr);
                             }
                         };
                         // The row that lost the selection is reported before the one that gained
                         // it. Moving from row 2 to row 5 sends row 2 with new state 0 and old
                         // state LVIS_SELECTED, then row 5 with the two swapped.
                         send(deselected, 0, LVIS_SELECTED);
                         send(selected, LVIS_SELECTED, 0);
                     });
    QObject::connect(t, &QTreeWidget::itemClicked, t,
                     [t, notify](QTreeWidgetItem* item, int column) {
                         auto nm = std::make_shared<NMITEMACTIVATE>();
                         nm->iItem = t->indexOfTopLevelItem(item);
                         nm->iSubItem = column;
                         notify(NM_CLICK, nm->iItem, 0, 0, nm, &nm->hdr);
                     });
}

}  // namespace corvix::ui
