// The UV panel dialog: per card side, what the ribbon's UV panel prints (a bitmap file or the
// extracted UV image, fully or in areas of the card area editor) and how.
#include <string>
#include <vector>

#include "driverui/areas.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "pageglue.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "ui/commdlg.h"

namespace corvix::driverui {
namespace {

// Control ids, which have to agree with the dialog template.
enum : int {
    kKind = 4147,
    kFile = 4226,
    kBrowse = 4227,
    kFileLabel = 4013,
    kGroup = 4274,
    kRotation = 4166,
    kDoublePass = 4223,
    kGrey = 4221,
    kHalftone = 4222,
    kSecurityId = 4229,
    kFull = 4018,
    kUndefined = 4063,
    kDefined = 4051,
    kExtract = 4228,
    kDefaults = 4160,
    kApply = 4001,
    kHelp = 9,
};

// Edits one side's UvSettings inside the sheet's DEVMODE. Changes to the controls stay in the
// dialog until Store copies them to block or, for the file name, to printer data. hwnd and ctx
// have to be set before Init runs, as everything else is reached through them.
class CUvPanelDialog {
public:
    HWND hwnd = nullptr;
    DocumentSheetContext* ctx = nullptr;
    // Null until Init points it at the front or back settings in ctx; not owned.
    UvSettings* block = nullptr;

    bool front() const { return ctx->IsFrontSide != 0; }
    int kind() const { return front() ? AM_UV_FRONT : AM_UV_BACK; }
    const WCHAR* fileValue() const { return front() ? u"UVFileNameFront" : u"UVFileNameBack"; }
    // False as well when there is no card-setup page to ask. While it is true, double pass cannot
    // be chosen.
    bool pvc() const { return ctx->CardSetupPage != nullptr && ctx->CardSetupPage->pvcCard; }
    void Changed() { ctx->PanelDialogChanged = 1; }
    // The list index, which doubles as the stored Type: 0 for neither source, 1 for a bitmap file,
    // 2 for the extracted image. It is -1 when nothing is selected.
    LRESULT Kind() { return SendDlgItemMessageW(hwnd, kKind, CB_GETCURSEL, 0, 0); }
    void ClearAndLock() {
        RestoreDefaults();
        DisableZonePlanner(1);
    }

    // Grey and halftone exclude each other, so each is enabled only while the other is unchecked.
    // The result depends on the current checks, so set those before calling: with grey checked, on
    // = true leaves grey enabled and halftone disabled.
    void EnableGroup(bool on) {
        EnableItems(hwnd, {kGroup, kRotation, kSecurityId, kDefined, kUndefined, kFull, kExtract},
                    on);
        EnableItem(hwnd, kDoublePass, on && !pvc());
        EnableItem(hwnd, kGrey, on && !IsChecked(hwnd, kHalftone));
        EnableItem(hwnd, kHalftone, on && !IsChecked(hwnd, kGrey));
    }

    // Only 1040 of the 1042 zeroed bytes are offered to the call, so the last WCHAR stays 0 and
    // the text ends even if the stored value has no terminator. A failed read or a type other than
    // REG_SZ gives an empty string.
    std::u16string StoredFile() {
        std::vector<BYTE> buf(1042, 0);
        DWORD type = 0, need = 0;
        if (GetPrinterDataExW(ctx->PrinterHandle, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                              const_cast<LPWSTR>(fileValue()), &type, buf.data(), 1040,
                              &need) != ERROR_SUCCESS ||
            type != REG_SZ)
            return {};
        return reinterpret_cast<const WCHAR*>(buf.data());
    }

