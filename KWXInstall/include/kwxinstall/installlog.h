// The installer log "<ALLUSERSPROFILE>\KWX Series Q\KWXInstall.log": UTF-16LE lines
// "MM/DD/YYYY:hh:mm:ss <tag> <line> <message>" CR LF after the header FF FE 00 00. A line is
// written when its level is at least the DWORD "DebugLevel" under HKLM
// "Software\Tarsen\KWX Series Q Card Printer" (8 without it), read once at start; at threshold 1
// each line also goes to the debugger. The folder is never created here.
//
// Several processes append to the file at once: every line is one write to a descriptor opened
// for appending, and the size check and cut run under an exclusive lock of the file. The folder
// may be writable by every local account, so the name is opened without following a link and
// used only when it is a regular file of this process's account or an administrator's.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/wintypes.h"

namespace corvix::install {

class CInstallLog {
public:
    static constexpr std::uint64_t kSizeCap = 0x1000000;
    static constexpr int kDefaultThreshold = 8;
    static constexpr int kLevel = 1;  // every installer line

    // tag: the 8-bit source tag of every line.
    explicit CInstallLog(std::string tag);
    ~CInstallLog();
    CInstallLog(const CInstallLog&) = delete;
    CInstallLog& operator=(const CInstallLog&) = delete;

    // One line of level 1 from source line `line`. False when nothing was written.
    bool Write(int line, const WCHAR* format, ...);
    bool WriteV(int level, int line, const WCHAR* format, va_list ap);

    int Threshold() const { return threshold_; }
    const std::u16string& Path() const { return path_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Tests lower the cap so that the cut can be seen without writing 16 MiB.
    void SetSizeCap(std::uint64_t bytes) { cap_ = bytes; }

private:
    void Open();

    std::string tag_;
    std::u16string path_;
    int fd_ = -1;
    int threshold_ = kDefaultThreshold;
    std::uint64_t cap_ = kSizeCap;
    std::mutex mu_;
};

}  // namespace corvix::install
