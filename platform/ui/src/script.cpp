// Scripted answers (CORVIX_UI_SCRIPT), message traces (CORVIX_UI_TRACE) and the user's actions
// that both perform.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "internal.h"
#include "ipaddress.h"
#include "ui/commctrl.h"
#include "ui/uihost.h"
#include "updown.h"

namespace corvix::ui {

// ScriptMessageBoxShown depends on the result: when pressing IDCANCEL yields false, it presses
// IDOK instead.
bool PressMessageBoxButton(const std::shared_ptr<MessageBoxState>& s, int id);

namespace {

// One line of the script. A dialog rule keeps dialog true and sets templateId. The other three
// kinds clear dialog, and a file rule sets file while a form rule sets form. A message rule has no
// mark of its own: it is the one with dialog false, file 0 and an empty form, which is how Take
// recognises it.
struct Rule {
    int file = 0;  // 1 open, 2 save
    bool dialog = true;
    int templateId = 0;
    std::string pattern;  // message text, '*' for any run
    std::string form;     // a form's objectName, '*' for any run
    std::vector<std::string> actions;
    // A rule answers once. A dialog that appears twice needs two rules, and they are used in the
    // order of the script.
    bool used = false;
};

// Guards all the variables below. LoadOnce and ParseRules don't lock, so their callers must
// already hold it; locking again inside them would deadlock, as std::mutex is not recursive.
std::mutex g_mutex;
// Set once the environment has been looked at, or when SetScript has supplied the rules instead.
bool g_loaded = false;
// True as soon as a script was given, even one without a usable rule. From then on unmatched
// dialogs are cancelled instead of being left to the user.
bool g_active = false;
std::vector<Rule> g_rules;
std::function<void(const std::string&)> g_sink;
std::FILE* g_traceFile = nullptr;
bool g_traceChecked = false;

// Strips blanks, tabs and carriage returns at both ends, so a script with CRLF line ends parses
// the same. A string of nothing else becomes empty.
std::string Trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    const auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The caller holds g_mutex. "message Delete *: press 6; wait 100" becomes the pattern "Delete *"
// with the actions "press 6" and "wait 100". A line that can't be parsed is logged and skipped,
// and the others still count.
void ParseRules(const std::string& text) {
    g_rules.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // The first ": " splits the line, so a message pattern can't contain one; a '*' has to
        // stand in for it. The line is already trimmed, so "dialog 101:" with nothing behind it
        // has no ": " left and is rejected.
        const auto colon = line.find(": ");
        if (colon == std::string::npos) {
            Log("ui script: a rule needs ': ' between match and actions: " + line);
            continue;
        }
        Rule r;
        const std::string match = Trim(line.substr(0, colon));
        if (match.rfind("dialog ", 0) == 0) {
            r.templateId = std::atoi(match.c_str() + 7);
        } else if (match == "file open" || match == "file save") {
            r.dialog = false;
            r.file = match == "file open" ? 1 : 2;
        } else if (match.rfind("form ", 0) == 0) {
            r.dialog = false;
            r.form = Trim(match.substr(5));
        } else if (match.rfind("message ", 0) == 0) {
            r.dialog = false;
            r.pattern = match.substr(8);
        } else {
            Log("ui script: unknown match: " + match);
            continue;
        }
        std::istringstream actions(line.substr(colon + 2));
        std::string a;
        // Every ';' separates, so the text of an action can't contain one. Empty pieces are
        // dropped, and a rule left with no actions is later handled like a missing answer.
        while (std::getline(actions, a, ';'))
            if (!Trim(a).empty())
                r.actions.push_back(Trim(a));
        g_rules.push_back(std::move(r));
    }
    // Set even when no rule was parsed, which makes an empty or unreadable script file cancel
    // everything instead of switching scripting off.
    g_active = true;
}

// Runs under g_mutex at the first question asked of the script. The flag is set before reading, so
// the variable is consulted a single time whatever comes of it.
void LoadOnce() {
    if (g_loaded)
        return;
    g_loaded = true;
    if (const char* path = std::getenv("CORVIX_UI_SCRIPT"); path && *path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        ParseRules(s.str());
    }
}

// Matches the whole text without recursion by remembering just the last '*'. With "a*c" and
// "abcc", the star first takes nothing, then "b"; the 'c' fits but text is left over, so the star
// takes "bc" and the final 'c' completes the match.
bool Glob(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            // Dead end: go back to the last '*', let it cover one more character of the text and
            // try the rest of the pattern from there.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up, so what remains of the pattern may only be stars, each standing for an
    // empty run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The first unused rule that matches; the rule is used up.
bool Take(bool dialog, int templateId, const std::string& text, std::vector<std::string>* actions) {
    // False means that no script is active and the user answers. True with an empty action list
    // means that the script is in charge but has no answer, which the callers turn into a cancel.
    std::lock_guard lock(g_mutex);
    LoadOnce();
    if (!g_active)
        return false;
    for (auto& r : g_rules) {
        // File and form rules also have dialog false. Without the last two tests their empty
        // pattern would match a message with empty text and use the rule up.
        if (r.used || r.dialog != dialog || r.file != 0 || !r.form.empty())
            continue;
        if (dialog ? r.templateId == templateId : Glob(r.pattern, text)) {
            r.used = true;
            *actions = r.actions;
            return true;
        }
    }
    actions->clear();
    return true;  // active, but nothing matched
}

// Looks on the dialog itself first, so a property sheet's own buttons win over a page's control
// with the same id. The pages are then searched whether or not they are the one in front.
HWND Control(HWND dialog, const std::string& id) {
    const int n = std::atoi(id.c_str());
    if (HWND c = GetDlgItem(dialog, n))
        return c;
    // A property sheet's controls are on its pages.
    for (const WindowPtr& w : AllWindows())
        if (w->parent == dialog && !w->destroyed)
            if (HWND c = GetDlgItem(w->hwnd, n))
                return c;
    return nullptr;
}

// Works through the actions in order on a thread of its own. Either dialog or box is set, never
// both. The results of the user functions are not looked at, so an action that finds no control
// doesn't stop those after it.
void Run(HWND dialog, const std::shared_ptr<MessageBoxState>& box,
         const std::vector<std::string>& actions) {
    for (const auto& a : actions) {
        std::istringstream in(a);
        std::string verb, arg;
        in >> verb >> arg;
        // "type 1001 New York" splits into the verb "type", the argument "1001" and the rest "New
        // York". Blanks inside the rest survive, those at its ends don't.
        std::string rest;
        std::getline(in, rest);
        rest = Trim(rest);
        if (verb == "wait") {
            // Milliseconds. Only the script's thread sleeps, so the dialog goes on handling
            // messages meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
        } else if (verb == "press" || verb == "tick") {
            // For a message box the argument is a button id, so "press 1" is IDOK; for a dialog it
            // is the id of a control.
            if (box)
                PressMessageBoxButton(box, std::atoi(arg.c_str()));
            else
                UserClick(Control(dialog, arg));
        } else if (verb == "type") {
            const std::u16string text = QString::fromStdString(rest).toStdU16String();
            UserType(Control(dialog, arg), text);
        } else if (verb == "select") {
            UserSelect(Control(dialog, arg), std::atoi(rest.c_str()));
        } else if (verb == "grab") {
            // The path is read as a single word and so can't contain blanks.
            Grab(dialog, arg);
        } else if (verb == "close") {
            WindowPtr w = Find(dialog);
            // An earlier action may already have ended the dialog; then there is nothing left to
            // close.
            if (w)
                OnGui([&] {
                    if (w->widget)
                        w->widget->close();
                });
        } else {
            Log("ui script: unknown action: " + a);
        }
    }
}

}  // namespace

// Keeps the same contract as Take: true whenever a script is active, with the actions empty if no
// unused form rule fits the name.
bool TakeForm(const std::string& name, std::vector<std::string>* actions) {
    std::lock_guard lock(g_mutex);
    LoadOnce();
    if (!g_active)
        return false;
    actions->clear();
    for (auto& r : g_rules) {
        if (!r.used && !r.form.empty() && Glob(r.form, name)) {
            r.used = true;
            *actions = r.actions;
            break;
        }
    }
    return true;
}

// False leaves the choice to the real file dialog. True means the script has decided, and an empty
// answer then stands for a cancelled dialog.
bool ScriptFileDialog(bool save, std::string* answer) {
    std::lock_guard lock(g_mutex);
    LoadOnce();
    if (!g_active)
        return false;
    answer->clear();
    for (auto& r : g_rules) {
        if (r.used || r.file != (save ? 2 : 1))
            continue;
        // With "file open: choose /tmp/a.txt" the answer is "/tmp/a.txt". If a rule holds several
        // choose actions the last one wins; other actions are ignored, and a rule without any
        // choose leaves the answer empty.
        r.used = true;
        for (const auto& a : r.actions)
            if (a.rfind("choose ", 0) == 0)
                *answer = Trim(a.substr(7));
        return true;
    }
    Log(std::string("ui script: no answer for the file ") + (save ? "save" : "open") +
        " dialog, cancelled");
    return true;
}

// Must not lock g_mutex, because ParseRules and ScriptFileDialog call it while holding it.
void Log(const std::string& line) {
    std::cerr << line << std::endl;
}

// Returns at once, so that the caller can go on to run the dialog's message loop, which the
// scripted actions need.
void ScriptDialogShown(const WindowPtr& dialog) {
    std::vector<std::string> actions;
    if (!Take(true, dialog->templateId, {}, &actions))
        return;
    HWND h = dialog->hwnd;
    if (actions.empty()) {
        Log("ui script: no answer for dialog " + std::to_string(dialog->templateId) +
            ", cancelled");
        PostMessageW(h, WM_CLOSE, 0, 0);  // as the close box
        return;
    }
    // The thread gets the handle and not the WindowPtr: it doesn't prolong the window's life, and
    // each action looks the window up afresh.
    std::thread([h, actions] { Run(h, nullptr, actions); }).detach();
}

void ScriptMessageBoxShown(const std::shared_ptr<MessageBoxState>& box,
                           const std::u16string& text) {
    // Converted to UTF-8 because both the rules and the trace are byte strings. The trace line is
    // written whether or not a script is active.
    const std::string narrow = QString::fromStdU16String(text).toStdString();
    if (Tracing())
        TraceLine("message box: " + narrow);
    std::vector<std::string> actions;
    if (!Take(false, 0, narrow, &actions))
        return;
    if (actions.empty()) {
        Log("ui script: no answer for message \"" + narrow + "\", cancelled");
        // A box without a Cancel button refuses IDCANCEL, and OK is tried next. The copied
        // shared_ptr keeps the box's state alive for as long as the thread runs.
        std::thread([box] {
            if (!PressMessageBoxButton(box, IDCANCEL))
                PressMessageBoxButton(box, IDOK);
        }).detach();
        return;
    }
    std::thread([box, actions] { Run(nullptr, box, actions); }).detach();
}

// Also opens the trace file, on the first call. TraceLine doesn't do that itself, so without an
// earlier call here it has no file to write to.
bool Tracing() {
    std::lock_guard lock(g_mutex);
    if (!g_traceChecked) {
        // Set before the attempt, so a file that can't be opened is not tried again.
        g_traceChecked = true;
        // "-" sends the trace to stderr; any other value is a path that is appended to, which
        // keeps earlier runs.
        if (const char* path = std::getenv("CORVIX_UI_TRACE"); path && *path)
            g_traceFile = std::string(path) == "-" ? stderr : std::fopen(path, "a");
    }
    return g_sink || g_traceFile;
}

namespace {

// Null for every other code, which makes Describe print the number instead.
const char* CodeName(WORD code) {
    switch (code) {
        case EN_SETFOCUS:
            return "EN_SETFOCUS";
        case EN_KILLFOCUS:
            return "EN_KILLFOCUS";
        case EN_CHANGE:
            return "EN_CHANGE";
        case EN_UPDATE:
            return "EN_UPDATE";
        default:
            return nullptr;
    }
}

// Builds a line such as "dialog 101 WM_TIMER 3". For WM_NOTIFY it reads through lParam, so it has
// to run while the sender's structure still exists.
std::string Describe(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::ostringstream s;
    if (w->kind == Kind::Dialog)
        s << "dialog " << w->templateId;
    else
        s << "control " << w->id;
    const WORD lo = LOWORD(wParam), hi = HIWORD(wParam);
    switch (msg) {
        case WM_INITDIALOG:
            s << " WM_INITDIALOG";
            break;
        case WM_DESTROY:
            s << " WM_DESTROY";
            break;
        case WM_CLOSE:
            s << " WM_CLOSE";
            break;
        case WM_TIMER:
            s << " WM_TIMER " << wParam;
            break;
        case WM_SETTEXT:
            s << " WM_SETTEXT";
            break;
        case WM_GETTEXT:
            s << " WM_GETTEXT";
            break;
        case WM_GETTEXTLENGTH:
            s << " WM_GETTEXTLENGTH";
            break;
        case WM_COMMAND: {
            s << " WM_COMMAND " << lo << ' ';
            WindowPtr c = Find(reinterpret_cast<HWND>(lParam));
            const char* name = nullptr;
            // Notification codes are only unique within a kind of control, so the kind is tested
            // before the number is given a name. A code of an edit that CodeName doesn't know
            // stays a number.
            if (c && (c->kind == Kind::Edit || c->kind == Kind::IpAddress))
                name = CodeName(hi);
            else if (c && c->kind == Kind::Combo && hi == CBN_SELCHANGE)
                name = "CBN_SELCHANGE";
            else if (hi == BN_CLICKED)
                name = "BN_CLICKED";
            if (name)
                s << name;
            else
                s << hi;
            break;
        }
        // Each larger structure starts with an NMHDR, but the cast is valid only after the code
        // has shown which one was sent. Other codes are printed signed, since the common controls
        // define theirs as negative numbers.
        case WM_NOTIFY: {
            const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
            s << " WM_NOTIFY " << wParam << ' ';
            if (nm && nm->code == UDN_DELTAPOS) {
                s << "UDN_DELTAPOS " << reinterpret_cast<const NMUPDOWN*>(nm)->iDelta;
            } else if (nm && nm->code == LVN_ITEMCHANGED) {
                const auto* lv = reinterpret_cast<const NMLISTVIEW*>(nm);
                s << "LVN_ITEMCHANGED " << lv->iItem
                  << (lv->uNewState & LVIS_SELECTED ? " selected" : " unselected");
            } else if (nm && nm->code == IPN_FIELDCHANGED) {
                const auto* ip = reinterpret_cast<const NMIPADDRESS*>(nm);
                s << "IPN_FIELDCHANGED " << ip->iField << ' ' << ip->iValue;
            } else if (nm && nm->code == TCN_SELCHANGE) {
                s << "TCN_SELCHANGE";
            } else if (nm && nm->code == NM_CLICK) {
                s << "NM_CLICK " << reinterpret_cast<const NMITEMACTIVATE*>(nm)->iItem;
            } else if (nm)
                s << static_cast<int>(nm->code);
            break;
        }
        case WM_HSCROLL:
        case WM_VSCROLL: {
            // Indexed by the scroll code in the low word, so the order must follow the numeric
            // values 0 to 8. Scroll bars and track bars share these numbers.
            static const char* const codes[] = {"LINEUP",   "LINEDOWN",      "PAGEUP",
                                                "PAGEDOWN", "THUMBPOSITION", "THUMBTRACK",
                                                "TOP",      "BOTTOM",        "ENDTRACK"};
            WindowPtr c = Find(reinterpret_cast<HWND>(lParam));
            s << (msg == WM_HSCROLL ? " WM_HSCROLL " : " WM_VSCROLL ") << (c ? c->id : 0) << ' '
              << (c && c->kind == Kind::TrackBar ? "TB_" : "SB_") << (lo < 9 ? codes[lo] : "?");
            // Only THUMBPOSITION (4) and THUMBTRACK (5) carry a position in the high word. A track
            // bar 1005 dragged to 7 gives "WM_HSCROLL 1005 TB_THUMBTRACK 7".
            if (lo == 4 || lo == 5)
                s << ' ' << hi;
            break;
        }
        default:
            s << " 0x" << std::hex << msg;
            break;
    }
    return s.str();
}

}  // namespace

// The text is built before anyone checks for a target, so asking Tracing() first saves that work
// when nothing is traced.
void Trace(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    TraceLine(Describe(w, msg, wParam, lParam));
}

void TraceLine(const std::string& line) {
    std::function<void(const std::string&)> sink;
    std::FILE* file = nullptr;
    {
        // Only copies are taken under the lock. The sink runs outside it and may therefore call
        // Tracing or SetTraceSink without a deadlock.
        std::lock_guard lock(g_mutex);
        sink = g_sink;
        file = g_traceFile;
    }
    // A sink replaces the file; a line never goes to both.
    if (sink)
        sink(line);
    else if (file) {
        std::fprintf(file, "%s\n", line.c_str());
        // Flushed line by line, so the trace is complete up to the last message even if the
        // process dies.
        std::fflush(file);
    }
}

// Replaces the rules and forgets which were used. An empty string switches scripting off.
void SetScript(const std::string& rules) {
    std::lock_guard lock(g_mutex);
    // Keeps LoadOnce from later overwriting these rules with those of the environment.
    g_loaded = true;
    g_active = false;
    g_rules.clear();
    if (!rules.empty())
        ParseRules(rules);
}

// An empty function hands the output back to the trace file. A TraceLine already under way has its
// own copy and may still call the old sink after this returns.
void SetTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

// False for an unknown handle, a widget that is gone or a picture that can't be saved.
bool Grab(HWND hwnd, const std::string& pngPath) {
    WindowPtr w = Find(hwnd);
    if (!w)
        return false;
    return OnGui([&] {
        if (!w->widget)
            return false;
        // Lets pending layout and paint events take effect before the picture is taken.
        QApplication::processEvents();
        return w->widget->grab().save(QString::fromStdString(pngPath), "PNG");
    });
}

bool UserClick(HWND control) {
    WindowPtr w = Find(control);
    return w && OnGui([&] {
               auto* b = qobject_cast<QAbstractButton*>(w->widget.data());
               // A user can't press a disabled button; testing here lets the caller learn that
               // nothing happened.
               if (!b || !b->isEnabled())
                   return false;
               b->click();
               return true;
           });
}

bool UserType(HWND control, const std::u16string& text) {
    WindowPtr w = Find(control);
    return w && OnGui([&] {
               // Typed key by key, so the edit's limit and its notifications are the user's.
               auto type = [](QLineEdit* e, std::u16string_view t) {
                   {
                       // The old text goes without a notification, so the first one comes from the
                       // first key typed. Typing an empty text therefore clears the edit silently.
                       QSignalBlocker block(e);
                       e->clear();
                   }
                   for (char16_t c : t) {
                       const QString s = QString(QChar(c));
                       // Key code 0 is enough, because QLineEdit inserts the event's text.
                       QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s);
                       QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, s);
                       QApplication::sendEvent(e, &press);
                       QApplication::sendEvent(e, &release);
                   }
               };
               if (auto* ip = dynamic_cast<IpAddress*>(w->widget.data())) {
                   // "a.b.c.d": each number into its field.
                   std::size_t at = 0;
                   for (auto* f : ip->fields) {
                       const std::size_t dot = std::min(text.find(u'.', at), text.size());
                       type(f, std::u16string_view(text).substr(std::min(at, text.size()),
                                                                dot - std::min(at, text.size())));
                       at = dot + 1;
                   }
                   return true;
               }
               auto* e = qobject_cast<QLineEdit*>(w->widget.data());
               if (!e || !e->isEnabled())
                   return false;
               type(e, text);
               return true;
           });
}