    // Brings the controls in line with the stored block. The order matters: the zone planner is
    // created before the areas are loaded and before it is locked or unlocked, and the check boxes
    // are set before EnableGroup reads them.
    void Init() {
        block = front() ? &ctx->DevMode.UvFront : &ctx->DevMode.UvBack;
        std::u16string title = ResString(front() ? 308 : 307);
        if (title.empty())
            title = front() ? u"Uv Front Panel" : u"Uv Back Panel";
        SetWindowTextW(hwnd, title.c_str());
        RECT r{17, 265, 410, 440};
        CreateZonePlanner(hwnd, &r);
        const std::int16_t orientation = block->Orientation;
        LoadAreaSet(ctx, kind(), static_cast<BYTE>(orientation), block->Unit);
        EnableItem(hwnd, kBrowse, false);
        // The strings must stay in the order of the Type values, because Store writes the selected
        // index back as Type.
        for (UINT s = 317; s <= 319; ++s)
            SendDlgItemMessageW(hwnd, kKind, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(ResString(s).c_str()));
        // A stored Type above 2 has no list entry and is shown as 0.
        const BYTE type = block->Type > 2 ? 0 : block->Type;
        SendDlgItemMessageW(hwnd, kKind, CB_SETCURSEL, type, 0);
        const std::int32_t rotation = block->Rotation;
        SetCheck(hwnd, kRotation, rotation != 0);
        SetCheck(hwnd, kDoublePass, block->DoublePass != 0);
        // Options 2 means grey and 5 halftone; other values leave both unchecked, and Store writes
        // 1 for that state.
        SetCheck(hwnd, kGrey, block->Options == 2);
        SetCheck(hwnd, kHalftone, block->Options == 5);
        EnableGroup(type != 0);
        // Only the extracted image uses areas. SubType 0 is the full card and locks the planner, 1
        // is undefined areas and 2 defined areas.
        if (type == 2) {
            if (block->SubType != 0)
                DisableZonePlanner(0);
            else
                ClearAndLock();
            SetUndefined(block->SubType == 1 ? 1 : 0);
            SetCheck(hwnd, kExtract, block->Extract != 0);
            const int radio = block->SubType == 1   ? kUndefined
                              : block->SubType == 2 ? kDefined
                                                    : kFull;
            for (int id : {kFull, kUndefined, kDefined})
                SetCheck(hwnd, id, id == radio);
        } else {
            ClearAndLock();
            // For a bitmap file EnableGroup(true) has just switched these on, so they have to be
            // switched off after it.
            EnableItems(hwnd, {kDefined, kUndefined, kFull, kExtract}, false);
        }
        if (type == 1) {
            EnableItem(hwnd, kBrowse, true);
            SetDlgItemTextW(hwnd, kFile, StoredFile().c_str());
        }
        // EnableGroup has already disabled the box; here its check is cleared too, so a double
        // pass left in the block is stored as 0 on OK.
        if (pvc()) {
            SetCheck(hwnd, kDoublePass, false);
            EnableItem(hwnd, kDoublePass, false);
        }
    }

    // Sets the dialog up for the newly selected kind. Nothing is written to block here, so Cancel
    // can still leave the stored kind as it was.
    void KindChanged() {
        Changed();
        SetUndefined(0);
        const LRESULT k = Kind();
        if (k == 1) {
            RestoreDefaults();
            EnableGroup(true);
            EnableItem(hwnd, kBrowse, true);
            DisableZonePlanner(1);
            // Must follow EnableGroup(true), which enables the same area controls; a bitmap file
            // has no use for them.
            EnableItems(hwnd, {kDefined, kUndefined, kFull, kExtract}, false);
        } else if (k == 2) {
            EnableGroup(true);
            // The planner follows the radio buttons: locked for the full card, open for either
            // kind of area.
            if (IsChecked(hwnd, kFull))
                ClearAndLock();
            else
                DisableZonePlanner(0);
            SetUndefined(IsChecked(hwnd, kUndefined) ? 1 : 0);
            EnableItem(hwnd, kBrowse, false);
        } else {
            RestoreDefaults();
            EnableItems(hwnd, {kBrowse, kFileLabel}, false);
            EnableGroup(false);
            DisableZonePlanner(1);
        }
    }

    void Browse() {
        if (BrowseBitmapInto(hwnd, kFile))
            Changed();
    }

    void Defaults() {
        Changed();
        // CB_SETCURSEL sends no CBN_SELCHANGE, so KindChanged does not run and the lines below set
        // every dependent control themselves.
        SendDlgItemMessageW(hwnd, kKind, CB_SETCURSEL, 2, 0);
        for (int id : {kRotation, kGrey, kHalftone, kDoublePass, kDefined, kUndefined, kExtract})
            SetCheck(hwnd, id, false);
        SetCheck(hwnd, kFull, true);
        SetDlgItemTextW(hwnd, kFile, u"");
        EnableItem(hwnd, kBrowse, false);
        ClearAndLock();
        EnableItem(hwnd, kHalftone, true);
        // Runs after the checks were cleared, so grey and halftone both come out enabled.
        EnableGroup(true);
    }

