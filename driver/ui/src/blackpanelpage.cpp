// The black-panel options page: per side what the K panel is used for and its destruction
// option; for the job the monochrome processing, the K intensity and the K preheat offsets.
#include <string>

#include "driverui/pages.h"
#include "pageglue.h"
#include "ui/commctrl.h"

namespace corvix::driverui {
namespace {

constexpr int kFrontModes[4] = {4267, 4268, 4269, 4270};  // text, barcode, picture, mixed
constexpr int kBackModes[4] = {4271, 4272, 4273, 4274};
// Parallel to the radio arrays. The last entry, 0 for mixed, is also the fallback in both
// directions: an unknown stored mode shows mixed, and no checked radio stores 0.
constexpr BYTE kModeValues[4] = {1, 2, 3, 0};
constexpr int kFrontDestruction = 4040, kBackDestruction = 4041;
constexpr int kMonoOptions = 4275, kHalftoneButton = 4356, kDefaults = 4160;
constexpr int kIntensityBar = 4357, kIntensityField = 4358;
constexpr int kPreheatFrontBar = 4359, kPreheatFrontField = 4360;
constexpr int kPreheatBackField = 4361, kPreheatBackBar = 4362;
constexpr int kFrontExtraction = 4236, kBackExtraction = 4238;
constexpr BYTE kDestructionBit = 0x02;

const std::initializer_list<int> kFrontControls = {4267, 4268, 4269, 4270, 4359,
                                                   4360, 4365, 4367, 4369};
const std::initializer_list<int> kBackControls = {4271, 4272, 4273, 4274, 4361,
                                                  4362, 4366, 4368, 4370};

// One page object per sheet, working on the DEVMODE in the shared context. Init fills the controls
// from it, Activate adjusts them to the card setup page's current frontSet and backSet, and Apply
// writes them back. In both sets bit 0 decides whether that side's controls can be used.
class CBlackPanelPage {
public:
    HWND hwnd = nullptr;
    DocumentSheetContext* ctx = nullptr;

    _tagCorvixDevMode& dm() { return ctx->DevMode; }