// Handles four kinds of widget: tab bars and list views first, then anything that isn't a combo
// box but contains tabs, and combo boxes last. The index counts from 0, and one out of range
// returns false.
bool UserSelect(HWND control, int index) {
    WindowPtr w = Find(control);
    return w && OnGui([&] {
               auto* c = qobject_cast<QComboBox*>(w->widget.data());
               if (auto* bar = qobject_cast<QTabBar*>(w->widget.data())) {
                   if (index < 0 || index >= bar->count())
                       return false;
                   bar->setCurrentIndex(index);
                   return true;
               }
               if (auto* list = qobject_cast<QTreeWidget*>(w->widget.data())) {
                   // A list view: the user clicks the row.
                   QTreeWidgetItem* item = list->topLevelItem(index);
                   if (!item)
                       return false;
                   list->setCurrentItem(item);
                   // setCurrentItem doesn't emit itemClicked, so the click is emitted by hand.
                   emit list->itemClicked(item, 0);
                   return true;
               }
               if (!c && w->widget) {
                   // A property sheet: the user chooses a tab.
                   auto* tabs = w->widget->findChild<QTabWidget*>();
                   if (!tabs || index < 0 || index >= tabs->count())
                       return false;
                   // Signals stay on here: the tab widget's currentChanged is what tells the sheet
                   // to change pages.
                   tabs->setCurrentIndex(index);
                   return true;
               }
               if (!c || index < 0 || index >= c->count())
                   return false;
               {
                   // setCurrentIndex would emit currentIndexChanged but not activated, the signal
                   // Qt reserves for a choice by the user. Blocking the first and emitting the
                   // second reports the choice once.
                   QSignalBlocker block(c);
                   c->setCurrentIndex(index);
               }
               emit c->activated(index);
               return true;
           });
}

