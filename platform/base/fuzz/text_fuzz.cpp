// Outside text through the code-page conversions, the path mapping and the command-line splits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/crt.h"
#include "base/localmem.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/shellapi.h"
#include "base/wstr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = corvix::Utf8ToUtf16(bytes);
    if (corvix::IsValidUtf8(bytes) && corvix::Utf16ToUtf8(wide) != bytes)
        __builtin_trap();
    corvix::Utf16ToAnsi(corvix::AnsiToUtf16(bytes));

    // The Win32 forms with a buffer of a size the input chooses.
    const int cap = data[0] % 64;
    std::vector<WCHAR> w(static_cast<std::size_t>(cap) + 1);
    MultiByteToWideChar(data[0] & 1 ? CP_UTF8 : CP_ACP, 0, bytes.data(), static_cast<int>(size),
                        w.data(), cap);
    std::vector<char> a(static_cast<std::size_t>(cap) + 1);
    WideCharToMultiByte(CP_ACP, 0, wide.data(),
                        static_cast<int>(wide.size()) ? static_cast<int>(wide.size()) : -1,
                        a.data(), cap, nullptr, nullptr);

    corvix::MapWindowsPath(wide);
    corvix::SplitCommandLine(wide);
    int count = 0;
    if (LPWSTR* words = CommandLineToArgvW(wide.c_str(), &count)) {
        for (int i = 0; i < count; ++i)
            if (wcslen(words[i]) > wide.size() + 1024)
                __builtin_trap();
        if (words[count] != nullptr)
            __builtin_trap();
        LocalFree(words);
    }
    std::string z = bytes;
    char* end = nullptr;
    ms_strtol(z.c_str(), &end, data[0] % 37);
    if (end < z.c_str() || end > z.c_str() + z.size())
        __builtin_trap();
    return 0;
}