    // Fills the controls first and narrows down what is enabled afterwards, so the later checks
    // win over the earlier ones.
    void Init() {
        auto modeRadio = [](BYTE mode, const int* radios) {
            for (int i = 0; i < 3; ++i)
                if (mode == kModeValues[i])
                    return radios[i];
            return radios[3];
        };
        CheckRadioButton(hwnd, kFrontModes[0], kFrontModes[3],
                         modeRadio(dm().KPanelFront.Mode, kFrontModes));
        CheckRadioButton(hwnd, kBackModes[0], kBackModes[3],
                         modeRadio(dm().KPanelBack.Mode, kBackModes));
        if (ctx->CardSetupPage)
            DestructionRule(ctx->CardSetupPage->frontSet, ctx->CardSetupPage->backSet);
        EnableItem(hwnd, kFrontExtraction, dm().KPanelFront.DisableExtraction == 0);
        EnableItem(hwnd, kBackExtraction, dm().KPanelBack.DisableExtraction == 0);
        if (dm().KPanelFront.DisableExtraction && dm().KPanelBack.DisableExtraction)
            EnableItem(hwnd, kDefaults, false);
        // Strings 911 to 915 get item data 0 to 4, but selecting and storing go by list position.
        // The two agree only while the list keeps the order in which the strings are added.
        for (UINT id = 911; id <= 915; ++id) {
            const std::u16string text = ResString(id);
            const LRESULT at = SendDlgItemMessageW(hwnd, kMonoOptions, CB_ADDSTRING, 0,
                                                   reinterpret_cast<LPARAM>(text.c_str()));
            SendDlgItemMessageW(hwnd, kMonoOptions, CB_SETITEMDATA, static_cast<WPARAM>(at),
                                static_cast<LPARAM>(id - 911));
        }
        SendDlgItemMessageW(hwnd, kMonoOptions, CB_SETCURSEL, dm().MonoIPOptions, 0);
        EnableItem(hwnd, kHalftoneButton, false);
        // KIntensity is a signed value kept in a byte, and the bar runs from 0 to 255, so 128 is
        // added: 0xF6 is -10 and puts the bar at 118.
        Bar(kIntensityBar, 0, 255, static_cast<std::int8_t>(dm().KIntensity) + 128);
        // The TRUE asks for a signed number; without it -10 would appear as a huge positive one.
        SetDlgItemInt(hwnd, kIntensityField,
                      static_cast<UINT>(static_cast<std::int8_t>(dm().KIntensity)), TRUE);
        Bar(kPreheatFrontBar, -50, 50, dm().PreheatKFront);
        Bar(kPreheatBackBar, -50, 50, dm().PreheatKBack);
        SetDlgItemInt(hwnd, kPreheatFrontField, static_cast<UINT>(dm().PreheatKFront), TRUE);
        SetDlgItemInt(hwnd, kPreheatBackField, static_cast<UINT>(dm().PreheatKBack), TRUE);
        if (ctx->CardSetupPage) {
            if (!(ctx->CardSetupPage->frontSet & 1))
                EnableItems(hwnd, kFrontControls, false);
            if (!(ctx->CardSetupPage->backSet & 1))
                EnableItems(hwnd, kBackControls, false);
        }
        if (ctx->Capabilities.print_type == 1)
            EnableItems(hwnd, kBackControls, false);
        // Comes last so that nothing above can enable a control again. Activate returns early
        // without permission, which keeps this lock when the page is shown later.
        if (ctx->NoPermission) {
            EnableItems(
                hwnd,
                {4267, 4268, 4269, 4270, 4271, 4272, 4273, 4274, kDefaults, kFrontDestruction,
                 kBackDestruction, kMonoOptions, kHalftoneButton, kIntensityBar, kIntensityField},
                false);
            EnableItems(hwnd, kFrontControls, false);
            EnableItems(hwnd, kBackControls, false);
        }
    }

    void Bar(int id, int low, int high, int pos) {
        SendDlgItemMessageW(hwnd, id, TBM_SETRANGEMIN, FALSE, low);
        SendDlgItemMessageW(hwnd, id, TBM_SETRANGEMAX, FALSE, high);
        SendDlgItemMessageW(hwnd, id, TBM_SETPOS, TRUE, pos);
    }
    int BarPos(int id) { return static_cast<int>(SendDlgItemMessageW(hwnd, id, TBM_GETPOS, 0, 0)); }

    // Without bit 0 in the set the box is cleared and disabled. With set 3 it is also disabled
    // while extraction is off, but with set 1 that setting does not matter. When the box is
    // usable, its tick comes from the DEVMODE, not from the screen.
    void SideDestruction(std::uint32_t set, const KPanelSettings& block, int box) {
        if (!(set & 1) || ((set & 3) == 3 && block.DisableExtraction == 1)) {
            SetCheck(hwnd, box, false);
            EnableItem(hwnd, box, false);
            return;
        }
        EnableItem(hwnd, box, true);
        SetCheck(hwnd, box, (block.ExtractionBits & kDestructionBit) != 0);
    }

    // Destruction is offered for media types 257 to 264 only: 256 and 265 clear and disable both
    // boxes, while 257 goes on to the rule for each side.
    void DestructionRule(std::uint32_t front, std::uint32_t back) {
        const DWORD m = dm().dmPublic.dmMediaType;
        if (m <= 256 || m > 264) {
            SetCheck(hwnd, kFrontDestruction, false);
            SetCheck(hwnd, kBackDestruction, false);
            EnableItems(hwnd, {kFrontDestruction, kBackDestruction}, false);
            return;
        }
        SideDestruction(front, dm().KPanelFront, kFrontDestruction);
        SideDestruction(back, dm().KPanelBack, kBackDestruction);
    }

