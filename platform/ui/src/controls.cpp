// Controls: their kinds, texts and messages, and the one table that turns the user's Qt
// actions into notifications. Changes a program makes notify nothing, except an edit's text,
// which gives EN_UPDATE and EN_CHANGE as it does on Windows.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "ipaddress.h"
#include "ui/commctrl.h"
#include "updown.h"

namespace corvix::ui {
namespace {

// Private message from an up-down's onStep to UpDownProc; wParam carries the signed step.
constexpr UINT kUpDownStep = WM_APP + 0x3F01;  // the user pressed an arrow

QString ToQ(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string FromQ(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<std::size_t>(s.size()));
}

// Serves WM_GETTEXT. The capacity counts the closing zero, so "Hello" with a capacity of 4 gives
// "Hel" and the answer 3. A capacity of 0 must leave early, or capacity - 1 would wrap round to a
// huge number.
LRESULT CopyText(const std::u16string& text, WPARAM capacity, LPARAM buffer) {
    auto* out = reinterpret_cast<WCHAR*>(buffer);
    if (!out || capacity == 0)
        return 0;
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n * sizeof(WCHAR));
    out[n] = 0;
    return static_cast<LRESULT>(n);
}

// Gives null for a null widget as well as for one of another type, so callers test the result each
// time they come back to the GUI thread.
UpDown* AsUpDown(QWidget* w) {
    return dynamic_cast<UpDown*>(w);
}

// The up-down's buddy shows its position; writing it is a text change of that edit.
void WriteBuddy(const WindowPtr& updown, UpDown* u) {
    // The buddy is kept as a widget, so its window has to be searched for. Going through
    // WM_SETTEXT rather than setting the text directly gives the edit its length limit and its
    // EN_UPDATE and EN_CHANGE.
    if (!u->buddy)
        return;
    for (const auto& w : AllWindows())
        if (w->widget == u->buddy) {
            // The number holds only digits and perhaps a minus sign, so widening it char by char
            // gives correct UTF-16.
            const std::string n = std::to_string(u->pos);
            const std::u16string text(n.begin(), n.end());
            SendMessageW(w->hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            return;
        }
    (void)updown;
}

// The user's step on the control's thread: UDN_DELTAPOS (a non-zero answer keeps the
// position), the new position into the buddy, WM_VSCROLL.
LRESULT UpDownStep(const WindowPtr& w, int delta) {
    // The step works in three stages: read the state on the GUI thread, ask the parent from this
    // thread, then go back to the GUI thread to move. The parent's handler thus runs outside OnGui
    // and may send messages to the controls itself.
    struct Before {
        int pos, step;
    };
    const Before b = OnGui([&] {
        auto* u = AsUpDown(w->widget);
        if (!u)
            return Before{0, 0};
        // Up goes towards the upper end of the range, whichever way round it is.
        return Before{u->pos, u->upper >= u->lower ? delta : -delta};
    });
    // Zero stands for a widget that is gone as well as for an empty step; the parent hears of
    // neither.
    if (b.step == 0)
        return 0;
    NMUPDOWN nm{};
    nm.hdr = NMHDR{w->hwnd, static_cast<UINT_PTR>(w->id), UDN_DELTAPOS};
    nm.iPos = b.pos;
    // The parent gets the address of this structure and may change iDelta. The move below adds the
    // value it leaves here, not b.step.
    nm.iDelta = b.step;
    if (SendMessageW(w->parent, WM_NOTIFY, static_cast<WPARAM>(w->id),
                     reinterpret_cast<LPARAM>(&nm)))
        return 0;
    const int pos = OnGui([&] {
        auto* u = AsUpDown(w->widget);
        if (!u)
            return 0;
        // std::clamp needs its lower bound first, while a range may run downwards, as from lower
        // 100 to upper 0. Position 99 with a step of 5 in the range 0 to 100 stops at 100.
        const int lo = std::min(u->lower, u->upper), hi = std::max(u->lower, u->upper);
        // Starts from the present u->pos and not from b.pos, since the parent may have set another
        // position while it handled UDN_DELTAPOS.
        u->pos = std::clamp(u->pos + nm.iDelta, lo, hi);
        return u->pos;
    });
    // The buddy is written before WM_VSCROLL goes out, so a parent that reads the edit in its
    // scroll handler finds the new number.
    WriteBuddy(w, OnGui([&] { return AsUpDown(w->widget); }));
    // Only the low 16 bits of the position fit into this message; a parent with a wider range has
    // to ask with UDM_GETPOS32.
    SendMessageW(w->parent, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(pos)),
                 reinterpret_cast<LPARAM>(w->hwnd));
    return 0;
}

LRESULT UpDownProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handled before OnGui is entered, because the step sends messages to the parent and must do
    // so from the control's thread.
    if (msg == kUpDownStep)
        return UpDownStep(w, static_cast<int>(static_cast<LONG_PTR>(wParam)));
    // Set by the messages that move the position, so that the buddy is written after OnGui has
    // returned. Writing it sends WM_SETTEXT, whose notifications call the program's handlers.
    bool write = false;
    const LRESULT r = OnGui([&]() -> LRESULT {
        auto* u = AsUpDown(w->widget);
        if (!u)
            return 0;
        // Run after each change of range or position, which keeps the position between the two
        // ends. The ends are sorted first, as a range may be upside down.
        auto clamp = [u] {
            const int lo = std::min(u->lower, u->upper), hi = std::max(u->lower, u->upper);
            u->pos = std::clamp(u->pos, lo, hi);
        };
        switch (msg) {
            // The low word is the upper end and the high word the lower end, both signed:
            // MAKELONG(100, -5) gives upper 100 and lower -5. Without the casts to SHORT, -5 would
            // be read as 65531.
            case UDM_SETRANGE:
                u->upper = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
                u->lower = static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam)));
                clamp();
                return 0;
            // Here the lower end comes first, in wParam, the reverse of the word order in
            // UDM_SETRANGE, and both ends are full integers.
            case UDM_SETRANGE32:
                u->lower = static_cast<int>(wParam);
                u->upper = static_cast<int>(lParam);
                clamp();
                return 0;
            case UDM_GETRANGE:
                return MAKELONG(static_cast<WORD>(u->upper), static_cast<WORD>(u->lower));
            // Either pointer may be null when the caller wants only one end.
            case UDM_GETRANGE32:
                if (wParam)
                    *reinterpret_cast<int*>(wParam) = u->lower;
                if (lParam)
                    *reinterpret_cast<int*>(lParam) = u->upper;
                return 0;
            case UDM_SETPOS:
            case UDM_SETPOS32: {
                // Kept before the change, since the answer is the previous position and not the
                // one just set.
                const int old = u->pos;
                u->pos = msg == UDM_SETPOS
                             ? static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)))
                             : static_cast<int>(lParam);
                clamp();
                write = true;
                return old;
            }
            // The high word 0 means success. Only 16 bits of the position fit beside it, so 70000
            // comes back as 4464; UDM_GETPOS32 returns it whole.
            case UDM_GETPOS:
                return MAKELONG(static_cast<WORD>(u->pos), 0);
            case UDM_GETPOS32:
                return u->pos;
            // A handle that Find does not know, null included, clears the buddy. The new buddy's
            // text stays as it is until the next position or step.
            case UDM_SETBUDDY: {
                WindowPtr b = Find(reinterpret_cast<HWND>(wParam));
                u->buddy = b ? b->widget.data() : nullptr;
                return 0;
            }
            default:
                return 0;
        }
    });
    if (write)
        WriteBuddy(w, OnGui([&] { return AsUpDown(w->widget); }));
    return r;
}

