/*
 * Carries the black panel's card areas between the queue's printer data and the area editor.
 * Loading unpacks 16-byte records into rectangles and hands them to the editor with orientation,
 * unit and card size; saving packs the editor's rectangles the same way and writes them with a
 * read-back check. Loading and writing open their own handle from the queue's name instead of
 * using the sheet's handle. The sleep and the reader of that check can be replaced; both are
 * shared between threads, guarded by one mutex and copied out before they are called.
 */
#include "driverui/areas.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "driverui/pages.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::driverui {
namespace {

std::mutex g_seamMutex;
std::function<void(DWORD)> g_sleep;
std::function<bool(const WCHAR*, const WCHAR*, std::vector<BYTE>&)> g_reader;

// Kind 0, a negative kind and one past the table give null, which ReadAreas answers with an empty
// list and WriteSettingConfirmed by writing nothing.
const WCHAR* KindName(int kind) {
    return kind > 0 && kind < kAreaKindCount ? AreaKindNames[kind] : nullptr;
}

// The first call only asks for the size, so ERROR_MORE_DATA is a good answer there. extra adds
// room for a value that grows before the second call; the buffer is then cut to what was really
// read.
bool ReadValue(HANDLE h, const WCHAR* value, std::vector<BYTE>& out, DWORD extra) {
    DWORD type = 0, needed = 0;
    const DWORD r = GetPrinterDataExW(h, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                                      const_cast<LPWSTR>(value), &type, nullptr, 0, &needed);
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA)
        return false;
    out.assign(needed + extra, 0);
    DWORD got = 0;
    if (GetPrinterDataExW(h, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                          const_cast<LPWSTR>(value), &type, out.data(),
                          static_cast<DWORD>(out.size()), &got) != ERROR_SUCCESS)
        return false;
    out.resize(got);
    return true;
}

bool ReadBack(const WCHAR* printer, const WCHAR* value, std::vector<BYTE>& out) {
    HANDLE h = corvix::printer::OpenPrinterAnyAccess(printer);
    if (h == nullptr)
        return false;
    const bool ok = ReadValue(h, value, out, 4096);
    ClosePrinter(h);
    return ok;
}

// The function is copied under the lock and called outside it, so a long sleep does not hold up
// the setters.
void Pause(DWORD ms) {
    std::function<void(DWORD)> sleep;
    {
        std::lock_guard lock(g_seamMutex);
        sleep = g_sleep;
    }
    if (sleep)
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void SetConfirmSleep(std::function<void(DWORD)> sleep) {
    std::lock_guard lock(g_seamMutex);
    g_sleep = std::move(sleep);
}

void SetConfirmReader(std::function<bool(const WCHAR*, const WCHAR*, std::vector<BYTE>&)> reader) {
    std::lock_guard lock(g_seamMutex);
    g_reader = std::move(reader);
}

std::vector<RECT> ReadAreas(HANDLE printer, int kind) {
    std::vector<RECT> rects;
    const WCHAR* name = KindName(kind);
    std::vector<BYTE> bytes;
    if (name == nullptr || !ReadValue(printer, name, bytes, 0))
        return rects;
    // An incomplete record at the end is ignored: 40 bytes give two rectangles and 8 bytes are
    // left over.
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        std::int32_t v[4];
        std::memcpy(v, bytes.data() + at, 16);
        rects.push_back(RECT{v[0], v[1], v[2], v[3]});
    }
    return rects;
}

void LoadAreaSet(DocumentSheetContext* ctx, int kind, BYTE orientation, BYTE unit) {
    const std::u16string name = PrinterNameOf(ctx->PrinterHandle);
    std::vector<RECT> rects;
    if (HANDLE h = corvix::printer::OpenPrinterAnyAccess(name.c_str())) {
        rects = ReadAreas(h, kind);
        ClosePrinter(h);
    }
    AreaSet set{};
    // SaveAreaSet reverses these mappings, so change them together: orientation 2 becomes 0 and
    // returns as 2, unit 1 becomes 0 and returns as 1.
    set.orientation = orientation == 2 ? 0 : 1;
    set.units = unit == 1 ? 0 : 1;
    const bool cr80 = ctx->DevMode.dmPublic.dmPaperSize == 257;
    set.cardWidth = cr80 ? 952 : 1024;
    set.cardHeight = cr80 ? 578 : 648;
    set.kind = kind;
    // Points into the local vector, which ends with this function.
    set.rects = rects.data();
    set.rectCount = static_cast<std::int32_t>(rects.size());
    InitZonePlanner(name.c_str(), &set);
}

void SaveAreaSet(DocumentSheetContext* ctx, int kind, BYTE* orientation, BYTE* unit) {
    const std::u16string name = PrinterNameOf(ctx->PrinterHandle);
    const int count = GetAreaCount();
    std::vector<RECT> rects(static_cast<std::size_t>(count > 0 ? count : 0), RECT{0, 0, 0, 0});
    AreaSet set{};
    set.kind = kind;
    set.rects = rects.data();
    set.rectCount = static_cast<std::int32_t>(rects.size());
    // On failure the caller's orientation and unit and the stored rectangles stay as they were.
    if (!SaveZonePlanner(name.c_str(), &set))
        return;
    *orientation = set.orientation ? 1 : 2;
    *unit = set.units ? 2 : 1;
    std::vector<BYTE> bytes(rects.size() * 16);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const std::int32_t v[4] = {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
        std::memcpy(bytes.data() + 16 * i, v, 16);
    }
    WriteSettingConfirmed(name.c_str(), KindName(kind), REG_BINARY, bytes.data(),
                          static_cast<DWORD>(bytes.size()));
}

void WriteSettingConfirmed(const WCHAR* printerName, const WCHAR* value, DWORD type,
                           const BYTE* data, DWORD size) {
    if (value == nullptr)
        return;
    HANDLE h = corvix::printer::OpenPrinterAnyAccess(printerName);
    if (h == nullptr)
        return;
    const DWORD r =
        SetPrinterDataExW(h, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                          const_cast<LPWSTR>(value), type, const_cast<LPBYTE>(data), size);
    ClosePrinter(h);
    if (r != ERROR_SUCCESS)
        return;
    std::function<bool(const WCHAR*, const WCHAR*, std::vector<BYTE>&)> reader;
    {
        std::lock_guard lock(g_seamMutex);
        reader = g_reader;
    }
    // Up to 301 reads with 300 pauses of one second, so about five minutes on the calling thread
    // if the value never matches. The caller is not told whether it did.
    for (int attempt = 0; attempt < 301; ++attempt) {
        std::vector<BYTE> back;
        const bool read =
            reader ? reader(printerName, value, back) : ReadBack(printerName, value, back);
        // Only the first size bytes are compared, so a longer stored value also matches; with size
        // 0 any successful read is enough.
        if (read && back.size() >= size && (size == 0 || std::memcmp(back.data(), data, size) == 0))
            return;
        if (attempt < 300)
            Pause(1000);
    }
}

}  // namespace corvix::driverui
