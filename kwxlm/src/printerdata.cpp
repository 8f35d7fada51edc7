// The command table of the printer-data server: one row per request name.
#include "kwxlm/printerdata.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "access/identity.h"
#include "base/paths.h"
#include "base/sync.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "printer/printerdata.h"
#include "printer/queries.h"
#include "spooler/winsplp.h"
#include "spooler/winspool.h"

namespace kwxlm {

// Answers named requests on a printer port: a request name becomes its position in this table, and
// the same number picks the case in RunRow, so a row moved here must move there too.
// GetPrintDataPort takes the port's command lock and runs the row. Many rows open the port's queue
// to read their arguments from printer data stored under the settings key, then exchange a command
// with the printer through the port's command object. Others answer from state kept in the port.
// The answer goes into the caller's buffer with a byte count, and the row's return value is a
// Win32 error code.
const WCHAR* const kPrinterDataCommand[kPrinterDataCommandCount] = {
    u"RefreshCfg",
    u"Get Config",
    u"Get Caps",
    u"Get Media",
    u"Get Printer ID",
    u"Get Status",
    u"Get ActionID",
    u"Get JobID",
    u"Busy",
    u"GetJobStatus",
    u"GetStatusGeneral",
    u"QueryOffline",
    u"Ping",
    u"GetStatusNError",
    u"CardHeld",
    u"Set Config",
    u"Set Capabilities",
    u"Set Media",
    u"Device Control",
    u"Laminator Response",
    u"Get log",
    u"Secure Action",
    u"Get Secure Action",
    u"GetNONCE",
    u"Key Exchange",
    u"Job Control",
    u"Get EIN",
    u"DisablePolling",
    u"GetContactStatus",
    u"GetContactlessStatus",
    u"Set Service Code",
    u"Set Printer ID",
    u"Set New backup",
    u"Upgrade Firmware",
    u"Reprint Last",
    u"Reset Printer",
    u"Clear Error",
    u"Display Message",
    u"Start Action",
    u"Write Data",
    u"End Action",
    u"Cancel Action",
    u"Smartcard Data",
    u"??",
    u"Get LUTs",
    u"Upgrade LUT",
    u"EMFDespoolingSetting",
};

// Compares whole names in table order and returns the first match as the row index, so "Ping"
// gives 12. A null or unknown name gives -1, which is not a row.
int FindPrinterDataCommand(const WCHAR* name) {
    if (name == nullptr)
        return -1;
    for (int i = 0; i < kPrinterDataCommandCount; ++i)
        if (wcscmp(kPrinterDataCommand[i], name) == 0)
            return i;
    return -1;
}

namespace {

using corvix::printer::kSettingsKey;

constexpr DWORD kHdrSize = sizeof(QVCResponseHdr);
constexpr DWORD kNoAnswer = 1167;     // the printer did not answer as the command needs
constexpr DWORD kUnreachable = 1460;  // "Ping": the network printer does not answer

// The port's queue, opened for one request.
class Queue {
public:
    // The handle may come back null, so each row tests the object before it reads a value. The
    // destructor closes the handle on whichever return the row takes.
    explicit Queue(CQVCPort& port) : h_(port.OpenPortPrinter()) {}
    ~Queue() {
        if (h_)
            ClosePrinter(h_);
    }
    // A copy would hold the same handle and close it a second time.
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE get() const { return h_; }

