// A queue with its first-use set-up done and a stored DEVMODE, the resource library of the
// driver folder, and a recording host for the sheets' pages.
#pragma once

#include <cstring>
#include <vector>

#include "base/module.h"
#include "driverui/module.h"
#include "driverui/setup.h"
#include "driverui/sheets.h"
#include "printer/devmode.h"
#include "queue_fixture.h"
#include "spooler/winddiui.h"

namespace driverui_test {

// The page a driver hands the host: HPROPSHEETPAGE holds the PROPSHEETPAGEW it was made from.
inline WORD TemplateOf(HPROPSHEETPAGE page) {
    const auto* p = reinterpret_cast<const PROPSHEETPAGEW*>(page);
    return static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p->pszTemplate));
}

// Stands in for the property-sheet host. Info passes this object's address as hComPropSheet and
// the static Callback casts it back, so the object must neither move nor go away while an info
// made from it is in use.
struct RecordingHost {
    std::vector<WORD> templates;
    std::vector<LPARAM> contexts;
    bool refuse = false;
    LONG_PTR lastResult = -7;
    static LONG_PTR Callback(HANDLE h, UINT function, LPARAM a, LPARAM b) {
        auto* self = static_cast<RecordingHost*>(h);
        if (function == CPSFUNC_SET_RESULT) {
            self->lastResult = b;
            return 1;
        }
        // Any other request answers 0, and so does an add while refuse is set. The page is then
        // neither recorded nor destroyed here.
        if (function != CPSFUNC_ADD_HPROPSHEETPAGE || self->refuse)
            return 0;
        auto page = reinterpret_cast<HPROPSHEETPAGE>(a);
        self->templates.push_back(TemplateOf(page));
        self->contexts.push_back(reinterpret_cast<const PROPSHEETPAGEW*>(page)->lParam);
        // The template and lParam are read before this, because the handle is dead afterwards.
        // Returning the non-null handle value tells the driver that the page was added.
        DestroyPropertySheetPage(page);
        return a;
    }
    PROPSHEETUI_INFO Info(void* header) {
        PROPSHEETUI_INFO info{};
        info.cbSize = sizeof info;
        info.hComPropSheet = this;
        info.pfnComPropSheet = &RecordingHost::Callback;
        info.lParamInit = reinterpret_cast<LPARAM>(header);
        info.Reason = PROPSHEETUI_REASON_INIT;
        return info;
    }
};

class SheetFixture : public QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        // Static, so the library is loaded once per process and shared by every test. A failed
        // load stays null and fails each later test at the assertion.
        static HMODULE res = LoadLibraryW(corvix::ToWindowsPath(CORVIX_RES_MODULE).c_str());
        ASSERT_NE(res, nullptr);
        corvix::driverui::SetResModuleForTest(res);
        for (const char16_t* r : {u"Get Config", u"Get Caps", u"Get Media", u"Get Printer ID"})
            Answer(r, "", FALSE);
        Answer(u"GetStatusGeneral", Utf16Bytes(GeneralStatus(u"idle", 0)));
        // 8387 bytes are the 220 of the public DEVMODE plus 8167 of driver data.
        std::vector<BYTE> buf(8387);
        LONG needed = 8387;
        ASSERT_TRUE(corvix::driverui::ConvertDevMode(name_.data(), nullptr,
                                                     reinterpret_cast<PDEVMODEW>(buf.data()),
                                                     &needed, CDM_DRIVER_DEFAULT));
        StoreDevMode(*reinterpret_cast<_tagCorvixDevMode*>(buf.data()));
    }
    void StoreDevMode(const _tagCorvixDevMode& dm) {
        PRINTER_INFO_8W p8{const_cast<LPDEVMODEW>(&dm.dmPublic)};
        // A failed ASSERT leaves only this function, so the calling test goes on after it.
        ASSERT_TRUE(SetPrinterW(printer_, 8, reinterpret_cast<LPBYTE>(&p8), 0)) << GetLastError();
    }
    _tagCorvixDevMode StoredDevMode() {
        _tagCorvixDevMode dm{};
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
        // read the caller still gets a DEVMODE.
        EXPECT_TRUE(corvix::printer::GetPrinterDevMode(name_.c_str(), &dm));
        return dm;
    }
    DOCUMENTPROPERTYHEADER Header(PDEVMODEW in, PDEVMODEW out, DWORD cbOut, DWORD mode) {
        // The header borrows the printer handle, the name and both DEVMODE pointers, so the
        // buffers must outlive the sheet.
        DOCUMENTPROPERTYHEADER h{};
        h.cbSize = sizeof h;
        h.hPrinter = printer_;
        h.pszPrinterName = name_.data();
        h.pdmIn = in;
        h.pdmOut = out;
        h.cbOut = cbOut;
        h.fMode = mode;
        return h;
    }
};

}  // namespace driverui_test
