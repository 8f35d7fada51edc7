// The custom card settings dialog: shows a card type's settings; the two custom cards can be
// edited, sent to the printer and saved to or loaded from a configuration file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/fileapi.h"
#include "base/format.h"
#include "base/sysinfo.h"
#include "com/com.h"
#include "driverui/cardtype.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "printer/printerdata.h"
#include "printer/queries.h"
#include "qvj/configreader.h"
#include "qvj/configwriter.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"
#include "ui/commctrl.h"
#include "ui/commdlg.h"

namespace corvix::driverui {
namespace {

// Control ids; they have to match the ids in the dialog template.
enum : int {
    kName = 4101,
    kPart = 4102,
    kThickness = 4096,
    kInches = 4036,
    kThousandths = 4037,
    kCoercivity = 4084,
    kMagStripe = 4141,
    kContact = 4069,
    kContactless = 4070,
    kCalTable = 4098,
    kTopSingle = 4114,
    kBotSingle = 4108,
    kTopDouble = 4107,
    kBotDouble = 4106,
    kInSingle = 4116,
    kOutSingle = 4117,
    kInDouble = 4109,
    kOutDouble = 4110,
    kTopAdjust = 4118,
    kBotAdjust = 4119,
    kSpeedAdjust = 4111,
    kRefill = 4334,
    kSet = 4002,
    kSave = 4326,
    kLoad = 4332,
};
// Index i means the same value here as in TempsOf, and likewise for kSpeeds and SpeedsOf: single
// before double, top before bottom, input before output. Reorder an array only together with its
// accessor, or a field would be checked against another field's limits.
constexpr int kTemps[4] = {kTopSingle, kBotSingle, kTopDouble, kBotDouble};
constexpr int kSpeeds[4] = {kInSingle, kOutSingle, kInDouble, kOutDouble};
constexpr int kConfigCapacity = 4096;
// Pairs of label and pattern; the list ends at an empty string, which the literal's own terminator
// supplies after the last \0.
constexpr const WCHAR* kFileFilter = u"XML\0*.xml*\0";

// Type 0 gets string 22 and any other type string 23; the English text stands in when the resource
// is empty.
std::u16string DefaultName(std::int32_t type) {
    std::u16string s = ResString(type == 0 ? 22 : 23);
    if (s.empty())
        s = type == 0 ? u"Custom 1" : u"Custom 2";
    return s;
}

std::u16string ResOr(UINT id, const char16_t* fallback) {
    std::u16string s = ResString(id);
    return s.empty() ? std::u16string(fallback) : s;
}

// The result points into t, so writing through it changes the caller's record, and it is valid
// only as long as t is. Callers that hold a const record make a copy first.
Corvix::_MinMaxVal* TempsOf(Corvix::_TransferTempInfo& t, int i) {
    Corvix::_MinMaxVal* all[4] = {&t.top_single, &t.bot_single, &t.top_double, &t.bot_double};
    return all[i];
}
Corvix::_MinMaxValFloat* SpeedsOf(Corvix::_TransferSpeedInfo& t, int i) {
    Corvix::_MinMaxValFloat* all[4] = {&t.input_single, &t.output_single, &t.input_double,
                                       &t.output_double};
    return all[i];
}

// For "  Gold \t" the first non-blank is at 2 and the last at 5, so 5 - 2 + 1 = 4 characters
// remain. Text of blanks alone gives an empty string.
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n\v\f";
    const auto a = s.find_first_not_of(blanks);
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// A field filled to its last byte has no terminator, so the length is bounded by the field size.
std::string CardName(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

// COM for the thread while a configuration text is composed or read.
struct ComScope {
    // S_FALSE, given when the thread already has COM, counts as success and needs its own
    // CoUninitialize. A failure, such as a thread set up with another threading model, must not be
    // balanced by one.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope() {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

// State behind one open dialog. The edited values live in the controls until CheckFields reads
// them into a card record; FillFields goes the other way. The context belongs to the caller, and
// SetConfig writes accepted values back into it.
class CCardTypeDialog {
public:
    HWND hwnd = nullptr;
    DocumentSheetContext* ctx = nullptr;
    int unit = 0;  // 0 thousandths of an inch, 1 inches
    // Index into Configuration.cards of the selected card, or -1 when neither slot has its type.
    // slotType, NameOfOther and Compose rely on it, so SetConfig, Save and Load return early while
    // it is negative.
    int slot = -1;
    HWND tips = nullptr;

    // Gives an empty string if the control cannot be read, and at most 259 characters.
    std::u16string Text(int id) {
        WCHAR buf[260];
        buf[0] = 0;
        GetDlgItemTextW(hwnd, id, buf, 260);
        return buf;
    }
    void SetText(int id, const std::u16string& t) { SetDlgItemTextW(hwnd, id, t.c_str()); }
    std::string Narrow(int id) { return Utf16ToUtf8(Text(id)); }

    std::u16string caption() { return ResOr(301, u"Card Type Settings"); }
    void Message(UINT id, UINT type) { ShowResMessage(hwnd, id, caption(), type); }

    // Matches by type: SelectedCardIndex is a card type here, not a position in the list. The
    // result points into the shared media list, so SetConfig changes the catalogue through it.
    Corvix::_CardInfo* CatalogueCard() {
        if (ctx->MediaInfo == nullptr || ctx->MediaInfo->cards == nullptr)
            return nullptr;
        for (Corvix::_CardInfo* c : *ctx->MediaInfo->cards)
            if (c != nullptr && c->type == ctx->SelectedCardIndex)
                return c;
        return nullptr;
    }
    std::int32_t slotType() const { return ctx->Configuration.cards[slot].type; }

    // Run after RequeryPrinterInfo in both Init and SetConfig, so that slot fits the cards the
    // configuration then holds. The first match wins.
    void FindSlot() {
        slot = -1;
        for (int i = 0; i < 2 && slot < 0; ++i)
            if (ctx->Configuration.cards[i].type == ctx->SelectedCardIndex)
                slot = i;
    }

    // Types 0 and 1 qualify whatever their name; any other card qualifies if its name contains the
    // localized word for custom.
    bool editable() {
        const std::u16string custom = ResOr(275, u"Custom");
        return std::u16string(ctx->CardTypeName).find(custom) != std::u16string::npos ||
               ctx->SelectedCardIndex == 0 || ctx->SelectedCardIndex == 1;
    }

    // The record keeps thickness in thousandths of an inch, so the unit buttons and unit are reset
    // along with the text; otherwise CheckFields would read the new number in the old unit. The
    // name is not touched here, and callers set it themselves.
    void FillFields(const Corvix::_CustomCardInfo& c) {
        SetText(kPart, Utf8ToUtf16(CardName(c.tarsen_part_number, sizeof c.tarsen_part_number)));
        SetCheck(hwnd, kThousandths, true);
        SetCheck(hwnd, kInches, false);
        unit = 0;
        SetCheck(hwnd, kMagStripe, c.mag_stripe != 0);
        SetCheck(hwnd, kContact, c.contact_encode != 0);
        SetCheck(hwnd, kContactless, c.non_contact_encode != 0);
        SetText(kThickness, FormatW(u"%2.2f", static_cast<double>(c.thickness)));
        // The stored coercivity is used directly as the list index, so the entries have to stay in
        // the order in which Init adds them.
        SendDlgItemMessageW(hwnd, kCoercivity, CB_SETCURSEL, c.coercivity, 0);
        SetText(kCalTable, FormatW(u"%d", c.cal_table));
        // TempsOf and SpeedsOf take a non-const record, hence the copy.
        Corvix::_CustomCardInfo copy = c;
        for (int i = 0; i < 4; ++i) {
            SetText(kTemps[i], FormatW(u"%d", TempsOf(copy.transfer_temps, i)->value));
            SetText(
                kSpeeds[i],
                FormatW(u"%.2f", static_cast<double>(SpeedsOf(copy.transfer_speeds, i)->value)));
        }
        SetText(kTopAdjust, FormatW(u"%d", c.laminator_adjustments.top_temp_adjust.value));
        SetText(kBotAdjust, FormatW(u"%d", c.laminator_adjustments.bot_temp_adjust.value));
        SetText(kSpeedAdjust,
                FormatW(u"%.2f", static_cast<double>(c.laminator_adjustments.speed_adjust.value)));
    }

    // Shows the catalogue values of the selected card, dropping unsaved edits. The refill button
    // also restores the default name, while Init keeps the name it has just set.
    void FillFromCard(bool withName) {
        const Corvix::_CardInfo* card = CatalogueCard();
        if (card == nullptr)
            return;
        Corvix::_CustomCardInfo c{};
        CardToCustom(*card, c);
        FillFields(c);
        if (withName)
            SetText(kName, DefaultName(card->type));
    }

    void AddTip(int id, const std::u16string& text) {
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        // With TTF_IDISHWND the tool is named by its window handle rather than a number, and
        // TTF_SUBCLASS lets the tip window see the control's mouse messages without relaying them
        // by hand.
        ti.uFlags = TTF_IDISHWND | TTF_CENTERTIP | TTF_SUBCLASS;
        ti.hwnd = hwnd;
        ti.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(hwnd, id));
        ti.lpszText = const_cast<LPWSTR>(text.c_str());
        // The message is sent, not posted, so a temporary string passed as text still exists while
        // it is handled.
        SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }

    void CreateTips() {
        INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_ALL_CLASSES};
        InitCommonControlsEx(&icc);
        tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, hwnd, nullptr,
                               nullptr, nullptr);
        // Without a tip window the dialog still works, just without the range hints.
        if (tips == nullptr)
            return;
        SendMessageW(tips, TTM_ACTIVATE, TRUE, 0);
        const std::u16string lo = ResOr(182, u"Minimum"), hi = ResOr(198, u"Maximum");
        auto& cfg = ctx->Configuration;
        // The ranges are gathered into a _TransferTempInfo so that TempsOf can pick them by index.
        Corvix::_TransferTempInfo temps{cfg.transfer_settings.transfer_temps.top_single,
                                        cfg.transfer_settings.transfer_temps.bot_single,
                                        cfg.transfer_settings.transfer_temps.top_double,
                                        cfg.transfer_settings.transfer_temps.bot_double};
        for (int i = 0; i < 4; ++i) {
            const auto* t = TempsOf(temps, i);
            // With the fallback words and a range of 100 to 200 this reads "Minimum 100 Maximum
            // 200". The speeds use %f and so show six decimals, such as 0.500000.
            AddTip(kTemps[i], FormatW(u"%s %d %s %d", lo.c_str(), t->min, hi.c_str(), t->max));
            const auto* s = SpeedsOf(cfg.transfer_settings.transfer_speeds, i);
            AddTip(kSpeeds[i], FormatW(u"%s %f %s %f", lo.c_str(), static_cast<double>(s->min),
                                       hi.c_str(), static_cast<double>(s->max)));
        }
        // The first slot supplies the adjustment limits for both custom cards, as it does in
        // CheckFields, so the hint and the check agree.
        const auto& adj = cfg.cards[0].laminator_adjustments;
        AddTip(kTopAdjust, FormatW(u"%s %d %s %d", lo.c_str(), adj.top_temp_adjust.min, hi.c_str(),
                                   adj.top_temp_adjust.max));
        AddTip(kBotAdjust, FormatW(u"%s %d %s %d", lo.c_str(), adj.bot_temp_adjust.min, hi.c_str(),
                                   adj.bot_temp_adjust.max));
        AddTip(kSpeedAdjust,
               FormatW(u"%s %f %s %f", lo.c_str(), static_cast<double>(adj.speed_adjust.min),
                       hi.c_str(), static_cast<double>(adj.speed_adjust.max)));
    }

