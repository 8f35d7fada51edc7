#include "toolbox/preferences.h"

#include <vector>

#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "toolbox/form1.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

int OpenPrintingPreferences(Form1* form) {
    const BridgeApi& api = Bridge();
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!api.QVWGetPrinterStatus ||
        !api.QVWGetPrinterStatus(form->printerName.c_str(), &state, &general, &parsed) ||
        state == 0 || state == 6) {
        form->KWXMessageBox(207, MB_ICONINFORMATION);
        return 0;
    }
    std::u16string name = form->printerName;
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr) || !printer) {
        form->KWXMessageBox(543, MB_ICONERROR);
        return 0;
    }
    // A queue whose first-use set-up has not run has no settings to edit yet.
    DWORD init = 0, type = 0, got = 0;
    const DWORD read = GetPrinterDataExW(printer, u"CORVIX_SETTING", u"Init", &type,
                                         reinterpret_cast<LPBYTE>(&init), sizeof init, &got);
    if (read != ERROR_SUCCESS || type != REG_DWORD || got != sizeof init || init != 1) {
        ClosePrinter(printer);
        form->KWXMessageBox(309, 0);
        return 0;
    }
    LONG result = 0;
    try {
        if (form->devmode.empty()) {
            const LONG needed =
                DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
            if (needed > 0) {
                std::vector<std::uint8_t> dm(static_cast<std::size_t>(needed), 0);
                if (DocumentPropertiesW(nullptr, printer, name.data(),
                                        reinterpret_cast<PDEVMODEW>(dm.data()), nullptr,
                                        DM_OUT_BUFFER) >= 0)
                    form->devmode = std::move(dm);
            }
        }
        if (!form->devmode.empty()) {
            // The sheet works on copies: only its OK hands the edited settings back, so a
            // Cancel (or a sheet that fails) leaves the window's copy as it was.
            std::vector<std::uint8_t> in = form->devmode, out = form->devmode;
            result = AdvancedDocumentPropertiesW(corvix::ui::HwndFor(form), printer, name.data(),
                                                 reinterpret_cast<PDEVMODEW>(out.data()),
                                                 reinterpret_cast<PDEVMODEW>(in.data()));
            if (result == 1)
                form->devmode = std::move(out);
        }
    } catch (...) {
        // A fault inside the driver's sheet leaves the copy as it was.
        result = 0;
    }
    ClosePrinter(printer);
    return result == 1 ? 1 : 0;
}

}  // namespace toolbox