    // Returns false, which keeps the dialog open, only when a bitmap file is selected but no path
    // is given. For kind 0 the block's Extract and SubType keep their old values.
    bool Store() {
        const LRESULT k = Kind();
        if (k == 1) {
            // 520 characters take 1040 bytes, terminator included, which is just what StoredFile
            // reads back.
            WCHAR path[520];
            path[0] = 0;
            GetDlgItemTextW(hwnd, kFile, path, 520);
            const std::u16string p = path;
            if (p.empty()) {
                ShowResMessage(hwnd, 467, PrinterNameOf(ctx->PrinterHandle), MB_OK | MB_ICONERROR);
                return false;
            }
            // The byte count includes the terminator: a path of 8 characters is stored as 2 * (8 +
            // 1) = 18 bytes.
            WriteSettingConfirmed(PrinterNameOf(ctx->PrinterHandle).c_str(), fileValue(), REG_SZ,
                                  reinterpret_cast<const BYTE*>(p.c_str()),
                                  static_cast<DWORD>(2 * (p.size() + 1)));
        } else if (k == 2) {
            block->Extract = IsChecked(hwnd, kExtract) ? 1 : 0;
            if (IsChecked(hwnd, kFull)) {
                block->SubType = 0;
            } else {
                // Anything that is neither full nor defined is stored as undefined areas.
                block->SubType = IsChecked(hwnd, kDefined) ? 2 : 1;
                const std::int16_t o = block->Orientation;
                // SaveAreaSet takes pointers to bytes while Orientation is 16 bits wide, so locals
                // carry both values in and whatever it leaves there is copied back.
                BYTE orientation = static_cast<BYTE>(o), unit = block->Unit;
                SaveAreaSet(ctx, kind(), &orientation, &unit);
                block->Orientation = orientation;
                block->Unit = unit;
            }
        }
        // Without the test, a selection of -1 would be cut down to 255 by the cast.
        block->Type = static_cast<BYTE>(k < 0 ? 0 : k);
        block->Rotation = IsChecked(hwnd, kRotation) ? 1 : 0;
        block->Options = IsChecked(hwnd, kGrey) ? 2 : IsChecked(hwnd, kHalftone) ? 5 : 1;
        block->DoublePass = IsChecked(hwnd, kDoublePass) ? 1 : 0;
        return true;
    }

    void Command(int id, int code) {
        if (id == kKind) {
            if (code == CBN_SELCHANGE)
                KindChanged();
            return;
        }
        if (code != BN_CLICKED)
            return;
        switch (id) {
            // OK and Apply act alike: both store and then close, and stay open if Store refuses.
            case IDOK:
            case kApply:
                if (Store())
                    EndDialog(hwnd, 0);
                break;
            case IDCANCEL:
                EndDialog(hwnd, 0);
                break;
            case kHelp:
                ShowHelpTopic(u"pref_setup_uv_panel.htm");
                break;
            case kFull:
                SetUndefined(0);
                ClearAndLock();
                Changed();
                break;
            case kDefined:
            case kUndefined:
                // Both choices need the planner open; the flag passed to SetUndefined is what
                // tells them apart.
                DisableZonePlanner(0);
                SetUndefined(id == kUndefined ? 1 : 0);
                Changed();
                break;
            case kRotation:
            case kDoublePass:
                Changed();
                break;
            case kGrey:
            case kHalftone: {
                Changed();
                // Checking one box clears and disables the other; unchecking it only enables the
                // other again. This keeps the rule that EnableGroup relies on, that the two are
                // not both checked.
                const int other = id == kGrey ? kHalftone : kGrey;
                if (IsChecked(hwnd, id)) {
                    SetCheck(hwnd, other, false);
                    EnableItem(hwnd, other, false);
                } else {
                    EnableItem(hwnd, other, true);
                }
                break;
            }
            case kBrowse:
                Browse();
                break;
            case kSecurityId:
                DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(kUvSecurityIdTemplate), hwnd,
                                &UvSecurityIdDialogProc, reinterpret_cast<LPARAM>(ctx));
                break;
            case kDefaults:
                Defaults();
                break;
            default:
                break;
        }
    }
};

}  // namespace

INT_PTR UvPanelDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ContextDialogProc<CUvPanelDialog>(hwnd, msg, wParam, lParam);
}

}  // namespace corvix::driverui
