/*
 * Shows one popup and returns its answer as a number. ShowPopup picks the form by the count of
 * words: seven give an error dialog from the resource module, two a pass-phrase dialog from the
 * printer code. The error dialog ends by a button, by a scripted answer, or once "close" stands in
 * the shared section named after this process's pid, which a timer polls. The resource module has
 * to be loaded before any text is read from it. Two environment variables let tests script the
 * answers and record the words.
 */
#include "agent_show.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/codepage.h"
#include "base/format.h"
#include "base/kobjects.h"
#include "base/module.h"
#include "base/paths.h"
#include "base/wstr.h"
#include "printer/passphrase.h"
#include "ui/winuser.h"

namespace {

// Has to agree with the size the companion gives the section in client.cpp.
constexpr DWORD kSectionBytes = 260;
constexpr UINT_PTR kCloseTimer = 100;
constexpr UINT_PTR kAnswerTimer = 101;
// A window told to stay waits this long at most for the program to close it.
constexpr UINT kStayBound = 60000;

// Set by ShowPopup; null when the module did not load, in which case the error form is not shown.
HMODULE g_res = nullptr;

// The pid is in hex without padding, so 4660 gives "1234". The companion builds the same name from
// the pid the agent reports; both must change together.
std::u16string SectionName() {
    return corvix::Utf8ToUtf16("Global\\KWXQ_" +
                               corvix::FormatA("%x", static_cast<unsigned>(::getpid())));
}

// LoadStringW returns the length without the terminator, and 0 for an unknown id, which gives an
// empty string.
std::u16string String(UINT id) {
    WCHAR buffer[2048];
    const int n = LoadStringW(g_res, id, buffer, 2048);
    return std::u16string(buffer, static_cast<std::size_t>(n));
}

// A word that does not start with a number gives 0.
DWORD Number(const std::u16string& word) {
    return static_cast<DWORD>(std::strtoul(corvix::Utf16ToUtf8(word).c_str(), nullptr, 10));
}

// Lives in ShowPopup's frame; ErrorProc gets a pointer to it through the dialog's lParam.
struct ErrorPopup {
    std::u16string caption, title, text;
    int answer = 0;  // 0: the user (or the window layer's script) answers
    UINT answerAfterMs = 0;
};

// Tests answer windows by their code from the file CORVIX_POPUP_ANSWERS names: lines of
// "CODE ANSWER [AFTER_MS]" ('*' for any code; the answer "stay" waits to be closed); the first
// line that matches is taken.
void ScriptedAnswer(DWORD code, ErrorPopup* p) {
    const char* path = std::getenv("CORVIX_POPUP_ANSWERS");
    if (path == nullptr || *path == '\0')
        return;
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        char what[32] = {}, answer[32] = {};
        unsigned after = 0;
        // The widths of 31 leave room for the terminator in the 32-byte buffers. A line needs two
        // fields; the third is optional.
        const int n = std::sscanf(line, "%31s %31s %u", what, answer, &after);
        if (n < 2 || what[0] == '#')
            continue;
        if (std::strcmp(what, "*") != 0 && std::strtoul(what, nullptr, 10) != code)
            continue;
        if (std::strcmp(answer, "stay") == 0) {
            p->answer = 1;
            p->answerAfterMs = kStayBound;
        } else {
            // An answer that is not a number becomes 0, which leaves the window to the user.
            p->answer = std::atoi(answer);
            p->answerAfterMs = n == 3 ? after : 0;
        }
        break;
    }
    std::fclose(f);
}

bool SectionSaysClose() {
    // Opened anew on each tick, because the companion creates the section only after it hears that
    // this process has started. Until then there is nothing to close.
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, SectionName().c_str());
    if (!h)
        return false;
    bool close = false;
    if (const void* view = MapViewOfFile(h, FILE_MAP_READ, 0, 0, kSectionBytes)) {
        // Five letters and the terminator are 6 units of 2 bytes, so 12 bytes match the whole word
        // and not a longer one.
        close = std::memcmp(view, u"close", 12) == 0;
        UnmapViewOfFile(view);
    }
    CloseHandle(h);
    return close;
}