// Must run on the GUI thread; ControlProc calls it inside OnGui. The count is taken before the
// message acts, so cases that add or remove items ask the widget again for their answer.
LRESULT ComboProc(QComboBox* c, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int count = c->count();
    // The cast through LONG_PTR keeps the sign, so a wParam of -1 arrives here as -1 and not as a
    // large number.
    const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
    QSignalBlocker block(c);
    switch (msg) {
        case CB_ADDSTRING:
            c->addItem(ToQ(reinterpret_cast<LPCWSTR>(lParam)), QVariant::fromValue<qlonglong>(0));
            return c->count() - 1;
        case CB_INSERTSTRING: {
            // An index outside 0 to count appends: in a list of 3 items, both -1 and 7 insert at
            // 3. The answer is the place really used.
            const int at = index < 0 || index > count ? count : index;
            c->insertItem(at, ToQ(reinterpret_cast<LPCWSTR>(lParam)),
                          QVariant::fromValue<qlonglong>(0));
            return at;
        }
        case CB_DELETESTRING:
            if (index < 0 || index >= count)
                return CB_ERR;
            c->removeItem(index);
            return c->count();
        case CB_RESETCONTENT:
            c->clear();
            return 0;
        case CB_GETCOUNT:
            return count;
        case CB_GETCURSEL:
            return c->currentIndex();
        case CB_SETCURSEL:
            // An index of -1 is the usual way to clear the selection. It answers CB_ERR although
            // the selection has been cleared, so callers cannot take that answer as a failure.
            if (index < 0 || index >= count) {
                c->setCurrentIndex(-1);
                return CB_ERR;
            }
            c->setCurrentIndex(index);
            return index;
        case CB_GETLBTEXTLEN:
            return index < 0 || index >= count ? CB_ERR : c->itemText(index).size();
        case CB_GETLBTEXT: {
            // The message carries no buffer size. The caller has to provide CB_GETLBTEXTLEN
            // characters plus one for the closing zero.
            if (index < 0 || index >= count || !lParam)
                return CB_ERR;
            const std::u16string t = FromQ(c->itemText(index));
            std::memcpy(reinterpret_cast<WCHAR*>(lParam), t.data(), t.size() * sizeof(WCHAR));
            reinterpret_cast<WCHAR*>(lParam)[t.size()] = 0;
            return static_cast<LRESULT>(t.size());
        }
        case CB_SETITEMDATA:
            if (index < 0 || index >= count)
                return CB_ERR;
            c->setItemData(index, QVariant::fromValue<qlonglong>(lParam));
            return TRUE;
        case CB_GETITEMDATA:
            return index < 0 || index >= count ? CB_ERR : c->itemData(index).toLongLong();
        case CB_FINDSTRINGEXACT: {
            const QString want = ToQ(reinterpret_cast<LPCWSTR>(lParam));
            // The search begins after the given index and wraps round. With 5 items and index 2 it
            // looks at 3 and 4 here, then at 0, 1 and 2 below; with -1 this loop covers the whole
            // list.
            for (int i = std::max(0, index + 1); i < count; ++i)
                if (c->itemText(i).compare(want, Qt::CaseInsensitive) == 0)
                    return i;
            // The limit of count matters when the index lies past the end: the first loop then
            // finds nothing to do, and this one searches the whole list once.
            for (int i = 0; i < std::min(count, std::max(0, index + 1)); ++i)
                if (c->itemText(i).compare(want, Qt::CaseInsensitive) == 0)
                    return i;
            return CB_ERR;
        }
        default:
            return 0;
    }
}

}  // namespace

