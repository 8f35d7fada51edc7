// The port user interface's pieces shared by its entries and its dialog.
#pragma once

#include <string>

#include "base/wintypes.h"
#include "portmon/discovery.h"
#include "ui/winuser.h"

namespace corvix::portmon::ui {

constexpr UINT kPortNameDialog = 200;
constexpr int kAddressControl = 1042;
constexpr int kPrinterList = 1201;
constexpr int kRefreshButton = 1002;
constexpr UINT kCaptionText = 400;
constexpr UINT kInvalidNameText = 401;
constexpr UINT kPortExistsText = 402;
// Characters of an address the monitor's records take, terminator excluded.
constexpr std::size_t kAddressChars = 122;

HINSTANCE Module();
CPrinterDiscovery& Discovery();

// What the "Port Name" dialog gets: the open Xcv handle and the address to show; on OK the
// address the user confirmed.
struct DialogParam {
    HANDLE xcv = nullptr;
    std::u16string address;
};

// 0 when the user confirmed an address, else the error (1223 for a cancel; the last error is
// set to it).
DWORD RunPortNameDialog(HWND parent, DialogParam* param);

// A message box of the library's string table with one text argument, or a system text.
void ShowStringMessage(HWND parent, UINT id, const std::u16string& arg);
void ShowSystemMessage(HWND parent, DWORD code);

// One Xcv command; false when the exchange itself failed (the last error says why).
bool Exchange(HANDLE xcv, const WCHAR* command, const void* in, DWORD cbIn, void* out, DWORD cbOut,
              DWORD* status);

}  // namespace corvix::portmon::ui