// The order of the three calls makes the drag: Qt emits sliderMoved only while the slider is down.
// It also limits the position to the slider's range.
bool UserSlide(HWND control, int position) {
    WindowPtr w = Find(control);
    return w && OnGui([&] {
               auto* s = qobject_cast<QSlider*>(w->widget.data());
               if (!s)
                   return false;
               s->setSliderDown(true);
               s->setSliderPosition(position);  // a drag: SliderMove while the slider is down
               s->setSliderDown(false);         // released: the position is final
               return true;
           });
}

// The sign of delta gives the direction; UpDown::Step does the work on the GUI thread.
bool UserStep(HWND control, int delta) {
    WindowPtr w = Find(control);
    return w && OnGui([&] {
               auto* u = dynamic_cast<UpDown*>(w->widget.data());
               if (!u)
                   return false;
               u->Step(delta);
               return true;
           });
}

// Polls every 5 ms and blocks its thread meanwhile. The test comes before the clock, so even ms =
// 0 looks once. Null means that the time ran out.
HWND WaitForDialog(int templateId, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        // A dialog that is registered but not yet visible doesn't count, nor does one that has
        // already ended. Visibility is asked on the GUI thread, as the widget belongs to it.
        for (const auto& w : AllWindows())
            if (w->kind == Kind::Dialog && w->templateId == templateId && !w->ended &&
                OnGui([&] { return w->widget && w->widget->isVisible(); }))
                return w->hwnd;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return nullptr;
}

}  // namespace corvix::ui
