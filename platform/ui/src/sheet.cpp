// The property-sheet host.
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstring>
#include <vector>

#include "base/winerror.h"
#include "dialogwidget.h"
#include "internal.h"
#include "res/resource.h"
#include "ui/prsht.h"

// What an HPROPSHEETPAGE points to. It holds a flat copy of the caller's structure, so the title
// and template pointers in it still refer to the caller's data and must stay valid while the page
// is in use.
struct _PSP {
    PROPSHEETPAGEW page;
};

namespace corvix::ui {
namespace {

// 0x8000 + 0x3F00 = 0xBF00, near the top of the WM_APP range, which ends at 0xBFFF. A page or
// program must not send this number to the sheet for its own ends. wParam is the index of the tab.
constexpr UINT kActivate = WM_APP + 0x3F00;  // the user chose another tab

// Lives on the stack of PropertySheetW, and SheetProc reaches it through DWLP_USER. pages and
// created run in parallel, both indexed by tab.
struct Sheet {
    std::vector<HPROPSHEETPAGE> pages;
    std::vector<HWND> created;  // per page; null until first shown
    bool ownPages = false;
    // -1 until the first Activate, which then has no old page to ask.
    int current = -1;
    // Stays true once an Apply has succeeded, so a later Cancel still reports a change.
    bool applied = false;
    QTabWidget* tabs = nullptr;  // GUI thread
    HWND hwnd = nullptr;
};

// The page's verdict is not the return value but DWLP_MSGRESULT, which callers read afterwards. It
// is zeroed first so that an answer left over from an earlier message can't be taken for this one.
LRESULT NotifyPage(HWND page, UINT code, LPARAM lParam = 0) {
    PSHNOTIFY n{{GetParent(page), static_cast<UINT_PTR>(GetDlgCtrlID(page)), code}, lParam};
    SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Pages are created when first shown and reused after that. A failed creation leaves null in the
// slot, so the next visit tries again.
HWND CreatePage(Sheet& s, int index) {
    if (s.created[static_cast<std::size_t>(index)])
        return s.created[static_cast<std::size_t>(index)];
    PROPSHEETPAGEW& p = s.pages[static_cast<std::size_t>(index)]->page;
    // The page receives a pointer to the sheet's stored structure as its creation parameter, so
    // that structure has to outlive the page window.
    HWND page = CreateDialogParamW(p.hInstance, p.pszTemplate, s.hwnd, p.pfnDlgProc,
                                   reinterpret_cast<LPARAM>(&p));
    s.created[static_cast<std::size_t>(index)] = page;
    if (!page)
        return nullptr;
    WindowPtr w = Find(page);
    OnGui([&] {
        QString title = w->widget->windowTitle();
        if ((p.dwFlags & PSP_USETITLE) && p.pszTitle && !IS_INTRESOURCE(p.pszTitle))
            title = QString::fromUtf16(p.pszTitle);
        QSignalBlocker block(s.tabs);
        QWidget* holder = s.tabs->widget(index);
        w->widget->setParent(holder);
        w->widget->move(0, 0);
        w->widget->show();
        s.tabs->setTabText(index, title);
        // The holder grows to the page's size, so that the layout gives the tab area enough room
        // for it.
        if (holder->minimumSize().width() < w->widget->width() ||
            holder->minimumSize().height() < w->widget->height())
            holder->setMinimumSize(w->widget->size());
    });
    return page;
}

// Asks the old page, creates the new one if needed, moves the tab and then notifies the new page.
// False means the old page refused and is still current.
bool Activate(Sheet& s, int index) {
    if (s.current >= 0 && s.current != index) {
        HWND old = s.created[static_cast<std::size_t>(s.current)];
        // A page that refuses to lose the focus keeps it.
        if (old && NotifyPage(old, PSN_KILLACTIVE) && GetWindowLongPtrW(old, DWLP_MSGRESULT)) {
            // After a user's click the tab bar has already moved and must be set back. The signals
            // are blocked, or currentChanged would start another activation.
            OnGui([&] {
                QSignalBlocker block(s.tabs);
                s.tabs->setCurrentIndex(s.current);
            });
            return false;
        }
    }
    HWND page = CreatePage(s, index);
    s.current = index;
    OnGui([&] {
        QSignalBlocker block(s.tabs);
        s.tabs->setCurrentIndex(index);
    });
    if (page)
        NotifyPage(page, PSN_SETACTIVE);
    return true;
}

// Apply to every page created; false when one keeps the sheet.
bool Apply(Sheet& s) {
    // The page in front must first agree to lose the focus, which is its chance to reject what was
    // entered. A refusal here stops before any page has applied.
    if (s.current >= 0) {
        HWND cur = s.created[static_cast<std::size_t>(s.current)];
        if (cur && NotifyPage(cur, PSN_KILLACTIVE) && GetWindowLongPtrW(cur, DWLP_MSGRESULT))
            return false;
    }
    // Goes in tab order and passes over pages never shown, since they hold no input. If page 2
    // refuses, page 0 has already applied and is not rolled back.
    for (std::size_t i = 0; i < s.created.size(); ++i) {
        HWND page = s.created[i];
        if (!page)
            continue;
        NotifyPage(page, PSN_APPLY);
        const LONG_PTR r = GetWindowLongPtrW(page, DWLP_MSGRESULT);
        // Both answers keep the sheet open. PSNRET_INVALID also brings the refusing page to the
        // front, while the other leaves the current tab alone.
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
            if (r == PSNRET_INVALID)
                Activate(s, static_cast<int>(i));
            return false;
        }
    }
    s.applied = true;
    return true;
}

INT_PTR CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before the Sheet pointer is set are left to the default handling.
    auto* s = reinterpret_cast<Sheet*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!s)
        return FALSE;
    switch (msg) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    if (Apply(*s))
                        EndDialog(hwnd, 1);
                    return TRUE;
                case ID_APPLY_NOW:
                    if (Apply(*s))
                        EnableWindow(GetDlgItem(hwnd, ID_APPLY_NOW), FALSE);
                    return TRUE;
                case IDCANCEL:
                    for (HWND page : s->created)
                        if (page)
                            NotifyPage(page, PSN_RESET);
                    // After a successful Apply the changes are already in effect, so Cancel then
                    // returns 1 as OK does; otherwise 0.
                    EndDialog(hwnd, s->applied ? 1 : 0);
                    return TRUE;
                default:
                    return FALSE;
            }
        case PSM_CHANGED:
            EnableWindow(GetDlgItem(hwnd, ID_APPLY_NOW), TRUE);
            return TRUE;
        case PSM_UNCHANGED:
            EnableWindow(GetDlgItem(hwnd, ID_APPLY_NOW), FALSE);
            return TRUE;
        // Posted, not sent, so the page that asked finishes its own handler before the sheet may
        // end. Buttons not listed here give 0 and are ignored.
        case PSM_PRESSBUTTON: {
            const WORD id = wParam == PSBTN_OK         ? IDOK
                            : wParam == PSBTN_CANCEL   ? IDCANCEL
                            : wParam == PSBTN_APPLYNOW ? ID_APPLY_NOW
                                                       : 0;
            if (id)
                PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
            return TRUE;
        }
        case kActivate:
            Activate(*s, static_cast<int>(wParam));
            return TRUE;
        default:
            (void)lParam;
            return FALSE;
    }
}

}  // namespace
}  // namespace corvix::ui

