// A property-sheet host that stands in for the window layer's: it runs the driver's sheet
// function once without windows and answers as the test scripted.
#include "spooler/winddiui.h"
#include "ui_recorder.h"

namespace {
testui::Recorder g_rec;
}

extern "C" {

__attribute__((visibility("default"))) testui::Recorder* TestRecorder() {
    return &g_rec;
}

__attribute__((visibility("default"))) LONG CommonPropertySheetUIW(
    HWND, PFN_DrvDocumentPropertySheets pfn, LPARAM lParam, LPDWORD pResult) {
    DWORD answer = 0;
    {
        std::lock_guard lock(g_rec.mu);
        g_rec.calls.push_back("CommonPropertySheetUIW");
        answer = g_rec.sheetAnswer;
    }
    LONG r = pfn(nullptr, lParam);
    if (pResult)
        *pResult = answer;
    return r > 0 ? 1 : -1;
}

}  // extern "C"
