// The diagnostic log writer: UTF-16 records "MM/DD/YYYY:hh:mm:ss [file line ]message" CR LF NUL
// in "<ALLUSERSPROFILE>\KWX Series Q\<file name>", which starts with FF FE 00 00. A record is
// written when its level is at least the DWORD "DebugLevel" under HKLM
// "Software\Tarsen\KWX Series Q Card Printer" (4 without it); at level 1 each record is also sent
// to the debugger. The file is cut back to its header when it reaches the size cap.
#pragma once

#include <cstdint>

#include "base/handle.h"
#include "base/wintypes.h"

class CTraceLog {
public:
    static constexpr std::uint64_t kDefaultCap = 16777216;

    explicit CTraceLog(const WCHAR* fileName);
    ~CTraceLog();
    CTraceLog(const CTraceLog&) = delete;
    CTraceLog& operator=(const CTraceLog&) = delete;

    // file: an 8-bit source file name or null; line 0: no source location. False when the
    // record was dropped before it was formatted (level below the threshold, log closed).
    bool Write(int level, const char* file, int line, const WCHAR* format, ...);

    bool IsOpen() const { return file_ != nullptr; }
    const WCHAR* Path() const { return path_; }
    // Tests lower the cap so that the cut can be seen without writing 16 MiB.
    void SetSizeCap(std::uint64_t bytes) { cap_ = bytes; }

    // The threshold of the process; read once by the first construction.
    static int Threshold();

private:
    void Open();

    HANDLE file_ = nullptr;
    WCHAR path_[260] = {};
    HANDLE lock_ = nullptr;
    std::uint64_t cap_ = kDefaultCap;
};
