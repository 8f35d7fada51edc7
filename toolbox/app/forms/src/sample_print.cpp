/*
 * Prints test cards through GDI on a WINSPOOL device context and opens a status dialog on the
 * resulting job. Both card printers first check the printer's state, then build the context from a
 * copy of the form's devmode, draw the pages between StartDocW and EndDoc, and hand the job number
 * to a modal Status dialog whose result they return. The print side byte in the devmode decides
 * which pages are drawn. A return of -2 from either means that the status dialog was never opened.
 * The reprint functions draw nothing and go straight to the bridge.
 */
#include "toolbox/sample_print.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "gdi/gdi.h"
#include "gdi/wingdi.h"
#include "printer/devmode.h"
#include "registry/winreg.h"
#include "toolbox/form1.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/status_dialog.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// One page with the bitmap file at the page origin at its own size.
void PrintPage(HDC dc, const std::u16string& file) {
    HBITMAP bitmap = corvix::gdi::LoadBitmapFile(file.c_str(), 0, 0);
    // Returning before StartPage means a file that cannot be loaded adds no page to the job.
    if (!bitmap)
        return;
    DIBSECTION dib{};
    const int got = GetObjectW(bitmap, sizeof dib, &dib);
    // GetObjectW reports how many bytes it filled: a BITMAP for a plain bitmap, a whole DIBSECTION
    // for a DIB section. StretchDIBits below reads the pixels from memory, so a bitmap without a
    // bits pointer cannot be printed.
    if (got < static_cast<int>(sizeof(BITMAP)) || !dib.dsBm.bmBits) {
        DeleteObject(bitmap);
        return;
    }
    const BITMAP& bm = dib.dsBm;
    // Header and, for a 1-bit picture, its two colours.
    std::vector<std::uint8_t> info(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD), 0);
    // BITMAPINFO declares room for one colour only. The byte buffer holds the header and two, so
    // writing colours[1] stays inside it.
    auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
    BITMAPINFOHEADER& h = bmi->bmiHeader;
    h.biSize = 40;
    // The sign of biHeight carries the row order: negative means the top row comes first. It can
    // be read from the section's header only when GetObjectW filled the whole DIBSECTION;
    // otherwise the height stays positive, bottom row first.
    h.biWidth = bm.bmWidth;
    // The section keeps the file's row order.
    h.biHeight = got >= static_cast<int>(sizeof(DIBSECTION)) && dib.dsBmih.biHeight < 0
                     ? -bm.bmHeight
                     : bm.bmHeight;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bm.bmPlanes * bm.bmBitsPixel);
    h.biCompression = BI_RGB;
    // bmWidthBytes is the length of a stored row with its padding. A DIB 10 pixels wide at 24 bits
    // has 30 bytes of pixels in a 32-byte row, so 5 rows give 160 bytes.
    h.biSizeImage = static_cast<DWORD>(bm.bmWidthBytes) * static_cast<DWORD>(bm.bmHeight);
    if (h.biBitCount == 1) {
        RGBQUAD* colours = bmi->bmiColors;
        // A 0 bit prints white and a 1 bit black; these two entries are the table StretchDIBits
        // uses under DIB_RGB_COLORS.
        colours[0] = RGBQUAD{255, 255, 255, 0};
        colours[1] = RGBQUAD{0, 0, 0, 0};
        h.biClrUsed = h.biClrImportant = 2;
    }
    StartPage(dc);
    StretchDIBits(dc, 0, 0, bm.bmWidth, bm.bmHeight, 0, 0, bm.bmWidth, bm.bmHeight, bm.bmBits, bmi,
                  DIB_RGB_COLORS, SRCCOPY);
    EndPage(dc);
    DeleteObject(bitmap);
}

