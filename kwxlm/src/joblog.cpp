/*
 * Turns a job log record from the card stream into one line of text for the log file named in the
 * job's DEVMODE. WriteJobLog gathers the inputs from the record, the spooler's job data, the
 * printer data and the port, lets JobLogPath build the path and BuildJobLogLine the line, and
 * passes both to AppendJobLogLine. If the printer, the job or the private DEVMODE part cannot be
 * had, or the file name is refused, no line is written. The security descriptor for the port
 * object is also made here.
 */
#include "kwxlm/joblog.h"

#include <cstring>
#include <vector>

#include "access/winsec.h"
#include "base/format.h"
#include "base/sysinfo.h"
#include "base/winerror.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/portsecurity.h"
#include "printer/cardblock.h"
#include "printer/devmode.h"
#include "printer/queries.h"
#include "spooler/winspool.h"

namespace {

// Stops at max, so a full array without a closing zero is not read past its end.
std::size_t Length(const WCHAR* s, std::size_t max) {
    std::size_t n = 0;
    while (n < max && s[n] != 0)
        ++n;
    return n;
}

// A text field of a packed record, which may stand at an odd address.
std::u16string PackedText(const void* field, std::size_t chars) {
    std::u16string out;
    const BYTE* b = static_cast<const BYTE*>(field);
    for (std::size_t i = 0; i < chars; ++i) {
        WCHAR c;
        std::memcpy(&c, b + 2 * i, 2);
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

bool IsDateCode(WCHAR c) {
    return std::u16string_view(u"ABYabdmy").find(c) != std::u16string_view::npos;
}

bool IsTimeCode(WCHAR c) {
    return std::u16string_view(u"HIMS").find(c) != std::u16string_view::npos;
}

// Cuts the text to the room left in the line. The min keeps the unsigned subtraction from
// wrapping: with 5 characters left, a text of 8 adds its first 5, and a full line takes nothing.
void Append(std::u16string& line, std::u16string_view text) {
    const std::size_t room = kJobLogLineChars - std::min(line.size(), kJobLogLineChars);
    line.append(text.substr(0, room));
}

}  // namespace

// Walks the format. After a field, p rests on its last character, and the next pass writes a
// separator and steps over that character and the one behind it. "%J|%U" with job 12 and user ann
// gives "12|ann|", and the last separator is then removed.
std::u16string BuildJobLogLine(const JobLogLineInputs& in) {
    const std::u16string_view format(in.format, Length(in.format, 128));
    const std::size_t recordLength = Length(in.recordFormat, 128);
    const WCHAR sep = in.separator;
    std::u16string line;
    std::size_t p = 0;
    while (p < format.size()) {
        if (format[p] != u'%') {
            Append(line, std::u16string_view(&sep, 1));
            p += 2;
            continue;
        }
        if (++p >= format.size())
            break;
        const WCHAR code = format[p];
        if (IsDateCode(code) || IsTimeCode(code)) {
            const SYSTEMTIME& t = in.time;
            Append(line, IsDateCode(code)
                             ? corvix::FormatW(u"%02d:%02d:%02d", t.wYear, t.wMonth, t.wDay)
                             : corvix::FormatW(u"%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond));
            // Covers a group of three codes: in "%H:%M:%S" p goes from the H at 1 to the S at 7.
            // The first letter alone decides between date and time, and the whole value is written
            // at once.
            p += 6;
        } else if (code == u'D' || code == u'R') {
            if (p + 1 >= format.size())
                break;
            if (code == u'D') {
                // The track number comes from the record's format at the same position, not from
                // the DEVMODE's. R writes no value but skips its digit in the same way.
                const WCHAR digit = p + 1 < recordLength ? in.recordFormat[p + 1] : 0;
                if (digit >= u'1' && digit <= u'3')
                    Append(line, in.tracks[digit - u'1']);
            }
            p += 1;
        } else if (code == u'T') {
            // Fixed text runs to the next separator. In "%TDesk|" it spans 2 to 5, and p is left
            // on the k at 5. Only the first kJobLogStaticChars characters are written, but all of
            // them are skipped.
            std::size_t end = p + 1;
            while (end < format.size() && format[end] != sep)
                ++end;
            const std::u16string_view text = format.substr(p + 1, end - p - 1);
            Append(line, text.substr(0, kJobLogStaticChars));
            if (!text.empty())
                p = end - 1;
        } else if (code == u'J') {
            Append(line, corvix::FormatW(u"%d", in.jobId));
        } else if (code == u'L') {
            Append(line, in.customText);
        } else if (code == u'P') {
            Append(line, in.address);
        } else if (code == u'U') {
            Append(line, in.userName);
        } else if (code == u'Z') {
            Append(line, in.jobGuid);
        } else if (code == u's') {
            Append(line, in.serial);
        }
    }
    if (!line.empty() && line.back() == sep)
        line.pop_back();
    // Added outside Append, so the line end is kept even when the text has reached its limit.
    line += u"\r\n";
    return line;
}

// Builds the path in a fixed folder from the last part of the given name: "C:\logs\shop" becomes
// shop.log there. On false, *why holds the reason for the log.
bool JobLogPath(const WCHAR* logFileName, bool eachDay, const SYSTEMTIME& day, std::u16string* out,
                const WCHAR** why) {
    std::u16string_view name(logFileName, Length(logFileName, 260));
    const std::size_t slash = name.find_last_of(u"\\/");
    if (slash != std::u16string_view::npos)
        name = name.substr(slash + 1);
    if (name.empty() || name == u"." || name == u"..") {
        *why = u"the log file name is empty or names a folder";
        return false;
    }
    // Tested after the folders are cut off, so "C:\shop" passes as shop while "C:shop" is refused.
    if (name.find(u':') != std::u16string_view::npos) {
        *why = u"the log file name holds a drive or stream";
        return false;
    }
    const std::u16string base = corvix::ExpandEnvironmentStrings(u"%ALLUSERSPROFILE%");
    const std::u16string stem(name);
    *out = eachDay ? corvix::FormatW(u"%s\\KWX Series Q\\%s_%02d_%02d_%02d.log", base.c_str(),
                                     stem.c_str(), day.wYear, day.wMonth, day.wDay)
                   : corvix::FormatW(u"%s\\KWX Series Q\\%s.log", base.c_str(), stem.c_str());
    if (out->size() > 511) {
        *why = u"the log file path is too long";
        return false;
    }
    return true;
}

// The conversion call allocates the descriptor and the caller takes it over; null means failure.
void* NewPortObjectDescriptor() {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kPortObjectSddl, SDDL_REVISION_1, &sd,
                                                             nullptr)) {
        LMLOG(1, u"Converted string to SD");
        return sd;
    }
    LMLOG(8, u"Failed to Convert string to SD:%d", GetLastError());
    return nullptr;
}

void CQVCPort::WriteJobLog(const BYTE* recordBytes) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    corvix::printer::JobLogRecord record;
    // Copied because the record may stand at any address in the stream. The caller must supply at
    // least sizeof record bytes.
    std::memcpy(&record, recordBytes, sizeof record);

    HANDLE printer = OpenPortPrinter();
    if (printer == nullptr)
        return;
    DWORD need = 0;
    GetJobW(printer, m_dwjobid, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    const bool haveJob = need > 0 && GetJobW(printer, m_dwjobid, 2, buf.data(), need, &need);
    DWORD serial = 0, type = 0, got = 0;
    if (haveJob &&
        GetPrinterDataExW(printer, u"CORVIX_SETTING", u"SerialNumber", &type,
                          reinterpret_cast<LPBYTE>(&serial), sizeof serial, &got) != ERROR_SUCCESS)
        serial = 0;
    // Closed before the checks that follow, so none of their returns has to do it. The job data
    // lives on in buf.
    ClosePrinter(printer);
    if (!haveJob)
        return;
    const auto* job = reinterpret_cast<const JOB_INFO_2W*>(buf.data());
    const DEVMODEW* dm = job->pDevMode;
    // The private fields are read through the cast below only if the DEVMODE is large enough to
    // hold them.
    if (dm == nullptr || std::size_t{dm->dmSize} + dm->dmDriverExtra < sizeof(_tagCorvixDevMode))
        return;
    const auto* cdm = reinterpret_cast<const _tagCorvixDevMode*>(dm);

    const std::u16string fileName = PackedText(cdm->LogFileName, 260);
    std::u16string path;
    const WCHAR* why = u"";
    if (!JobLogPath(fileName.c_str(), (cdm->LogBits & corvix::printer::kLogCreateEachDay) != 0, now,
                    &path, &why)) {
        LMLOG(8, u"WriteJobLog: no line written: %s", why);
        return;
    }
    // The record's strings come from the job stream: each is bounded by its field.
    auto bounded = [](const void* field, std::size_t chars) { return PackedText(field, chars); };
    const std::u16string tracks[3] = {bounded(record.track1, 211), bounded(record.track2, 211),
                                      bounded(record.track3, 211)};
    const std::u16string custom = bounded(record.customText, 100);
    const std::u16string guid = bounded(record.jobId, 128);
    const std::u16string recordFormat = bounded(record.logFormat, 128);
    const std::u16string format = bounded(cdm->LogFormat, 128);

    // Holds pointers into the strings above and into buf, so these must stay alive until the line
    // is built.
    JobLogLineInputs in;
    in.format = format.c_str();
    in.recordFormat = recordFormat.c_str();
    const std::u16string separator = PackedText(cdm->Seperator, 2);
    // Only the first character of the field is used, and '|' when the field is empty.
    in.separator = separator.empty() ? u'|' : separator[0];
    for (int i = 0; i < 3; ++i)
        in.tracks[i] = tracks[i].c_str();
    in.customText = custom.c_str();
    in.jobGuid = guid.c_str();
    in.userName = job->pUserName ? job->pUserName : u"";
    in.jobId = m_dwjobid;
    // On other ports, or when no address is found, the text stays empty and a P code adds only its
    // separator.
    if (m_bNetworkPort) {
        const DWORD address = GetPortIpAddress(m_szPortName);
        if (address != 0) {
            const BYTE* b = reinterpret_cast<const BYTE*>(&address);
            in.address = corvix::FormatW(u"%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        }
    }
    in.serial = corvix::printer::FormatSerialNumber(serial);
    in.time = now;
    AppendJobLogLine(path, BuildJobLogLine(in));
}