using namespace corvix::ui;

extern "C" HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) {
    // A structure that is one handle shorter than the current one is accepted too. Anything
    // smaller, or null, sets ERROR_INVALID_PARAMETER.
    if (!page || page->dwSize < sizeof(PROPSHEETPAGEW) - sizeof(HANDLE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* h = new _PSP{};
    // Copies no more than either side holds. Members beyond a shorter dwSize stay zero from the
    // initialisation, and dwSize is then set to the full size to match.
    std::memcpy(&h->page, page, std::min<std::size_t>(page->dwSize, sizeof(PROPSHEETPAGEW)));
    h->page.dwSize = sizeof(PROPSHEETPAGEW);
    return h;
}

extern "C" BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    delete page;
    return page ? TRUE : FALSE;
}

namespace {

// A page's tab shows its title before the page is first shown: its own title, else the caption
// of its template.
QString PageTitle(const PROPSHEETPAGEW& p) {
    // The same test as in CreatePage, so a page with its own title keeps it when it is first
    // shown. A title given as a resource id is not looked up here.
    if ((p.dwFlags & PSP_USETITLE) && p.pszTitle && !IS_INTRESOURCE(p.pszTitle))
        return QString::fromUtf16(p.pszTitle);
    const corvix::ResourceBytes bytes =
        corvix::FindResourceBytes(p.hInstance, p.pszTemplate, RT_DIALOG);
    if (!bytes.data)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data),
                                           static_cast<qsizetype>(bytes.size));
    // The template is searched as text, not parsed, so the tags must be written exactly like this,
    // with nothing between them. The first hit counts; without one the tab stays untitled.
    const QString key = QStringLiteral("<property name=\"windowTitle\"><string>");
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype from = at + key.size();
    const qsizetype to = text.indexOf(QStringLiteral("</string>"), from);
    if (to < 0)
        return {};
    QString title = text.mid(from, to - from);
    title.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    title.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // Must come last. "&amp;lt;" stands for the text "&lt;"; replacing the ampersand first would
    // turn it into "<".
    title.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return title;
}

}  // namespace

