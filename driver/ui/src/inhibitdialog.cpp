// The inhibit dialog: per card side, where the ribbon's inhibit panel keeps the printer from
// printing (magnetic stripe, smart card or the area of a bitmap file).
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
#include "ui/surface.h"

namespace corvix::driverui {
namespace {

enum : int {
    kKind = 4147,
    kFile = 4144,
    kBrowse = 4007,
    kFrame = 4291,
    kDefaults = 4160,
    kApply = 4001,
    kHelp = 9,
};
// The combo box position is also the value saved in Type, so strings 482 to 485 must be added in
// that order: 485 lands at position 3, the only entry that uses the file field.
constexpr int kFileBased = 3;

// ContextDialogProc creates one object per dialog box and sets hwnd and ctx before Init runs. The
// user's edits stay in the controls, and nothing is written to block until Store runs.
class CInhibitDialog {
public:
    HWND hwnd = nullptr;
    DocumentSheetContext* ctx = nullptr;
    // Points into ctx->DevMode and is not owned. Init must set it before Store writes through it.
    InhibitSettings* block = nullptr;

    bool front() const { return ctx->IsFrontSide != 0; }
    // The bitmap path is not part of the block: it is a printer setting with one value name per
    // side, read by ReadFileName and written by Store.
    const WCHAR* fileValue() const { return front() ? u"IBFileNameFront" : u"IBFileNameBack"; }
    void Changed() { ctx->PanelDialogChanged = 1; }
    LRESULT Kind() { return SendDlgItemMessageW(hwnd, kKind, CB_GETCURSEL, 0, 0); }

