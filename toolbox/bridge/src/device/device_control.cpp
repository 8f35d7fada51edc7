// Device control, maintenance requests, the monitor's switches and settings of a queue, the
// configuration backup, firmware and lookup-table files.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../access/access.h"
#include "base/codepage.h"
#include "base/fileapi.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/wstr.h"
#include "bridge/toolbridge.h"
#include "com/com.h"
#include "printer/printerdata.h"
#include "qvj/devicecontrol.h"
#include "qvj/jobxml.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::bridge {
namespace {

// Capacity of the reply buffers that are only tested for an answer or for a good header. Replies
// whose text is used have sizes of their own below.
constexpr DWORD kReplySize = 1024;
constexpr DWORD kLaminatorReplySize = 260;
constexpr DWORD kLaminatorResponseReply = 512;
// Capacity passed to CopyTo for the caller's buffer. QVWLaminatorCmdResponse has no size
// parameter, so its caller must provide at least this many chars.
constexpr std::size_t kLaminatorOut = 260;
constexpr DWORD kConfigReply = 40240;
constexpr std::uint32_t kBusyCode = 5;

// The composer needs COM on the calling thread.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        // S_FALSE, COM already initialised on this thread, counts as success too and needs its own
        // release. If the thread is in another apartment model the call fails, and a release here
        // would undo an initialisation that is not ours.
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }

private:
    HRESULT hr_;
};

