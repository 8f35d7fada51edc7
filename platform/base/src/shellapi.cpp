#include "base/shellapi.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/localmem.h"
#include "base/module.h"
#include "base/winerror.h"

namespace {

bool Blank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

std::vector<std::u16string> Split(const char16_t* p) {
    std::vector<std::u16string> words;
    // The program name: quotes only group, backslashes are kept.
    std::u16string first;
    if (*p == u'"') {
        ++p;
        while (*p && *p != u'"')
            first.push_back(*p++);
        if (*p == u'"')
            ++p;
    } else {
        while (*p && !Blank(*p))
            first.push_back(*p++);
    }
    words.push_back(std::move(first));
    for (;;) {
        while (*p && Blank(*p))
            ++p;
        if (!*p)
            break;
        std::u16string word;
        bool quoted = false;
        while (*p && (quoted || !Blank(*p))) {
            if (*p == u'\\') {
                std::size_t n = 0;
                while (*p == u'\\') {
                    ++n;
                    ++p;
                }
                if (*p == u'"') {
                    word.append(n / 2, u'\\');
                    if (n % 2) {
                        word.push_back(u'"');
                        ++p;
                    }
                } else {
                    word.append(n, u'\\');
                }
                continue;
            }
            if (*p == u'"') {
                ++p;
                if (quoted && *p == u'"') {
                    word.push_back(u'"');  // "" inside quotes: one quote, and the quotes end
                    ++p;
                }
                quoted = !quoted;
                continue;
            }
            word.push_back(*p++);
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

extern "C" LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (lpCmdLine == nullptr || pNumArgs == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> words;
    if (*lpCmdLine == 0) {
        WCHAR self[1024];
        const DWORD n = GetModuleFileNameW(nullptr, self, 1024);
        words.emplace_back(self, n < 1024 ? n : 0);
    } else {
        words = Split(lpCmdLine);
    }
    std::size_t bytes = (words.size() + 1) * sizeof(LPWSTR);
    for (const auto& w : words)
        bytes += (w.size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes));
    if (block == nullptr)
        return nullptr;
    auto** list = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + (words.size() + 1) * sizeof(LPWSTR));
    for (std::size_t i = 0; i < words.size(); ++i) {
        list[i] = text;
        std::memcpy(text, words[i].data(), words[i].size() * sizeof(WCHAR));
        text += words[i].size();
        *text++ = 0;
    }
    list[words.size()] = nullptr;
    *pNumArgs = static_cast<int>(words.size());
    return list;
}