    void Init() {
        // The file controls start disabled and are enabled again below only for a file based area.
        EnableItems(hwnd, {kFile, kBrowse}, false);
        block = front() ? &ctx->DevMode.InhibitFront : &ctx->DevMode.InhibitBack;
        std::u16string title = ResString(front() ? 486 : 487);
        if (title.empty())
            title = front() ? u"Front Inhibit" : u"Back Inhibit";
        SetWindowTextW(hwnd, title.c_str());
        for (UINT s = 482; s <= 485; ++s) {
            std::u16string t = ResString(s);
            if (t.empty() && s == 485)
                t = u"Custom file based inhibit area";
            SendDlgItemMessageW(hwnd, kKind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
        }
        // A stored Type beyond the list, such as 7, selects entry 0. Passing it on would leave the
        // combo box with no selection.
        const int type = block->Type > 3 ? 0 : block->Type;
        SendDlgItemMessageW(hwnd, kKind, CB_SETCURSEL, static_cast<WPARAM>(type), 0);
        if (type == kFileBased) {
            SetDlgItemTextW(hwnd, kFile, ReadFileName().c_str());
            EnableItems(hwnd, {kFile, kBrowse}, true);
        }
    }

    std::u16string ReadFileName() {
        DWORD type = 0, need = 0;
        // The last two bytes are kept back from the call, so the terminator written below never
        // overwrites data. That leaves 1040 bytes, or 520 characters, the size of the path buffer
        // in Store.
        std::vector<BYTE> buf(1042, 0);
        // A missing value, one longer than 1040 bytes or one that is not a string leaves the file
        // field empty.
        if (GetPrinterDataExW(ctx->PrinterHandle, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                              const_cast<LPWSTR>(fileValue()), &type, buf.data(),
                              static_cast<DWORD>(buf.size() - 2), &need) != ERROR_SUCCESS ||
            type != REG_SZ)
            return {};
        // Registry strings may be stored without a terminator, so one is forced at the end of the
        // buffer.
        buf[buf.size() - 1] = buf[buf.size() - 2] = 0;
        return reinterpret_cast<const WCHAR*>(buf.data());
    }

    void RepaintPicture() {
        const RECT f = ItemRect(hwnd, kFrame);
        const RECT r{f.left, f.top, f.left + 100, f.top + 100};
        // The background must be erased because Paint draws nothing for kinds 0 and 3; otherwise
        // the previous picture would stay visible.
        InvalidateRect(hwnd, &r, TRUE);
    }

    void Paint() {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc == nullptr)
            return;
        const LRESULT k = Kind();
        if (k == 1 || k == 2) {
            // Only kinds 1 and 2 have a picture, resources 1120 and 1121.
            HBITMAP bm = LoadBitmapW(ResModule(), MAKEINTRESOURCEW(k == 1 ? 1120 : 1121));
            if (bm != nullptr) {
                BITMAP info{};
                GetObjectW(bm, sizeof info, &info);
                HDC mem = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(mem, bm);
                const RECT f = ItemRect(hwnd, kFrame);
                // The picture is scaled to leave a one pixel border: a frame from x 10 to 112 gets
                // a picture that starts at 11 and is 100 wide.
                StretchBlt(dc, f.left + 1, f.top + 1, f.right - f.left - 2, f.bottom - f.top - 2,
                           mem, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
                // The bitmap has to leave the memory DC first, since GDI does not delete a bitmap
                // that is still selected.
                SelectObject(mem, old);
                DeleteDC(mem);
                DeleteObject(bm);
            }
        }
        EndPaint(hwnd, &ps);
    }

    void Browse() {
        if (BrowseBitmapInto(hwnd, kFile))
            Changed();
    }

    void Store() {
        const LRESULT k = Kind();
        // With no selection CB_GETCURSEL returns -1, which is saved as 0.
        block->Type = static_cast<BYTE>(k < 0 ? 0 : k);
        if (k == kFileBased) {
            WCHAR path[520];
            path[0] = 0;
            GetDlgItemTextW(hwnd, kFile, path, 520);
            const std::u16string p = path;
            if (p.empty()) {
                ShowResMessage(hwnd, 465, PrinterNameOf(ctx->PrinterHandle), MB_OK | MB_ICONERROR);
                // Returning without EndDialog keeps the box open so that the user can enter a
                // name.
                return;
            }
            // The size is in bytes and includes the terminator: "a.bmp" has 5 characters and is
            // written as 12 bytes.
            WriteSettingConfirmed(PrinterNameOf(ctx->PrinterHandle).c_str(), fileValue(), REG_SZ,
                                  reinterpret_cast<const BYTE*>(p.c_str()),
                                  static_cast<DWORD>(2 * (p.size() + 1)));
        }
        EndDialog(hwnd, 0);
    }

    void Command(int id, int code) {
        switch (id) {
            case kKind:
                if (code != CBN_SELCHANGE)
                    return;
                Changed();
                EnableItems(hwnd, {kBrowse, kFile}, Kind() == kFileBased);
                RepaintPicture();
                break;
            case kBrowse:
                if (code == BN_CLICKED)
                    Browse();
                break;
            case kDefaults:
                if (code != BN_CLICKED)
                    return;
                // CB_SETCURSEL sends no CBN_SELCHANGE, so this branch has to disable the file
                // controls and repaint the picture itself.
                SendDlgItemMessageW(hwnd, kKind, CB_SETCURSEL, front() ? 2 : 1, 0);
                SetDlgItemTextW(hwnd, kFile, u"");
                EnableItems(hwnd, {kFile, kBrowse}, false);
                RepaintPicture();
                break;
            case kHelp:
                ShowHelpTopic(u"pref_setup_inhibit.htm");
                break;
            // The notification code is not checked here. Cancelling also clears the flag that
            // Changed may have set while the box was open.
            case IDCANCEL:
                ctx->PanelDialogChanged = 0;
                EndDialog(hwnd, 0);
                break;
            case IDOK:
            case kApply:
                if (code == BN_CLICKED)
                    Store();
                break;
            default:
                break;
        }
    }
};

}  // namespace

// The box must be created with a DocumentSheetContext as its parameter. With a null one no object
// is made, and later messages are left to the default handling.
INT_PTR InhibitDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ContextDialogProc<CInhibitDialog>(hwnd, msg, wParam, lParam);
}

}  // namespace corvix::driverui