    // Runs each time the page is shown, because the sets belong to the card setup page and may
    // have changed since the last visit. The defaults button stays usable as long as one side has
    // bit 0.
    void Activate() {
        if (ctx->CardSetupPage == nullptr || ctx->NoPermission)
            return;
        const std::uint32_t f = ctx->CardSetupPage->frontSet, b = ctx->CardSetupPage->backSet;
        EnableItems(hwnd, kFrontControls, (f & 1) != 0);
        EnableItems(hwnd, kBackControls, (b & 1) != 0);
        DestructionRule(f, b);
        EnableItem(hwnd, kDefaults, ((f | b) & 1) != 0);
    }

    // The fourth radio is not tested: whatever is not text, barcode or picture is stored as 0,
    // mixed.
    BYTE ModeOf(const int* radios) {
        for (int i = 0; i < 3; ++i)
            if (IsChecked(hwnd, radios[i]))
                return kModeValues[i];
        return 0;
    }

    void Apply() {
        dm().KPanelFront.Mode = ModeOf(kFrontModes);
        dm().KPanelBack.Mode = ModeOf(kBackModes);
        auto destruction = [&](KPanelSettings& block, int box) {
            // Only the destruction bit is cleared and set again; the other bits of ExtractionBits
            // keep their values.
            block.ExtractionBits = static_cast<BYTE>(block.ExtractionBits & ~kDestructionBit);
            if (IsChecked(hwnd, box))
                block.ExtractionBits |= kDestructionBit;
        };
        destruction(dm().KPanelFront, kFrontDestruction);
        destruction(dm().KPanelBack, kBackDestruction);
        const LRESULT sel = SendDlgItemMessageW(hwnd, kMonoOptions, CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives -1 when nothing is selected, and the stored option then stays.
        if (sel >= 0)
            dm().MonoIPOptions = static_cast<BYTE>(sel);
        // For media types 268 to 274 and 276 the job is set to monochrome, dmColor 1; 275 is left
        // out and keeps its colour setting.
        const DWORD m = dm().dmPublic.dmMediaType;
        if (m >= 268 && m <= 276 && m != 275)
            dm().dmPublic.dmColor = 1;
        // Reverses the shift made in Init: the bar's 0 to 255 becomes -128 to 127, so position 118
        // is stored as -10, byte 0xF6.
        dm().KIntensity = static_cast<BYTE>(static_cast<std::int8_t>(BarPos(kIntensityBar) - 128));
        dm().PreheatKFront = BarPos(kPreheatFrontBar);
        dm().PreheatKBack = BarPos(kPreheatBackBar);
        // Copies the whole DEVMODE, including what other pages have put into the shared context,
        // so it must follow the assignments above.
        if (ctx->OutputDevMode)
            *ctx->OutputDevMode = ctx->DevMode;
        ReportSheetOk(ctx);
    }

    // Resets the controls only; the DEVMODE changes at the next Apply. Position 128 on the
    // intensity bar stands for a level of 0, while the preheat bars have their 0 at position 0.
    void Defaults() {
        CheckRadioButton(hwnd, kFrontModes[0], kFrontModes[3], kFrontModes[3]);
        CheckRadioButton(hwnd, kBackModes[0], kBackModes[3], kBackModes[3]);
        SetCheck(hwnd, kFrontDestruction, false);
        SetCheck(hwnd, kBackDestruction, false);
        SetDlgItemTextW(hwnd, kIntensityField, u"0");
        SendDlgItemMessageW(hwnd, kIntensityBar, TBM_SETPOS, TRUE, 128);
        SetDlgItemTextW(hwnd, kPreheatFrontField, u"0");
        SetDlgItemTextW(hwnd, kPreheatBackField, u"0");
        SendDlgItemMessageW(hwnd, kPreheatFrontBar, TBM_SETPOS, TRUE, 0);
        SendDlgItemMessageW(hwnd, kPreheatBackBar, TBM_SETPOS, TRUE, 0);
        SendDlgItemMessageW(hwnd, kMonoOptions, CB_SETCURSEL, 0, 0);
        EnableItem(hwnd, kHalftoneButton, false);
    }

    // A valid level moves its trackbar; anything else puts 0 in the field (which comes back
    // here and centres the trackbar).
    void ValidateField(int field) {
        WCHAR buf[64];
        buf[0] = 0;
        GetDlgItemTextW(hwnd, field, buf, 64);
        int value = 0;
        // Intensity accepts -128 to 127 and both preheat offsets -50 to 50, so 60 is kept as an
        // intensity but turned into 0 in a preheat field.
        const int low = field == kIntensityField ? -128 : -50;
        const int high = field == kIntensityField ? 127 : 50;
        if (!ParseLevelText(buf, &value) || value < low || value > high) {
            SetDlgItemTextW(hwnd, field, u"0");
            return;
        }
        const int bar = field == kIntensityField      ? kIntensityBar
                        : field == kPreheatFrontField ? kPreheatFrontBar
                                                      : kPreheatBackBar;
        // Same shift as in Init: an intensity of -10 goes to position 118, while preheat values
        // are used as they are.
        SendDlgItemMessageW(hwnd, bar, TBM_SETPOS, TRUE,
                            field == kIntensityField ? value + 128 : value);
    }

    // Branches that return leave the sheet unmarked; the others end in MarkChanged. The mode
    // radios and destruction boxes need no more than that, since Apply reads their state from the
    // controls.
    void Command(int id, int code) {
        if (id == kDefaults && code == BN_CLICKED) {
            Defaults();
        } else if (id == kMonoOptions) {
            if (code != CBN_SELCHANGE)
                return;
        } else if (id == kIntensityField || id == kPreheatFrontField || id == kPreheatBackField) {
            if (code != EN_CHANGE)
                return;
            ValidateField(id);
        } else if (!(id == kFrontDestruction || id == kBackDestruction ||
                     (id >= 4267 && id <= 4274))) {
            return;
        }
        MarkChanged(hwnd);
    }

    // Writing the field raises EN_CHANGE, and ValidateField then sets the bar to the position it
    // already has. It ends there, because TBM_SETPOS sends no WM_HSCROLL.
    void Scroll(HWND bar) {
        const int id = GetDlgCtrlID(bar);
        const int pos = BarPos(id);
        if (id == kIntensityBar)
            SetDlgItemInt(hwnd, kIntensityField, static_cast<UINT>(pos - 128), TRUE);
        else if (id == kPreheatFrontBar)
            SetDlgItemInt(hwnd, kPreheatFrontField, static_cast<UINT>(pos), TRUE);
        else if (id == kPreheatBackBar)
            SetDlgItemInt(hwnd, kPreheatBackField, static_cast<UINT>(pos), TRUE);
        else
            return;
        MarkChanged(hwnd);
    }
};

}  // namespace

INT_PTR BlackPanelPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CBlackPanelPage* page = nullptr;
    // A message that the helper settles itself ends here with its result in r. The cases below
    // still check page for null before using it.
    if (INT_PTR r; DialogLifetime<CBlackPanelPage, &PageContext<DocumentSheetContext>>(
            hwnd, msg, lParam, &page, &r))
        return r;
    switch (msg) {
        case WM_NOTIFY: {
            if (page == nullptr)
                return FALSE;
            const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
            if (code == PSN_SETACTIVE)
                page->Activate();
            else if (code == PSN_APPLY)
                page->Apply();
            else if (code == PSN_HELP)
                ShowHelpTopic(u"pref_black_panel_opt.htm");
            // A dialog procedure returns a notification's result through DWLP_MSGRESULT, with TRUE
            // as its own return value. PSNRET_NOERROR lets the sheet accept the apply.
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, PSNRET_NOERROR);
            return TRUE;
        }
        case WM_HELP:
            ShowHelpTopic(u"pref_black_panel_opt.htm");
            return TRUE;
        case WM_COMMAND:
            if (page)
                page->Command(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_HSCROLL:
            if (page)
                page->Scroll(reinterpret_cast<HWND>(lParam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace corvix::driverui
