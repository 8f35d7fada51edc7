/*
 * Appends one line to a job log file as two-byte characters, creating the folder and the file when
 * they are missing. Callers that name the same path take turns on one lock, and a file held open
 * elsewhere is tried again for about a second before the call gives up.
 */
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fileapi.h"
#include "base/localmem.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "kwxlm/joblog.h"
#include "kwxlm/module.h"

namespace {

// Each path has its own lock for the life of the process, so two ports never interleave.
std::mutex& PathLock(const std::u16string& path) {
    static std::mutex mapMu;
    static std::map<std::u16string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(mapMu);
    // The key is the path as spelled, so two spellings of one file get two locks.
    auto& m = locks[path];
    if (!m)
        m = std::make_unique<std::mutex>();
    // Entries are never erased and map nodes do not move, so the reference stays good after mapMu
    // is let go.
    return *m;
}

constexpr int kOpenAttempts = 50;
constexpr int kOpenPauseMs = 20;

}  // namespace

bool AppendJobLogLine(const std::u16string& path, const std::u16string& line) {
    std::lock_guard lock(PathLock(path));
    const std::filesystem::path native = corvix::MapWindowsPath(path);
    if (native.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(native.parent_path(), ec);

    void* sd = NewPortObjectDescriptor();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, TRUE};
    HANDLE file = INVALID_HANDLE_VALUE;
    // Only a sharing violation is worth another try; 50 tries with 20 ms pauses make about one
    // second.
    for (int i = 0; i < kOpenAttempts; ++i) {
        file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kOpenPauseMs));
    }
    if (sd != nullptr)
        LocalFree(sd);
    if (file == INVALID_HANDLE_VALUE) {
        LMLOG(8, u"WriteJobLog: cannot open the job log:%d", GetLastError());
        return false;
    }
    std::vector<BYTE> bytes;
    bytes.reserve(line.size() * 2);
    // Low byte first: 0x0041 becomes 41 00. No line end is added, so the caller's text must bring
    // its own.
    for (WCHAR c : line) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    // OPEN_ALWAYS starts at offset 0, where the write would overwrite earlier lines.
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}