// The order of the tests decides the kind. QCheckBox and QRadioButton both derive from
// QAbstractButton, so the plain button test has to come after them, or they would all be taken for
// push buttons. What matches no test becomes Other.
Kind KindOf(QWidget* w) {
    if (qobject_cast<QDialog*>(w))
        return Kind::Dialog;
    if (qobject_cast<QCheckBox*>(w))
        return Kind::CheckBox;
    if (qobject_cast<QRadioButton*>(w))
        return Kind::Radio;
    if (qobject_cast<QAbstractButton*>(w))
        return Kind::Button;
    if (qobject_cast<QLineEdit*>(w))
        return Kind::Edit;
    if (qobject_cast<QComboBox*>(w))
        return Kind::Combo;
    if (qobject_cast<QProgressBar*>(w))
        return Kind::Progress;
    if (qobject_cast<QSlider*>(w))
        return Kind::TrackBar;
    if (AsUpDown(w))
        return Kind::UpDown;
    if (qobject_cast<QTreeWidget*>(w))
        return Kind::ListView;
    if (dynamic_cast<IpAddress*>(w))
        return Kind::IpAddress;
    if (qobject_cast<QTabBar*>(w))
        return Kind::Tab;
    if (qobject_cast<QLabel*>(w))
        return Kind::Static;
    return Kind::Other;
}