// Copies each char to one UTF-16 unit without a code page, which is enough for ASCII text such as
// numbers.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A kind without a case, such as 7 or 9 to 16, gives an empty string, so the card shows the label
// with no value beside it.
std::u16string RibbonName(int kind) {
    switch (kind) {
        case 0:
            return u"YMC";
        case 1:
            return u"YMCK";
        case 2:
            return u"YMCKK";
        case 3:
            return u"YMCUVK";
        case 4:
            return u"YMCKH";
        case 5:
            return u"YMCKI";
        case 6:
            return u"YMCKKI";
        case 8:
            return u"Monochrome Black";
        case 17:
            return u"Monochrome White";
        case 18:
            return u"Monochrome Red";
        case 19:
            return u"Monochrome Blue";
        case 20:
            return u"Monochrome Gold";
        case 21:
            return u"Monochrome Silver";
        case 22:
            return u"Monochrome";
        default:
            return {};
    }
}

void Out(HDC dc, int x, int y, const std::u16string& text) {
    TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

// Whether the printer is reached over its wireless address: a USB port never is; a network
// port by the address its port monitor keeps; an address of neither keeps the last answer.
bool IsWireless(Form1* form) {
    // Kept between calls and shared by all forms; until a lookup succeeds the answer is wired.
    static bool wireless = false;
    const BridgeApi& api = Bridge();
    WCHAR port[260] = {};
    if (api.QVWGetPrinterPort && api.QVWGetPrinterPort(form->printerName.c_str(), port)) {
        if (std::u16string(port).find(u"USB") != std::u16string::npos)
            return wireless = false;
    } else {
        return wireless;
    }
    const std::u16string key =
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Tarsen KWX Series Q Card Printer "
        u"Network Port Monitor\\Ports\\" +
        std::u16string(port);
    HKEY h = nullptr;
    DWORD address = 0, size = sizeof address, type = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return wireless;
    // The type is checked as well as the result, so the four bytes are compared as an address only
    // when the value really is a REG_DWORD.
    const bool read = RegQueryValueExW(h, u"IPADDRESS", nullptr, &type,
                                       reinterpret_cast<BYTE*>(&address), &size) == ERROR_SUCCESS &&
                      type == REG_DWORD;
    RegCloseKey(h);
    if (!read)
        return wireless;
    // The wired address is tested first, so when both interfaces hold the same address the answer
    // is wired.
    if (address == form->config.ethernet.ip_address)
        wireless = false;
    else if (address == form->config.wireless.ip_address)
        wireless = true;
    return wireless;
}

// The printer counts as ready when the bridge has the status entry, the query succeeds and the
// state is not 6. Otherwise message 207 has already been shown, and callers just return.
bool Ready(Form1* form) {
    const BridgeApi& api = Bridge();
    std::uint32_t state = 0;
    QVGeneralStatus general{};
    bool parsed = false;
    if (!api.QVWGetPrinterStatus ||
        !api.QVWGetPrinterStatus(form->printerName.c_str(), &state, &general, &parsed) ||
        state == 6) {
        form->KWXMessageBox(207, MB_ICONINFORMATION);
        return false;
    }
    return true;
}

}  // namespace

int PrintSideOf(const std::vector<std::uint8_t>& devmode) {
    // Only the bytes up to and including PrintSide are required, so a devmode cut off after that
    // field still gives its side. A shorter one gives 0, for which PrintSampleCardPages draws no
    // page.
    if (devmode.size() < offsetof(_tagCorvixDevMode, PrintSide) + 1)
        return 0;
    return devmode[offsetof(_tagCorvixDevMode, PrintSide)];
}

