// Queue settings in the queue's default DEVMODE, settings files through the settings library,
// and the printer lookups.
#include <cstring>
#include <string>
#include <vector>

#include "../access/access.h"
#include "base/module.h"
#include "base/wstr.h"
#include "bridge/toolbridge.h"
#include "devmode_access.h"

namespace corvix::bridge {
namespace {

using printer::kFeatureEraseCardImmediately;
using printer::kJobDisableErrorPolling;
using printer::kJobEinRequiredMask;
using printer::kJobEinRequiredShift;
using printer::kLogCreateEachDay;
using printer::kLogEnabled;

// Sizes in characters, terminator included: a stored separator is at most one character and a file
// name at most 259. They bound the copies into and out of the DEVMODE, so they must agree with the
// sizes of its fields.
constexpr std::size_t kSeparatorChars = 2, kFormatChars = 128, kFileNameChars = 260;
// GetLog takes the caller's format buffer as 124 characters, four fewer than the DEVMODE's own
// field.
constexpr std::size_t kCallerFormatChars = 124;
constexpr std::size_t kPortChars = 32, kQueueNameChars = 260;
// TheOnlyPrinter compares a queue's driver name with these strings exactly, so a driver installed
// under another name is not counted.
constexpr const WCHAR* kModelNames[] = {u"Tarsen KWX Series Q Network Card Printer",
                                        u"Tarsen KWX Series Q USB Card Printer"};

// A DEVMODE text field: what it holds up to its terminator or its end.
std::u16string FieldText(const WCHAR* field, std::size_t chars) {
    return FromWide(field, chars);
}

// Stores a text that fits the field with its terminator; the rest of the field is cleared.
void StoreField(WCHAR* field, std::size_t chars, std::u16string_view text) {
    // The length is not checked here: SaveLog passes each text through Fits first. Clearing before
    // the copy supplies the terminator and keeps the tail of a longer earlier text out of the
    // field.
    std::memset(field, 0, chars * sizeof(WCHAR));
    std::memcpy(field, text.data(), text.size() * sizeof(WCHAR));
}

// A text that reaches `chars` characters leaves no room for its terminator. For the separator,
// with 2 characters, a comma has size 1 and passes, while two characters give size 2 and are
// refused. An empty text passes and null does not.
bool Fits(const WCHAR* text, std::size_t chars) {
    return text != nullptr && FromWide(text, chars).size() < chars;
}

bool SaveLog(const WCHAR* queue, std::int32_t enabled, std::int32_t daily, const WCHAR* fileName,
             const WCHAR* separator, const WCHAR* format) {
    // A text cut to its field would log to another file or in another form: refused.
    if (!Fits(fileName, kFileNameChars) || !Fits(separator, kSeparatorChars) ||
        !Fits(format, kFormatChars))
        return false;
    Queue q(queue);
    if (!q)
        return false;
    return ChangeDevMode(q.handle(), [&](_tagCorvixDevMode& dm) {
        // Only the lowest bit of each number counts: 1 and 3 switch a flag on, 0 and 2 switch it
        // off. Both flags are cleared first, and the other bits of LogBits keep their values.
        dm.LogBits = (dm.LogBits & ~(kLogEnabled | kLogCreateEachDay)) |
                     (enabled & 1 ? kLogEnabled : 0) | (daily & 1 ? kLogCreateEachDay : 0);
        StoreField(dm.Seperator, kSeparatorChars, separator);
        StoreField(dm.LogFormat, kFormatChars, format);
        StoreField(dm.LogFileName, kFileNameChars, fileName);
        return true;
    });
}

bool GetLog(const WCHAR* queue, bool* enabled, bool* daily, WCHAR* fileName, WCHAR* separator,
            WCHAR* format) {
    // All five outputs are required. They are written only once the DEVMODE has been read, so a
    // false return leaves them as they were.
    if (!enabled || !daily || !fileName || !separator || !format)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    return ReadDevMode(q.handle(), [&](const _tagCorvixDevMode& dm) {
        *enabled = (dm.LogBits & kLogEnabled) != 0;
        *daily = (dm.LogBits & kLogCreateEachDay) != 0;
        CopyTo(fileName, kFileNameChars, FieldText(dm.LogFileName, kFileNameChars));
        CopyTo(separator, kSeparatorChars, FieldText(dm.Seperator, kSeparatorChars));
        CopyTo(format, kCallerFormatChars, FieldText(dm.LogFormat, kFormatChars));
    });
}

// `get` picks the direction: true copies the queue's settings into *ein, *polling and *mag, false
// stores them in the queue. `customLayout` counts only when storing.
bool MagData(const WCHAR* queue, bool* ein, bool* polling, _MagData* mag, bool get,
             bool customLayout) {
    if (!ein || !polling || !mag)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    if (get)
        return ReadDevMode(q.handle(), [&](const _tagCorvixDevMode& dm) {
            *ein = (dm.JobBits & kJobEinRequiredMask) != 0;
            *polling = (dm.JobBits & kJobDisableErrorPolling) != 0;
            // The size is that of the DEVMODE's member, so the caller's record must have the same
            // layout. The store below copies by the same size.
            std::memcpy(mag, &dm.MagData, sizeof dm.MagData);
        });
    return ChangeDevMode(q.handle(), [&](_tagCorvixDevMode& dm) {
        dm.JobBits = static_cast<BYTE>((dm.JobBits & ~kJobEinRequiredMask) |
                                       ((*ein ? 1 : 0) << kJobEinRequiredShift));
        // This starts from the JobBits assigned just above, so the two changes add up. A true
        // *polling sets the bit that disables error polling.
        dm.JobBits = static_cast<BYTE>((dm.JobBits & ~kJobDisableErrorPolling) |
                                       (*polling ? kJobDisableErrorPolling : 0));
        dm.CustomTrackLayout = customLayout ? 1 : 0;
        // The encoding type stays the queue's; the caller learns it.
        mag->MagEncodeType = dm.MagData.MagEncodeType;
        // The copy must follow the line above, or the caller's encoding type would go into the
        // DEVMODE. *mag keeps the queue's type even when the write that follows fails.
        std::memcpy(&dm.MagData, mag, sizeof dm.MagData);
        return true;
    });
}

// Works in both directions like MagData, with `get` choosing between them. All four pointers are
// needed either way.
bool ImageControl(const WCHAR* queue, _ImageControl* image, std::int32_t* icm, bool get,
                  bool* overrideStretch, std::int32_t* stretch) {
    if (!image || !icm || !overrideStretch || !stretch)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    if (get)
        return ReadDevMode(q.handle(), [&](const _tagCorvixDevMode& dm) {
            image->MonoIPOptions = dm.MonoIPOptions;
            image->Brightness = dm.Brightness;
            image->Contrast = dm.Contrast;
            image->Gamma = dm.Gamma;
            image->Saturation = dm.Saturation;
            image->Red = dm.Red;
            image->Green = dm.Green;
            image->Blue = dm.Blue;
            image->SharpeningFilter = dm.SharpeningFilter;
            *icm = static_cast<std::int32_t>(dm.dmPublic.dmICMMethod);
            *stretch = dm.StretchMode;
            *overrideStretch = dm.OverrideStretchMode != 0;
        });
    return ChangeDevMode(q.handle(), [&](_tagCorvixDevMode& dm) {
        // The casts narrow each value to one byte without a range check, so callers keep the
        // signed ones within -128 to 127 and the two BYTE ones within 0 to 255.
        dm.MonoIPOptions = static_cast<BYTE>(image->MonoIPOptions);
        dm.Brightness = static_cast<std::int8_t>(image->Brightness);
        dm.Contrast = static_cast<std::int8_t>(image->Contrast);
        dm.Gamma = static_cast<std::int8_t>(image->Gamma);
        dm.Saturation = static_cast<std::int8_t>(image->Saturation);
        dm.Red = static_cast<std::int8_t>(image->Red);
        dm.Green = static_cast<std::int8_t>(image->Green);
        dm.Blue = static_cast<std::int8_t>(image->Blue);
        dm.SharpeningFilter = static_cast<BYTE>(image->SharpeningFilter);
        // This field belongs to the public part of the DEVMODE, unlike the driver's own fields
        // around it.
        dm.dmPublic.dmICMMethod = static_cast<DWORD>(*icm);
        dm.StretchMode = *stretch;
        dm.OverrideStretchMode = *overrideStretch ? 1 : 0;
        return true;
    });
}

// The settings library of the 64-bit driver folder, bound for one call.
class SettingsLibrary {
public:
    // On failure lib_ stays null and Find gives null for every name, so callers need to test only
    // the function pointer.
    SettingsLibrary() {
        std::vector<WCHAR> dir(1024, 0);
        DWORD need = 0;
        // A string object and not a literal, because the API takes a pointer to non-const text.
        std::u16string env = u"Windows x64";
        // The size is passed in bytes: 1024 characters are 2048. A directory too long for that
        // fails the call.
        if (!GetPrinterDriverDirectoryW(nullptr, env.data(), 1,
                                        reinterpret_cast<LPBYTE>(dir.data()),
                                        static_cast<DWORD>(dir.size() * sizeof(WCHAR)), &need))
            return;
        const std::u16string path = FromWide(dir.data(), dir.size()) + u"\\3\\CorvixDDM.dll";
        lib_ = LoadLibraryW(path.c_str());
    }
    // A pointer obtained from Find may be called only while this object lives.
    ~SettingsLibrary() {
        if (lib_)
            FreeLibrary(lib_);
    }
    FARPROC Find(const char* name) const { return lib_ ? GetProcAddress(lib_, name) : nullptr; }

private:
    HMODULE lib_ = nullptr;
};

using ExportFn = int (*)(HANDLE, const WCHAR*, const DEVMODEW*, const WCHAR*);
using ImportFn = int (*)(HANDLE, const WCHAR*, DEVMODEW*, const WCHAR*);

bool SaveToXml(const WCHAR* queue, const WCHAR* path) {
    if (path == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    // The DEVMODE given to the library lies inside this object's buffer, so `info` must outlive
    // the call.
    QueueInfo2 info;
    if (!info.Read(q.handle()) || info.devmode() == nullptr)
        return false;
    SettingsLibrary ddm;
    auto fn = reinterpret_cast<ExportFn>(ddm.Find("ExportToXML"));
    if (fn == nullptr)
        return false;
    // Only -1 is taken as failure; any other result counts as success.
    return fn(q.handle(), queue, &info.devmode()->dmPublic, path) != -1;
}

bool RestoreFromXml(const WCHAR* queue, const WCHAR* path) {
    if (path == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    QueueInfo2 info;
    if (!info.Read(q.handle()) || info.devmode() == nullptr)
        return false;
    SettingsLibrary ddm;
    auto fn = reinterpret_cast<ImportFn>(ddm.Find("ImportFromXML"));
    // The library gets a writable pointer into info's buffer, and what it changes there is sent to
    // the queue by the Write below. On -1 that Write is skipped.
    if (fn == nullptr || fn(q.handle(), queue, &info.devmode()->dmPublic, path) == -1)
        return false;
    return info.Write(q.handle());
}

bool PrinterPort(const WCHAR* queue, WCHAR* port) {
    if (port == nullptr)
        return false;
    Queue q(queue);
    if (!q)
        return false;
    // This separate size query sets two kinds of failure apart: when it gives 0, `port` is left as
    // it was, while the later failures set it to an empty string.
    DWORD need = 0;
    GetPrinterW(q.handle(), 2, nullptr, 0, &need);
    if (need == 0)
        return false;
    QueueInfo2 info;
    if (!info.Read(q.handle()) || info.info()->pPortName == nullptr) {
        port[0] = 0;
        return false;
    }
    const std::u16string name = FromWide(info.info()->pPortName);
    // A name of 31 characters and its terminator fill the 32, so one of 32 characters is already
    // refused.
    if (name.size() >= kPortChars) {  // a cut name is another port
        port[0] = 0;
        return false;
    }
    CopyTo(port, kPortChars, name);
    return true;
}

// `out` needs room for 260 characters. It can be written even when the result is false, for
// instance when two queues match, so it counts only with true.
bool TheOnlyPrinter(WCHAR* out) {
    if (out == nullptr)
        return false;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD need = 0, count = 0;
    // Called without a buffer just to learn the size, so its own result is ignored.
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &need, &count);
    if (need == 0)
        return false;
    // The records and the strings they point to share this buffer, which must outlive the loop. If
    // the list outgrows it between the two calls, the second call fails and so does the lookup.
    std::vector<BYTE> buf(need);
    if (!EnumPrintersW(flags, nullptr, 2, buf.data(), need, &need, &count))
        return false;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    int matches = 0;
    bool fits = true;
    // The second test keeps each record read inside the buffer, whatever `count` says.
    for (DWORD i = 0; i < count && (i + 1) * sizeof(PRINTER_INFO_2W) <= buf.size(); ++i) {
        const PRINTER_INFO_2W& p = printers[i];
        if (p.pDriverName == nullptr || p.pPrinterName == nullptr)
            continue;
        bool model = false;
        for (const WCHAR* name : kModelNames)
            model = model || wcscmp(p.pDriverName, name) == 0;
        if (!model)
            continue;
        ++matches;
        const std::u16string name = FromWide(p.pPrinterName);
        // Overwritten at each match, but the result uses it only when there was a single one. A
        // name of 259 characters fits, one of 260 does not.
        fits = name.size() < kQueueNameChars;
        if (fits)
            CopyTo(out, kQueueNameChars, name);
    }
    return matches == 1 && fits;
}

}  // namespace
}  // namespace corvix::bridge

using namespace corvix::bridge;

extern "C" bool QVWSaveLog(const WCHAR* queue, std::int32_t enabled, std::int32_t daily,
                           const WCHAR* fileName, const WCHAR* separator, const WCHAR* format) {
    return Guarded(false,
                   [&] { return SaveLog(queue, enabled, daily, fileName, separator, format); });
}

extern "C" bool QVWGetLog(const WCHAR* queue, bool* enabled, bool* daily, WCHAR* fileName,
                          WCHAR* separator, WCHAR* format) {
    return Guarded(false,
                   [&] { return GetLog(queue, enabled, daily, fileName, separator, format); });
}

extern "C" bool QVWSetLastPrintErase(const WCHAR* queue, std::int32_t erase) {
    return Guarded(false, [&] {
        Queue q(queue);
        return q && ChangeDevMode(q.handle(), [&](_tagCorvixDevMode& dm) {
                   // Any non-zero `erase` sets the bit, so a stored 5 is read back by
                   // QVWGetLastPrintErase as 1. The other feature bits are kept.
                   dm.FeatureBits =
                       static_cast<BYTE>((dm.FeatureBits & ~kFeatureEraseCardImmediately) |
                                         (erase != 0 ? kFeatureEraseCardImmediately : 0));
                   return true;
               });
    });
}

extern "C" bool QVWGetLastPrintErase(const WCHAR* queue, std::int32_t* erase) {
    return Guarded(false, [&] {
        if (erase == nullptr)
            return false;
        Queue q(queue);
        return q && ReadDevMode(q.handle(), [&](const _tagCorvixDevMode& dm) {
                   *erase = (dm.FeatureBits & kFeatureEraseCardImmediately) != 0 ? 1 : 0;
               });
    });
}

extern "C" bool QVWMagData(const WCHAR* queue, bool* ein, bool* polling, _MagData* mag, bool get,
                           bool customLayout) {
    return Guarded(false, [&] { return MagData(queue, ein, polling, mag, get, customLayout); });
}

// With `get` false this call stores the settings in the queue instead of reading them.
extern "C" bool QVWGetImageControl(const WCHAR* queue, _ImageControl* image,
                                   std::int32_t* icmMethod, bool get, bool* overrideStretch,
                                   std::int32_t* stretchMode) {
    return Guarded(false, [&] {
        return ImageControl(queue, image, icmMethod, get, overrideStretch, stretchMode);
    });
}

extern "C" bool QVWSaveDEVMODEToXML(const WCHAR* queue, const WCHAR* path) {
    return Guarded(false, [&] { return SaveToXml(queue, path); });
}

extern "C" bool QVWRestoreDEVMODEFromXML(const WCHAR* queue, const WCHAR* path) {
    return Guarded(false, [&] { return RestoreFromXml(queue, path); });
}

extern "C" bool QVWGetPrinterPort(const WCHAR* queue, WCHAR* port) {
    return Guarded(false, [&] { return PrinterPort(queue, port); });
}

extern "C" bool QVWGetTheOnlyPrinter(WCHAR* queue) {
    return Guarded(false, [&] { return TheOnlyPrinter(queue); });
}