// Touches the widget directly, so it belongs on the GUI thread. WM_GETTEXT and WM_GETTEXTLENGTH
// both use it, which keeps the length and the text in agreement.
std::u16string WidgetText(QWidget* w) {
    if (!w)
        return {};
    // Tested first, so that a top-level widget gives its title whatever its type is.
    if (w->isWindow() || qobject_cast<QDialog*>(w))
        return FromQ(w->windowTitle());
    if (auto* l = qobject_cast<QLabel*>(w))
        return FromQ(l->text());
    if (auto* ip = dynamic_cast<IpAddress*>(w)) {
        // Four numbers with dots, a blank field read as 0.
        QString text;
        for (std::size_t i = 0; i < ip->fields.size(); ++i) {
            const QString f = ip->fields[i]->text();
            text += (i ? "." : "") + (f.isEmpty() ? QString("0") : QString::number(f.toInt()));
        }
        return FromQ(text);
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return FromQ(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return FromQ(e->text());
    if (auto* c = qobject_cast<QComboBox*>(w))
        return FromQ(c->currentText());
    return FromQ(w->windowTitle());
}

// The counterpart of WidgetText, also for the GUI thread. It only changes the widget; an edit's
// EN_UPDATE and EN_CHANGE are sent by ControlProc afterwards.
void SetWidgetText(QWidget* w, const std::u16string& text) {
    if (!w)
        return;
    const QString t = ToQ(text);
    // Silences this widget alone. The fields of an IP address are widgets of their own and each
    // gets its own blocker in the loop below.
    QSignalBlocker block(w);
    if (w->isWindow() || qobject_cast<QDialog*>(w))
        w->setWindowTitle(t);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(t);
    else if (auto* ip = dynamic_cast<IpAddress*>(w)) {
        const QStringList parts = t.split('.');
        for (std::size_t i = 0; i < ip->fields.size(); ++i) {
            QSignalBlocker blockField(ip->fields[i]);
            const int at = static_cast<int>(i);
            // A missing part and a number outside 0 to 255 both blank their field: "10.300" puts
            // 10 into the first field and empties the second and those after it.
            const int v = at < parts.size() ? parts[at].trimmed().toInt() : 0;
            ip->fields[i]->setText(at < parts.size() && v >= 0 && v <= 255 ? QString::number(v)
                                                                           : QString());
        }
    } else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(t);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(t);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
        c->setEditText(t);
    else
        w->setWindowTitle(t);
}

// Handles the text messages first, the same way for each kind, and then the messages of the
// control's kind. Widgets are touched inside OnGui only, while notifications are sent outside it.
LRESULT ControlProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SETTEXT: {
            // A null pointer is taken as an empty text, so WM_SETTEXT with lParam 0 clears the
            // control.
            const std::u16string text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
            bool changed = false;
            OnGui([&] {
                auto* e = qobject_cast<QLineEdit*>(w->widget.data());
                if (e) {
                    // The edit keeps its limit, as a typed text would.
                    const std::u16string cut =
                        text.substr(0, static_cast<std::size_t>(e->maxLength()));
                    // Means that the target is an edit, not that its text differs: setting the
                    // same text again notifies as well. With a limit of 3, "12345" is stored as
                    // "123".
                    changed = true;
                    SetWidgetText(e, cut);
                } else {
                    SetWidgetText(w->widget, text);
                }
            });
            // Sent once OnGui has returned, so that the parent's handlers run from this thread and
            // can read the new text. EN_UPDATE goes before EN_CHANGE, the same order as for typed
            // text.
            if (changed) {
                NotifyCommand(w, EN_UPDATE);
                NotifyCommand(w, EN_CHANGE);
            }
            return TRUE;
        }
        case WM_GETTEXT:
            return CopyText(OnGui([&] { return WidgetText(w->widget); }), wParam, lParam);
        case WM_GETTEXTLENGTH:
            // Counts the characters without the closing zero, so a caller adds one for its
            // WM_GETTEXT buffer.
            return static_cast<LRESULT>(OnGui([&] { return WidgetText(w->widget); }).size());
        default:
            break;
    }
    switch (w->kind) {
        case Kind::Button:
        case Kind::CheckBox:
        case Kind::Radio:
            // No signal blocker here, unlike for BM_SETCHECK: click() has to emit clicked, which
            // ConnectNotifications turns into BN_CLICKED. Qt ignores the call on a disabled
            // button.
            if (msg == BM_CLICK) {
                OnGui([&] {
                    if (auto* b = qobject_cast<QAbstractButton*>(w->widget.data()))
                        b->click();
                });
                return 0;
            }
            return OnGui([&]() -> LRESULT {
                auto* b = qobject_cast<QAbstractButton*>(w->widget.data());
                if (!b)
                    return 0;
                auto* check = qobject_cast<QCheckBox*>(b);
                if (msg == BM_GETCHECK) {
                    // Asked before isChecked, because Qt also reports a partially checked box as
                    // checked.
                    if (check && check->checkState() == Qt::PartiallyChecked)
                        return BST_INDETERMINATE;
                    return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
                }
                if (msg == BM_SETCHECK) {
                    // setCheckState and setChecked emit toggled and related signals, which must
                    // not look like the user's action.
                    QSignalBlocker block(b);
                    if (check && wParam == BST_INDETERMINATE) {
                        // The box stays tristate after this, so the user's later clicks go through
                        // all three states.
                        check->setTristate(true);
                        check->setCheckState(Qt::PartiallyChecked);
                    } else if (check) {
                        check->setCheckState(wParam == BST_CHECKED ? Qt::Checked : Qt::Unchecked);
                    } else {
                        // A radio set by the program leaves its neighbours as they are.
                        const bool exclusive = b->autoExclusive();
                        // With autoExclusive on, Qt would uncheck the neighbours when this button
                        // is checked, and would ignore a request to uncheck the group's checked
                        // button. The old setting is put back at once, so the user's clicks stay
                        // exclusive.
                        b->setAutoExclusive(false);
                        b->setChecked(wParam == BST_CHECKED);
                        b->setAutoExclusive(exclusive);
                    }
                }
                return 0;
            });
        case Kind::Edit:
            return OnGui([&]() -> LRESULT {
                auto* e = qobject_cast<QLineEdit*>(w->widget.data());
                if (!e)
                    return 0;
                QSignalBlocker block(e);
                switch (msg) {
                    case EM_LIMITTEXT:
                        // Zero asks for the largest limit: 0 gives 32767, 40 gives 40 and 100000
                        // gives 32767. Taking the minimum before the cast keeps a large wParam
                        // from turning negative. Qt cuts a text that is already longer.
                        e->setMaxLength(wParam == 0
                                            ? 32767
                                            : static_cast<int>(std::min<WPARAM>(wParam, 32767)));
                        return 0;
                    case EM_SETPASSWORDCHAR:
                        // Any character but zero turns masking on. The character itself is not
                        // kept, which is why EM_GETPASSWORDCHAR answers with a star whenever the
                        // echo mode is not normal.
                        e->setEchoMode(wParam ? QLineEdit::Password : QLineEdit::Normal);
                        e->update();
                        return 0;
                    case EM_GETPASSWORDCHAR:
                        return e->echoMode() == QLineEdit::Normal ? 0 : u'*';
                    case EM_SETSEL: {
                        const int length = static_cast<int>(e->text().size());
                        int start = static_cast<int>(static_cast<LONG_PTR>(wParam));
                        int end = static_cast<int>(lParam);
                        // A start of -1 removes the selection, whatever the end is.
                        if (start < 0) {
                            e->deselect();
                            return 0;
                        }
                        // An end of -1 means the end of the text, so 0 and -1 on "hello" select
                        // all five characters. Both ends are limited to the length, so a start of
                        // 9 there becomes 5.
                        if (end < 0 || end > length)
                            end = length;
                        start = std::min(start, length);
                        e->setSelection(start, end - start);
                        return 0;
                    }
                    case EM_GETSEL: {
                        // Without a selection both ends are the cursor's position, so equal values
                        // tell the caller that nothing is selected.
                        const int start =
                            e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
                        const int end = start + static_cast<int>(e->selectedText().size());
                        if (wParam)
                            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
                        if (lParam)
                            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
                        // The packed answer has 16 bits for each end; the two optional pointers
                        // receive the full values.
                        return MAKELONG(static_cast<WORD>(start), static_cast<WORD>(end));
                    }
                    default:
                        return 0;
                }
            });
        case Kind::Combo:
            return OnGui([&]() -> LRESULT {
                auto* c = qobject_cast<QComboBox*>(w->widget.data());
                return c ? ComboProc(c, msg, wParam, lParam) : 0;
            });
        case Kind::TrackBar:
            return OnGui([&]() -> LRESULT {
                auto* s = qobject_cast<QSlider*>(w->widget.data());
                if (!s)
                    return 0;
                QSignalBlocker block(s);
                switch (msg) {
                    case TBM_GETPOS:
                        return s->value();
                    case TBM_SETPOS:
                        s->setValue(static_cast<int>(lParam));
                        return 0;
                    case TBM_SETRANGE:
                        // The minimum is in the low word and the maximum in the high word, both
                        // signed, so a range from -10 to 10 survives the packing.
                        s->setRange(static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam))),
                                    static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam))));
                        return 0;
                    // Qt moves the other end when the new one passes it, so setting both ends one
                    // after the other works in either order.
                    case TBM_SETRANGEMIN:
                        s->setMinimum(static_cast<int>(lParam));
                        return 0;
                    case TBM_SETRANGEMAX:
                        s->setMaximum(static_cast<int>(lParam));
                        return 0;
                    default:
                        return 0;
                }
            });
        case Kind::Progress:
            return OnGui([&]() -> LRESULT {
                auto* p = qobject_cast<QProgressBar*>(w->widget.data());
                if (!p)
                    return 0;
                switch (msg) {
                    case PBM_SETRANGE: {
                        // Read before setRange, because the answer is the old range, with the
                        // minimum in the low word.
                        const LRESULT old = MAKELONG(static_cast<WORD>(p->minimum()),
                                                     static_cast<WORD>(p->maximum()));
                        // The words are taken as unsigned here, unlike those of the track bar: a
                        // high word of 0xFFFF gives a maximum of 65535. PBM_SETRANGE32 takes
                        // negative ends.
                        p->setRange(LOWORD(static_cast<DWORD_PTR>(lParam)),
                                    HIWORD(static_cast<DWORD_PTR>(lParam)));
                        return old;
                    }
                    case PBM_SETRANGE32:
                        p->setRange(static_cast<int>(wParam), static_cast<int>(lParam));
                        return 0;
                    case PBM_SETPOS: {
                        const int old = p->value();
                        p->setValue(static_cast<int>(wParam));
                        return old;
                    }
                    case PBM_GETPOS:
                        return p->value();
                    default:
                        return 0;
                }
            });
        case Kind::UpDown:
            // Gets the window and not the widget, and is not wrapped in OnGui, because it enters
            // the GUI thread by itself and has messages to send in between.
            return UpDownProc(w, msg, wParam, lParam);
        case Kind::ListView:
            return ListViewProc(w, msg, wParam, lParam);
        case Kind::IpAddress:
        case Kind::Tab:
            return FieldsProc(w, msg, wParam, lParam);
        default:
            break;
    }
    // Reached only by kinds without a case above, such as dialogs, since each of those cases
    // returns.
    if (msg == WM_SETICON) {
        OnGui(
            [&] { SetWindowIcon(w->widget, reinterpret_cast<HICON>(lParam), wParam == ICON_BIG); });
        return 0;
    }
    return 0;
}

