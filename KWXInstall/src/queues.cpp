/*
 * Wraps spooler queries so that callers get owned data instead of raw buffers, and builds
 * temporary paths from queue names. The queries run in two passes: a call without a buffer learns
 * the byte count, then a second call fills a vector of that size. Trouble comes back as an empty
 * result or a null handle. A handle from OpenQueue belongs to the caller, who closes it with
 * ClosePrinter.
 */
#include "queues.h"

#include "base/paths.h"
#include "base/winerror.h"
#include "base/wstr.h"

namespace corvix::install {

std::vector<QueueEntry> EnumQueues(DWORD flags, bool* ok) {
    std::vector<QueueEntry> out;
    if (ok)
        *ok = true;
    DWORD need = 0, count = 0;
    if (EnumPrintersW(flags, nullptr, 2, nullptr, 0, &need, &count))
        return out;  // nothing to list
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0) {
        if (ok)
            *ok = false;
        return out;
    }
    std::vector<BYTE> buf(need);
    if (!EnumPrintersW(flags, nullptr, 2, buf.data(), need, &need, &count)) {
        if (ok)
            *ok = false;
        return out;
    }
    // The records' string pointers lead into buf, so the names are copied out before it is freed.
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        out.push_back(
            {corvix::FromWide(info[i].pPrinterName), corvix::FromWide(info[i].pDriverName)});
    return out;
}

std::vector<BYTE> GetPrinterLevel(HANDLE printer, DWORD level) {
    DWORD need = 0;
    GetPrinterW(printer, level, nullptr, 0, &need);
    if (need == 0)
        return {};
    // The level structure's pointers lead into this same buffer, so callers keep the vector while
    // they read it.
    std::vector<BYTE> buf(need);
    if (!GetPrinterW(printer, level, buf.data(), need, &need))
        return {};
    return buf;
}

HANDLE OpenQueue(const std::u16string& name) {
    std::u16string n = name;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(n.data(), &h, &defaults))
        return nullptr;
    return h;
}

std::u16string TempFileOf(const std::u16string& queue, const char16_t* suffix) {
    const std::u16string folder = corvix::WindowsDirectory() + u"\\Temp";
    // "/" separates the root's paths, so such a name would not stay one file name in Temp.
    if (queue.empty() || queue.find_first_of(u"/\\") != std::u16string::npos)
        return {};
    const std::u16string path = folder + u"\\" + queue + suffix;
    const std::filesystem::path native = corvix::MapWindowsPath(path);
    if (native.empty() || native.parent_path() != corvix::MapWindowsPath(folder))
        return {};
    return path;
}

}  // namespace corvix::install
