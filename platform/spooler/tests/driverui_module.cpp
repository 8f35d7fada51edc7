// The driver user interface of the tests: records each call and its header, calls back into
// the spooler from DrvConvertDevMode as a driver's first-use set-up does, and can be scripted
// to fail, throw or hold a job back.
#include <cstring>
#include <stdexcept>

#include "registry/winreg.h"
#include "spooler/winddiui.h"
#include "ui_recorder.h"

namespace {

// The module's one record, which TestRecorder hands to the tests. Its mu is held just long enough
// to copy or append, and not while the spooler is being called.
testui::Recorder g_rec;
constexpr LONG kSize = 320;
// 320 - 220 = 100 bytes of private data behind the 220 public ones. Fill writes both parts, so
// dmSize + dmDriverExtra gives kSize again.
constexpr WORD kExtra = kSize - 220;

void Note(const char* what) {
    std::lock_guard lock(g_rec.mu);
    g_rec.calls.push_back(what);
}

// Writes all 320 bytes without asking for the room, so each caller has to compare the buffer size
// with kSize first.
void Fill(PDEVMODEW dm, LPCWSTR name) {
    std::memset(dm, 0, kSize);
    // Stops after 31 characters, so the last of the 32 in dmDeviceName stays the zero from memset.
    // A null name leaves the field empty.
    for (int i = 0; i < 31 && name && name[i]; ++i)
        dm->dmDeviceName[i] = name[i];
    dm->dmSpecVersion = 0x401;
    dm->dmSize = 220;
    dm->dmDriverExtra = kExtra;
    dm->dmFields = DM_COPIES;
    dm->dmCopies = 3;
    std::memset(reinterpret_cast<BYTE*>(dm) + 220, 'D', kExtra);
}

// What a set-up does through the spooler: read the queue, store its descriptor again, write
// printer data.
bool CallBack(LPWSTR name) {
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name, &h, &d))
        return false;
    DWORD need = 0;
    // Asks for the size alone; the call is expected to fail. The 8 spare bytes keep the vector
    // from being empty if need stays 0.
    GetPrinterW(h, 2, nullptr, 0, &need);
    std::vector<BYTE> two(need + 8);
    bool ok = GetPrinterW(h, 2, two.data(), static_cast<DWORD>(two.size()), &need);
    GetPrinterW(h, 3, nullptr, 0, &need);
    std::vector<BYTE> three(need + 8);
    // Each further step runs only if the earlier ones worked, yet ClosePrinter is reached either
    // way.
    ok = ok && GetPrinterW(h, 3, three.data(), static_cast<DWORD>(three.size()), &need);
    ok = ok && SetPrinterW(h, 3, three.data(), 0);
    DWORD one = 1;
    ok = ok && SetPrinterDataExW(h, u"CORVIX_SETTING", u"Init", REG_DWORD,
                                 reinterpret_cast<LPBYTE>(&one), sizeof one) == ERROR_SUCCESS;
    ClosePrinter(h);
    return ok;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) testui::Recorder* TestRecorder() {
    return &g_rec;
}

__attribute__((visibility("default"))) BOOL DrvConvertDevMode(LPWSTR name, PDEVMODEW, PDEVMODEW out,
                                                              LONG* cb, DWORD fMode) {
    Note("DrvConvertDevMode");
    if (fMode != CDM_DRIVER_DEFAULT)
        return TRUE;
    // The size query: it answers 320 in *cb and fails before CallBack runs, so a set-up that asks
    // for the size first is recorded as two calls.
    if (out == nullptr || *cb < kSize) {
        *cb = kSize;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Runs without g_rec.mu, so a spooler call that comes back into this module can still take the
    // lock.
    bool worked = CallBack(name);
    bool fail = false;
    {
        std::lock_guard lock(g_rec.mu);
        g_rec.callbacksWorked = worked;
        fail = g_rec.convertFails;
    }
    if (fail) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    Fill(out, name);
    *cb = kSize;
    return TRUE;
}

__attribute__((visibility("default"))) BOOL DrvPrinterEvent(LPWSTR, INT event, DWORD, LPARAM) {
    std::lock_guard lock(g_rec.mu);
    g_rec.calls.push_back("DrvPrinterEvent");
    g_rec.events.push_back(event);
    return TRUE;
}

__attribute__((visibility("default"))) BOOL DevQueryPrintEx(PDEVQUERYPRINT_INFO info) {
    Note("DevQueryPrintEx");
    std::u16string refuse;
    {
        std::lock_guard lock(g_rec.mu);
        refuse = g_rec.refuseDocument;
    }
    // The job is picked by the form name in its DEVMODE, not by its document name; an empty
    // refuseDocument lets every job pass.
    if (info->pDevMode == nullptr || refuse.empty() ||
        std::u16string(info->pDevMode->dmFormName) != refuse)
        return TRUE;
    const std::u16string why = u"held by the driver";
    // The text has 18 characters, so a buffer of 19 is the smallest that takes it with its zero.
    // cchNeeded becomes 19 whether or not it was copied.
    if (info->pszErrorStr && info->cchErrorStr > why.size())
        std::memcpy(info->pszErrorStr, why.c_str(), (why.size() + 1) * 2);
    info->cchNeeded = static_cast<DWORD>(why.size() + 1);
    return FALSE;
}

__attribute__((visibility("default"))) LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info,
                                                                      LPARAM lParam) {
    auto* dph = reinterpret_cast<PDOCUMENTPROPERTYHEADER>(lParam);
    {
        std::lock_guard lock(g_rec.mu);
        g_rec.calls.push_back("DrvDocumentPropertySheets");
        // Recorded before cbOut is changed below, so the tests see the size the caller passed.
        g_rec.headers.push_back({info != nullptr, dph->cbOut, dph->fMode, dph->pdmIn != nullptr,
                                 dph->pdmOut != nullptr});
        if (g_rec.throwNext) {
            // Cleared before the throw, so one call fails and the next works; unwinding releases
            // the lock.
            g_rec.throwNext = false;
            throw std::runtime_error("driver failure");
        }
    }
    if (dph->fMode == 0 || dph->pdmOut == nullptr) {
        dph->cbOut = kSize;
        return kSize;
    }
    if (dph->fMode & DM_OUT_BUFFER) {
        if (dph->cbOut < static_cast<DWORD>(kSize)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return -1;
        }
        Fill(dph->pdmOut, dph->pszPrinterName);
        // Of the input only the copies are taken over, and only if dmFields marks them: an input
        // of 5 replaces the 3 from Fill.
        if ((dph->fMode & DM_IN_BUFFER) && dph->pdmIn && (dph->pdmIn->dmFields & DM_COPIES))
            dph->pdmOut->dmCopies = dph->pdmIn->dmCopies;
    }
    return 1;
}

__attribute__((visibility("default"))) DWORD DrvDeviceCapabilities(HANDLE, PWSTR, WORD index,
                                                                   void* out, PDEVMODEW) {
    {
        std::lock_guard lock(g_rec.mu);
        g_rec.calls.push_back("DrvDeviceCapabilities");
        g_rec.capabilities.push_back(index);
    }
    if (index != 2)  // DC_PAPERS
        return static_cast<DWORD>(-1);
    // A null out asks for the count alone. Otherwise the caller must have room for two WORDs, 4
    // bytes, as no size is passed.
    if (out) {
        const WORD papers[2] = {257, 258};
        std::memcpy(out, papers, sizeof papers);
    }
    return 2;
}

}  // extern "C"
