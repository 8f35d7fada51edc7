// The UV security ID dialog: whether, where and with which text the printer adds its UV
// security ID to a card side.
#include <string>
#include <vector>

#include "driverui/module.h"
#include "driverui/pages.h"
#include "pageglue.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace corvix::driverui {
namespace {

// These ids tie the code to controls in the dialog template. Init fills the controls through them
// and Command switches on them, so a change here has to match the template.
enum : int {
    kEnabled = 4225,
    kLocation = 4307,
    kTextType = 4308,
    kInvert = 4309,
    kText = 4311,
    kDefaults = 4160,
};
// Position of the custom entry in the text type list, and also the value stored in texttype. Init
// adds strings 687, 688 and 689 in that order, so index 2 is string 689. Reordering the list would
// change what stored settings mean.
constexpr int kCustomText = 2;
// Checked only in Ok and only for the custom type: 7 characters are refused, 8 are accepted.
constexpr std::size_t kMinCustomText = 8;

// Holds one open dialog for one card side. Location, text type and invert live in the sheet's
// DEVMODE, reached through block, while the custom text lives in printer data. Controls are copied
// to both places only in Ok. hwnd and ctx must be set before Init runs, and block is valid only
// after it.
class CUvSecurityIdDialog {
public:
    HWND hwnd = nullptr;
    DocumentSheetContext* ctx = nullptr;
    UvSettings* block = nullptr;

    bool front() const { return ctx->IsFrontSide != 0; }
    // Each side has its own value name, so saving the front text leaves the back text alone.
    // StoredText and StoreText must both use it.
    const WCHAR* textValue() const { return front() ? u"FrontCustomText" : u"BackCustomText"; }
    void Changed() { ctx->PanelDialogChanged = 1; }
    LRESULT Sel(int id) { return SendDlgItemMessageW(hwnd, id, CB_GETCURSEL, 0, 0); }
    void Select(int id, int i) { SendDlgItemMessageW(hwnd, id, CB_SETCURSEL, i, 0); }

    std::u16string StoredText() {
        // Two bytes more than the 260 offered to the read. A value that fills all 260 bytes, or
        // 130 characters, without a terminator still ends at the zero character behind it. A
        // failed read, including one of a longer value, gives an empty string.
        std::vector<BYTE> buf(262, 0);
        DWORD type = 0, need = 0;
        if (GetPrinterDataExW(ctx->PrinterHandle, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                              const_cast<LPWSTR>(textValue()), &type, buf.data(), 260,
                              &need) != ERROR_SUCCESS)
            return {};
        return reinterpret_cast<const WCHAR*>(buf.data());
    }

    void Init() {
        block = front() ? &ctx->DevMode.UvFront : &ctx->DevMode.UvBack;
        std::u16string title = ResString(front() ? 308 : 307);
        if (title.empty())
            title = front() ? u"UV Security ID Auto Print Options (Front)"
                            : u"UV Security ID Auto Print Options (Back)";
        SetWindowTextW(hwnd, title.c_str());
        for (UINT s : {321u, 684u, 685u, 686u})
            SendDlgItemMessageW(hwnd, kLocation, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(ResString(s).c_str()));
        for (UINT s : {687u, 688u, 689u})
            SendDlgItemMessageW(hwnd, kTextType, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(ResString(s).c_str()));
        SendDlgItemMessageW(hwnd, kText, EM_LIMITTEXT, 32, 0);
        const SecurityIdAutoPrint auto_ = block->SecurityIDAutoPrint;
        if (auto_.texttype == kCustomText) {
            SetDlgItemTextW(hwnd, kText, StoredText().c_str());
        } else {
            SetDlgItemTextW(hwnd, kText, u"");
            EnableItem(hwnd, kText, false);
        }
        const std::int32_t enabled = block->SecurityIdEnabled;
        if (enabled) {
            SetCheck(hwnd, kEnabled, true);
            // The location list has four entries, 0 to 3. A stored value above that, such as 7,
            // shows entry 0 instead.
            Select(kLocation, auto_.location > 3 ? 0 : auto_.location);
            SetCheck(hwnd, kInvert, auto_.invert != 0);
            Select(kTextType, auto_.texttype > 3 ? 0 : auto_.texttype);
        } else {
            SetCheck(hwnd, kEnabled, false);
            Select(kLocation, 0);
            Select(kTextType, 0);
            // The text field is not in this list because Ok stores text type 0 when the feature is
            // off, so the branch above has already disabled it.
            EnableItems(hwnd, {kLocation, kTextType, kInvert}, false);
        }
    }

