// Runs a preferences or properties sheet on its own thread as the host shows it, with the
// driver's pages; the test finds each page's window, acts as the user and ends the sheet.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "driverui/sheets.h"
#include "sheet_fixture.h"
#include "ui/compstui.h"
#include "ui/uihost.h"

namespace driverui_test {

// Shows a driver sheet through the common property-sheet UI on a second thread while the test
// thread drives it. Start publishes the runner in Current(), because the sheet function and the
// dialog procedures are plain callbacks with no pointer to it; so one runner can be active at a
// time. At initialisation Sheet lets the driver add its pages to a RecordingHost, then adds the
// same templates and contexts to the real host with Wrapped procedures, which note each window in
// pages. Page polls that map, Press or Join ends the run, and Reset prepares another.
struct SheetRunner {
    static SheetRunner*& Current() {
        static SheetRunner* current = nullptr;
        return current;
    }
    std::mutex mu;
    std::map<WORD, HWND> pages;
    // Runs on the sheet's thread after the driver's initialisation and before the pages are added,
    // so the dialogs start with the changed context.
    std::function<void(corvix::driverui::DocumentSheetContext*)> tweak;
    std::function<void(corvix::driverui::DeviceSheetContext*)> tweakDevice;
    void* ctx = nullptr;
    bool device = false;
    std::thread thread;
    std::atomic<LONG> status{0};
    // Not atomic, unlike status: the sheet's thread writes it through a pointer, so read it only
    // after Join. 99 marks that nothing was written.
    DWORD result = 99;
    HWND sheet = nullptr;

    template <WORD T>
    static INT_PTR Wrapped(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        // The window is noted before the driver's procedure sees the message, so Page can return
        // while the page is still initialising; Fence waits for that to finish.
        if (msg == WM_INITDIALOG) {
            std::lock_guard lock(Current()->mu);
            Current()->pages[T] = hwnd;
        }
        using namespace corvix::driverui;
        switch (T) {
            case kCardSetupTemplate:
                return CardSetupPageProc(hwnd, msg, wParam, lParam);
            case kBlackPanelTemplate:
                return BlackPanelPageProc(hwnd, msg, wParam, lParam);
            case kDeviceTemplate:
                return DevicePageProc(hwnd, msg, wParam, lParam);
            case kImageTemplate:
                return ImagePageProc(hwnd, msg, wParam, lParam);
            case kEncodingTemplate:
                return EncodingPageProc(hwnd, msg, wParam, lParam);
            default:
                return AboutPageProc(hwnd, msg, wParam, lParam);
        }
    }
    static DLGPROC ProcOf(WORD t) {
        // A run-time id has to pick a compile-time instance. An id not listed gets Wrapped<1006>,
        // and its window is then recorded under 1006.
        switch (t) {
            case 1001:
                return &Wrapped<1001>;
            case 1004:
                return &Wrapped<1004>;
            case 1008:
                return &Wrapped<1008>;
            case 1100:
                return &Wrapped<1100>;
            case 1002:
                return &Wrapped<1002>;
            default:
                return &Wrapped<1006>;
        }
    }

    // The driver's own sheet function, its pages' procedures wrapped so the test sees them.
    static LONG Sheet(PROPSHEETUI_INFO* info, LPARAM lParam) {
        using namespace corvix::driverui;
        SheetRunner* self = Current();
        auto real = self->device ? &DevicePropertySheets : &DocumentPropertySheets;
        if (info->Reason != PROPSHEETUI_REASON_INIT)
            return real(info, lParam);
        RecordingHost rec;
        // The driver gets a copy whose host is rec, so its pages are recorded and destroyed
        // instead of reaching the real host unwrapped.
        PROPSHEETUI_INFO inner = *info;
        inner.hComPropSheet = &rec;
        inner.pfnComPropSheet = &RecordingHost::Callback;
        const LONG r = real(&inner, lParam);
        self->ctx = reinterpret_cast<void*>(inner.UserData);
        if (self->ctx && !self->device) {
            auto* ctx = static_cast<DocumentSheetContext*>(self->ctx);
            // rec is gone once this function returns, so the context must refer to the real host.
            ctx->ComPropSheet = *info;
            if (self->tweak)
                self->tweak(ctx);
        }
        if (self->ctx && self->device && self->tweakDevice)
            self->tweakDevice(static_cast<DeviceSheetContext*>(self->ctx));
        for (std::size_t i = 0; i < rec.templates.size(); ++i)
            AddPropertyPage(info, rec.templates[i], ProcOf(rec.templates[i]),
                            reinterpret_cast<void*>(rec.contexts[i]));
        // Later reasons go to the driver with the host's own info, which needs the context set
        // here.
        info->UserData = inner.UserData;
        return r;
    }

    void Start(void* header, bool isDevice = false, bool waitForSheet = true) {
        // Set before the thread starts, as its callbacks read it. The header must stay alive until
        // Join.
        Current() = this;
        device = isDevice;
        thread = std::thread([this, header] {
            status = CommonPropertySheetUIW(nullptr, &SheetRunner::Sheet,
                                            reinterpret_cast<LPARAM>(header), &result);
        });
        // Without the wait, sheet stays null: Press then only joins, and something else has to
        // close the sheet.
        if (waitForSheet)
            sheet = corvix::ui::WaitForDialog(0, 10000);
    }
    HWND Page(WORD t, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            {
                // Held for the look-up but not the sleep, so WM_INITDIALOG on the sheet's thread
                // can take the lock.
                std::lock_guard lock(mu);
                auto it = pages.find(t);
                if (it != pages.end())
                    return it->second;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }
    // Waits until the page's thread has handled everything sent to it so far.
    static void Fence(HWND page) { SendMessageW(page, WM_NULL, 0, 0); }
    // The button must close the sheet. PSBTN_APPLYNOW would leave it open and Join would wait on.
    void Press(WPARAM button) {
        if (sheet)
            SendMessageW(sheet, PSM_PRESSBUTTON, button, 0);
        Join();
    }
    void Join() {
        if (thread.joinable())
            thread.join();
        Current() = nullptr;
    }
    // Ready for another sheet (after Press or Join).
    void Reset() {
        Join();
        std::lock_guard lock(mu);
        pages.clear();
        ctx = nullptr;
        status = 0;
        result = 99;
        sheet = nullptr;
    }
    ~SheetRunner() {
        // Reached when a test leaves early. Destroying a joinable std::thread ends the process, so
        // the sheet is cancelled and joined first; the button is posted so that this thread does
        // not wait for it to be handled.
        if (thread.joinable()) {
            if (sheet)
                PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
            thread.join();
        }
        Current() = nullptr;
    }
};

}  // namespace driverui_test