// Side 1 prints the front, 2 the back and 3 both. With side 3, no front and a back file, the first
// test prints the back and sets side to 0, so the second test does not print it again. Returns the
// job number, or 0 when there is none.
int PrintSampleCardPages(const std::u16string& printer, const std::vector<std::uint8_t>& devmode,
                         const std::u16string& frontFile, const std::u16string& backFile,
                         int side) {
    // The driver may write into the settings it is given: it gets a copy.
    std::vector<std::uint8_t> copy = devmode;
    // With a null devmode CreateDCW uses the printer's default settings.
    const auto* dm = copy.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(copy.data());
    HDC dc = CreateDCW(u"WINSPOOL", printer.c_str(), nullptr, dm);
    if (!dc)
        return 0;
    const std::u16string docName = u"KWX Sample Test Card";
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = docName.c_str();
    const int job = StartDocW(dc, &doc);
    if (side == 1 || side == 3) {
        // Without a front the back takes the first page, and only that page.
        PrintPage(dc, frontFile.empty() ? backFile : frontFile);
        if (frontFile.empty())
            side = 0;
    }
    if ((side == 2 || side == 3) && !backFile.empty())
        PrintPage(dc, backFile);
    EndDoc(dc);
    DeleteDC(dc);
    // StartDocW reports failure as zero or a negative number; callers see 0 for both.
    return job > 0 ? job : 0;
}

int PrintSampleCard(Form1* form, const std::u16string& frontName, const std::u16string& backName) {
    if (!Ready(form))
        return -2;
    if (frontName.empty() && backName.empty()) {
        form->KWXMessageBox(209, MB_ICONINFORMATION);
        return -2;
    }
    // An empty name must stay empty: PrintSampleCardPages tests for that, and the bare folder path
    // would look like a file.
    auto path = [form](const std::u16string& name) {
        return name.empty() ? name : form->libraryFolder + u"\\" + name;
    };
    const int job = PrintSampleCardPages(form->printerName, form->devmode, path(frontName),
                                         path(backName), PrintSideOf(form->devmode));
    Status status(form, form->printerName, job, false, false, false, 0, false, false);
    RunModal(&status);
    return status.GetStatus();
}

}  // namespace toolbox