    // Writes the value only on success, so the caller's starting value survives a failed read. The
    // stored type is fetched but not compared with anything.
    DWORD Dword(const WCHAR* name, DWORD* value) const {
        DWORD type = 0, needed = 0, v = 0;
        const DWORD rc = GetPrinterDataExW(h_, kSettingsKey, name, &type,
                                           reinterpret_cast<LPBYTE>(&v), sizeof v, &needed);
        if (rc == ERROR_SUCCESS)
            *value = v;
        return rc;
    }
    // The size query, then the value's bytes; `sizeRc` is the size query's result.
    DWORD Bytes(const WCHAR* name, std::vector<BYTE>* out, DWORD* sizeRc = nullptr,
                DWORD limit = 0xFFFFFFFFu) const {
        DWORD type = 0, needed = 0;
        // A null buffer of size 0 asks for the length alone. A result other than success ends the
        // read here, before the output vector is touched.
        const DWORD q = GetPrinterDataExW(h_, kSettingsKey, name, &type, nullptr, 0, &needed);
        if (sizeRc)
            *sizeRc = q;
        if (q != ERROR_SUCCESS)
            return q;
        // The limit caps the buffer, not the stored value: with a limit of 16, a 40-byte value is
        // read into 16 bytes and the second call's result tells how that went.
        out->assign(std::min(needed, limit), 0);
        // An empty value counts as success and leaves an empty vector, so rows that need content
        // must test for it themselves.
        if (out->empty())
            return ERROR_SUCCESS;
        return GetPrinterDataExW(h_, kSettingsKey, name, &type, out->data(),
                                 static_cast<DWORD>(out->size()), &needed);
    }

private:
    HANDLE h_;
};

// The count pointer is optional; helpers go through here so that none of them has to test it.
void SetCount(DWORD* returned, DWORD n) {
    if (returned)
        *returned = n;
}

// Sets the count to 4 even when the buffer is missing or too small, so the caller learns the size
// it needs from the failed call.
DWORD PutDword(BYTE* out, DWORD size, DWORD* returned, DWORD value) {
    SetCount(returned, 4);
    if (out == nullptr || size < 4)
        return ERROR_INSUFFICIENT_BUFFER;
    // The buffer is plain bytes with no promised alignment, so the value is copied rather than
    // stored through a DWORD pointer.
    std::memcpy(out, &value, 4);
    return 0;
}

// The reply header, written only when the buffer holds it; the count is 32 either way.
void PutHdr(BYTE* out, DWORD size, DWORD* returned, const QVCResponseHdr& reply) {
    if (out && size >= kHdrSize)
        std::memcpy(out, &reply, kHdrSize);
    SetCount(returned, kHdrSize);
}

// Each 8-bit character becomes one UTF-16 unit, cut at the caller's buffer; the characters
// written without the terminator.
DWORD Widen(const BYTE* text, DWORD length, BYTE* out, DWORD size) {
    // Without room for the terminator nothing is written; this test also keeps size / 2 - 1 below
    // from wrapping around.
    if (out == nullptr || size < 2)
        return 0;
    DWORD chars = 0;
    while (chars < length && text[chars] != 0)
        ++chars;
    // One unit is kept for the terminator. With a 10-byte buffer and the text "Ready", 10 / 2 - 1
    // leaves 4 characters, so "Read" and its terminator fill all 10 bytes.
    chars = std::min(chars, size / 2 - 1);
    for (DWORD i = 0; i < chars; ++i) {
        const char16_t c = text[i];
        std::memcpy(out + 2 * i, &c, 2);
    }
    std::memset(out + 2 * chars, 0, 2);
    return chars;
}

// The count includes the terminator: "Idle" gives (4 + 1) * 2 = 10 bytes. It is 0 when not even a
// terminator fits.
void PutText(const std::vector<BYTE>& text, BYTE* out, DWORD size, DWORD* returned) {
    const DWORD chars = Widen(text.data(), static_cast<DWORD>(text.size()), out, size);
    SetCount(returned, out && size >= 2 ? (chars + 1) * 2 : 0);
}

// A fixed text, at most half the buffer in characters; the characters written.
DWORD PutWide(const WCHAR* text, BYTE* out, DWORD size) {
    if (out == nullptr || size < 2)
        return 0;
    // Takes the shorter of the text and the room left beside the terminator, so a long text is cut
    // and still ends in a zero unit.
    const DWORD chars = std::min<DWORD>(static_cast<DWORD>(wcslen(text)), size / 2 - 1);
    std::memcpy(out, text, chars * 2);
    std::memset(out + 2 * chars, 0, 2);
    return chars;
}

void PutState(CQVCPort& port, const QVCResponseHdr& reply, BYTE* out, DWORD size) {
    if (out && size >= 2) {
        // The port writes into an aligned, zeroed scratch text, which is then copied over the byte
        // buffer. An odd size is rounded down to whole units, so 11 bytes are used as 10. The
        // count is left to the caller.
        std::vector<WCHAR> text(size / 2, 0);
        port.GetReplyStatusText(reply, text.data(), size / 2 * 2);
        std::memcpy(out, text.data(), size / 2 * 2);
    }
}

// The state text with its count (terminator included, at most the buffer): without a count
// the spooler takes the request as not the monitor's and answers from the stored value, which
// fails a command the printer did take.
void PutStateCounted(CQVCPort& port, const QVCResponseHdr& reply, BYTE* out, DWORD size,
                     DWORD* returned) {
    // The state text is first measured in a scratch buffer of its own, because its full length is
    // needed even when the caller's buffer is short. The last unit is not offered to the port, so
    // the text stays terminated.
    std::vector<WCHAR> text(1024, 0);
    port.GetReplyStatusText(reply, text.data(), static_cast<DWORD>(text.size() - 1) * 2);
    const DWORD bytes = static_cast<DWORD>((wcslen(text.data()) + 1) * 2);
    // With no buffer the caller still gets the full size, which makes this a size query.
    if (out == nullptr) {
        SetCount(returned, bytes);
        return;
    }
    PutState(port, reply, out, size);
    // A 10-character state needs 22 bytes; a 15-byte buffer reports 14, the whole units it can
    // hold.
    SetCount(returned, std::min(bytes, size / 2 * 2));
}

// Counts the units before the first zero, stopping at the buffer's end if there is none. The
// terminator is not included, so callers that want it counted add one.
DWORD StateLength(const BYTE* out, DWORD size) {
    if (out == nullptr || size < 2)
        return 0;
    DWORD n = 0;
    while (n < size / 2) {
        char16_t c;
        std::memcpy(&c, out + 2 * n, 2);
        if (c == 0)
            break;
        ++n;
    }
    return n;
}

// The four no-queue answers.
DWORD NoQueue46(const WCHAR* text, BYTE* out, DWORD size, DWORD* returned) {
    // Both handle texts have 22 characters, so with the terminator the answer takes 46 bytes. It
    // is all or nothing: a smaller buffer gets no text and a count of 0.
    const DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * 2);
    if (out && size >= bytes) {
        std::memcpy(out, text, bytes);
        SetCount(returned, bytes);
    } else {
        SetCount(returned, 0);
    }
    return ERROR_INVALID_HANDLE;
}
// Unlike NoQueue46 this cuts the text to fit and does not touch the caller's count.
DWORD NoQueueText(const WCHAR* text, BYTE* out, DWORD size) {
    PutWide(text, out, size);
    return ERROR_INVALID_HANDLE;
}
constexpr const WCHAR* kBadHandle = u"Invalid Printer Handle";
constexpr const WCHAR* kBadHandleLower = u"Invalid Printer handle";

// A reply text read into a zeroed work buffer one byte longer than the capacity.
struct TextRead {
    // The reply header is kept along with the text because rows turn it into a state text or look
    // at its error code and payload length. The result stays 0 if nothing was exchanged.
    QVCResponseHdr reply{};
    std::vector<BYTE> text;
    int ok = 0;
};
// The spare byte lies beyond the capacity given to the printer, so it stays zero and ends the text
// even when the reply fills the whole capacity.
TextRead ReadText(CQVCPort& port, BYTE command, DWORD capacity, BYTE selector, BYTE argument) {
    TextRead r;
    r.text.assign(static_cast<std::size_t>(capacity) + 1, 0);
    // A capacity of 0 sends nothing and leaves the result at 0, so callers take the same path as
    // for a printer that did not answer.
    if (capacity > 0)
        r.ok = port.Cmds()->TransceiveRead(&r.reply, command, r.text.data(), capacity, selector,
                                           argument);
    return r;
}

// The printer's text widened into the answer, else the state of its reply.
void TextOrState(CQVCPort& port, const TextRead& r, BYTE* out, DWORD size, DWORD* returned) {
    if (r.ok) {
        // Here the count leaves out the terminator, unlike PutText: a 4-character text reports 8
        // bytes, not 10. The state branch below counts in the same way.
        SetCount(returned, Widen(r.text.data(), static_cast<DWORD>(r.text.size()), out, size) * 2);
    } else {
        PutState(port, r.reply, out, size);
        SetCount(returned, StateLength(out, size) * 2);
    }
}

// A TEXT row of capacity size: text, else count 0 and 1167.
DWORD TextRow(CQVCPort& port, BYTE command, BYTE selector, BYTE* out, DWORD size, DWORD* returned,
              const WCHAR* okLog = nullptr, const WCHAR* failLog = nullptr) {
    // The capacity is the caller's size in bytes, but each byte read takes two in the answer. A
    // 100-byte buffer lets 100 characters be read, of which PutText keeps 49.
    TextRead r = ReadText(port, command, size, selector, 0);
    if (!r.ok) {
        SetCount(returned, 0);
        if (failLog)
            LMLOG(8, failLog);
        return kNoAnswer;
    }
    if (okLog)
        LMLOG(1, okLog);
    PutText(r.text, out, size, returned);
    return 0;
}

// Decides from owner and mode whether someone other than an administrator could change the file. A
// root-owned file with mode 0644 passes and one with 0666 fails; with 0664 it depends on the
// group.
bool ModeAllowsOnlyAdmins(const struct stat& st) {
    using corvix::access::IsAdministrator;
    using corvix::access::IsServiceAccount;
    // The owner is checked whatever the write bits say, because an owner can change the mode of
    // the file.
    if (st.st_uid != 0 && !IsAdministrator(st.st_uid) && !IsServiceAccount(st.st_uid))
        return false;
    if (st.st_mode & S_IWOTH)
        return false;
    if (st.st_mode & S_IWGRP) {
        // Group write is accepted for group 0 or the administrators' group. If the system has no
        // such group, the optional is empty and only group 0 is left.
        const auto admins = corvix::access::AdministratorsGid();
        if (st.st_gid != 0 && !(admins && *admins == st.st_gid))
            return false;
    }
    return true;
}

// The manual action's data file, when it is a regular file that only administrators can write.
bool OpenActionFile(std::vector<BYTE>* data, DWORD* size) {
    const std::filesystem::path p = corvix::MapWindowsPath(ManualActionFile());
    struct stat st {};
    // lstat looks at the name itself and does not follow a symbolic link, so a link fails the
    // regular-file test even when its target would pass.
    if (p.empty() || lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ModeAllowsOnlyAdmins(st)) {
        // The second lstat tells a missing file, which is normal and stays silent, from one that
        // is there but was refused, which is logged.
        if (!p.empty() && lstat(p.c_str(), &st) == 0)
            LMLOG(8, u"GetPrintDataPort: the action data file may be written by others");
        return false;
    }
    std::ifstream f(p, std::ios::binary);
    if (!f)
        return false;
    // With a vector the whole file is read and the size is the number of bytes read; without one
    // the size comes from the file's status. "Start Action" wants only the size and "Write Data"
    // only the bytes. On failure neither output is written.
    if (data) {
        data->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (size)
            *size = static_cast<DWORD>(data->size());
    } else if (size) {
        *size = static_cast<DWORD>(st.st_size);
    }
    return true;
}

// The requesting client may read the file by its mode bits (the client acts as itself here,
// not as the service).
bool ClientMayRead(const struct stat& st) {
    const DWORD uid = SplThreadClientUid(), gid = SplThreadClientGid();
    // The checks follow the Unix order, where the first class that matches decides alone. An owner
    // with mode 0044 is refused although others may read, and uid 0 passes whatever the mode is.
    if (uid == 0)
        return true;
    if (st.st_uid == uid)
        return (st.st_mode & S_IRUSR) != 0;
    if (st.st_gid == gid)
        return (st.st_mode & S_IRGRP) != 0;
    return (st.st_mode & S_IROTH) != 0;
}

// "Upgrade Firmware" and "Upgrade LUT": the file the client may read goes to the printer.
DWORD UpgradeRow(CQVCPort& port, const Queue& q, bool firmware, BYTE* out, DWORD size,
                 DWORD* returned) {
    std::vector<BYTE> path;
    // The file's path is itself a stored value. The LUT row reads it from "Upload LUT", not from
    // its request name "Upgrade LUT". Without the value the row ends with 0 and sends nothing.
    if (q.Bytes(firmware ? u"Upgrade Firmware" : u"Upload LUT", &path) != ERROR_SUCCESS)
        return 0;
    if (firmware) {
        DWORD type = 0;
        if (q.Dword(u"Firmware Type", &type) != ERROR_SUCCESS)
            return 0;
    }
    // The added zero guarantees an end for the loop below, even if the value was stored without
    // one. Each byte becomes one UTF-16 unit, so the path is taken as 8-bit text.
    path.push_back(0);
    std::u16string wide;
    for (std::size_t i = 0; i < path.size() && path[i] != 0 && wide.size() < 65536; ++i)
        wide.push_back(path[i]);
    const std::filesystem::path native = corvix::MapWindowsPath(wide);
    struct stat st {};
    // stat follows links, so the type and permission tests below look at the file a link points
    // to.
    if (native.empty() || stat(native.c_str(), &st) != 0) {
        PutWide(u"File does not exist", out, size);
        return ERROR_INVALID_HANDLE;
    }
    // The service opens the file with its own rights, so the client's right to read it has to be
    // tested separately. Without this a client could have a file sent that it cannot open itself.
    if (!S_ISREG(st.st_mode) || !ClientMayRead(st)) {
        LMLOG(8, u"GetPrintDataPort: the client may not read %s", wide.c_str());
        return ERROR_ACCESS_DENIED;
    }
    std::ifstream f(native, std::ios::binary);
    std::vector<char> data(static_cast<std::size_t>(st.st_size));
    // The buffer has the size stat reported, so a file that yields fewer bytes fails here and no
    // partial image goes to the printer.
    if (!f || !f.read(data.data(), static_cast<std::streamsize>(data.size())))
        return ERROR_FILE_NOT_FOUND;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(data.data());
    const DWORD length = static_cast<DWORD>(data.size());
    // The upload's result is used twice: as the row's return value and, if the buffer has room for
    // 4 bytes, as the answer itself.
    const DWORD result = static_cast<DWORD>(firmware ? port.UpgradeFirmware(bytes, length)
                                                     : port.UploadLUT(bytes, length));
    if (out && size >= 4) {
        std::memcpy(out, &result, 4);
        SetCount(returned, 4);
    }
    return result;
}

DWORD GetStatusRow(CQVCPort& port, BYTE* out, DWORD size, DWORD* returned) {
    Queue q(port);
    if (!q)
        return NoQueue46(kBadHandle, out, size, returned);
    // The stored selector decides the form of the answer: 0 gives the raw reply header, while the
    // other accepted values give text.
    DWORD selector = 0;
    if (q.Dword(u"Get Status", &selector) != ERROR_SUCCESS)
        return 0;
    if (selector == 0) {
        QVCResponseHdr reply{};
        if (!port.Cmds()->TransceiveStatus(&reply, 0))
            return kNoAnswer;
        PutHdr(out, size, returned, reply);
        return 0;
    }
    // Each byte of the printer's text takes two in the answer, so only half the buffer size is
    // asked for.
    const DWORD half = size / 2;
    if (selector == 2) {
        DWORD action = 0;
        // Selector 2 asks about one action, so its id must be stored first and must not be 0. The
        // id travels as a 4-byte payload.
        if (q.Dword(u"ActionID", &action) != ERROR_SUCCESS || action == 0) {
            SetCount(returned, 0);
            return ERROR_INVALID_PARAMETER;
        }
        QVCResponseHdr reply{};
        std::vector<BYTE> text(static_cast<std::size_t>(half) + 1, 0);
        if (half == 0 || !port.Cmds()->TransceiveWriteRead(&reply, kGetStatus,
                                                           reinterpret_cast<const BYTE*>(&action),
                                                           4, text.data(), half, 2, 0))
            return kNoAnswer;
        PutText(text, out, size, returned);
        return 0;
    }
    // These selectors go to the printer unchanged and need no payload. Others, such as 1, 9 and
    // 10, end in the error below; selector 10 is the one "GetStatusGeneral" sends itself.
    if ((selector >= 3 && selector <= 8) || (selector >= 11 && selector <= 14)) {
        TextRead r = ReadText(port, kGetStatus, half, static_cast<BYTE>(selector), 0);
        if (!r.ok)
            return kNoAnswer;
        PutText(r.text, out, size, returned);
        return 0;
    }
    return ERROR_INVALID_HANDLE;
}

// The media-warning answer of "GetStatusNError".
void MediaWarnings(CQVCPort& port, JobErrorRecord* r) {
    r->ErrorCode = 165;
    // The ids are stored in the port as well as in the record, so later requests that look at the
    // port's error text find 165 there.
    port.m_dwErrorTextId = 165;
    port.m_dwErrorTitleId = 124;
    r->TextId = 165;
    r->TitleId = 124;
    // The record's fields are 16 bits wide, so only the low half of the port's value is kept:
    // 70000 becomes 4464, and 0xFFFF reads back as -1.
    r->RibbonRemaining = static_cast<std::int16_t>(port.m_dwRibbonRemaining & 0xFFFF);
    r->FilmRemaining = static_cast<std::int16_t>(port.m_dwFilmRemaining & 0xFFFF);
    r->TopLaminateRemaining = static_cast<std::int16_t>(port.m_dwTopLaminateRemaining & 0xFFFF);
    r->BottomLaminateRemaining =
        static_cast<std::int16_t>(port.m_dwBottomLaminateRemaining & 0xFFFF);
}

DWORD GetStatusNErrorRow(CQVCPort& port, DWORD job, BYTE* out, DWORD size, DWORD* returned) {
    // The record is delivered whole or not at all, and the count tells the caller how large the
    // buffer must be.
    if (out == nullptr || size < sizeof(JobErrorRecord)) {
        LMLOG(8, u"In GetStatusNError: ERROR_INSUFFICIENT_BUFFER");
        SetCount(returned, sizeof(JobErrorRecord));
        return ERROR_INSUFFICIENT_BUFFER;
    }
    LMLOG(1, u"In GetStatusNError: Job ID: %d, Error: %d PORT:%s", job, port.m_dwLastError.load(),
          port.PortName());
    JobErrorRecord r{};
    // Media warnings are held back while the job is being cancelled.
    const bool warnings = port.m_dwMediaWarnings != 0 && !port.m_bCancelJob;
    bool warningAnswer = false;
    // The error details go only to the job the port has recorded as failing. A request for a
    // different job can still get the media warnings in the branch at the end.
    if (job == port.m_dwErrorJobId) {
        const DWORD text = port.m_dwErrorTextId, title = port.m_dwErrorTitleId;
        DWORD code = 0;
        // The order of these tests matters, because the first match sets the code. Text 336 is
        // taken before title 380 is looked at, and a shown error is taken before media warnings.
        if (text == 336) {
            // The address match turns the same text into a different code: 336 is reported as 799
            // here, and 662 as 798 below.
            code = port.m_bAddressMatch ? 799 : 336;
        } else if (text == 662) {
            code = port.m_bAddressMatch ? 798 : 662;
        } else if (title == 380 || text == 223) {
            code = port.m_dwLastError;
        } else if (text == 352 || text == 186 || text == 354) {
            code = text;
        } else if (port.m_dwShownError != 0) {
            if (port.m_bErrorWndShown) {
                // Bit 16 tells the caller that the error window has buttons, beside the code in
                // the low bits: error 200 with buttons is reported as 65736.
                code = port.m_dwShownError + (port.m_dwErrorButtons != 0 ? 0x10000 : 0);
                port.m_dwMediaWarnings = 0;
            }
        } else if (warnings) {
            warningAnswer = true;
        }
        if (warningAnswer) {
            MediaWarnings(port, &r);
        } else if (code != 0) {
            // The title and text ids are filled only together with a code. With no code they stay
            // 0 from the record's initialisation, even if the port still holds older ids.
            r.ErrorCode = static_cast<std::int32_t>(code);
            r.TitleId = static_cast<std::int32_t>(port.m_dwErrorTitleId);
            r.TextId = static_cast<std::int32_t>(port.m_dwErrorTextId);
        }
    } else if (warnings) {
        MediaWarnings(port, &r);
    }
    // From here on the record is filled whether or not there is an error, so a caller can poll
    // this row for the plain state of the port.
    r.OemPrinter = port.m_bOemPrinter;
    r.PrinterLocked = static_cast<std::int32_t>(port.m_dwPrinterLock);
    // The name is kept in a local string because the log line further down needs its characters to
    // stay alive.
    const std::u16string printer = port.PrinterNameNow();
    corvix::CopyTo(r.PrinterName, 1024, printer);
    corvix::CopyTo(r.PortName, 1024, port.PortName());
    r.PrintState = static_cast<std::int16_t>(port.m_dwCardPrintState & 0xFFFF);
    r.ActionId = static_cast<std::int16_t>(port.m_dwActionId & 0xFFFF);
    // This is the job the port's error belongs to, not the job asked about, cut to 16 bits like
    // the fields before it.
    r.JobId = static_cast<std::int16_t>(port.m_dwErrorJobId & 0xFFFF);
    LMLOG(1, u"In GetStatusNError: %d %d %d %d %d %d", port.m_dwErrorTextId.load(),
          port.m_dwErrorTitleId.load(), r.TextId, r.TitleId, port.m_dwLastError.load(),
          port.m_dwErrorJobId.load());
    LMLOG(1, u"In GetStatusNError: printername:%s portname:%s", printer.c_str(), port.PortName());
    // The record is built locally and copied in one step, so the caller's buffer needs no
    // alignment.
    std::memcpy(out, &r, sizeof r);
    SetCount(returned, sizeof r);
    return 0;
}

DWORD SmallDword(BYTE* out, DWORD size, DWORD* returned, DWORD value) {
    return PutDword(out, size, returned, value);
}

// Runs one row under the lock GetPrintDataPort holds, and relies on its test that the command
// object is not null. The reply starts zeroed, so a row that sends nothing still has a defined
// header to report from.
DWORD RunRow(CQVCPort& port, int index, BYTE* out, DWORD size, DWORD* returned, DWORD job) {
    CQVCCmds& cmds = *port.Cmds();
    QVCResponseHdr reply{};
    switch (index) {
        case 1:
            return TextRow(port, kGetConfig, 0, out, size, returned, u"GetConfiguration Success",
                           u"GetConfiguration Failed");
        case 2:
            return TextRow(port, kGetCapsMedia, 0, out, size, returned, u"GetCapabilities Success",
                           u"GetCapabilities Failed");
        case 3:
            return TextRow(port, kGetCapsMedia, 1, out, size, returned, u"GetMedia Success",
                           u"GetMedia Failed");
        case 4:
            return TextRow(port, kGetPrinterId, 0, out, size, returned);
        case 5:
            return GetStatusRow(port, out, size, returned);
        // This row and the next three answer from fields of the port and send nothing to the
        // printer.
        case 6:
            return SmallDword(out, size, returned, port.m_dwActionId);
        case 7:
            return SmallDword(out, size, returned, port.m_dwjobid);
        case 8:
            // The answer is 1 while the port has a job and 2 when its job id is 0, so a caller
            // must not test it as a plain boolean.
            return SmallDword(out, size, returned, port.m_dwjobid != 0 ? 1 : 2);
        case 9:
            return SmallDword(out, size, returned, static_cast<DWORD>(port.m_dwLastPrintState));
        case 10: {
            if (out == nullptr || size < 1024) {
                SetCount(returned, 0);
                return ERROR_INSUFFICIENT_BUFFER;
            }
            // A busy port answers for itself instead of starting an exchange with the printer. The
            // count of 10 is four characters and a terminator, two bytes each.
            if (port.m_bBusy) {
                PutWide(u"busy", out, size);
                SetCount(returned, 10);
                return 0;
            }
            TextRead r = ReadText(port, kGetStatus, size / 2, 10, 0);
            if (!r.ok) {
                SetCount(returned, 0);
                return kNoAnswer;
            }
            PutText(r.text, out, size, returned);
            return 0;
        }
        case 11: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            // The line status request needs a USB device handle; a queue handle is none.
            return ERROR_INVALID_HANDLE;
        }
        case 12: {
            if (out == nullptr || size < 4) {
                SetCount(returned, 0);
                return ERROR_INSUFFICIENT_BUFFER;
            }
            // Only a network port is probed, by its address. A port of another kind gets 1 without
            // a test.
            if (port.IsNetworkPort() &&
                !corvix::printer::IsPrinterReachable(GetPortIpAddress(port.PortName()))) {
                // The caller gets the 0 in the buffer as well as the error code, so either one
                // tells that the printer is away.
                PutDword(out, size, returned, 0);
                return kUnreachable;
            }
            return PutDword(out, size, returned, 1);
        }
        case 13:
            return GetStatusNErrorRow(port, job, out, size, returned);
        case 14:
            if (out == nullptr || size < 4) {
                SetCount(returned, 0);
                return ERROR_INVALID_PARAMETER;
            }
            return PutDword(out, size, returned, port.m_bCardHeld ? 1 : 0);
        case 15: {
            Queue q(port);
            if (!q)
                return NoQueueText(kBadHandleLower, out, size);
            std::vector<BYTE> v;
            if (q.Bytes(u"Set Config", &v) != ERROR_SUCCESS)
                return 0;
            // Sends the bytes before the first zero, so a stored terminator does not go to the
            // printer.
            const DWORD n =
                static_cast<DWORD>(strnlen(reinterpret_cast<char*>(v.data()), v.size()));
            // The result is not tested: the reply header is the answer, and the row returns 0
            // either way.
            cmds.TransceiveWrite(&reply, kSetConfig, v.data(), n, 0, 0, 0);
            PutHdr(out, size, returned, reply);
            return 0;
        }
        case 16: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            std::vector<BYTE> v;
            if (q.Bytes(u"Set Capabilities", &v) != ERROR_SUCCESS || v.empty())
                return 0;
            const DWORD n =
                static_cast<DWORD>(strnlen(reinterpret_cast<char*>(v.data()), v.size()));
            // Unlike "Set Config" the header goes back only after a successful exchange and into a
            // large enough buffer; otherwise the count of 0 is the sign of failure.
            if (cmds.TransceiveWrite(&reply, kSetCapabilities, v.data(), n, 0, 0, 0) && out &&
                size >= kHdrSize)
                PutHdr(out, size, returned, reply);
            else
                SetCount(returned, 0);
            return 0;
        }
        case 17: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            std::vector<BYTE> v;
            DWORD sizeRc = 0;
            const DWORD rc = q.Bytes(u"Set Media", &v, &sizeRc);
            // The size query's result is tested first: if it failed, that is the error to report,
            // and the read was not tried.
            if (sizeRc != ERROR_SUCCESS)
                return sizeRc;
            if (rc != ERROR_SUCCESS)
                return rc;
            std::vector<BYTE> narrow;
            // The value is UTF-16 with the low byte first, and the printer gets 8-bit text: the
            // bytes 41 00 become "A", and a character above 0xFF becomes "?". An odd last byte is
            // ignored.
            for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
                const char16_t c = static_cast<char16_t>(v[i] | v[i + 1] << 8);
                if (c == 0)
                    break;
                narrow.push_back(c < 0x100 ? static_cast<BYTE>(c) : '?');
            }
            if (narrow.empty())
                return sizeRc;
            // This is the command code that "Get Caps" and "Get Media" read with, used here as a
            // write.
            if (!cmds.TransceiveWrite(&reply, kGetCapsMedia, narrow.data(),
                                      static_cast<DWORD>(narrow.size()), 0, 1, 0)) {
                SetCount(returned, 0);
                return kNoAnswer;
            }
            PutHdr(out, size, returned, reply);
            return 0;
        }
        case 18: {
            Queue q(port);
            if (!q)
                return NoQueueText(kBadHandleLower, out, size);
            std::vector<BYTE> v;
            DWORD sizeRc = 0;
            const DWORD rc = q.Bytes(u"Device control", &v, &sizeRc);
            if (sizeRc != ERROR_SUCCESS)
                return sizeRc;
            if (rc != ERROR_SUCCESS)
                return kNoAnswer;
            if (v.empty())
                return sizeRc;
            // The string takes all the stored bytes, embedded zeros included, so the marker is
            // found wherever it stands in the value.
            const std::string text(v.begin(), v.end());
            if (text.find("<send_lam_debug_cmd>") != std::string::npos) {
                // The laminator's debug reply goes back as its 8-bit text, count its length.
                std::vector<BYTE> debug(245, 0);
                // One byte less than the buffer is offered, so the reply text stays terminated.
                if (!cmds.TransceiveWriteRead(&reply, kDeviceControl, v.data(),
                                              static_cast<DWORD>(v.size()), debug.data(), 244, 0,
                                              0)) {
                    SetCount(returned, 0);
                    return kNoAnswer;
                }
                const DWORD n =
                    static_cast<DWORD>(strnlen(reinterpret_cast<char*>(debug.data()), 244));
                // The length is known only from the reply, so the command has already run when the
                // buffer turns out to be too small. The count then gives the size needed; no
                // terminator is counted.
                if (out == nullptr || size < n) {
                    SetCount(returned, n);
                    return ERROR_INSUFFICIENT_BUFFER;
                }
                std::memcpy(out, debug.data(), n);
                SetCount(returned, n);
                return 0;
            }
            // For a plain command the answer's size is fixed, so it is tested before sending. A
            // caller with a small buffer gets the error and the printer does nothing.
            if (out == nullptr || size < kHdrSize) {
                SetCount(returned, kHdrSize);
                return ERROR_INSUFFICIENT_BUFFER;
            }
            cmds.TransceiveWrite(&reply, kDeviceControl, v.data(), static_cast<DWORD>(v.size()), 0,
                                 0, 0);
            PutHdr(out, size, returned, reply);
            return 0;
        }
        case 19:
            return TextRow(port, kLaminatorResponse, 0, out, size, returned,
                           u"Laminator Response Success", u"Laminator Response Failed");
        case 20: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandleLower, out, size, returned);
            DWORD kind = 0;
            if (q.Dword(u"Get log", &kind) != ERROR_SUCCESS)
                return ERROR_INVALID_DATA;
            // Kinds 4 and 5 need 256 bytes, and 1, 2, 3 and 6 need 2048. Other kinds are passed on
            // with any buffer that is not empty.
            const DWORD need = kind == 4 || kind == 5                             ? 256
                               : kind == 1 || kind == 2 || kind == 3 || kind == 6 ? 2048
                                                                                  : 0;
            if (out == nullptr || size < need || size == 0) {
                SetCount(returned, 0);
                LMLOG(8, u"GetLog Failed");
                return 0;
            }
            // The log goes back as 8-bit text without widening, so the full buffer size can be
            // asked for instead of half.
            TextRead r = ReadText(port, kGetLog, size, static_cast<BYTE>(kind), 0);
            if (!r.ok) {
                SetCount(returned, 0);
                LMLOG(8, u"GetLog Failed");
                return 0;
            }
            const DWORD n =
                static_cast<DWORD>(strnlen(reinterpret_cast<char*>(r.text.data()), size));
            std::memcpy(out, r.text.data(), n);
            if (n < size)
                out[n] = 0;
            SetCount(returned, n + 1);
            LMLOG(1, u"GetLog Success");
            return 0;
        }
        case 21: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            DWORD level = 0;
            std::vector<BYTE> v;
            // Both values must be readable before anything is sent: the level goes along as one
            // byte of the command and the action's bytes are its payload.
            if (q.Dword(u"Secure Level", &level) != ERROR_SUCCESS ||
                q.Bytes(u"Secure Action", &v) != ERROR_SUCCESS)
                return ERROR_INVALID_DATA;
            cmds.TransceiveWrite(&reply, kSecureAction, v.data(), static_cast<DWORD>(v.size()), 0,
                                 static_cast<BYTE>(level), 0);
            PutHdr(out, size, returned, reply);
            return 0;
        }
        case 22:
        case 23: {
            Queue q(port);
            // Without a queue and with less than 46 bytes of room the row goes on. "Get Secure
            // Action" then stops for lack of its stored value, while "GetNONCE" needs no value and
            // still asks the printer.
            if (!q && out && size >= 46) {
                PutWide(kBadHandle, out, size);
                return ERROR_INVALID_HANDLE;
            }
            if (index == 22) {
                std::vector<BYTE> v;
                if (!q || q.Bytes(u"Get Secure Action", &v, nullptr, size) != ERROR_SUCCESS)
                    return ERROR_INVALID_DATA;
                std::vector<BYTE> text(static_cast<std::size_t>(size) + 1, 0);
                if (size > 0 && cmds.TransceiveWriteRead(&reply, kGetSecureAction, v.data(),
                                                         static_cast<DWORD>(v.size()), text.data(),
                                                         size, 0, 0)) {
                    // The reply is copied as raw bytes, so its length comes from the header and
                    // not from a search for a zero. A 300-byte payload in a 256-byte buffer is cut
                    // and reported as 256.
                    if (out)
                        std::memcpy(out, text.data(), std::min(reply.payloadLength, size));
                    SetCount(returned, std::min(reply.payloadLength, size));
                } else {
                    PutState(port, reply, out, size);
                    SetCount(returned, 0);
                }
                return 0;
            }
            TextRead r = ReadText(port, kGetNonce, size, 1, 0);
            TextOrState(port, r, out, size, returned);
            return 0;
        }
        // A missing queue gives only the error code here, with no text and no change to the count.
        case 24: {
            Queue q(port);
            if (!q)
                return ERROR_INVALID_HANDLE;
            std::vector<BYTE> v;
            if (q.Bytes(u"Key Exchange", &v) != ERROR_SUCCESS)
                return ERROR_INVALID_DATA;
            std::vector<BYTE> text(static_cast<std::size_t>(size) + 1, 0);
            if (size == 0 ||
                !cmds.TransceiveWriteRead(&reply, kKeyExchange, v.data(),
                                          static_cast<DWORD>(v.size()), text.data(), size, 0, 0)) {
                SetCount(returned, 0);
                LMLOG(8, u"Key Exchange Failed");
                return kNoAnswer;
            }
            LMLOG(1, u"Key Exchange Success");
            PutText(text, out, size, returned);
            return 0;
        }
        case 25:
        case 35: {
            Queue q(port);
            if (!q && index == 25)
                return NoQueue46(kBadHandle, out, size, returned);
            DWORD value = 0;
            // "Reset Printer" without a queue ends with 0 and sends nothing, while "Job Control"
            // has already answered with the handle text above.
            if (!q ||
                q.Dword(index == 25 ? u"Job Control" : u"Reset Printer", &value) != ERROR_SUCCESS)
                return 0;
            cmds.TransceiveNoData(&reply, index == 25 ? kJobControl : kResetPrinter, 0,
                                  static_cast<BYTE>(value), 0);
            if (index == 25)
                PutStateCounted(port, reply, out, size, returned);
            else
                PutState(port, reply, out, size);
            return 0;
        }
        case 26: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            DWORD value = 0;
            if (const DWORD rc = q.Dword(u"Get EIN", &value); rc != ERROR_SUCCESS)
                return rc;
            // The stored value travels as the argument byte, with selector 0, so only its low 8
            // bits reach the printer.
            TextRead r = ReadText(port, kGetEin, size, 0, static_cast<BYTE>(value));
            TextOrState(port, r, out, size, returned);
            return 0;
        }
        case 27: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            DWORD value = 0;
            // Sets a flag in the port and sends nothing. If the value cannot be read, the flag
            // keeps its state and the row still returns 0.
            if (q.Dword(u"DisablePolling", &value) == ERROR_SUCCESS)
                port.m_bPollingDisabled = value != 0;
            SetCount(returned, 0);
            return 0;
        }
        case 28:
            return SmallDword(out, size, returned, static_cast<DWORD>(port.m_dwContactState));
        case 29:
            return SmallDword(out, size, returned, static_cast<DWORD>(port.m_dwContactlessState));
        case 30: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandleLower, out, size, returned);
            DWORD value = 0;
            if (q.Dword(u"Set Service Code", &value) != ERROR_SUCCESS)
                return 0;
            // The payload is the value's 4 bytes as they lie in memory, not its digits as text.
            cmds.TransceiveWrite(&reply, kSetServiceCode, reinterpret_cast<const BYTE*>(&value), 4,
                                 0, 0, 0);
            PutState(port, reply, out, size);
            return 0;
        }
        case 31: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            std::vector<BYTE> v;
            if (q.Bytes(u"Set Printer ID", &v) != ERROR_SUCCESS)
                return 0;
            // The stored bytes are sent in full, not cut at the first zero as in "Set Config". The
            // header goes back only on success, as in "Set Capabilities".
            if (cmds.TransceiveWrite(&reply, kSetPrinterId, v.data(), static_cast<DWORD>(v.size()),
                                     0, 0, 0) &&
                out && size >= kHdrSize)
                PutHdr(out, size, returned, reply);
            else
                SetCount(returned, 0);
            return 0;
        }
        case 32: {
            Queue q(port);
            DWORD value = 0;
            // A missing queue and an unreadable value take the same path: the error code is put
            // into the reply header, so the caller finds it in the buffer.
            const DWORD rc = q ? q.Dword(u"Set New backup", &value) : ERROR_INVALID_HANDLE;
            if (rc != ERROR_SUCCESS) {
                reply.commandError = static_cast<WORD>(rc);
                PutHdr(out, size, returned, reply);
                return kNoAnswer;
            }
            // Value 2 is sent as a bare command and answered with a header, while value 3 reads a
            // text back. Other values end with 0 and send nothing.
            if (value == 2) {
                const int ok = cmds.TransceiveNoData(&reply, kSetNewBackup, 0, 2, 0);
                // The header's error field is overwritten with the outcome of the exchange, so it
                // no longer shows what the printer put there.
                reply.commandError = ok ? 0 : kReplyNotConnected;
                PutHdr(out, size, returned, reply);
                return 0;
            }
            if (value == 3) {
                // The capacity is fixed and does not depend on the caller's buffer. A full reply
                // of 20480 characters would need 40962 bytes once widened, and PutText cuts it to
                // what fits.
                TextRead r = ReadText(port, kSetNewBackup, 20480, 3, 0);
                if (!r.ok) {
                    reply = QVCResponseHdr{};
                    reply.commandError = kReplyNotConnected;
                    PutHdr(out, size, returned, reply);
                    return kNoAnswer;
                }
                PutText(r.text, out, size, returned);
            }
            return 0;
        }
        case 33:
        case 45: {
            Queue q(port);
            if (!q)
                return NoQueueText(kBadHandle, out, size);
            // Both upgrade requests share one path, and the flag selects the value names and the
            // upload call. The open queue is passed on because the file's path is read from it.
            return UpgradeRow(port, q, index == 33, out, size, returned);
        }
        case 34: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            DWORD value = 0;
            // A failed read is reported inside the header while the row itself returns 0, so the
            // caller has to look at the header's error field.
            if (const DWORD rc = q.Dword(u"Reprint Last", &value); rc != ERROR_SUCCESS) {
                reply.commandError = static_cast<WORD>(rc);
                PutHdr(out, size, returned, reply);
                return 0;
            }
            const int ok =
                cmds.TransceiveNoData(&reply, kReprintLast, 0, 0, static_cast<BYTE>(value));
            reply.commandError = ok ? 0 : kReplyNotConnected;
            PutHdr(out, size, returned, reply);
            return 0;
        }
        case 36: {
            const int ok = cmds.TransceiveNoData(&reply, kClearError, 0, 0, 0);
            // Needs no stored value and so no queue. The state text is written even when the
            // exchange failed, and the return value tells the two cases apart.
            PutStateCounted(port, reply, out, size, returned);
            return ok ? 0 : kNoAnswer;
        }
        case 37: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            std::vector<BYTE> v;
            if (q.Bytes(u"Display Message", &v) != ERROR_SUCCESS)
                return 0;
            cmds.TransceiveWrite(&reply, kDisplayMessage, v.data(), static_cast<DWORD>(v.size()), 0,
                                 0, 0);
            PutState(port, reply, out, size);
            return 0;
        }
        case 38: {
            QVCResponseHdr status{};
            bool auth = false;
            BYTE code[20] = {};
            DWORD nonce = 0;
            // The status comes first because its flags say whether the printer wants host
            // authentication, which decides the size of the command sent below.
            if (cmds.TransceiveStatus(&status, 0)) {
                LMLOG(1, u"GetPrintDataPort:StartAction:GetStatus success");
                if (status.flags & kReplyHostAuth) {
                    LMLOG(1, u"GetPrintDataPort:StartAction:Host Authentication enabled");
                    if (!port.GetAuthenticationCode(code, &nonce))
                        LMLOG(8, u"GetPrintDataPort:StartAction:GetAuthenticationCode() failed");
                    auth = true;
                }
            }
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandleLower, out, size, returned);
            // OpenActionFile writes the length only on success, so a missing or refused file
            // leaves 0xFFFFFFFF to be sent as the length.
            DWORD length = 0xFFFFFFFFu;
            OpenActionFile(nullptr, &length);
            // Bytes 0 to 3 hold the file length and bytes 4 to 23 the authentication code. With
            // authentication all 24 are sent together with the nonce; without it just the first 4,
            // and the nonce argument is 0.
            BYTE payload[24] = {};
            std::memcpy(payload, &length, 4);
            std::memcpy(payload + 4, code, sizeof code);
            cmds.TransceiveWrite(&reply, kStartAction, payload, auth ? 24 : 4, auth ? nonce : 0, 0,
                                 0);
            if (out && size >= 4) {
                std::memcpy(out, &reply.value, 4);
                SetCount(returned, 4);
            }
            return 0;
        }
        case 39: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandleLower, out, size, returned);
            std::vector<BYTE> data;
            // The file is opened and checked again here, as each action step is a separate
            // request. If it is refused nothing is sent, and the state text comes from the zeroed
            // reply.
            if (OpenActionFile(&data, nullptr))
                cmds.TransceiveWriteData(&reply, data.data(), static_cast<DWORD>(data.size()));
            PutState(port, reply, out, size);
            return 0;
        }
        case 40:
            // The command goes out before the mutexes are released, so the end of the action is
            // still covered by them.
            cmds.TransceiveNoData(&reply, kEndAction, 0, 0, 0);
            // The mutexes a Start Action request left held go with its End Action.
            cmds.ReleaseMutexes();
            PutState(port, reply, out, size);
            return 0;
        case 41: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandleLower, out, size, returned);
            std::vector<BYTE> v;
            BYTE args[16] = {};
            // At most 16 bytes are used and a shorter value leaves the rest zero. If the value
            // cannot be read, the command is still sent with zeros.
            if (q.Bytes(u"Cancel Action", &v, nullptr, 16) == ERROR_SUCCESS)
                std::memcpy(args, v.data(), std::min<std::size_t>(v.size(), 16));
            DWORD action = 0;
            // Byte 0 is the selector and bytes 4 to 7 the action id. On a little-endian machine 01
            // 00 00 00 2A 00 00 00 cancels action 42 with selector 1.
            std::memcpy(&action, args + 4, 4);
            cmds.TransceiveNoData(&reply, kCancelAction, action, args[0], 0);
            PutState(port, reply, out, size);
            // StateLength leaves out the terminator, so one unit is added before converting to
            // bytes.
            SetCount(returned, (StateLength(out, size) + 1) * 2);
            return 0;
        }
        case 42:
            return ERROR_NOT_SUPPORTED;
        case 43: {
            SetCount(returned, 0);
            return cmds.TransceiveStatus(&reply, 0) ? ERROR_INSUFFICIENT_BUFFER : 0;
        }
        case 44: {
            Queue q(port);
            if (!q)
                return NoQueue46(kBadHandle, out, size, returned);
            DWORD selector = 0;
            if (q.Dword(u"Get LUTs", &selector) != ERROR_SUCCESS) {
                SetCount(returned, 0);
                return ERROR_INVALID_HANDLE;
            }
            // The size is tested before the exchange, so a small buffer costs no traffic to the
            // printer.
            if (out == nullptr || size < 4096)
                return ERROR_INSUFFICIENT_BUFFER;
            TextRead r = ReadText(port, kGetLuts, size, static_cast<BYTE>(selector), 0);
            if (!r.ok) {
                SetCount(returned, 0);
                return kNoAnswer;
            }
            // An empty text is treated like error 3009: the caller is told the buffer is too
            // small, and the count carries the payload length from the reply header.
            if (r.reply.commandError == 3009 || r.text[0] == 0) {
                SetCount(returned, r.reply.payloadLength);
                return ERROR_INSUFFICIENT_BUFFER;
            }
            // The table goes back as raw bytes without a terminator, at most the buffer's size.
            const DWORD n = std::min(r.reply.payloadLength, size);
            std::memcpy(out, r.text.data(), n);
            SetCount(returned, n);
            return 0;
        }
        // Rows without a case, such as "RefreshCfg" and "EMFDespoolingSetting", return 0 and leave
        // the buffer and the count untouched.
        default:
            return 0;
    }
}

}  // namespace