    // The order matters: the printer is requeried before the slot is found and the fields are
    // filled, and the general enabling comes before the rules that switch single controls off
    // again.
    void Init() {
        for (const auto& c : ctx->Configuration.cards)
            if (c.type == ctx->SelectedCardIndex) {
                // Only a card held in one of the two slots needs fresh printer data. The loop ends
                // straight after the call because it walks the very configuration being refreshed.
                RequeryPrinterInfo(ctx);
                break;
            }
        FindSlot();
        for (UINT s : {278u, 277u, 276u}) {
            const std::u16string t = ResOr(s, s == 278 ? u"None" : s == 277 ? u"Low" : u"High");
            const LRESULT i = SendDlgItemMessageW(hwnd, kCoercivity, CB_ADDSTRING, 0,
                                                  reinterpret_cast<LPARAM>(t.c_str()));
            // Strings 278, 277 and 276 get item data 0, 1 and 2, equal to their positions when the
            // list is not sorted.
            SendDlgItemMessageW(hwnd, kCoercivity, CB_SETITEMDATA, static_cast<WPARAM>(i),
                                static_cast<LPARAM>(278 - s));
        }
        SendDlgItemMessageW(hwnd, kName, EM_LIMITTEXT, 63, 0);
        SendDlgItemMessageW(hwnd, kThickness, EM_LIMITTEXT, 9, 0);
        // One character keeps a typed table number to a single digit.
        SendDlgItemMessageW(hwnd, kCalTable, EM_LIMITTEXT, 1, 0);
        for (int i = 0; i < 4; ++i) {
            SendDlgItemMessageW(hwnd, kTemps[i], EM_LIMITTEXT, 4, 0);
            SendDlgItemMessageW(hwnd, kSpeeds[i], EM_LIMITTEXT, 9, 0);
        }
        SetText(kName, ctx->CardTypeName);
        FillFromCard(false);
        const std::initializer_list<int> edits = {
            kName,        kThickness, kInches,    kThousandths, kCoercivity, kMagStripe, kContact,
            kContactless, kTopSingle, kBotSingle, kTopDouble,   kBotDouble,  kInSingle,  kOutSingle,
            kInDouble,    kOutDouble, kRefill,    kSet,         IDOK,        kSave,      kLoad};
        // These start disabled in both cases. The adjustment fields come back below only for a
        // laminate that is present, and the speed adjustment serves either side.
        EnableItems(hwnd, {kPart, kCalTable, kTopAdjust, kBotAdjust, kSpeedAdjust}, false);
        if (editable()) {
            EnableItems(hwnd, edits, true);
            const auto& lam = ctx->Configuration.lamination;
            if (lam.top_laminate.present)
                EnableItems(hwnd, {kTopAdjust, kSpeedAdjust}, true);
            if (lam.bottom_laminate.present)
                EnableItems(hwnd, {kBotAdjust, kSpeedAdjust}, true);
            SendDlgItemMessageW(hwnd, kName, EM_LIMITTEXT, 20, 0);
            // Must follow the enabling of all edits above, which would otherwise leave coercivity
            // open for a card without a magnetic stripe.
            EnableItem(hwnd, kCoercivity, IsChecked(hwnd, kMagStripe));
        } else {
            // The list includes OK, so a card that is only shown can be left just through the
            // cancel button, which is therefore relabelled.
            EnableItems(hwnd, edits, false);
            SetDlgItemTextW(hwnd, IDCANCEL, ResOr(488, u"Close").c_str());
        }
        // Comes after the branch above so that it also overrides the enabling of an editable card.
        if (ctx->LaminatorType != 0)
            EnableItem(hwnd, kThickness, false);
        CreateTips();
    }

