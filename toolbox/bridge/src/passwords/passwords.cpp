// The toolbox's two passwords of a queue: records under "CORVIX_SETTING" whose text is
// protected in the machine scope. A 40-byte value is a record of the earlier, unprotected form.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "../access/access.h"
#include "access/dpapi.h"
#include "base/codepage.h"
#include "base/format.h"
#include "base/localmem.h"
#include "base/sysinfo.h"
#include "base/wstr.h"
#include "bridge/toolbridge.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::bridge {
namespace {

constexpr const WCHAR* kDriverPassword = u"driver password";
constexpr const WCHAR* kAdvancedPassword = u"advanced password";
// Counted in bytes after conversion to the ANSI code page, so a password with multibyte characters
// may reach it in fewer than 32 characters.
constexpr std::size_t kMaxPasswordBytes = 32;
// The 8-byte header and a fixed 32-byte text field.
constexpr std::size_t kEarlierRecordSize = 40;
// Two 32-bit integers: the enabled flag, then the length of the data after it.
constexpr std::size_t kHeaderSize = 8;
constexpr DWORD kMaxRecordSize = 64 * 1024;

// Password bytes do not outlive their use.
void SecureZeroMemory(void* p, std::size_t n) {
    // explicit_bzero is used because a plain memset of memory that is not read again may be
    // optimized away.
    if (p != nullptr && n > 0)
        explicit_bzero(p, n);
}

// An empty result means failure. The machine scope lets a different account on the same computer
// read the record later, which a blob tied to one user would prevent.
std::vector<BYTE> Protect(const std::string& text) {
    DATA_BLOB in{static_cast<DWORD>(text.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE,
                          &out))
        return {};
    std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
    // The output block is allocated by the call and belongs to this function, so it is released
    // with LocalFree once copied.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return blob;
}

// Leaves text unchanged on failure. The plain text in the system's output block is wiped before
// that block is freed.
bool Unprotect(const BYTE* data, std::size_t size, std::string* text) {
    DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(data)};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE,
                            &out))
        return false;
    text->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

bool SetPassword(const WCHAR* value, const WCHAR* queue, const WCHAR* password,
                 std::int32_t enabled) {
    // Turning a password off stores just this zeroed header, so the former password is overwritten
    // and the password argument is not looked at.
    std::vector<BYTE> record(kHeaderSize, 0);
    if (enabled != 0) {
        if (password == nullptr)
            return false;
        std::string text = Utf16ToAnsi(FromWide(password));
        // An empty password cannot be typed; a cut one could never be typed again.
        if (text.empty() || text.size() > kMaxPasswordBytes)
            return false;
        std::vector<BYTE> blob = Protect(text);
        SecureZeroMemory(text.data(), text.size());
        if (blob.empty())
            return false;
        // The stored length is that of the protected blob, not of the typed text: a 200-byte blob
        // makes a 208-byte record.
        const std::int32_t header[2] = {1, static_cast<std::int32_t>(blob.size())};
        std::memcpy(record.data(), header, sizeof header);
        record.insert(record.end(), blob.begin(), blob.end());
    }
    // The queue is opened only once the record is complete, so a refused password leaves the
    // stored value as it was.
    Queue q(queue);
    if (!q)
        return false;
    return SetPrinterDataExW(q.handle(), printer::kSettingsKey, value, REG_BINARY, record.data(),
                             static_cast<DWORD>(record.size())) == ERROR_SUCCESS;
}

// The record's text; false when it does not read as an enabled password.
bool RecordText(const WCHAR* value, const std::vector<BYTE>& record, std::string* text) {
    std::int32_t header[2] = {0, 0};
    if (record.size() < kHeaderSize)
        return false;
    std::memcpy(header, record.data(), sizeof header);
    if (header[0] == 0 || header[1] < 0)
        return false;
    const std::size_t length = static_cast<std::size_t>(header[1]);
    // Size alone marks the earlier form, which means a protected blob must never be exactly 32
    // bytes long. The length here says how much of the fixed text field is in use.
    if (record.size() == kEarlierRecordSize) {
        if (length > kMaxPasswordBytes)
            return false;
        text->assign(reinterpret_cast<const char*>(record.data() + kHeaderSize), length);
        return true;
    }
    // In the protected form the data must fill the record exactly; a cut or padded record is
    // refused before it reaches Unprotect.
    if (length != record.size() - kHeaderSize)
        return false;
    // An enabled record without data reads as an empty password, with nothing to unprotect.
    if (length == 0) {
        text->clear();
        return true;
    }
    if (!Unprotect(record.data() + kHeaderSize, length, text)) {
        OutputDebugStringW(
            FormatW(u"ToolBridge: the \"%s\" record does not unprotect", value).c_str());
        return false;
    }
    return true;
}

// The return value tells whether the query could be made; whether a password is set comes back in
// enabled.
bool GetPassword(const WCHAR* value, const WCHAR* queue, WCHAR* out, std::uint32_t capacity,
                 std::int32_t* enabled) {
    if (enabled == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    std::vector<BYTE> record(kMaxRecordSize);
    DWORD type = 0, got = 0;
    // A value that is absent or cannot be read counts as a password that is off, not as an error.
    if (GetPrinterDataExW(q.handle(), printer::kSettingsKey, value, &type, record.data(),
                          kMaxRecordSize, &got) != ERROR_SUCCESS) {
        *enabled = 0;
        return true;
    }
    record.resize(std::min<DWORD>(got, kMaxRecordSize));
    std::string text;
    const bool readable = RecordText(value, record, &text);
    // The flag is taken from the record only when its text could be read, so a record that does
    // not unprotect is reported as disabled with an empty password.
    std::int32_t flag = 0;
    if (readable)
        std::memcpy(&flag, record.data(), sizeof flag);
    *enabled = flag;
    // A caller that wants only the flag can pass a null buffer or a capacity of 0.
    if (out != nullptr && capacity > 0) {
        const std::u16string wide = readable ? AnsiToUtf16(text) : std::u16string();
        CopyTo(out, capacity, wide);
    }
    SecureZeroMemory(text.data(), text.size());
    SecureZeroMemory(record.data(), record.size());
    return true;
}

}  // namespace
}  // namespace corvix::bridge

using namespace corvix::bridge;

// The unnamed third parameter is accepted but has no effect; the password's length is found from
// its text.
extern "C" bool QVWSetDriverPassword(const WCHAR* queue, const WCHAR* password, std::uint32_t,
                                     std::int32_t enabled) {
    return Guarded(false, [&] { return SetPassword(kDriverPassword, queue, password, enabled); });
}

extern "C" bool QVWSetAdvPassword(const WCHAR* queue, const WCHAR* password, std::uint32_t,
                                  std::int32_t enabled) {
    return Guarded(false, [&] { return SetPassword(kAdvancedPassword, queue, password, enabled); });
}

extern "C" bool QVWGetDriverPassword(const WCHAR* queue, WCHAR* password, std::uint32_t capacity,
                                     std::int32_t* enabled) {
    return Guarded(
        false, [&] { return GetPassword(kDriverPassword, queue, password, capacity, enabled); });
}

extern "C" bool QVWGetAdvPassword(const WCHAR* queue, WCHAR* password, std::uint32_t capacity,
                                  std::int32_t* enabled) {
    return Guarded(
        false, [&] { return GetPassword(kAdvancedPassword, queue, password, capacity, enabled); });
}