// The notification table: which user action on which control gives which notification.
void ConnectNotifications(const WindowPtr& c) {
    QWidget* widget = c->widget;
    // The connections live as long as the widget. A weak pointer keeps them from holding the
    // Window alive, and lock() fails once it is gone.
    std::weak_ptr<Window> weak = c;
    auto command = [weak](WORD code) {
        // A Window can still be held by someone after its destruction, so the flag is tested as
        // well as the pointer.
        if (WindowPtr w = weak.lock(); w && !w->destroyed)
            NotifyCommand(w, code);
    };
    switch (c->kind) {
        case Kind::Button:
        case Kind::CheckBox:
        case Kind::Radio:
            // clicked is the user's click (or BM_CLICK), after an automatic box has changed state.
            QObject::connect(qobject_cast<QAbstractButton*>(widget), &QAbstractButton::clicked,
                             widget, [command] { command(BN_CLICKED); });
            break;
        case Kind::Edit: {
            auto* e = qobject_cast<QLineEdit*>(widget);
            // textEdited fires for the user's typing only. With textChanged, a text set by the
            // program would depend on the signal blocker alone to avoid being reported twice.
            QObject::connect(e, &QLineEdit::textEdited, widget, [command] {
                command(EN_UPDATE);
                command(EN_CHANGE);
            });
            // Focus changes arrive through an event filter on the edit.
            struct FocusFilter : QObject {
                std::function<void(WORD)> notify;
                bool eventFilter(QObject*, QEvent* ev) override {
                    if (ev->type() == QEvent::FocusIn)
                        notify(EN_SETFOCUS);
                    else if (ev->type() == QEvent::FocusOut)
                        notify(EN_KILLFOCUS);
                    // False passes the event on, so the edit still gets its cursor and focus
                    // handling.
                    return false;
                }
            };
            auto* filter = new FocusFilter;
            // The edit owns the filter and deletes it along with itself.
            filter->setParent(e);
            // Set before the filter is installed; calling an empty std::function on a focus event
            // would throw.
            filter->notify = command;
            e->installEventFilter(filter);
            break;
        }
        case Kind::Combo:
            // activated is the user's choice only, and it also fires when the present item is
            // chosen again, so CBN_SELCHANGE may come without a change.
            QObject::connect(qobject_cast<QComboBox*>(widget), &QComboBox::activated, widget,
                             [command] { command(CBN_SELCHANGE); });
            break;
        case Kind::TrackBar: {
            auto* s = qobject_cast<QSlider*>(widget);
            // The captured slider is valid here because the connections end with it. Its
            // orientation is read at each call and decides between WM_HSCROLL and WM_VSCROLL.
            auto scroll = [weak, s](WORD code, bool withPos) {
                WindowPtr w = weak.lock();
                if (!w || w->destroyed)
                    return;
                const UINT msg = s->orientation() == Qt::Horizontal ? WM_HSCROLL : WM_VSCROLL;
                NotifyParent(w, msg,
                             MAKEWPARAM(code, withPos ? static_cast<WORD>(s->sliderPosition()) : 0),
                             reinterpret_cast<LPARAM>(w->hwnd));
            };
            QObject::connect(s, &QAbstractSlider::actionTriggered, widget, [scroll](int action) {
                switch (action) {
                    // Adding to the value is "down" and the minimum is "top", following the track
                    // bar's codes rather than what a vertical slider shows.
                    case QAbstractSlider::SliderSingleStepAdd:
                        scroll(TB_LINEDOWN, false);
                        break;
                    case QAbstractSlider::SliderSingleStepSub:
                        scroll(TB_LINEUP, false);
                        break;
                    case QAbstractSlider::SliderPageStepAdd:
                        scroll(TB_PAGEDOWN, false);
                        break;
                    case QAbstractSlider::SliderPageStepSub:
                        scroll(TB_PAGEUP, false);
                        break;
                    case QAbstractSlider::SliderToMinimum:
                        scroll(TB_TOP, false);
                        break;
                    case QAbstractSlider::SliderToMaximum:
                        scroll(TB_BOTTOM, false);
                        break;
                    case QAbstractSlider::SliderMove:
                        scroll(TB_THUMBTRACK, true);
                        break;
                    default:
                        break;
                }
            });
            // The end of a drag gives two messages, the final position first and TB_ENDTRACK last,
            // so a parent that acts on TB_ENDTRACK already has the position.
            QObject::connect(s, &QAbstractSlider::sliderReleased, widget, [scroll] {
                scroll(TB_THUMBPOSITION, true);
                scroll(TB_ENDTRACK, false);
            });
            break;
        }
        case Kind::ListView:
            ConnectListView(c);
            break;
        case Kind::IpAddress:
        case Kind::Tab:
            ConnectFields(c);
            break;
        case Kind::UpDown: {
            auto* u = AsUpDown(widget);
            u->onStep = [weak](int delta) {
                // The step runs on the control's own thread, where the dialog can veto it.
                if (WindowPtr w = weak.lock(); w && !w->destroyed) {
                    Queued q;
                    q.hwnd = w->hwnd;
                    q.msg = kUpDownStep;
                    // Widened with its sign, so a step of -1 is -1 again after UpDownProc has cast
                    // it back.
                    q.wParam = static_cast<WPARAM>(static_cast<LONG_PTR>(delta));
                    q.sent = true;
                    // On the owner's own thread the step is delivered directly; otherwise it goes
                    // into the owner's queue for that thread to handle.
                    if (w->ownerThread == std::this_thread::get_id())
                        Deliver(w, kUpDownStep, q.wParam, 0);
                    else
                        Enqueue(w->owner, std::move(q));
                }
            };
            break;
        }
        default:
            break;
    }
}

}  // namespace corvix::ui
