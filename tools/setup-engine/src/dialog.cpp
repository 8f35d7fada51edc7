#include "dialog.h"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdint>

#include "base/module.h"
#include "ui/commctrl.h"
#include "ui/winuser.h"

namespace setup_engine {
namespace {

constexpr int kDialog = 100;
constexpr int kAddress = 1042;
constexpr int kList = 1201;
constexpr int kRefresh = 1002;

// The library's exports the dialog uses.
struct Exports {
    void* (*init)() = nullptr;
    int (*uninit)() = nullptr;
    int (*populate)(void*, HWND, void*) = nullptr;
    int (*validate)(std::uint32_t) = nullptr;
    void (*select)(HWND, HWND) = nullptr;
    std::string address;
};

template <class F>
void Bind(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(::dlsym(library, name));
}

void InsertColumn(HWND list, int at, const char16_t* title, int width) {
    std::u16string text = title;
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.cx = width;
    c.pszText = text.data();
    c.iSubItem = at;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&c));
}

INT_PTR AddressDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* e = reinterpret_cast<Exports*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            e = reinterpret_cast<Exports*>(lParam);
            HWND list = GetDlgItem(dialog, kList);
            SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
                         LVS_EX_FULLROWSELECT);
            InsertColumn(list, 0, u"IP Address", 100);
            InsertColumn(list, 1, u"MAC Address", 120);
            InsertColumn(list, 2, u"Serial No", 60);
            e->populate(nullptr, list, nullptr);
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr != nullptr && hdr->idFrom == kList &&
                (hdr->code == LVN_ITEMCHANGED || hdr->code == NM_CLICK))
                e->select(GetDlgItem(dialog, kList), GetDlgItem(dialog, kAddress));
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kRefresh:
                    e->populate(nullptr, GetDlgItem(dialog, kList), nullptr);
                    return TRUE;
                case IDOK: {
                    DWORD address = 0;
                    SendDlgItemMessageW(dialog, kAddress, IPM_GETADDRESS, 0,
                                        reinterpret_cast<LPARAM>(&address));
                    if (address == 0 || e->validate(address) != 1) {
                        MessageBoxW(dialog, u"The printer at this address does not answer.",
                                    nullptr, MB_OK | MB_ICONERROR);
                        return TRUE;
                    }
                    in_addr a{htonl(address)};
                    char text[INET_ADDRSTRLEN] = {};
                    ::inet_ntop(AF_INET, &a, text, sizeof text);
                    e->address = text;
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

}  // namespace

std::string AskPrinterAddress(void* library) {
    Exports e;
    Bind(library, "InitPrinterDiscovery", &e.init);
    Bind(library, "UninitPrinterDiscovery", &e.uninit);
    Bind(library, "PopulateDiscoveredPrinter", &e.populate);
    Bind(library, "ValidateIP", &e.validate);
    Bind(library, "SetSelectedIP", &e.select);
    if (!e.init || !e.uninit || !e.populate || !e.validate || !e.select)
        return {};
    e.init();
    const INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialog), nullptr,
                                      AddressDlgProc, reinterpret_cast<LPARAM>(&e));
    e.uninit();
    return r == IDOK ? e.address : std::string();
}

}  // namespace setup_engine