// Sends one composed device_control text: without its closing line break and without a
// terminator. True when it was written, answered and the printer reported no command error; a
// busy printer sets the code to 5.
bool SendDeviceControl(const WCHAR* queue, int composed, const char* text, std::int32_t* code) {
    Queue q(queue);
    if (!q)
        return false;
    // The exports pass 0 for a null command as well as for a composer that failed, so in both
    // cases nothing reaches the printer.
    if (!composed)
        return false;
    // Bounded by the size of the exports' text buffers, so a text that fills its buffer without a
    // terminator is not read past the end.
    std::size_t n = strnlen(text, kDeviceControlSize);
    // Only a full CR LF pair at the very end is dropped: a text of 40 bytes that ends in one goes
    // out as 38, while a lone line feed stays.
    if (n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n')
        n -= 2;
    BYTE reply[kReplySize] = {};
    DWORD length = 0;
    const bool answered = ArgumentThenRead(q, u"Device Control", text, static_cast<DWORD>(n), reply,
                                           sizeof reply, &length);
    // Bit 0 of byte 12 marks the busy printer; the length test makes sure that byte was part of
    // the reply. The code is set before the header is judged, so it can arrive together with a
    // false result. In every other case it is left as it was, so the caller has to initialise it.
    if (answered && length > 12 && (reply[12] & 0x01) && code)
        *code = kBusyCode;
    return answered && ReplyHeaderOk(reply, length);
}

// Reads one DWORD from the queue's settings key. A queue that does not open, a missing value and a
// value of the wrong size all give `absent`, so the caller cannot tell them apart.
std::int32_t ReadSettingDword(const WCHAR* queue, const WCHAR* value, std::int32_t absent) {
    Queue q(queue);
    if (!q)
        return absent;
    DWORD v = 0, type = 0, got = 0;
    // The stored type is not examined, only the size. A two-byte value would fill just half of v,
    // so it counts as absent; a value longer than four bytes already fails in the call itself.
    if (GetPrinterDataExW(q.handle(), printer::kSettingsKey, value, &type,
                          reinterpret_cast<LPBYTE>(&v), sizeof v, &got) != ERROR_SUCCESS ||
        got != sizeof v)
        return absent;
    return static_cast<std::int32_t>(v);
}

// A failed read empties `out` and returns false. A reply that arrives but cannot be parsed also
// empties it, yet returns true, because the result tells only whether the laminator answered.
bool LaminatorResponse(const WCHAR* queue, char* out) {
    if (out == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    std::vector<BYTE> reply(kLaminatorResponseReply, 0);
    DWORD length = 0;
    if (!DirectRead(q.handle(), u"Laminator Response", reply.data(), kLaminatorResponseReply,
                    &length)) {
        out[0] = 0;
        return false;
    }
    // An answer of no length is a success with nothing to parse; `out` keeps what the caller had
    // in it.
    if (length == 0)
        return true;
    // The reply is taken as wide text and narrowed, since the parser works on a char string.
    const std::string text = AnsiText(WideReply(reply.data(), kLaminatorResponseReply, length));
    std::vector<char> response(Corvix::kLaminatorResponseSize, 0);
    Corvix::CQVJNDC ndc;
    // Clearing the first char discards whatever a failed parse may have left in the buffer.
    if (!ndc.GetLaminatorResponse(text.c_str(), response.data()))
        response[0] = 0;
    CopyTo(out, kLaminatorOut,
           std::string_view(response.data(), strnlen(response.data(), response.size())));
    return true;
}

// Replaces an existing file. A write that stores fewer bytes than asked counts as a failure, which
// SetNewBackup relies on before it goes on to the reset.
bool WriteWhole(const WCHAR* path, const std::string& text) {
    HANDLE f =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    // CloseHandle stands first so that it runs even when the write failed; with the operands
    // swapped, a failed write would leak the handle.
    return CloseHandle(f) && ok;
}

// The factory reset is asked only once the configuration is saved whole: the file is then
// the only record of it.
bool SetNewBackup(const WCHAR* queue, const WCHAR* path) {
    if (path == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    // Held until the function returns, so one lock covers the argument, the reading of the
    // configuration and the final request under the argument's name.
    auto lock = q.LockRequests();
    if (WriteArgument(q.handle(), u"Set New backup", DWORD{2}) != ERROR_SUCCESS)
        return false;
    std::vector<BYTE> config(kConfigReply, 0);
    DWORD length = 0;
    // A reply of one byte or none holds no configuration, and the function stops before it touches
    // the file.
    if (!QueryPrinterData(q.handle(), u"Get Config", config.data(), kConfigReply, &length) ||
        length <= 1)
        return false;
    const std::string text = AnsiText(WideReply(config.data(), kConfigReply, length));
    // The empty text is tested first, so an existing backup at this path is not replaced by an
    // empty file.
    if (text.empty() || !WriteWhole(path, text))
        return false;
    BYTE reply[kReplySize] = {};
    return QueryPrinterData(q.handle(), u"Set New backup", reply, sizeof reply, &length) &&
           ReplyHeaderOk(reply, length);
}

// Only the path and the type are handed over here; the firmware file itself is not opened.
bool UpgradeFirmware(const WCHAR* queue, const char* path, std::int32_t type) {
    if (path == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    auto lock = q.LockRequests();
    // Both arguments have to be in place before the read at the end, which asks under the name the
    // path was written to. The path goes without its terminator, unlike the one in UploadLut.
    if (WriteArgument(q.handle(), u"Upgrade Firmware", path,
                      static_cast<DWORD>(std::strlen(path))) != ERROR_SUCCESS ||
        WriteArgument(q.handle(), u"Firmware Type", static_cast<DWORD>(type)) != ERROR_SUCCESS)
        return false;
    BYTE reply[kReplySize] = {};
    DWORD length = 0;
    // Success means that the request was answered; the content of the reply is not examined.
    return DirectRead(q.handle(), u"Upgrade Firmware", reply, sizeof reply, &length);
}

// A job file of this call only: a new name in TEMP, created exclusively for its owner, removed
// when the call ends.
class JobFile {
public:
    JobFile() {
        WCHAR temp[4096] = {};
        DWORD n = GetEnvironmentVariableW(u"TEMP", temp, 4096);
        // The call returns 0 when TEMP is unset, and the needed size when the value does not fit
        // into 4096 characters. Both cases fall back to the fixed directory.
        std::u16string dir = n > 0 && n < 4096 ? std::u16string(temp, n) : u"C:\\Windows\\Temp";
        // Another name is tried only when the file could not be created, for instance because the
        // name is taken. Missing random bytes or a path that cannot be mapped end the attempts,
        // and path() stays empty.
        for (int attempt = 0; attempt < 16 && windowsPath_.empty(); ++attempt) {
            BYTE random[8];
            if (!RandomBytes(random, sizeof random))
                return;
            std::u16string name = dir + u"\\caltjob-";
            // Each byte becomes two hex digits, 0x0A giving "0a", so the eight bytes make a fixed
            // 16 digits.
            for (BYTE b : random)
                name += FormatW(u"%02x", b);
            name += u".bin";
            const std::filesystem::path native = MapWindowsPath(name);
            if (native.empty())
                return;
            // O_EXCL makes the creation fail if anything already has that name, a symbolic link
            // included, so no foreign file is opened. Mode 0600 keeps other users out.
            const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                continue;
            ::close(fd);
            // The native path is kept for the removal, the Windows form for the job creator and
            // the printer. Setting the latter also ends the loop.
            native_ = native;
            windowsPath_ = Utf16ToAnsi(name);
        }
    }
    ~JobFile() {
        if (!native_.empty()) {
            // With an error code the removal does not throw out of the destructor, and a file that
            // is already gone does no harm.
            std::error_code ec;
            std::filesystem::remove(native_, ec);
        }
    }
    // Empty when no file could be created; callers must test it before use.
    const std::string& path() const { return windowsPath_; }

private:
    static bool RandomBytes(BYTE* out, std::size_t n);
    std::filesystem::path native_;
    std::string windowsPath_;
};

// A read of fewer than n bytes sets the stream's fail state, and so does a device that did not
// open, so one test covers both.
bool JobFile::RandomBytes(BYTE* out, std::size_t n) {
    std::ifstream in("/dev/urandom", std::ios::binary);
    return static_cast<bool>(
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)));
}

// Wraps a lookup table, from memory or from a file, into a temporary job file and has the printer
// load it by path.
bool UploadLut(const WCHAR* queue, const char* path, const std::uint8_t* table,
               std::uint32_t length) {
    std::vector<unsigned char> data;
    // The caller's table wins over the path, but only if its first byte is not zero. The length is
    // tested before that byte is read.
    if (table != nullptr && length > 0 && table[0] != 0) {
        // The table with one terminator behind it, never a byte past the caller's.
        data.assign(table, table + length);
        // A table of 256 bytes is passed on as 257. Data read from a file gets no such extra byte.
        data.push_back(0);
    } else {
        if (path == nullptr)
            return false;
        const std::filesystem::path native = MapWindowsPath(AnsiToUtf16(path));
        std::ifstream in(native, std::ios::binary);
        if (native.empty() || !in)
            return false;
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            return false;
    }
    // Declared before the queue and the lock, so it is destroyed after them: the file exists until
    // the printer's reply has been read.
    JobFile job;
    if (job.path().empty())
        return false;
    CCaltJobCreator creator;
    // A writable copy, because the creator takes a non-const pointer while path() returns a const
    // string.
    std::string jobPath = job.path();
    if (!creator.CreateCALTJobFile(data.data(), static_cast<ULONG>(data.size()), jobPath.data()))
        return false;
    Queue q(queue);
    if (!q)
        return false;
    auto lock = q.LockRequests();
    BYTE reply[kReplySize] = {};
    DWORD got = 0;
    // The order matters: the path goes first, terminator included, then the upgrade is triggered,
    // then its answer is read. The chain stops at the first step that fails.
    return WriteArgument(q.handle(), u"Upload LUT", jobPath.c_str(),
                         static_cast<DWORD>(jobPath.size() + 1)) == ERROR_SUCCESS &&
           TriggerRequest(q.handle(), u"Upgrade LUT") == ERROR_SUCCESS &&
           DirectRead(q.handle(), u"Upgrade LUT", reply, sizeof reply, &got);
}

}  // namespace
}  // namespace corvix::bridge