    // Message 202 with the focus on the field.
    bool Refuse(int id) {
        // The message box returns first; focus set before it would not mark the field for the
        // user.
        Message(202, MB_OK);
        SetFocus(GetDlgItem(hwnd, id));
        return false;
    }

    // The fields into `out` when each is within its limits.
    bool CheckFields(Corvix::_CustomCardInfo& out) {
        // Values go into out as they pass, so a refusal can leave it half filled. Callers hand in
        // a copy and use it only after a true return.
        auto& cfg = ctx->Configuration;
        Corvix::_TransferTempInfo limits{cfg.transfer_settings.transfer_temps.top_single,
                                         cfg.transfer_settings.transfer_temps.bot_single,
                                         cfg.transfer_settings.transfer_temps.top_double,
                                         cfg.transfer_settings.transfer_temps.bot_double};
        for (int i = 0; i < 4; ++i) {
            const std::string t = Narrow(kTemps[i]);
            // Blank or non-numeric text gives 0 and is refused whatever the range. A minus sign
            // wraps to a huge unsigned number, so -5 fails the upper limit; the comparison in long
            // long keeps that number positive.
            const unsigned long v = std::strtoul(t.c_str(), nullptr, 10);
            const auto* l = TempsOf(limits, i);
            if (v == 0 || static_cast<long long>(v) < l->min || static_cast<long long>(v) > l->max)
                return Refuse(kTemps[i]);
            TempsOf(out.transfer_temps, i)->value = static_cast<std::int32_t>(v);
        }
        for (int i = 0; i < 4; ++i) {
            // Blank text reads as 0 here, which passes only when the range includes 0.
            const float v = static_cast<float>(std::strtod(Narrow(kSpeeds[i]).c_str(), nullptr));
            const auto* l = SpeedsOf(cfg.transfer_settings.transfer_speeds, i);
            if (v < l->min || v > l->max)
                return Refuse(kSpeeds[i]);
            SpeedsOf(out.transfer_speeds, i)->value = v;
        }
        const auto& adj = cfg.cards[0].laminator_adjustments;
        const long top = std::strtol(Narrow(kTopAdjust).c_str(), nullptr, 10);
        if (top < adj.top_temp_adjust.min || top > adj.top_temp_adjust.max)
            return Refuse(kTopAdjust);
        const long bot = std::strtol(Narrow(kBotAdjust).c_str(), nullptr, 10);
        if (bot < adj.bot_temp_adjust.min || bot > adj.bot_temp_adjust.max)
            return Refuse(kBotAdjust);
        const float speed = static_cast<float>(std::strtod(Narrow(kSpeedAdjust).c_str(), nullptr));
        if (speed < adj.speed_adjust.min || speed > adj.speed_adjust.max)
            return Refuse(kSpeedAdjust);
        // Stored only after all three adjustments have passed.
        out.laminator_adjustments.top_temp_adjust.value = static_cast<std::int32_t>(top);
        out.laminator_adjustments.bot_temp_adjust.value = static_cast<std::int32_t>(bot);
        out.laminator_adjustments.speed_adjust.value = speed;
        float thickness = 0;
        // The parser is told whether the text is in inches, so unit has to match what the field
        // shows.
        if (!ParseThickness(Text(kThickness), unit == 1, &thickness))
            return Refuse(kThickness);
        out.thickness = thickness;
        const LRESULT co = SendDlgItemMessageW(hwnd, kCoercivity, CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives a negative result when nothing is selected, which becomes 0, the
        // first entry.
        out.coercivity = static_cast<unsigned char>(co < 0 ? 0 : co);
        out.mag_stripe = IsChecked(hwnd, kMagStripe) ? 1 : 0;
        out.contact_encode = IsChecked(hwnd, kContact) ? 1 : 0;
        out.non_contact_encode = IsChecked(hwnd, kContactless) ? 1 : 0;
        out.cal_table =
            static_cast<std::int32_t>(std::strtol(Narrow(kCalTable).c_str(), nullptr, 10));
        return true;
    }

    // The checked values into a card record; the ranges and the type stay the record's own.
    static void TakeValues(const Corvix::_CustomCardInfo& v, Corvix::_CustomCardInfo& c) {
        // Description and part number are left alone as well; SetConfig and Save deal with the
        // text fields separately.
        c.thickness = v.thickness;
        c.coercivity = v.coercivity;
        c.mag_stripe = v.mag_stripe;
        c.contact_encode = v.contact_encode;
        c.non_contact_encode = v.non_contact_encode;
        for (int i = 0; i < 4; ++i) {
            // v is const and the accessors need a writable record.
            Corvix::_CustomCardInfo src = v;
            TempsOf(c.transfer_temps, i)->value = TempsOf(src.transfer_temps, i)->value;
            SpeedsOf(c.transfer_speeds, i)->value = SpeedsOf(src.transfer_speeds, i)->value;
        }
        c.laminator_adjustments.top_temp_adjust.value =
            v.laminator_adjustments.top_temp_adjust.value;
        c.laminator_adjustments.bot_temp_adjust.value =
            v.laminator_adjustments.bot_temp_adjust.value;
        c.laminator_adjustments.speed_adjust.value = v.laminator_adjustments.speed_adjust.value;
        c.cal_table = v.cal_table;
    }

    // The configuration text of the slot's card (cards section only) into `out`.
    bool Compose(const Corvix::_QVConfiguration& cfg, std::u16string& out) {
        // Zero filled, and the capacity passed on is counted in characters, not bytes.
        std::vector<WCHAR> buf(kConfigCapacity, 0);
        Corvix::QVJSetConfig composer;
        try {
            // The composer numbers the cards from 1, so slot 0 is asked for as 1 and slot 1 as 2.
            if (!composer.SetConfiguration(cfg, buf.data(), kConfigCapacity, Corvix::CONFIG_CARDS,
                                           slot == 0 ? 1 : 2, false, false))
                return false;
        } catch (...) {
            // Nothing thrown by the composer may leave through the dialog procedure; an exception
            // becomes an ordinary failure.
            return false;
        }
        // Copies up to the first null, dropping the unused rest of the buffer.
        out = buf.data();
        return true;
    }

    // The default name of the other custom card: type 0 gives that of type 1, and type 1 that of
    // type 0.
    std::string NameOfOther() { return Utf16ToUtf8(DefaultName(slotType() == 0 ? 1 : 0)); }

    // Checks the input, updates the configuration and the catalogue, stores the text with the
    // printer, then asks for the result. True means that each step succeeded, which is what lets
    // OK close the dialog. Name and fields are checked before anything is written, so refused
    // input changes nothing.
    bool SetConfig() {
        if (slot < 0)
            return false;
        ComScope com;
        // The cut to 63 bytes also bounds the copy into description further down, which uses the
        // length of the name.
        const std::string name = Trim(Utf16ToAnsi(Text(kName)).substr(0, 63));
        if (!IsAllowedCardName(name)) {
            Message(1512, MB_OK | MB_ICONERROR);
            return false;
        }
        if (!IsCardNameFree(name, slotType(), ctx->MediaInfo, NameOfOther())) {
            Message(1513, MB_OK | MB_ICONERROR);
            return false;
        }
        auto& custom = ctx->Configuration.cards[slot];
        Corvix::_CustomCardInfo values = custom;
        if (!CheckFields(values))
            return false;
        if (ctx->SelectedCardIndex == 0 || ctx->SelectedCardIndex == 1) {
            std::memset(custom.description, 0, sizeof custom.description);
            std::memcpy(custom.description, name.data(), name.size());
        }
        TakeValues(values, custom);
        if (Corvix::_CardInfo* card = CatalogueCard()) {
            // The catalogue card is converted, given the new values and converted back, so its
            // ranges and type come from itself and not from the slot.
            Corvix::_CustomCardInfo c{};
            CardToCustom(*card, c);
            TakeValues(values, c);
            if (ctx->SelectedCardIndex == 0 || ctx->SelectedCardIndex == 1)
                std::memcpy(c.description, custom.description, sizeof c.description);
            CustomToCard(c, *card);
        }
        // A separate handle, opened by name; each return after this point has to close it.
        HANDLE printer =
            corvix::printer::OpenPrinterAnyAccess(PrinterNameOf(ctx->PrinterHandle).c_str());
        if (printer == nullptr)
            return false;
        std::u16string text;
        bool stored = false;
        if (Compose(ctx->Configuration, text)) {
            std::string ansi = Utf16ToAnsi(text);
            // The terminator is part of the stored value, so the size passed on is one more than
            // the length of the text.
            ansi.push_back('\0');
            stored = SetPrinterDataExW(printer, const_cast<LPWSTR>(corvix::printer::kSettingsKey),
                                       const_cast<LPWSTR>(u"Set Config"), REG_BINARY,
                                       reinterpret_cast<LPBYTE>(ansi.data()),
                                       static_cast<DWORD>(ansi.size())) == ERROR_SUCCESS;
        }
        if (!stored) {
            ClosePrinter(printer);
            return false;
        }
        BYTE reply[32] = {};
        DWORD got = 0;
        // Asked only once the value is stored under the same name; the answer carries the outcome.
        const bool sent =
            corvix::printer::GetMonitorData(printer, u"Set Config", reply, sizeof reply, &got);
        ClosePrinter(printer);
        // Read again whether or not the setting was accepted, so the dialog continues with the
        // configuration as the query leaves it.
        RequeryPrinterInfo(ctx);
        FindSlot();
        // Low byte first: 0x05 at 13 and 0x01 at 14 give 0x0105, or 261. The reply starts as
        // zeros, so a failed query would look like error 0, which is why sent is tested as well.
        const WORD error = static_cast<WORD>(reply[13] | (reply[14] << 8));
        if (!sent || error != 0) {
            Message(1514, MB_OK | MB_ICONERROR);
            return false;
        }
        return true;
    }

    // If the variable is not set, buf stays empty and only the fixed subfolder is left.
    std::u16string InitialFolder() {
        WCHAR buf[260];
        buf[0] = 0;
        GetEnvironmentVariableW(u"ALLUSERSPROFILE", buf, 260);
        return std::u16string(buf) + u"\\KWX Series Q";
    }

    // file must hold 260 characters and begin with a null, or its content would be offered as the
    // file name. False covers both a cancelled dialog and a failed one, and callers leave silently
    // in either case.
    bool AskFile(bool save, WCHAR* file) {
        const std::u16string folder = InitialFolder();
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = hwnd;
        ofn.lpstrFilter = kFileFilter;
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file;
        ofn.nMaxFile = 260;
        // Points into folder, which has to outlive the dialog call.
        ofn.lpstrInitialDir = folder.c_str();
        ofn.lpstrDefExt = u"xml";
        if (save) {
            ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
            return GetSaveFileNameW(&ofn) != FALSE;
        }
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        return GetOpenFileNameW(&ofn) != FALSE;
    }

    // Writes the values now in the fields, not those last set. They go into a copy of the
    // configuration, so saving a file changes neither the context nor the printer.
    void Save() {
        if (slot < 0)
            return;
        WCHAR file[260] = {};
        if (!AskFile(true, file))
            return;
        ComScope com;
        Corvix::_CustomCardInfo values = ctx->Configuration.cards[slot];
        if (!CheckFields(values))
            return;
        Corvix::_QVConfiguration copy = ctx->Configuration;
        // Takes the values if no card has the selected type, so target is valid in either case.
        Corvix::_CustomCardInfo scratch{};
        Corvix::_CustomCardInfo* target = &scratch;
        for (auto& c : copy.cards)
            if (c.type == ctx->SelectedCardIndex) {
                target = &c;
                break;
            }
        TakeValues(values, *target);
        const std::string part = Utf16ToAnsi(Text(kPart));
        const std::string name = Utf16ToAnsi(Text(kName));
        std::memset(target->tarsen_part_number, 0, sizeof target->tarsen_part_number);
        // The field is cleared first and at most its size less one is copied, so a longer text is
        // cut and still ends in a null.
        std::memcpy(target->tarsen_part_number, part.data(),
                    std::min(part.size(), sizeof target->tarsen_part_number - 1));
        std::memset(target->description, 0, sizeof target->description);
        std::memcpy(target->description, name.data(),
                    std::min(name.size(), sizeof target->description - 1));
        std::u16string text;
        if (!Compose(copy, text)) {
            Message(1510, MB_OK | MB_ICONERROR);
            return;
        }
        // One byte for each character: U+00E9 becomes E9, and Load widens it back to U+00E9. This
        // holds for codes up to U+00FF.
        std::string bytes(text.size(), '\0');
        for (std::size_t i = 0; i < text.size(); ++i)
            bytes[i] = static_cast<char>(text[i] & 0xFF);
        HANDLE f = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            Message(1510, MB_OK | MB_ICONERROR);
            return;
        }
        DWORD written = 0;
        // A short write, as on a full disk, counts as a failure too.
        const bool ok =
            WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
        // Closed before the message, so the file is not held while the box is open.
        CloseHandle(f);
        Message(ok ? 1511 : 1510, MB_OK | (ok ? MB_ICONINFORMATION : MB_ICONERROR));
    }