// Looks up the path in the registry through the functions the spooler gave the monitor, and falls
// back to the fixed default at each step that fails. The result is still a Windows path, which
// OpenActionFile maps to a native one.
std::u16string ManualActionFile() {
    std::u16string path = u"C:\\temp_job.bin";
    PMONITORINIT init = MonitorInit();
    if (init == nullptr || init->pMonitorReg == nullptr)
        return path;
    HANDLE key = nullptr;
    if (init->pMonitorReg->fpOpenKey(HKEY_LOCAL_MACHINE,
                                     u"Software\\Tarsen\\KWX Series Q Card Printer", KEY_READ, &key,
                                     init->hSpooler) != ERROR_SUCCESS)
        return path;
    WCHAR value[1024] = {};
    // The size offered is one unit less than the zeroed buffer, 2046 of 2048 bytes, so the text is
    // terminated even if the registry value is stored without a zero.
    DWORD type = 0, size = sizeof value - sizeof(WCHAR);
    if (init->pMonitorReg->fpQueryValue(key, u"ActionDataFile", &type,
                                        reinterpret_cast<PBYTE>(value), &size,
                                        init->hSpooler) == ERROR_SUCCESS &&
        type == REG_SZ && value[0] != 0)
        path = value;
    // Reached whether or not the value was usable, so an opened key is closed on both paths.
    init->pMonitorReg->fpCloseKey(key, init->hSpooler);
    return path;
}

// The entry point for a request, with the index from FindPrinterDataCommand. The job id matters
// only to "GetStatusNError"; the other rows ignore it.
DWORD GetPrintDataPort(CQVCPort& port, int index, BYTE* out, DWORD size, DWORD* returned,
                       DWORD jobId) {
    // A null port has no printer behind it, so every request succeeds with an empty answer, before
    // the command object is looked at.
    if (port.IsNulPort()) {
        SetCount(returned, 0);
        return 0;
    }
    if (port.Cmds() == nullptr)
        return ERROR_INVALID_HANDLE;
    // One request at a time runs on a port, because rows send commands and change the port's
    // fields. RunRow's many returns all come back here, so the lock is released in one place.
    EnterCriticalSection(&port.m_csCommands);
    const DWORD result = RunRow(port, index, out, size, returned, jobId);
    LeaveCriticalSection(&port.m_csCommands);
    return result;
}

}  // namespace kwxlm