using namespace corvix::bridge;

extern "C" bool QVWDeviceControlCmdMotor(const WCHAR* queue, const WCHAR* command, float rpm,
                                         std::int32_t period, bool forward, std::int32_t state,
                                         std::int32_t speed, std::int32_t* code) {
    return Guarded(false, [&] {
        ComScope com;
        std::vector<char> text(kDeviceControlSize, 0);
        CDeviceControl dc;
        // The composer takes its values in another order than this export: state, period, rpm,
        // speed, forward.
        const int ok =
            command ? dc.RunMotorCommand(command, state, period, rpm, speed, forward, text.data())
                    : 0;
        return SendDeviceControl(queue, ok, text.data(), code);
    });
}

extern "C" bool QVWDeviceControlCmdCalibrate(const WCHAR* queue, const WCHAR* command,
                                             std::int32_t value, float first, float second,
                                             std::int32_t* code) {
    return Guarded(false, [&] {
        ComScope com;
        std::vector<char> text(kDeviceControlSize, 0);
        CDeviceControl dc;
        const int ok =
            command ? dc.RunCalibrateCommand(command, value, second, first, text.data()) : 0;
        return SendDeviceControl(queue, ok, text.data(), code);
    });
}

extern "C" bool QVWDeviceControlCmdOthers(const WCHAR* queue, const WCHAR* command,
                                          const WCHAR* text, const char* text8, bool flag,
                                          std::int32_t* code) {
    return Guarded(false, [&] {
        ComScope com;
        std::vector<char> out(kDeviceControlSize, 0);
        CDeviceControl dc;
        // Only the command is tested for null here; both texts go to the composer as they came.
        const int ok = command ? dc.RunOtherCommands(command, text, text8, flag, out.data()) : 0;
        return SendDeviceControl(queue, ok, out.data(), code);
    });
}

