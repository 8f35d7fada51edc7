/*
 * Appends time-stamped UTF-16 trace records to a file below the ALLUSERSPROFILE folder. The
 * constructor builds the path, opens the file, creates the lock and then reads the debug level
 * from the registry. Write filters by that level, formats the record under the lock, appends it
 * and cuts the file back once it reaches the cap. The level is one atomic shared by the whole
 * process, while the file handle and lock belong to each object.
 */
#include "printer/tracelog.h"

#include <atomic>
#include <cstdarg>
#include <string>

#include "base/fileapi.h"
#include "base/format.h"
#include "base/sync.h"
#include "base/sysinfo.h"
#include "base/time.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "registry/winreg.h"

namespace {
// Stays 4 until a constructor finds a usable DebugLevel value; the last one read applies to all
// log objects.
std::atomic<int> g_debugLevel{4};
}

int CTraceLog::Threshold() {
    return g_debugLevel.load();
}

CTraceLog::CTraceLog(const WCHAR* fileName) {
    GetEnvironmentVariableW(u"ALLUSERSPROFILE", path_, 260);
    if (wcslen(path_) >= 260)
        path_[0] = 0;
    wcsncat_s(path_, 260, u"\\KWX Series Q\\", _TRUNCATE);
    wcsncat_s(path_, 260, fileName ? fileName : u"", _TRUNCATE);
    Open();
    // The mutex has no name, so it orders the threads that share this object.
    lock_ = CreateMutexW(nullptr, FALSE, nullptr);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarsen\\KWX Series Q Card Printer", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0, type = 0, size = sizeof value;
        if (RegQueryValueExW(key, u"DebugLevel", nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                             &size) == ERROR_SUCCESS &&
            size == sizeof value)
            g_debugLevel.store(static_cast<int>(value));
        RegCloseKey(key);
    }
}

CTraceLog::~CTraceLog() {
    if (file_)
        CloseHandle(file_);
    if (lock_)
        CloseHandle(lock_);
}

void CTraceLog::Open() {
    // OPEN_ALWAYS keeps the records of earlier runs, and the share mode lets other programs read
    // the log while it is open.
    HANDLE h = CreateFileW(path_, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        std::u16string line = corvix::FormatW(u"Failed to open file: %s %d", path_, err);
        OutputDebugStringW(line.c_str());
        file_ = nullptr;
        return;
    }
    // Only a new or empty file gets the header; an existing one already starts with it.
    if (GetFileSize(h, nullptr) == 0) {
        static const BYTE kHeader[4] = {0xFF, 0xFE, 0x00, 0x00};
        DWORD n = 0;
        WriteFile(h, kHeader, sizeof kHeader, &n, nullptr);
    }
    SetFilePointer(h, 0, nullptr, FILE_END);
    file_ = h;
}

bool CTraceLog::Write(int level, const char* file, int line, const WCHAR* format, ...) {
    // Higher levels are more important: at the default 4, a level 3 call returns here and a level
    // 4 call is written. This happens before the lock is taken, so filtered calls do not wait.
    if (level < g_debugLevel.load() || file_ == nullptr)
        return false;
    WaitForSingleObject(lock_, INFINITE);
    SYSTEMTIME t{};
    GetLocalTime(&t);
    std::u16string record =
        line != 0 ? corvix::FormatW(u"%02d/%02d/%02d:%02d:%02d:%02d %S %02d ", t.wMonth, t.wDay,
                                    t.wYear, t.wHour, t.wMinute, t.wSecond, file ? file : "", line)
                  : corvix::FormatW(u"%02d/%02d/%02d:%02d:%02d:%02d ", t.wMonth, t.wDay, t.wYear,
                                    t.wHour, t.wMinute, t.wSecond);
    std::u16string message;
    va_list ap;
    va_start(ap, format);
    const bool formatted = format != nullptr && corvix::VFormat(message, format, ap);
    va_end(ap);
    // A null format or failed formatting leaves the file untouched, but the lock must still be
    // released on this path.
    if (!formatted) {
        ReleaseMutex(lock_);
        return true;
    }
    record += message;
    record += u"\r\n";
    if (g_debugLevel.load() == 1)
        OutputDebugStringW(record.c_str());
    DWORD written = 0;
    WriteFile(file_, record.c_str(), static_cast<DWORD>((record.size() + 1) * sizeof(WCHAR)),
              &written, nullptr);
    LARGE_INTEGER size{};
    // Checked after the write, so a record can carry the file past the cap before it is cut.
    // Cutting at offset 4 keeps the header, and the file pointer stays there for the next record.
    if (GetFileSizeEx(file_, &size) && static_cast<std::uint64_t>(size.QuadPart) >= cap_) {
        SetFilePointer(file_, 4, nullptr, FILE_BEGIN);
        SetEndOfFile(file_);
    }
    ReleaseMutex(lock_);
    return true;
}
