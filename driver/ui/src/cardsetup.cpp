// The card-setup page: card type, copies, orientation, paper and bin, sides and their order,
// rotation, ribbon panels per side, destination and laminating; Apply writes the DEVMODE.
#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "driverui/cardtables.h"
#include "driverui/folding.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "driverui/queries.h"
#include "printer/printerdata.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "ui/commctrl.h"
#include "ui/surface.h"

namespace corvix::driverui {

// Runs one property-sheet page that edits the driver's DEVMODE. The dialog procedure creates a
// Page at WM_INITDIALOG and keeps it in the window's user slot. Init then copies the DEVMODE into
// the controls and a few working members, Command keeps both in step with the user, and Apply
// writes them back. The side count is read straight from its list, while print order, media type
// and the two panel sets live in members. The rotation and panel lists are built from these, so
// they must be up to date before either list is refilled.
void OnTestPrint(DocumentSheetContext* ctx, HWND owner);

namespace {

// Control ids of the dialog template. They must match the resource, and a few more controls are
// addressed below by bare number.
enum : int {
    kCards = 4083,
    kBins = 4084,
    kDestination = 4085,
    kPaper = 4086,
    kLamDestination = 4087,
    kCopies = 4089,
    kCopiesUpDown = 4174,
    kBothSides = 4151,
    kBackFirst = 4152,
    kRotation = 4166,
    kPanels = 4162,
    kRibbonName = 4164,
    kRibbonLabel = 4215,
    kAreaFront = 4148,
    kAreaBack = 4180,
    kBlackFront = 4289,
    kBlackBack = 4290,
    kImage = 4163,
    kLaminator = 4135,
    kTopLaminate = 4265,
    kBottomLaminate = 4167,
    kOrientation = 4213,
    kOrientation2 = 4217,
    kLaminateOnly = 4301,
    kDefaultsButton = 4160,
    kTestPrint = 4252,
};
// The largest value the signed 16-bit dmCopies can hold, 32767. It has five digits, which
// CopiesUpdate relies on.
constexpr int kMaxCopies = 0x7FFF;

// The length is bounded by the array size, so a description that fills its whole array without a
// terminating zero is still read correctly.
std::string CardText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// Adds behaviour only. The data members used here come from CCardSetupPage, the type through which
// the sheet context refers to the page.
class Page : public CCardSetupPage {
public:
    _tagCorvixDevMode& dm() { return ctx->DevMode; }
    int laminatorType() const { return static_cast<int>(ctx->Capabilities.laminator_type); }
    bool hasLaminator() const { return laminatorType() != 0; }
    bool twoSidedPrinter() const { return ctx->Capabilities.print_type != 1; }
    // Tests the list position, not the item data: Init adds Yes first to this list, so position 0
    // means both sides. The order list is the other way round, with No at 0.
    bool bothSides() { return Selected(kBothSides) == 0; }
    LRESULT Selected(int id) { return SendDlgItemMessageW(hwnd, id, CB_GETCURSEL, 0, 0); }
    // Gives CB_ERR (-1) when the index names no entry, for example when nothing is selected.
    LPARAM DataOf(int id, LRESULT index) {
        return SendDlgItemMessageW(hwnd, id, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    }
    void Select(int id, LRESULT index) {
        SendDlgItemMessageW(hwnd, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    void Reset(int id) { SendDlgItemMessageW(hwnd, id, CB_RESETCONTENT, 0, 0); }
    // The data is attached at the index CB_ADDSTRING returns, so text and data stay paired even if
    // the list inserts the entry somewhere other than at the end.
    LRESULT Add(int id, const std::u16string& text, LPARAM data) {
        const LRESULT at =
            SendDlgItemMessageW(hwnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendDlgItemMessageW(hwnd, id, CB_SETITEMDATA, static_cast<WPARAM>(at), data);
        return at;
    }
    LRESULT AddRes(int id, UINT text, LPARAM data) { return Add(id, ResString(text), data); }

    std::u16string printerName() { return PrinterNameOf(ctx->PrinterHandle); }

    // The catalogue's card of an id (ids are not positions).
    const Corvix::_CardInfo* CardById(std::int32_t id) {
        if (ctx->MediaInfo == nullptr || ctx->MediaInfo->cards == nullptr)
            return nullptr;
        // Null entries are skipped and the first card with the id wins.
        for (const Corvix::_CardInfo* c : *ctx->MediaInfo->cards)
            if (c != nullptr && c->type == id)
                return c;
        return nullptr;
    }

    // Stores one DWORD in the printer's data under the driver's settings key. The casts are needed
    // because the spooler call takes non-const pointers.
    void SetCardKind(const WCHAR* value, DWORD data) {
        SetPrinterDataExW(ctx->PrinterHandle, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                          const_cast<LPWSTR>(value), REG_DWORD, reinterpret_cast<LPBYTE>(&data),
                          sizeof data);
    }

    // The card-kind values and the PVC flag of a card, and its entry in the list.
    void SelectCard(std::int32_t id) {
        // The resettable kinds are cleared first, so a value written for the card chosen before
        // does not linger beside the new one. This happens even when there is no catalogue.
        for (const WCHAR* v : kResettableCardKinds)
            SetCardKind(v, 0xFFFFFFFF);
        if (ctx->MediaInfo == nullptr || ctx->MediaInfo->cards == nullptr)
            return;
        for (const Corvix::_CardInfo* c : *ctx->MediaInfo->cards) {
            if (c == nullptr || c->type != id)
                continue;
            const std::string d = CardText(c->description, sizeof c->description);
            pvcCard = IsPvcCard(d.c_str()) ? 1 : 0;
            // A card without a kind value gets no entry written, which leaves just the cleared
            // values from above.
            if (const WCHAR* kind = CardKindValue(d.c_str()))
                SetCardKind(kind, static_cast<DWORD>(id));
            // The list can hold fewer cards than the catalogue because of the thickness filter, so
            // the entry is found by its item data. If the card is not listed, the selection stays
            // as it was.
            const LRESULT count = SendDlgItemMessageW(hwnd, kCards, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i)
                if (DataOf(kCards, i) == id)
                    Select(kCards, i);
        }
    }

    // Refilling drops the selection, so the caller has to select a card afterwards. The card id
    // goes into the item data.
    void FillCards(bool thicknessFilter) {
        Reset(kCards);
        if (ctx->MediaInfo == nullptr || ctx->MediaInfo->cards == nullptr)
            return;
        for (const Corvix::_CardInfo* c : *ctx->MediaInfo->cards) {
            if (c == nullptr)
                continue;
            // Both limits are included: 30.0 and 40.0 stay in the list, 29.9 and 40.1 do not.
            if (thicknessFilter && (c->thickness < 30.0f || c->thickness > 40.0f))
                continue;
            Add(kCards, corvix::Utf8ToUtf16(CardText(c->description, sizeof c->description)),
                c->type);
        }
    }

    // The item data is the value for the DEVMODE's Destination, with 0 for the first entry.
    // Positions depend on the laminator: data 7 sits at position 2 for type 1 but at position 4
    // for type 2. LaminateOnlyRule and Apply have to allow for that.
    void FillLamDestinations() {
        Reset(kLamDestination);
        AddRes(kLamDestination, 681, 0);
        if (laminatorType() == 1 || laminatorType() == 2)
            AddRes(kLamDestination, 562, 4);
        if (laminatorType() == 2) {
            AddRes(kLamDestination, 563, 5);
            AddRes(kLamDestination, 564, 6);
        }
        AddRes(kLamDestination, 565, 7);
        AddRes(kLamDestination, 566, 8);
    }

    // Selects the first entry with this data. The fallback is a list position, not a data value.
    void SelectByData(int id, LPARAM data, LRESULT fallback) {
        const LRESULT count = SendDlgItemMessageW(hwnd, id, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i)
            if (DataOf(id, i) == data) {
                Select(id, i);
                return;
            }
        Select(id, fallback);
    }

    // With one side printed, the order setting decides which side it is: back first means that
    // only the back is printed.
    bool frontPrinted() { return bothSides() || !backFirst; }
    bool backPrinted() { return bothSides() || backFirst; }

    // Rotation entries by what is printed: 0 none, 1 front, 2 back, 3 both.
    void FillRotation(bool front, bool back) {
        // The two arguments say which sides should be rotated; which entries are offered depends
        // on which sides are printed. The side list and backFirst must therefore be set before
        // this call.
        Reset(kRotation);
        AddRes(kRotation, 265, 0);
        if (frontPrinted())
            AddRes(kRotation, 266, 1);
        if (backPrinted())
            AddRes(kRotation, 267, 2);
        if (bothSides())
            AddRes(kRotation, 268, 3);
        // Picks the entry for the wanted rotation. Both sides printed with only the front rotated
        // gives 1; only the back printed and rotated gives 2; one side printed with just the
        // unprinted side's flag set gives 0.
        LPARAM want = 0;
        if (!bothSides())
            want = (backFirst ? back : front) ? (backFirst ? 2 : 1) : 0;
        else
            want = (front && back) ? 3 : front ? 1 : back ? 2 : 0;
        SelectByData(kRotation, want, 0);
    }

    // Panel entries are described in print order, while the sets are stored by physical side.
    // These references translate between the two, so assigning through them writes the right
    // member. backFirst must already have its new value when they are used.
    std::uint32_t& firstSet() { return backFirst ? backSet : frontSet; }
    std::uint32_t& otherSet() { return backFirst ? frontSet : backSet; }

    void FillPanels() {
        Reset(kPanels);
        const auto entries = PanelList(mediaType, bothSides(), backFirst != 0);
        for (std::size_t i = 0; i < entries.size(); ++i)
            AddRes(kPanels, entries[i].text, static_cast<LPARAM>(i));
        // The selection is worked out from the current panel sets, so they must be set before the
        // list is filled. A negative result leaves the list without a selection.
        const int sel = InitialPanelSelection(mediaType, firstSet(), otherSet(), backFirst != 0,
                                              static_cast<int>(entries.size()));
        if (sel >= 0)
            Select(kPanels, sel);
        // These media types end up with one side and a locked side list. Selecting by message
        // sends no CBN_SELCHANGE, so SidesChanged does not run from here.
        if ((mediaType == 264 && !bothSides()) || mediaType == 265) {
            Select(kBothSides, 1);
            EnableItem(hwnd, kBothSides, false);
        }
    }

    void TakePanelSelection() {
        // Rebuilt with the same inputs as FillPanels, so that the selected position refers to the
        // same entry the user sees.
        const auto entries = PanelList(mediaType, bothSides(), backFirst != 0);
        const LRESULT sel = Selected(kPanels);
        if (sel < 0 || static_cast<std::size_t>(sel) >= entries.size())
            return;
        const PanelEntry& e = entries[static_cast<std::size_t>(sel)];
        // This entry stands for keeping the panels as they are, so neither set is touched.
        if (e.first == kUnchanged)
            return;
        firstSet() = static_cast<std::uint32_t>(e.first);
        otherSet() = static_cast<std::uint32_t>(e.other);
    }

    // Depends on both panel sets and the media type, so it has to run again whenever one of them
    // changes.
    void UpdateAreaButtons() {
        const bool uv = mediaType == 261, inhibit = mediaType == 262 || mediaType == 263;
        ShowWindow(GetDlgItem(hwnd, kAreaFront), (uv || inhibit) ? SW_SHOW : SW_HIDE);
        ShowWindow(GetDlgItem(hwnd, kAreaBack), (uv || inhibit) ? SW_SHOW : SW_HIDE);
        if (uv || inhibit) {
            SetDlgItemTextW(hwnd, kAreaFront, ResString(uv ? 65 : 480).c_str());
            SetDlgItemTextW(hwnd, kAreaBack, ResString(uv ? 66 : 481).c_str());
            // Each button is usable only if its own side prints the panel that its dialog deals
            // with.
            const std::uint32_t bit = uv ? corvix::printer::kPanelUv : corvix::printer::kPanelI;
            EnableItem(hwnd, kAreaFront, (frontSet & bit) != 0 && !ctx->NoPermission);
            EnableItem(hwnd, kAreaBack, (backSet & bit) != 0 && !ctx->NoPermission);
        }
        // Both of the two low bits must be set: a set of 3 or 7 enables the button, 1 or 2 does
        // not.
        EnableItem(hwnd, kBlackFront, (frontSet & 3) == 3 && !ctx->NoPermission);
        EnableItem(hwnd, kBlackBack, (backSet & 3) == 3 && !ctx->NoPermission);
    }

    void ShowRibbon() {
        // Ribbon names are consecutive strings indexed by media type: 256 gives string 803, 261
        // gives 808.
        SetDlgItemTextW(hwnd, kRibbonName, ResString(mediaType + 547).c_str());
        SetDlgItemTextW(hwnd, kRibbonLabel, mediaType <= 268 ? ResString(39).c_str() : u"");
        UpdateAreaButtons();
    }

    void ShowLaminator() {
        const int t = laminatorType();
        // String 265 serves both for a laminator type other than 1 or 2 and, below, for a laminate
        // without a description.
        SetDlgItemTextW(hwnd, kLaminator, ResString(t == 1 ? 176 : t == 2 ? 180 : 265).c_str());
        auto text = [&](int id, const Corvix::_Laminate& l) {
            std::string d =
                CardText(l.laminate_installed.description, sizeof l.laminate_installed.description);
            SetDlgItemTextW(hwnd, id,
                            d.empty() ? ResString(265).c_str() : corvix::Utf8ToUtf16(d).c_str());
        };
        text(kTopLaminate, ctx->Configuration.lamination.top_laminate);
        text(kBottomLaminate, ctx->Configuration.lamination.bottom_laminate);
    }

    void EnableLaminatorGroup() {
        const bool lam = hasLaminator();
        EnableItems(hwnd, {kLaminator, 4268, 4269, 4270, 4271, 4272, kTopLaminate, kBottomLaminate},
                    lam);
        // Destinations 1 and 2 rule out a laminator destination, because both choices share one
        // DEVMODE field. Command applies the same rule when the user changes the destination.
        EnableItem(hwnd, kLamDestination, lam && dm().Destination != 1 && dm().Destination != 2);
    }

    void Init() {
        ctx->CardSetupPage = this;
        // Stored before the controls are filled, so notifications that they send during Init, such
        // as those from setting the copies text, already reach Command.
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
        // The members are loaded before the lists are filled, because the fill methods read them
        // and not the DEVMODE.
        mediaType = dm().dmPublic.dmMediaType;
        backFirst = dm().PrintFrontOnBackSide ? 1 : 0;
        frontSet = dm().FrontColor;
        backSet = dm().BackColor;
        // Despite its name this holds a card id, not a list position. CardById and SelectByData
        // look it up as an id.
        ctx->SelectedCardIndex = dm().CardType;

        for (UINT s = 555; s <= 557; ++s)
            AddRes(kBins, s, 256 + static_cast<LPARAM>(s - 555));
        // The position is the source value less 256, so source 257 selects the second entry. Apply
        // adds the 256 back.
        Select(kBins, dm().dmPublic.dmDefaultSource - 256);
        for (UINT s = 558; s <= 560; ++s)
            AddRes(kDestination, s, static_cast<LPARAM>(s - 558));
        // Destination feeds two lists: 0 to 2 belong here and 4 upwards to the laminator list. A
        // value of 5 shows the first entry here and the entry with data 5 there.
        Select(kDestination, dm().Destination <= 2 ? dm().Destination : 0);
        FillLamDestinations();
        SelectByData(kLamDestination, dm().Destination >= 4 ? dm().Destination : 0, 0);

        SetDlgItemInt(hwnd, kCopies, static_cast<UINT>(dm().dmPublic.dmCopies), FALSE);
        FillCards(hasLaminator());
        SelectByData(kCards, ctx->SelectedCardIndex, 0);
        AddRes(kPaper, 1505, 257);
        AddRes(kPaper, 283, 258);
        const short paper = dm().dmPublic.dmPaperSize;
        // Paper 257 gives position 0 and 258 gives position 1. A value outside the two is treated
        // as 258.
        Select(kPaper, (paper >= 257 && paper <= 258 ? paper : 258) - 257);
        for (int id : {kOrientation, kOrientation2}) {
            AddRes(id, 36, 1);
            AddRes(id, 37, 2);
        }
        // A value other than 1 counts as 2, so the position, orientation minus one, stays within
        // the two entries.
        orientation = dm().dmPublic.dmOrientation == 1 ? 1 : 2;
        Select(kOrientation, orientation - 1);
        Select(kOrientation2, orientation - 1);

        // Needs the filled card list to find its entry. It also writes the card-kind values, so
        // opening the page already updates the printer's data.
        SelectCard(dm().CardType);
        if (Selected(kCards) < 0 && mediaType == 264)
            SelectCard(0);

        SendDlgItemMessageW(hwnd, kCopiesUpDown, UDM_SETBUDDY,
                            reinterpret_cast<WPARAM>(GetDlgItem(hwnd, kCopies)), 0);
        // The range limits the arrows only; numbers typed into the edit field are checked by
        // CopiesUpdate.
        SendDlgItemMessageW(hwnd, kCopiesUpDown, UDM_SETRANGE32, 1, kMaxCopies);
        std::u16string yes = ResString(309), no = ResString(292);
        // The order of adding matters because the code tests positions: Yes comes first in this
        // list, but No comes first in the next one, where the position equals backFirst.
        Add(kBothSides, yes.empty() ? u"Yes" : yes, 1);
        Add(kBothSides, no.empty() ? u"No" : no, 0);
        // Must come before FillPanels and FillRotation, which ask bothSides() and so read this
        // selection.
        Select(kBothSides, dm().PrintSide == 3 ? 0 : 1);
        Add(kBackFirst, no.empty() ? u"No" : no, 0);
        Add(kBackFirst, yes.empty() ? u"Yes" : yes, 1);
        ShowRibbon();
        FillPanels();
        Select(kBackFirst, backFirst);
        FillRotation((dm().RotationBits & corvix::printer::kFrontRotation) != 0,
                     (dm().RotationBits & corvix::printer::kBackRotation) != 0);

        ShowLaminator();
        if (ctx->Capabilities.print_type == 1)
            EnableItems(hwnd, {kBothSides, kBackFirst}, false);
        UpdateAreaButtons();
        EnableLaminatorGroup();
        SetCheck(hwnd, kLaminateOnly, dm().NoPrintFlag != 0);
        // These are the values LaminateOnlyRule accepts, here taken from the DEVMODE. With another
        // destination the box is cleared and disabled, whatever NoPrintFlag says.
        const bool lamOnly = dm().Destination >= 4 && dm().Destination <= 6;
        if (!lamOnly)
            SetCheck(hwnd, kLaminateOnly, false);
        EnableItem(hwnd, kLaminateOnly, lamOnly);
        EnableItem(hwnd, kImage, false);
        // The previews are drawn on the page's surface; later changes repaint them.
        if (HDC dc = GetDC(hwnd)) {
            DrawPreviews(dc);
            ReleaseDC(hwnd, dc);
        }
        // Comes last because the steps above enable controls on conditions of their own.
        if (ctx->NoPermission)
            EnableItems(
                hwnd, {kOrientation,  kDestination, kBins,           kCards,       kCopies,
                       kBothSides,    kRotation,    kBackFirst,      kPanels,      4136,
                       kLaminator,    kRibbonName,  kDefaultsButton, kTestPrint,   kImage,
                       kAreaBack,     kAreaFront,   kLamDestination, kTopLaminate, kBottomLaminate,
                       kLaminateOnly, kPaper,       kBlackFront,     kBlackBack},
                false);
    }

    void LaminateOnlyRule() {
        const LRESULT sel = Selected(kLamDestination);
        // Positions as FillLamDestinations lays them out: 1 to 3 hold destinations 4 to 6 on
        // laminator type 2, while on type 1 only position 1 holds such a value, 4.
        const bool allowed =
            (laminatorType() == 2 && sel >= 1 && sel <= 3) || (laminatorType() == 1 && sel == 1);
        if (!allowed)
            SetCheck(hwnd, kLaminateOnly, false);
        EnableItem(hwnd, kLaminateOnly, allowed);
    }

    void CopiesUpdate() {
        WCHAR buf[32];
        buf[0] = 0;
        GetDlgItemTextW(hwnd, kCopies, buf, 32);
        // An empty field is left alone, so the user can delete the number and type a new one.
        if (buf[0] == 0)
            return;
        BOOL ok = FALSE;
        const UINT v = GetDlgItemInt(hwnd, kCopies, &ok, FALSE);
        std::u16string t(buf);
        // The length test catches numbers too long to convert, for which GetDlgItemInt reports 0:
        // 99999 is caught by its value, 99999999999 by its length. Writing the corrected number
        // sends another EN_UPDATE, which finds it in range and changes nothing more.
        if (t.size() > 5 || v > kMaxCopies)
            SetDlgItemInt(hwnd, kCopies, kMaxCopies, FALSE);
        else if (ok && v == 0)
            SetDlgItemInt(hwnd, kCopies, 1, FALSE);
    }

    void SidesChanged() {
        // A change in the number of sides drops the rotation, and the entries offered change with
        // it.
        FillRotation(false, false);
        // These values stand for media types outside 256 to 268, for which no side defaults are
        // requested.
        std::uint32_t first = 1, other = 1;
        if (mediaType >= 256 && mediaType <= 268)
            SetSideDefaults(mediaType, bothSides(), first, other);
        firstSet() = first;
        // A side that is not printed gets no panels.
        otherSet() = bothSides() ? other : 0;
        FillPanels();
        UpdateAreaButtons();
        InvalidateRect(hwnd, nullptr, TRUE);
    }

    void OrderChanged() {
        const BYTE now = Selected(kBackFirst) == 1 ? 1 : 0;
        if (now == backFirst)
            return;
        const bool front = (dm().RotationBits & corvix::printer::kFrontRotation) != 0;
        const bool back = (dm().RotationBits & corvix::printer::kBackRotation) != 0;
        // Read before the list is refilled, since refilling replaces the selection.
        const LPARAM rot = DataOf(kRotation, Selected(kRotation));
        backFirst = now;
        // The panels follow the print order, not the physical side. With front 7 and back 1, going
        // to back first gives front 1 and back 7, so firstSet() still yields 7.
        std::swap(frontSet, backSet);
        if (!bothSides())
            otherSet() = 0;
        (void)front;
        (void)back;
        // The printed side keeps its rotation.
        FillRotation(rot != 0, rot != 0);
        if (!bothSides())
            SelectByData(kRotation, rot != 0 ? (backFirst ? 2 : 1) : 0, 0);
        FillPanels();
        UpdateAreaButtons();
        InvalidateRect(hwnd, nullptr, TRUE);
    }

    void CardChosen() {
        const LRESULT sel = Selected(kCards);
        if (sel < 0)
            return;
        WCHAR text[64];
        text[0] = 0;
        SendDlgItemMessageW(hwnd, kCards, CB_GETLBTEXT, static_cast<WPARAM>(sel),
                            reinterpret_cast<LPARAM>(text));
        std::memcpy(ctx->CardTypeName, text, sizeof text);
        ctx->CardTypeName[63] = 0;
        const std::int32_t id = static_cast<std::int32_t>(DataOf(kCards, sel));
        const Corvix::_CardInfo* card = CardById(id);
        ctx->SelectedCardIndex = card ? id : 0;
        if (card)
            pvcCard = IsPvcCard(CardText(card->description, sizeof card->description).c_str());
        // The dialog receives nothing but the context, so the card name, the id and the laminator
        // type are all put there before it opens.
        ctx->LaminatorType = laminatorType();
        DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(kCardTypeTemplate), hwnd, &CardTypeDialogProc,
                        reinterpret_cast<LPARAM>(ctx));
        // The custom cards' names as the dialog may have changed them.
        if (sel <= 1) {
            const auto& custom = ctx->Configuration.cards[sel];
            const std::string d = CardText(custom.description, sizeof custom.description);
            if (!d.empty()) {
                // A combo box cannot change an entry's text in place, so the entry is removed and
                // inserted again at the same position. Its item data and the selection are lost on
                // the way and are set again below.
                SendDlgItemMessageW(hwnd, kCards, CB_DELETESTRING, static_cast<WPARAM>(sel), 0);
                const std::u16string w = corvix::Utf8ToUtf16(d);
                SendDlgItemMessageW(hwnd, kCards, CB_INSERTSTRING, static_cast<WPARAM>(sel),
                                    reinterpret_cast<LPARAM>(w.c_str()));
                SendDlgItemMessageW(hwnd, kCards, CB_SETITEMDATA, static_cast<WPARAM>(sel), id);
                Select(kCards, sel);
            }
        }
    }

    // Changes controls and members; the DEVMODE itself is not written until Apply. SelectCard,
    // however, writes the card-kind values at once.
    void Defaults() {
        Select(kOrientation, 1);
        Select(kOrientation2, 1);
        orientation = 2;
        Select(kPaper, 1);
        Select(kBins, 1);
        Select(kDestination, 0);
        Select(kLamDestination, 0);
        SetDlgItemInt(hwnd, kCopies, 1, FALSE);
        SetCheck(hwnd, kLaminateOnly, false);
        EnableItem(hwnd, kLaminateOnly, false);
        // Set before the rotation and panel lists are refilled, since both depend on it.
        Select(kBothSides, twoSidedPrinter() ? 0 : 1);
        backFirst = 0;
        Select(kBackFirst, 0);
        FillRotation(false, false);
        // The side code matches PrintSide as Apply writes it: 3 for both sides, 1 for the front
        // alone.
        SetPanelDefaults(frontSet, backSet, twoSidedPrinter() ? 3 : 1, mediaType);
        ShowRibbon();
        FillPanels();
        // Sends no CBN_SELCHANGE, so the first entry's panels are taken over when Apply calls
        // TakePanelSelection.
        Select(kPanels, 0);
        if (!twoSidedPrinter())
            EnableItems(hwnd, {kBothSides, kBackFirst}, false);
        EnableItems(hwnd, {kLaminator, 4268, 4269, 4270, 4271, 4272, kTopLaminate, kBottomLaminate},
                    hasLaminator());
        EnableItem(hwnd, kLamDestination, hasLaminator());
        // Filled without the thickness limit, so that card 2 is listed whatever its thickness,
        // provided the catalogue has it.
        FillCards(false);
        SelectCard(2);
        // SelectCard does not set this itself, and Apply looks the card up by it.
        ctx->SelectedCardIndex = 2;
        UpdateAreaButtons();
        InvalidateRect(hwnd, nullptr, TRUE);
    }

    // false when the card does not suit the laminates.
    bool LaminationCheck() {
        // The laminates as the printer reports them now.
        ::MediaStatus media{};
        RefreshMediaStatus(ctx->PrinterHandle, &media);
        const std::int32_t t = media.top_laminate.initial_size;
        const std::int32_t b = media.bottom_laminate.initial_size;
        // A message number of 0 means there is nothing to report. This message only warns and does
        // not affect the result. It looks at Destination, so Apply must have stored the new one
        // first.
        if (UINT msg = LaminationMessage(dm().Destination, t, b))
            ShowResMessage(hwnd, msg, printerName(), MB_OK | MB_ICONWARNING);
        const Corvix::_CardInfo* card = CardById(ctx->SelectedCardIndex);
        // A card that is not in the catalogue cannot be judged and passes.
        if (card == nullptr)
            return true;
        const bool contact =
            ctx->Configuration.lamination.top_laminate.laminate_installed.registration == 2 ||
            ctx->Configuration.lamination.bottom_laminate.laminate_installed.registration == 2;
        // The limits are those of FillCards. A card 20.0 thick is refused; one of 30.0 is refused
        // only if a laminate has registration 2 and the card lacks the contact feature.
        if (card->thickness < 30.0f || card->thickness > 40.0f ||
            (contact && !(card->card_features & Corvix::CARD_FEATURE_CONTACT_ENCODE))) {
            ShowResMessage(hwnd, 229, printerName(), MB_OK | MB_ICONWARNING);
            return false;
        }
        return true;
    }

    LONG_PTR Apply() {
        BOOL ok = FALSE;
        UINT copies = GetDlgItemInt(hwnd, kCopies, &ok, FALSE);
        // An empty or unreadable field gives 0 and so becomes one copy. Both limits are applied
        // before the value is narrowed to a short.
        if (copies < 1)
            copies = 1;
        if (copies > kMaxCopies)
            copies = kMaxCopies;
        dm().dmPublic.dmCopies = static_cast<short>(copies);
        dm().dmPublic.dmOrientation = Selected(kOrientation) == 1 ? 2 : 1;
        // If the id is not in the catalogue, the card fields in the DEVMODE keep their earlier
        // values.
        if (const Corvix::_CardInfo* card = CardById(ctx->SelectedCardIndex)) {
            dm().CardType = static_cast<BYTE>(card->type);
            dm().Thickness = static_cast<std::int32_t>(card->thickness);
            dm().MagData.MagEncodeCoercivity = card->coercivity;
            SelectCard(card->type);
        }
        const LRESULT bin = Selected(kBins);
        if (bin >= 0)
            dm().dmPublic.dmDefaultSource = static_cast<short>(256 + bin);
        const LRESULT dest = Selected(kDestination);
        if (dest >= 0)
            dm().Destination = static_cast<BYTE>(dest);
        if (hasLaminator()) {
            const LRESULT l = Selected(kLamDestination);
            WCHAR text[256];
            text[0] = 0;
            if (l >= 0)
                SendDlgItemMessageW(hwnd, kLamDestination, CB_GETLBTEXT, static_cast<WPARAM>(l),
                                    reinterpret_cast<LPARAM>(text));
            // Positions differ between laminator types, so the choice is recognised by its text:
            // string 563 gives 4 + 1 = 5. This overrides the destination stored above. The first
            // entry is left out, so with it the general destination stands.
            for (UINT s = 562; s <= 566; ++s)
                if (l > 0 && ResString(s) == text)
                    dm().Destination = static_cast<BYTE>(4 + (s - 562));
        }
        const LRESULT paper = Selected(kPaper);
        if (paper >= 0)
            dm().dmPublic.dmPaperSize = static_cast<short>(257 + paper);
        dm().PrintSide = bothSides() ? 3 : (backFirst ? 2 : 1);
        dm().PrintFrontOnBackSide = backFirst;
        const LPARAM rot = DataOf(kRotation, Selected(kRotation));
        // Only the two rotation bits are cleared; the other bits in this byte are kept.
        BYTE bits = static_cast<BYTE>(dm().RotationBits & ~(corvix::printer::kFrontRotation |
                                                            corvix::printer::kBackRotation));
        if (!bothSides()) {
            if (rot > 0)
                bits |=
                    backFirst ? corvix::printer::kBackRotation : corvix::printer::kFrontRotation;
        } else {
            // With both sides printed the entry's data works as a mask: 1 is the front, 2 the
            // back, and 3 sets both bits.
            if (rot & 1)
                bits |= corvix::printer::kFrontRotation;
            if (rot & 2)
                bits |= corvix::printer::kBackRotation;
        }
        dm().RotationBits = bits;
        // Refreshes the panel sets from the list before they are copied to the DEVMODE. It uses
        // the side count and print order, as does the panel list read again below.
        TakePanelSelection();
        const LRESULT position = Selected(kPanels);
        dm().MonoColor = MonoColorOf(mediaType, static_cast<int>(position));
        if (mediaType == 276 && position == 7)
            frontSet = backSet = 16;
        const auto entries = PanelList(mediaType, bothSides(), backFirst != 0);
        const bool unchanged = position >= 0 &&
                               static_cast<std::size_t>(position) < entries.size() &&
                               entries[static_cast<std::size_t>(position)].first == kUnchanged;
        // With the entry that keeps the panels, the DEVMODE retains its own colour values.
        if (!unchanged) {
            dm().FrontColor = frontSet;
            dm().BackColor = backSet;
        }
        // Without this flag, the duplex member is not marked as set for whoever reads the DEVMODE.
        dm().dmPublic.dmFields &= ~DM_DUPLEX;
        LONG_PTR result = PSNRET_NOERROR;
        // Runs after Destination has been stored, which the check reads. The outcome only sets the
        // value returned to the property sheet; the steps below run either way.
        if (hasLaminator() && !LaminationCheck())
            result = PSNRET_INVALID;
        dm().NoPrintFlag = IsChecked(hwnd, kLaminateOnly) ? 1 : 0;
        // A two-bit value: 1 for a top laminate, 2 for a bottom one, 3 when both are installed.
        dm().LaminationSide = static_cast<BYTE>(
            (ctx->Configuration.lamination.top_laminate.laminate_installed.initial_size > 0 ? 1
                                                                                            : 0) +
            (ctx->Configuration.lamination.bottom_laminate.laminate_installed.initial_size > 0
                 ? 2
                 : 0));
        if (ctx->OutputDevMode)
            *ctx->OutputDevMode = ctx->DevMode;
        ReportSheetOk(ctx);
        return result;
    }

    // The preview of a side: portrait / landscape pictures of the front and back, upright or
    // turned.
    WORD Picture(bool back, bool turned) const {
        // Indexed by side, then by turned. The landscape back is 1037 upright and 1036 turned, so
        // the numbers do not simply count up.
        static const WORD portrait[2][2] = {{1076, 1077}, {1078, 1079}};
        static const WORD landscape[2][2] = {{1035, 1040}, {1037, 1036}};
        return (orientation == 1 ? portrait : landscape)[back ? 1 : 0][turned ? 1 : 0];
    }

    void Paint() {
        PAINTSTRUCT ps{};
        // BeginPaint also validates the window's update region; without it, Windows would keep
        // sending WM_PAINT.
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            DrawPreviews(dc);
            EndPaint(hwnd, &ps);
        }
    }

    void DrawPreviews(HDC dc) {
        const LPARAM rot = DataOf(kRotation, Selected(kRotation));
        WORD front = 0, back = 0;
        // A single printed side shows the front picture, placed where that side belongs. The other
        // number stays 0 and nothing is drawn for it.
        if (!bothSides()) {
            (backFirst ? back : front) = Picture(false, rot > 0);
        } else {
            const bool frontTurned = rot == 1 || rot == 3, backTurned = rot == 2 || rot == 3;
            // The side printed first gets the front picture, so with back first the two pictures
            // change places. Rotation stays tied to the physical side.
            front = Picture(backFirst != 0, frontTurned);
            back = Picture(backFirst == 0, backTurned);
        }
        if (front) {
            const RECT r = ItemRect(hwnd, 4134);
            DrawResBitmap(dc, front, r.left, r.top);
        }
        if (back) {
            const RECT r = ItemRect(hwnd, 4239);
            DrawResBitmap(dc, back, r.left, r.top);
        }
    }

    void OpenBlackPanelAreas(bool front) {
        // Tells the dialog which side it edits; it is set back to 0 once the dialog has closed.
        ctx->IsFrontSide = front ? 1 : 0;
        DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(kBlackPanelAreaTemplate), hwnd,
                        &BlackPanelAreaDialogProc, reinterpret_cast<LPARAM>(ctx));
        // The dialog reports an edit through this flag, which is cleared after reading so that the
        // next opening starts fresh.
        if (ctx->AreaDialogChanged) {
            MarkChanged(hwnd);
            ctx->AreaDialogChanged = 0;
        }
        ctx->IsFrontSide = 0;
    }

    void OpenPanelDialog(bool front) {
        const bool uv = mediaType == 261;
        if (!uv && mediaType != 262 && mediaType != 263)
            return;
        ctx->IsFrontSide = front ? 1 : 0;
        // Template and procedure are chosen by the same test and must stay paired.
        DialogBoxParamW(ResModule(), MAKEINTRESOURCEW(uv ? kUvPanelTemplate : kInhibitTemplate),
                        hwnd, uv ? &UvPanelDialogProc : &InhibitDialogProc,
                        reinterpret_cast<LPARAM>(ctx));
        if (ctx->PanelDialogChanged) {
            MarkChanged(hwnd);
            ctx->PanelDialogChanged = 0;
        }
        ctx->IsFrontSide = 0;
    }

    // Leaving a case with break marks the page as changed at the end; return leaves it unmarked. A
    // new case has to choose between the two on purpose.
    void Command(int id, int code) {
        const bool sel = code == CBN_SELCHANGE;
        switch (id) {
            case kAreaFront:
            case kAreaBack:
                if (code == BN_CLICKED)
                    OpenPanelDialog(id == kAreaFront);
                break;
            case kCards:
                if (!sel)
                    return;
                CardChosen();
                break;
            case kLamDestination:
                if (!sel)
                    return;
                if (Selected(kLamDestination) == 0)
                    ShowResMessage(hwnd, 679, printerName(), MB_OK);
                LaminateOnlyRule();
                break;
            case kDestination:
                if (!sel)
                    return;
                if (hasLaminator()) {
                    // Only the first destination can be combined with a laminator destination, so
                    // another choice resets that list and locks it.
                    const bool first = Selected(kDestination) == 0;
                    if (!first)
                        Select(kLamDestination, 0);
                    EnableItem(hwnd, kLamDestination, first);
                }
                break;
            case kBins:
            case kPaper:
                if (!sel)
                    return;
                break;
            case kRotation:
                if (!sel)
                    return;
                InvalidateRect(hwnd, nullptr, TRUE);
                break;
            case kLaminateOnly:
                if (code != BN_CLICKED)
                    return;
                break;
            case kCopies:
                // Arrives before the edit field shows the new text, which lets the number be
                // corrected first. EN_CHANGE follows and marks the page.
                if (code == EN_UPDATE) {
                    CopiesUpdate();
                    return;
                }
                if (code != EN_CHANGE)
                    return;
                break;
            case kBothSides:
                if (!sel)
                    return;
                SidesChanged();
                break;
            case kBackFirst:
                if (!sel)
                    return;
                OrderChanged();
                break;
            case kPanels:
                if (!sel)
                    return;
                TakePanelSelection();
                UpdateAreaButtons();
                break;
            case kOrientation:
                if (!sel)
                    return;
                orientation = Selected(kOrientation) == 1 ? 2 : 1;
                InvalidateRect(hwnd, nullptr, TRUE);
                break;
            case kBlackFront:
            case kBlackBack:
                if (code != BN_CLICKED)
                    return;
                OpenBlackPanelAreas(id == kBlackFront);
                // Returns because OpenBlackPanelAreas has already marked the page if the dialog
                // changed something.
                return;
            case kDefaultsButton:
                if (code != BN_CLICKED)
                    return;
                Defaults();
                break;
            case kTestPrint:
                if (code != BN_CLICKED)
                    return;
                OnTestPrint(ctx, hwnd);
                break;
            default:
                return;
        }
        MarkChanged(hwnd);
    }
};

}  // namespace

INT_PTR CardSetupPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has run and again after WM_DESTROY, hence the checks below. The
    // slot holds a Page address but is read as a base pointer, so the base must stay at the start
    // of Page.
    auto* page =
        static_cast<Page*>(reinterpret_cast<CCardSetupPage*>(GetWindowLongPtrW(hwnd, DWLP_USER)));
    switch (msg) {
        case WM_INITDIALOG: {
            // A property-sheet page receives its PROPSHEETPAGE here, and the sheet's context
            // travels in that structure's lParam.
            auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
            auto* ctx = reinterpret_cast<DocumentSheetContext*>(psp->lParam);
            if (ctx == nullptr)
                return FALSE;
            // The window owns this object from here on; WM_DESTROY deletes it.
            page = new Page;
            page->hwnd = hwnd;
            page->ctx = ctx;
            page->Init();
            return TRUE;
        }
        case WM_DESTROY:
            if (page) {
                // The context's pointer is cleared only if it still refers to this page, so
                // another page registered there is not dropped.
                if (page->ctx->CardSetupPage == page)
                    page->ctx->CardSetupPage = nullptr;
                delete page;
                // Messages that arrive after this find no page instead of a deleted one.
                SetWindowLongPtrW(hwnd, DWLP_USER, 0);
            }
            return FALSE;
        case WM_NOTIFY: {
            if (page == nullptr)
                return FALSE;
            const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
            LONG_PTR result = PSNRET_NOERROR;
            if (code == PSN_APPLY)
                result = page->Apply();
            else if (code == PSN_HELP)
                ShowHelpTopic(u"pref_card_setup.htm");
            else
                return FALSE;
            // A dialog procedure cannot return a notification's result directly. The sheet reads
            // it from this slot, and TRUE says that it was set.
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_HELP:
            ShowHelpTopic(u"pref_card_setup.htm");
            return TRUE;
        case WM_PAINT:
            if (page)
                page->Paint();
            return TRUE;
        case WM_COMMAND:
            if (page)
                page->Command(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace corvix::driverui
