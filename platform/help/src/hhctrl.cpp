// "hhctrl.ocx": a help viewer that names the file and topic asked for. The last request is kept
// for the process; CORVIX_HELP_TRACE names a file that receives a line per request.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/codepage.h"
#include "help/htmlhelp.h"

namespace {

std::mutex g_mutex;
std::u16string g_shown;

// A fixed window handle: the viewer has one window per process.
HWND__* ViewerWindow() {
    static int marker;
    return reinterpret_cast<HWND__*>(&marker);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HWND__* HtmlHelpW(HWND__* hwndCaller,
                                                                    LPCWSTR pszFile, UINT uCommand,
                                                                    DWORD_PTR dwData) {
    (void)hwndCaller;
    if (uCommand != HH_DISPLAY_TOPIC || pszFile == nullptr)
        return nullptr;
    std::u16string file(pszFile);
    std::u16string topic;
    const auto sep = file.find(u"::");
    if (sep != std::u16string::npos) {
        topic = file.substr(sep + 2);
        file.resize(sep);
        if (!topic.empty() && topic[0] == u'/')
            topic.erase(0, 1);
    }
    if (dwData != 0 && topic.empty())
        topic = reinterpret_cast<LPCWSTR>(dwData);
    const std::u16string line = file + u"|" + topic;
    {
        std::lock_guard lock(g_mutex);
        g_shown += line + u"\n";
    }
    if (const char* trace = std::getenv("CORVIX_HELP_TRACE")) {
        if (FILE* f = std::fopen(trace, "a")) {
            std::fprintf(f, "%s\n", corvix::Utf16ToUtf8(line).c_str());
            std::fclose(f);
        }
    }
    std::fprintf(stderr, "help: %s\n", corvix::Utf16ToUtf8(line).c_str());
    return ViewerWindow();
}

extern "C" __attribute__((visibility("default"))) DWORD CorvixHelpShown(WCHAR* buffer,
                                                                        DWORD capacity) {
    std::lock_guard lock(g_mutex);
    if (buffer != nullptr && capacity > 0) {
        const std::size_t n = std::min<std::size_t>(g_shown.size(), capacity - 1);
        g_shown.copy(buffer, n);
        buffer[n] = 0;
    }
    return static_cast<DWORD>(g_shown.size());
}