extern "C" bool QVWDeviceControlCmdRFID(const WCHAR* queue, const WCHAR* command, std::int32_t a,
                                        std::int32_t b, std::int32_t* code) {
    return Guarded(false, [&] {
        ComScope com;
        std::vector<char> out(kDeviceControlSize, 0);
        CDeviceControl dc;
        const int ok = command ? dc.RunRFIDCommands(command, a, b, out.data()) : 0;
        return SendDeviceControl(queue, ok, out.data(), code);
    });
}

extern "C" bool QVWDeviceControlCmdLaminator(const WCHAR* queue, const char* command) {
    return Guarded(false, [&] {
        if (command == nullptr)
            return false;
        Queue q(queue);
        if (!q)
            return false;
        BYTE reply[kLaminatorReplySize] = {};
        DWORD length = 0;
        // The command is sent as the caller wrote it: nothing is composed, a closing line break
        // stays, and neither the busy bit nor the reply header is looked at.
        return ArgumentThenRead(q, u"Device Control", command,
                                static_cast<DWORD>(strnlen(command, kDeviceControlSize)), reply,
                                sizeof reply, &length);
    });
}

extern "C" bool QVWLaminatorCmdResponse(const WCHAR* queue, char* out) {
    return Guarded(false, [&] { return LaminatorResponse(queue, out); });
}

extern "C" bool QVWClearError(const WCHAR* queue) {
    return Guarded(false, [&] {
        Queue q(queue);
        BYTE reply[kReplySize] = {};
        DWORD length = 0;
        // The queue is tested first, so its handle is used only if it opened.
        return q && DirectRead(q.handle(), u"Clear Error", reply, sizeof reply, &length);
    });
}

