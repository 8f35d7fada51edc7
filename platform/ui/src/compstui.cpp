// The common property-sheet host over PropertySheetW.
#include <vector>

#include "base/winerror.h"
#include "ui/compstui.h"

namespace {

// State of one CommonPropertySheetUIW call, kept on that call's stack. The callback's pages, start
// page and result collect here through HostCallback, and the host reads them when it builds the
// sheet and when it has ended.
struct ComSheet {
    std::vector<HPROPSHEETPAGE> pages;
    int start = 0;
    // Tells a result that was set from the default one, so a callback that sets CPSUI_CANCEL
    // itself still overrides what PropertySheetW returned.
    bool resultSet = false;
    ULONG_PTR result = CPSUI_CANCEL;
};

// Runs inside the pfnPropSheetUI calls; the handle is simply the address of the host's ComSheet,
// so it is good only until CommonPropertySheetUIW returns. A function code without a case answers
// 0.
LONG_PTR HostCallback(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
    auto* s = static_cast<ComSheet*>(hComPropSheet);
    if (!s)
        return 0;
    switch (function) {
        case CPSFUNC_ADD_HPROPSHEETPAGE:
            if (!lParam1)
                return 0;
            s->pages.push_back(reinterpret_cast<HPROPSHEETPAGE>(lParam1));
            return lParam1;
        case CPSFUNC_ADD_PROPSHEETPAGEW: {
            HPROPSHEETPAGE page =
                CreatePropertySheetPageW(reinterpret_cast<LPCPROPSHEETPAGEW>(lParam1));
            if (page)
                s->pages.push_back(page);
            return reinterpret_cast<LONG_PTR>(page);
        }
        // The page is looked up by its handle, so it has to be added first: with pages A, B and C,
        // the handle of C makes start 2. An unknown handle leaves start as it was.
        case CPSFUNC_SET_HSTARTPAGE:
            for (std::size_t i = 0; i < s->pages.size(); ++i)
                if (reinterpret_cast<LPARAM>(s->pages[i]) == lParam1)
                    s->start = static_cast<int>(i);
            return 1;
        case CPSFUNC_GET_PAGECOUNT:
            return static_cast<LONG_PTR>(s->pages.size());
        case CPSFUNC_SET_RESULT:
            s->resultSet = true;
            s->result = static_cast<ULONG_PTR>(lParam2);
            return 1;
        default:
            return 0;
    }
}

}  // namespace

extern "C" LONG CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam,
                                       LPDWORD pResult) {
    // Set before the first check, so each early return leaves the caller with CPSUI_CANCEL.
    if (pResult)
        *pResult = CPSUI_CANCEL;
    if (!pfnPropSheetUI) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERR_CPSUI_GETLASTERROR;
    }
    ComSheet sheet;
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.Version = PROPSHEETUI_INFO_VERSION;
    info.hComPropSheet = &sheet;
    info.pfnComPropSheet = &HostCallback;
    info.lParamInit = lParam;
    info.Reason = PROPSHEETUI_REASON_INIT;
    // The callback adds its pages during this call. An answer of 0 or less gives up, but the
    // callback still gets its DESTROY call to free what it holds.
    if (pfnPropSheetUI(&info, lParam) <= 0) {
        info.Reason = PROPSHEETUI_REASON_DESTROY;
        pfnPropSheetUI(&info, 0);
        return ERR_CPSUI_GETLASTERROR;
    }
    PROPSHEETUI_INFO_HEADER header{};
    header.cbSize = sizeof header;
    header.hWndParent = hWndOwner;
    info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
    pfnPropSheetUI(&info, reinterpret_cast<LPARAM>(&header));
    LONG status = 1;
    INT_PTR ended = 0;
    if (sheet.pages.empty()) {
        status = ERR_CPSUI_NO_PROPSHEETPAGE;
    } else {
        PROPSHEETHEADERW h{};
        h.dwSize = sizeof h;
        h.hwndParent = hWndOwner;
        h.pszCaption = header.pTitle;
        h.nPages = static_cast<UINT>(sheet.pages.size());
        h.nStartPage = static_cast<UINT>(sheet.start);
        h.phpage = sheet.pages.data();
        ended = PropertySheetW(&h);  // the sheet destroys its pages
        if (ended < 0)
            status = ERR_CPSUI_GETLASTERROR;
    }
    // A result set through CPSFUNC_SET_RESULT wins. Without one, a positive return of
    // PropertySheetW counts as OK, and 0, a failure or a sheet without pages counts as cancel.
    const ULONG_PTR result = sheet.resultSet ? sheet.result : (ended > 0 ? CPSUI_OK : CPSUI_CANCEL);
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    info.Result = result;
    pfnPropSheetUI(&info, ended > 0 ? 1 : 0);
    if (pResult)
        *pResult = static_cast<DWORD>(result);
    return status;
}