    // Fills the fields only: the printer and the configuration keep their values until the user
    // applies them through SetConfig.
    void Load() {
        if (slot < 0)
            return;
        WCHAR file[260] = {};
        if (!AskFile(false, file))
            return;
        HANDLE f = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return;
        const DWORD size = GetFileSize(f, nullptr);
        if (size == 0 || size == INVALID_FILE_SIZE) {
            CloseHandle(f);
            // An empty file gets the same message as one that cannot be parsed; an unknown size
            // gets that of a failed read.
            Message(size == 0 ? 1507 : 1508, MB_OK | MB_ICONERROR);
            return;
        }
        std::string bytes(size, '\0');
        DWORD got = 0;
        const bool read = ReadFile(f, bytes.data(), size, &got, nullptr) && got == size;
        CloseHandle(f);
        if (!read) {
            Message(1508, MB_OK | MB_ICONERROR);
            return;
        }
        std::u16string text(bytes.size(), u'\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            text[i] = static_cast<unsigned char>(bytes[i]);
        ComScope com;
        auto parsed = std::make_unique<Corvix::_QVConfiguration>();
        // Cleared so that anything the parser does not set reads as zero.
        std::memset(parsed.get(), 0, sizeof *parsed);
        // A slot the file does not fill keeps a type no card has.
        parsed->cards[0].type = parsed->cards[1].type = -1;
        int ok = 0;
        try {
            Corvix::QVJConfigParser parser;
            // The parser gets the first character and the length. There is at least one character,
            // since an empty file was turned away above.
            ok = parser.GetConfiguration(*text.c_str(), static_cast<int>(text.size()), *parsed);
        } catch (...) {
            ok = 0;
        }
        if (!ok) {
            Message(1507, MB_OK | MB_ICONERROR);
            return;
        }
        const Corvix::_CustomCardInfo* card = nullptr;
        // The file must hold a card of the same custom type, so one saved from type 0 cannot be
        // loaded into type 1.
        for (const auto& c : parsed->cards)
            if (c.type == slotType()) {
                card = &c;
                break;
            }
        if (card == nullptr) {
            Message(1506, MB_OK | MB_ICONERROR);
            return;
        }
        const std::string name = CardName(card->description, sizeof card->description);
        if (!IsAllowedCardName(name)) {
            Message(1512, MB_OK | MB_ICONERROR);
            return;
        }
        if (!IsCardNameFree(name, slotType(), ctx->MediaInfo, std::string())) {
            Message(1513, MB_OK | MB_ICONERROR);
            return;
        }
        FillFields(*card);
        // FillFields ticks the stripe box but does not enable or disable coercivity, so that is
        // done here.
        EnableItem(hwnd, kCoercivity, card->mag_stripe != 0);
        SetText(kName, AnsiToUtf16(name));
        Message(1509, MB_OK | MB_ICONINFORMATION);
    }

    void SwitchUnit(bool inches) {
        // A click on the unit already shown must do nothing, or the number would be converted
        // twice.
        if ((unit == 1) == inches)
            return;
        // 30 thousandths become 0.030 inches, and going back gives 30.000. The text is rounded to
        // three decimals each time.
        const double v = std::strtod(Narrow(kThickness).c_str(), nullptr);
        SetText(kThickness, FormatW(u"%.3f", inches ? v / 1000.0 : v * 1000.0));
        unit = inches ? 1 : 0;
    }

    // Runs on each change of a field, including those made by SetText. A replacement has to pass
    // its own test, because setting it can raise EN_UPDATE again.
    void EditUpdate(int id) {
        const std::u16string t = Text(id);
        switch (id) {
            case kThickness:
            case kInDouble:
            case kOutDouble:
            case kSpeedAdjust:
            case kInSingle:
            case kOutSingle:
                if (corvix::printer::IsInvalidFloatText(t.c_str()))
                    SetText(id, u"0.0");
                break;
            // Temperatures and the table number may not be negative, so -3 becomes 0 even though
            // it is a valid integer.
            case kCalTable:
            case kBotDouble:
            case kTopDouble:
            case kBotSingle:
            case kTopSingle:
                if (corvix::printer::IsInvalidIntText(t.c_str()) ||
                    std::strtol(Utf16ToUtf8(t).c_str(), nullptr, 10) < 0)
                    SetText(id, u"0");
                break;
            // Negative adjustments are legitimate here; CheckFields applies the actual range.
            case kTopAdjust:
            case kBotAdjust:
                if (corvix::printer::IsInvalidIntText(t.c_str()))
                    SetText(id, u"0");
                break;
            default:
                break;
        }
    }

    void Command(int id, int code) {
        if (code == EN_UPDATE) {
            EditUpdate(id);
            return;
        }
        // The Escape key arrives as IDCANCEL with a code of 0, equal to BN_CLICKED, and so passes
        // this test.
        if (code != BN_CLICKED)
            return;
        switch (id) {
            case IDOK:
                // A refused or failed setting keeps the dialog open with the input intact. The Set
                // button runs the same steps but does not close on success.
                if (SetConfig())
                    EndDialog(hwnd, IDOK);
                break;
            case IDCANCEL:
                EndDialog(hwnd, IDCANCEL);
                break;
            case kSet:
                SetConfig();
                break;
            case kInches:
                SwitchUnit(true);
                break;
            case kThousandths:
                SwitchUnit(false);
                break;
            case kMagStripe:
                EnableItem(hwnd, kCoercivity, IsChecked(hwnd, kMagStripe));
                break;
            case kRefill:
                FillFromCard(true);
                break;
            case kSave:
                Save();
                break;
            case kLoad:
                Load();
                break;
            default:
                break;
        }
    }
};

}  // namespace

// Ties one CCardTypeDialog to the window through DWLP_USER, from WM_INITDIALOG to WM_DESTROY.
// Messages can arrive before the first of these, when self is still null. The caller passes the
// sheet context as lParam and has to keep it alive while the dialog is open.
INT_PTR CardTypeDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CCardTypeDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            self = new CCardTypeDialog;
            self->hwnd = hwnd;
            self->ctx = reinterpret_cast<DocumentSheetContext*>(lParam);
            // Stored before Init, because filling the edit fields sends WM_COMMAND back into this
            // procedure, which then needs the object.
            SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
            self->Init();
            return TRUE;
        }
        case WM_DESTROY:
            // Cleared before the delete, so a later message finds null instead of a freed object.
            SetWindowLongPtrW(hwnd, DWLP_USER, 0);
            delete self;
            return FALSE;
        case WM_COMMAND:
            if (self != nullptr)
                self->Command(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace corvix::driverui