INT_PTR CALLBACK ErrorProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            const auto* p = reinterpret_cast<const ErrorPopup*>(lParam);
            SetWindowTextW(hwnd, p->caption.c_str());
            SetDlgItemTextW(hwnd, 4263, p->title.c_str());
            // The test allows for a dialog template without this control.
            if (GetDlgItem(hwnd, 4235))
                SetDlgItemTextW(hwnd, 4235, p->text.c_str());
            SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            SetTimer(hwnd, kCloseTimer, 100, nullptr);
            if (p->answer != 0) {
                // The answer is kept in the window until its timer fires; a delay of 0 becomes 1
                // ms.
                SetWindowLongPtrW(hwnd, DWLP_USER, p->answer);
                SetTimer(hwnd, kAnswerTimer, p->answerAfterMs > 0 ? p->answerAfterMs : 1, nullptr);
            }
            return TRUE;
        }
        case WM_TIMER:
            // A close through the section returns 6, which differs from the button results 1, 2
            // and 4.
            if (wParam == kCloseTimer && SectionSaysClose())
                EndDialog(hwnd, 6);
            else if (wParam == kAnswerTimer)
                EndDialog(hwnd, GetWindowLongPtrW(hwnd, DWLP_USER));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == 1 || LOWORD(wParam) == 2 || LOWORD(wParam) == 4)
                EndDialog(hwnd, LOWORD(wParam));
            return TRUE;
        case WM_CLOSE:
            EndDialog(hwnd, 1);
            return TRUE;
        case WM_DESTROY:
            KillTimer(hwnd, kCloseTimer);
            KillTimer(hwnd, kAnswerTimer);
            return TRUE;
        default:
            return FALSE;
    }
}

// Tests read what each popup was asked to show: one line of its words, tab-separated, in the
// file CORVIX_POPUP_LOG names.
void RecordPopup(const std::vector<std::u16string>& words) {
    const char* path = std::getenv("CORVIX_POPUP_LOG");
    if (path == nullptr || *path == '\0')
        return;
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i)
        line += (i ? "\t" : "") + corvix::Utf16ToUtf8(words[i]);
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace

int ShowPopup(const std::vector<std::u16string>& words) {
    // Recorded first, so the words are logged even if the module then fails to load.
    RecordPopup(words);
    g_res = LoadLibraryW((corvix::SpoolerDriverDirectory() + u"CorvixRes.dll").c_str());
    if (words.size() == 7) {
        if (!g_res)
            return -1;
        const DWORD title = Number(words[2]), text = Number(words[3]);
        DWORD code = Number(words[4]);
        // A code above 65535 carries a flag for the other dialog: 65541 selects dialog 1068 and
        // leaves code 5.
        const bool choice = code > 65535;
        if (choice)
            code -= 65536;
        ErrorPopup p{u"  " + words[0] + u"  ", String(title), String(text)};
        // Scripts are matched against the code as sent, so a script line for that popup names
        // 65541, not 5.
        ScriptedAnswer(Number(words[4]), &p);
        if (p.text.find(u"%d") != std::u16string::npos)
            p.text = corvix::Utf8ToUtf16(
                corvix::FormatA(corvix::Utf16ToUtf8(p.text).c_str(), static_cast<int>(code)));
        // The dialog is modal, so p outlives it, and the value given to EndDialog is the result.
        return static_cast<int>(DialogBoxParamW(g_res, MAKEINTRESOURCEW(choice ? 1068 : 1101),
                                                nullptr, &ErrorProc, reinterpret_cast<LPARAM>(&p)));
    }
    if (words.size() == 2) {
        // The pass-phrase forms: the printer utilities' own dialogs, which hand the phrase to
        // the companion through this process's section.
        const std::u16string& kind = words[1];
        if (corvix::IEqualsFold(kind, u"invalidpasskey"))
            return corvix::printer::ShowPassKeyFailWindow(words[0].c_str(), 1);
        if (corvix::IEqualsFold(kind, u"passkeyfail"))
            return corvix::printer::ShowPassKeyFailWindow(words[0].c_str(), 0);
        // Any other second word is taken as an error number.
        return corvix::printer::ShowPassKeyWindow(words[0].c_str(), Number(kind));
    }
    return 1;
}