    void StoreText(const std::u16string& text) {
        HANDLE h = corvix::printer::OpenPrinterAnyAccess(PrinterNameOf(ctx->PrinterHandle).c_str());
        if (h == nullptr)
            return;
        // The size is in bytes and includes the terminator, as REG_SZ expects: 8 characters give 2
        // * (8 + 1) = 18. An empty text writes just the 2-byte terminator and so replaces an older
        // text.
        SetPrinterDataExW(h, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                          const_cast<LPWSTR>(textValue()), REG_SZ,
                          reinterpret_cast<LPBYTE>(const_cast<char16_t*>(text.c_str())),
                          static_cast<DWORD>(2 * (text.size() + 1)));
        ClosePrinter(h);
    }

    void Ok() {
        WCHAR buf[64];
        buf[0] = 0;
        GetDlgItemTextW(hwnd, kText, buf, 64);
        const std::u16string text = buf;
        const bool on = IsChecked(hwnd, kEnabled);
        // This test comes before anything is written, so a refused text leaves block and the
        // printer data unchanged and the dialog open.
        if (on && Sel(kTextType) == kCustomText && text.size() < kMinCustomText) {
            ShowResMessage(hwnd, 690, PrinterNameOf(ctx->PrinterHandle), MB_OK | MB_ICONERROR);
            return;
        }
        // Starts zeroed, so switching the feature off also resets location, text type and invert.
        SecurityIdAutoPrint a{};
        if (on) {
            a.location = static_cast<std::int32_t>(Sel(kLocation));
            a.texttype = static_cast<std::int32_t>(Sel(kTextType));
            a.invert = IsChecked(hwnd, kInvert) ? 1 : 0;
        }
        block->SecurityIdEnabled = on ? 1 : 0;
        block->SecurityIDAutoPrint = a;
        StoreText(on ? text : std::u16string());
        EndDialog(hwnd, 0);
    }

    void Command(int id, int code) {
        switch (id) {
            case kEnabled:
                if (code != BN_CLICKED)
                    return;
                Changed();
                EnableItems(hwnd, {kLocation, kTextType, kInvert}, IsChecked(hwnd, kEnabled));
                // The text field needs both conditions, so ticking the box alone does not open it
                // while another text type is selected.
                EnableItem(hwnd, kText, IsChecked(hwnd, kEnabled) && Sel(kTextType) == kCustomText);
                break;
            case kTextType:
                if (code != CBN_SELCHANGE)
                    return;
                Changed();
                EnableItem(hwnd, kText, Sel(kTextType) == kCustomText);
                break;
            case kLocation:
                if (code == CBN_SELCHANGE)
                    Changed();
                break;
            case kText:
                if (code == EN_CHANGE)
                    Changed();
                break;
            // Resets just the controls. The DEVMODE and the stored text change only if the user
            // then confirms with OK.
            case kDefaults:
                if (code != BN_CLICKED)
                    return;
                Changed();
                Select(kLocation, 0);
                Select(kTextType, 0);
                SetCheck(hwnd, kInvert, false);
                SetDlgItemTextW(hwnd, kText, u"");
                SetCheck(hwnd, kEnabled, false);
                // Setting a check mark from code sends no BN_CLICKED, so the kEnabled case does
                // not run and the controls must be disabled here.
                EnableItems(hwnd, {kLocation, kTextType, kText, kInvert}, false);
                break;
            case IDOK:
                if (code == BN_CLICKED)
                    Ok();
                break;
            case IDCANCEL:
                EndDialog(hwnd, -1);
                break;
            default:
                break;
        }
    }
};

}  // namespace

INT_PTR UvSecurityIdDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ContextDialogProc<CUvSecurityIdDialog>(hwnd, msg, wParam, lParam);
}

}  // namespace corvix::driverui