extern "C" INT_PTR PropertySheetW(const PROPSHEETHEADERW* header) {
    if (!header || header->dwSize < sizeof(PROPSHEETHEADERW) || header->nPages == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    EnsureGui();
    Sheet s;
    // The header holds either an array of structures, which are turned into handles here, or ready
    // handles. Either way the sheet deletes them at its end, so the caller must not use its
    // handles again.
    for (UINT i = 0; i < header->nPages; ++i) {
        HPROPSHEETPAGE p = (header->dwFlags & PSH_PROPSHEETPAGE)
                               ? CreatePropertySheetPageW(&header->ppsp[i])
                               : header->phpage[i];
        if (!p)
            return -1;
        s.pages.push_back(p);
    }
    s.ownPages = true;  // a sheet destroys its pages when it ends, as Windows does
    s.created.assign(s.pages.size(), nullptr);

    auto w = std::make_shared<Window>();
    w->kind = Kind::Dialog;
    w->parent = header->hwndParent;
    w->dlgProc = &SheetProc;
    w->modal = true;
    // The calling thread owns the sheet, so SheetProc and the page procedures run there, while the
    // widgets belong to the GUI thread.
    w->ownerThread = std::this_thread::get_id();
    w->owner = CurrentQueue();
    // The pointer to a local is valid because this function doesn't return until the sheet has
    // ended and is unregistered.
    w->user = reinterpret_cast<LONG_PTR>(&s);
    std::vector<WindowPtr> buttons;
    OnGui([&] {
        auto* dialog = new DialogWidget(nullptr);
        dialog->window = w;
        if (header->pszCaption && !IS_INTRESOURCE(header->pszCaption))
            dialog->setWindowTitle(QString::fromUtf16(header->pszCaption));
        auto* layout = new QVBoxLayout(dialog);
        s.tabs = new QTabWidget(dialog);
        // Every tab gets an empty holder now, so all titles show from the start; CreatePage later
        // puts the page's widget inside.
        for (std::size_t i = 0; i < s.pages.size(); ++i)
            s.tabs->addTab(new QWidget, PageTitle(s.pages[i]->page));
        layout->addWidget(s.tabs);
        auto* box = new QDialogButtonBox(dialog);
        layout->addWidget(box);
        w->widget = dialog;
        // Registered before the buttons are made, because they take w->hwnd as their parent.
        Register(w);
        struct B {
            int id;
            const char* label;
        };
        std::vector<B> list = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        if (!(header->dwFlags & PSH_NOAPPLYNOW))
            list.push_back({ID_APPLY_NOW, "&Apply"});
        for (const auto& b : list) {
            auto* button =
                box->addButton(QString::fromLatin1(b.label), QDialogButtonBox::ActionRole);
            button->setAutoDefault(b.id == IDOK);
            auto c = std::make_shared<Window>();
            c->widget = button;
            c->kind = Kind::Button;
            c->id = b.id;
            c->parent = w->hwnd;
            c->ownerThread = w->ownerThread;
            c->owner = w->owner;
            Register(c);
            w->controls.emplace(c->id, c->hwnd);
            w->order.push_back(c->hwnd);
            ConnectNotifications(c);
            // Nothing has changed yet; PSM_CHANGED from a page enables it.
            if (b.id == ID_APPLY_NOW)
                button->setEnabled(false);
        }
        // Connected after the tabs were added, so the currentChanged that the first addTab emits
        // is not taken for a user's choice. The weak pointer keeps the connection from holding the
        // window alive.
        std::weak_ptr<Window> weak = w;
        QObject::connect(s.tabs, &QTabWidget::currentChanged, dialog, [weak](int index) {
            if (WindowPtr sheet = weak.lock(); sheet && !sheet->destroyed) {
                Queued q;
                q.hwnd = sheet->hwnd;
                q.msg = kActivate;
                q.wParam = static_cast<WPARAM>(index);
                q.sent = true;
                // Activation has to run on the owner's thread. If that is the GUI thread it is
                // delivered directly, otherwise it goes into the owner's queue.
                if (sheet->ownerThread == std::this_thread::get_id())
                    Deliver(sheet, kActivate, q.wParam, 0);
                else
                    Enqueue(sheet->owner, std::move(q));
            }
        });
    });
    s.hwnd = w->hwnd;
    // A start page out of range falls back to the first: with 3 pages, 5 gives 0.
    const int start =
        header->nStartPage < header->nPages ? static_cast<int>(header->nStartPage) : 0;
    // Comes before adjustSize and show, so the first page's size counts in the sheet's size.
    Activate(s, start);
    OnGui([&] {
        w->widget->adjustSize();
        w->widget->show();
    });
    ScriptDialogShown(w);
    PumpUntil([&] { return w->ended.load(); }, true);
    // Read before the windows are taken down.
    const INT_PTR result = w->endResult;
    // The order matters: pages go first, while the sheet they belong to still exists, then the
    // buttons, the sheet and its widget. The page structures come last, since the page windows
    // were given pointers to them.
    for (HWND page : s.created)
        if (page)
            DestroyWindow(page);
    for (HWND h : w->order)
        Unregister(h);
    Unregister(w->hwnd);
    OnGui([&] { delete w->widget.data(); });
    if (s.ownPages)
        for (auto* p : s.pages)
            delete p;
    return result;
}