namespace toolbox {

int PrintConfigurationTestCard(Form1* form) {
    if (!Ready(form))
        return -2;
    std::vector<std::uint8_t> copy = form->devmode;
    const auto* dm = copy.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(copy.data());
    HDC dc = CreateDCW(u"WINSPOOL", form->printerName.c_str(), nullptr, dm);
    if (!dc)
        return -2;
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    // 8 points, rounded as the system's MulDiv rounds.
    const int height = -static_cast<int>((8LL * dpi + 36) / 72);
    HFONT font = CreateFontW(height, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"Courier New");
    HGDIOBJ old = SelectObject(dc, font);
    const std::u16string docName = u"KWX Default Test Card";
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = docName.c_str();
    const int job = StartDocW(dc, &doc);

    const _QVConfiguration& c = form->config;
    // One decision picks address, mask and DHCP together, so the three rows describe the same
    // interface.
    const bool wireless = IsWireless(form);
    const ULONG ip = wireless ? c.wireless.ip_address : c.ethernet.ip_address;
    const ULONG mask = wireless ? c.wireless.subnet_mask : c.ethernet.subnet_mask;
    const bool dhcp = (wireless ? c.wireless.dhcp : c.ethernet.dhcp) != 0;
    std::u16string mag = u"NONE";
    if (form->caps) {
        const int head = form->caps->mag_encoder;
        // Encoder values 1 to 4 map to texts 461 to 464, 5 to text 130 and the rest to 465. "NONE"
        // remains only when the form has no capabilities.
        mag = head >= 1 && head <= 4 ? LoadText(static_cast<UINT>(460 + head))
              : head == 5            ? LoadText(130)
                                     : LoadText(465);
    }
    const int contactless = c.internal_encoder.contactless_encoder;
    const auto& temps = c.transfer_settings.transfer_temps;
    char line[96];
    std::snprintf(line, sizeof line, "Top Single:%3d Top Double:%3d Bottom Double:%3d",
                  temps.top_single.value, temps.top_double.value, temps.bot_double.value);

    StartPage(dc);
    // The firmware field is read with strnlen because a full array may have no terminating zero.
    const struct {
        int y;
        const char16_t* label;
        std::u16string value;
    } rows[] = {
        {10, u"Firmware Version:",
         form->identityKnown ? Widen(std::string(form->identity.firmware_version,
                                                 strnlen(form->identity.firmware_version,
                                                         sizeof form->identity.firmware_version)))
                             : std::u16string()},
        {50, u"IP Address:", IpText(ip)},
        {100, u"DHCP:", dhcp ? u"Enabled" : u"Disabled"},
        {150, u"Subnet Mask:", IpText(mask)},
        {200, u"Ribbon Detected:", RibbonName(c.ribbon.ribbon_kind)},
        {250, u"Transfer Roller Temperatures:", {}},
        {350, u"Serial Number:", SerialNumberToString(form->serial)},
        {400, u"Mag Encoder:", mag},
        {450, u"Contactless Encoder:",
         contactless == 1   ? u"mifare"
         : contactless == 2 ? u"felica"
                            : u"none"},
        {500, u"Contact Encoder:", c.internal_encoder.contact_encoding ? u"yes" : u"no"},
    };
    for (const auto& r : rows) {
        Out(dc, 20, r.y, r.label);
        // The row at 250 has no value beside it; the temperatures are printed below it at 300, the
        // gap left in the table.
        if (r.y != 250)
            Out(dc, 600, r.y, r.value);
    }
    Out(dc, 30, 300, Widen(line));
    EndPage(dc);

    // The second page is drawn only when the settings ask for both sides.
    if (PrintSideOf(form->devmode) == 3) {
        std::int8_t contrast = 0, brightness = 0;
        // A devmode shorter than the whole structure prints both values as 0. The bytes are
        // signed: 0xF6 prints as -10.
        if (form->devmode.size() >= sizeof(_tagCorvixDevMode)) {
            contrast =
                static_cast<std::int8_t>(form->devmode[offsetof(_tagCorvixDevMode, Contrast)]);
            brightness =
                static_cast<std::int8_t>(form->devmode[offsetof(_tagCorvixDevMode, Brightness)]);
        }
        StartPage(dc);
        Out(dc, 20, 250, u"PH resistance:");
        Out(dc, 600, 250, Widen(std::to_string(c.imaging_parameters.printhead_resistance.value)));
        Out(dc, 20, 300, u"Laminate detected:");
        Out(dc, 600, 300, form->caps && form->caps->laminator == 1 ? u"yes" : u"no");
        Out(dc, 20, 350, u"Model:");
        Out(dc, 600, 350, u"KWX Series Q");
        Out(dc, 20, 400, u"Contrast:");
        Out(dc, 600, 400, Widen(std::to_string(contrast)));
        Out(dc, 20, 450, u"Brightness:");
        Out(dc, 600, 450, Widen(std::to_string(brightness)));
        EndPage(dc);
    }
    // A font must not be deleted while it is selected into a context, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(font);
    EndDoc(dc);
    DeleteDC(dc);
    Status status(form, form->printerName, job > 0 ? job : 0, false, false, false, 0, false, false);
    RunModal(&status);
    return status.GetStatus();
}

}  // namespace toolbox

namespace toolbox {

// An OEM lock variant is refused before the printer is asked. A missing bridge entry or a failed
// query also counts as not available; only an erase value of 0 allows the reprint.
bool ReprintAvailable(Form1* form) {
    if (IsOemLockVariant(form->identity.oem_country))
        return false;
    const BridgeApi& api = Bridge();
    std::int32_t erase = 0;
    if (!api.QVWGetLastPrintErase || !api.QVWGetLastPrintErase(form->printerName.c_str(), &erase))
        return false;
    return erase == 0;
}

bool ReprintLastCard(Form1* form) {
    const BridgeApi& api = Bridge();
    // A bridge without the entry is reported like a failed call, with message 237.
    const bool sent = api.QVWReprintLast && api.QVWReprintLast(form->printerName.c_str(), 1);
    form->KWXMessageBox(sent ? 236 : 237, MB_ICONINFORMATION);
    return sent;
}

}  // namespace toolbox
