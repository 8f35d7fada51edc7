// The job log: one line of text per logged card, in the line format the user chose.
#pragma once

#include <string>

#include "base/time.h"
#include "base/wintypes.h"

// What one line is built from.
struct JobLogLineInputs {
    const WCHAR* format = u"";        // the job's line format
    const WCHAR* recordFormat = u"";  // the record's copy, which holds the track digits
    WCHAR separator = u'|';
    const WCHAR* tracks[3] = {u"", u"", u""};
    const WCHAR* customText = u"";
    const WCHAR* jobGuid = u"";
    const WCHAR* userName = u"";
    DWORD jobId = 0;
    std::u16string address;  // dotted; empty on a USB port
    std::u16string serial;
    SYSTEMTIME time{};
};

inline constexpr std::size_t kJobLogLineChars = 1023;
inline constexpr std::size_t kJobLogStaticChars = 64;

// The line with its CR LF.
std::u16string BuildJobLogLine(const JobLogLineInputs& in);

// "<profile>\KWX Series Q\<name>[_yyyy_mm_dd].log". Only the last component of `logFileName`
// counts ("\" and "/" separate); an empty name, "..", "." or one with ":" gives false and `why`.
bool JobLogPath(const WCHAR* logFileName, bool eachDay, const SYSTEMTIME& day, std::u16string* out,
                const WCHAR** why);

// Appends `line` as UTF-16LE without a byte-order mark. Writers of one path in this process
// take turns; while another process holds the file, it tries again for a short while.
bool AppendJobLogLine(const std::u16string& path, const std::u16string& line);

// A new descriptor of the rule the printer's mutexes follow (LocalFree it), or null.
void* NewPortObjectDescriptor();