extern "C" bool QVWReprintLast(const WCHAR* queue, std::int32_t value) {
    return Guarded(false, [&] {
        Queue q(queue);
        BYTE reply[kReplySize] = {};
        DWORD length = 0;
        // Here the reply header must be good as well; QVWJobControl below is content with an
        // answer.
        return q &&
               RequestWithDword(q, u"Reprint Last", static_cast<DWORD>(value), reply, sizeof reply,
                                &length) &&
               ReplyHeaderOk(reply, length);
    });
}

extern "C" bool QVWJobControl(const WCHAR* queue, std::int32_t value) {
    return Guarded(false, [&] {
        Queue q(queue);
        BYTE reply[kReplySize] = {};
        DWORD length = 0;
        return q && DwordThenRead(q, u"Job Control", static_cast<DWORD>(value), reply, sizeof reply,
                                  &length);
    });
}

extern "C" bool QVWDisablePolling(const WCHAR* queue, bool disable) {
    return Guarded(false, [&] {
        Queue q(queue);
        DWORD reply = 0, length = 0;
        return q && RequestWithDword(q, u"DisablePolling", disable ? 1 : 0, &reply, sizeof reply,
                                     &length) == 1;
    });
}

extern "C" std::int32_t QVWRefreshPrinterName(const WCHAR* queue) {
    return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
        if (queue == nullptr)
            return 0;
        // The queue name is part of the request name: for a queue "Card1" it reads "Refresh
        // PrinterNameCard1".
        const std::u16string request = u"Refresh PrinterName" + corvix::FromWide(queue);
        // The fixed part has 19 characters, so queue names of up to 1005 pass.
        if (request.size() > 1024)
            return 0;
        HANDLE h = nullptr;
        // This call opens its own handle with full access instead of using Queue, so it must close
        // the handle itself.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        if (!OpenPrinterW(const_cast<LPWSTR>(queue), &h, &defaults))
            return 0;
        BYTE reply[kReplySize] = {};
        DWORD length = 0;
        // The trigger and the read must use the same name. The result is kept until the handle is
        // closed.
        const bool ok =
            TriggerRequest(h, request.c_str()) == ERROR_SUCCESS &&
            ReadPrinterData(h, request.c_str(), reply, sizeof reply, &length) == ERROR_SUCCESS;
        ClosePrinter(h);
        return ok ? 1 : 0;
    });
}

extern "C" std::int32_t QVWSuppressErrorMessages(const WCHAR* queue, std::int32_t value) {
    return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
        Queue q(queue);
        return q && WriteArgument(q.handle(), u"KillPopup", static_cast<DWORD>(value)) ==
                           ERROR_SUCCESS
                   ? 1
                   : 0;
    });
}

extern "C" std::int32_t QVWGetSuppressErrorMessages(const WCHAR* queue) {
    // 0 stands both for a stored 0 and for a setting that could not be read.
    return Guarded<std::int32_t>(0, [&] { return ReadSettingDword(queue, u"KillPopup", 0); });
}

extern "C" std::int32_t QVWGetReaderSN(const WCHAR* queue) {
    // Here -1 is the answer for an unreadable value, so that a stored 0 can still be told apart.
    return Guarded<std::int32_t>(-1, [&] { return ReadSettingDword(queue, u"ReaderSN", -1); });
}

extern "C" bool QVWSetNewBackup(const WCHAR* queue, const WCHAR* path) {
    return Guarded(false, [&] { return SetNewBackup(queue, path); });
}

extern "C" bool QVWUpgradeFirmware(const WCHAR* queue, const char* path, std::int32_t type) {
    return Guarded(false, [&] { return UpgradeFirmware(queue, path, type); });
}

extern "C" bool QVWUploadLUT(const WCHAR* queue, const char* path, const std::uint8_t* table,
                             std::uint32_t length) {
    return Guarded(false, [&] { return UploadLut(queue, path, table, length); });
}
