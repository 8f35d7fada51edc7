// The encoding page: the magnetic-stripe encoder (on or off, verify, standard and track
// layout, data format, card identifier) and the smart-card encoder of a job.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "base/format.h"
#include "driverui/module.h"
#include "driverui/pages.h"
#include "pageglue.h"
#include "ui/commctrl.h"
#include "ui/surface.h"

namespace corvix::driverui {
namespace {

// Control ids of the dialog; they must match its template.
enum : int {
    kNoMag = 4127,
    kEncodeOnly = 4130,
    kRead = 4142,
    kVerify = 4055,
    kEin = 4053,
    kNoPolling = 4052,
    kEinReadBack = 4125,
    kHex = 4318,
    kCoercivity = 4241,
    kType = 4086,
    kTabs = 4179,
    kOffset = 4113,
    kStart = 4115,
    kEnd = 4108,
    kParity = 4111,
    kDensity = 4005,
    kSize = 4088,
    kNoSmart = 4129,
    kContact = 4231,
    kContactless = 4233,
    kSide = 4211,
    kDefaults = 4054,
    kFrame = 4191,
};
// Says where the track fields come from. kIso and kAamva show fixed, locked layouts; kStored shows
// the editable records in work and covers the remaining types, so it is not itself a type number.
enum State { kStored = 0, kIso = 1, kAamva = 2 };

// Parity is set to 1 for every track passed in; a caller that wants a blank track has to reset it
// afterwards.
void SetTrack(TrackSettings& t, int density, int size, char start, char end, int offset) {
    t.TrackDensity = density;
    t.CharSize = static_cast<BYTE>(size);
    t.SentinelStart = static_cast<BYTE>(start);
    t.SentinelEnd = static_cast<BYTE>(end);
    t.SentinelStartOffset = static_cast<std::int16_t>(offset);
    t.Parity = 1;
}

// State behind one encoding page. Edits live in the controls and in work, and reach the DevMode
// only in Apply.
class CEncodingPage {
public:
    HWND hwnd = nullptr;
    DocumentSheetContext* ctx = nullptr;
    int state = kStored;
    // The track whose values the fields hold now. On a tab change the control already reports the
    // new tab, so the old one has to be remembered here.
    int shownTrack = 0;
    // Working copy of the job's magnetic data, taken in Init and copied back in Apply.
    _MagData work{};

    _tagCorvixDevMode& dm() { return ctx->DevMode; }
    void Changed() { MarkChanged(hwnd); }
    std::int32_t encoderType() const { return ctx->Capabilities.mag_encoder; }
    // With no tab selected the control answers -1; 0 is returned instead, so the result can index
    // Tracks.
    int Tab() {
        const LRESULT t = SendDlgItemMessageW(hwnd, kTabs, TCM_GETCURSEL, 0, 0);
        return t < 0 ? 0 : static_cast<int>(t);
    }
    // Gives -1 when nothing is selected, which callers have to handle.
    LRESULT Sel(int id) { return SendDlgItemMessageW(hwnd, id, CB_GETCURSEL, 0, 0); }
    void Select(int id, LRESULT i) {
        SendDlgItemMessageW(hwnd, id, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    }
    void Add(int id, const std::u16string& text) {
        SendDlgItemMessageW(hwnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // Returns at most 31 characters, and an empty string if the text cannot be read.
    std::u16string Text(int id) {
        WCHAR buf[32];
        buf[0] = 0;
        GetDlgItemTextW(hwnd, id, buf, 32);
        return buf;
    }

    void ShowCoercivity(int c) {
        SetDlgItemTextW(hwnd, kCoercivity, ResString(c == 1 ? 277 : c == 2 ? 276 : 278).c_str());
    }

    void EnableTrackFields(bool on) {
        EnableItems(hwnd, {kOffset, kStart, kEnd, kParity, kDensity, kSize}, on);
    }

    // Values outside the lists still have to show something: an unknown parity clears the
    // selection, an unknown density shows as 75 and an unknown size as 5.
    void ShowTrack(const TrackSettings& t) {
        const std::int16_t offset = t.SentinelStartOffset;
        SetDlgItemTextW(hwnd, kOffset, FormatW(u"%d", offset).c_str());
        const char16_t start[2] = {static_cast<char16_t>(t.SentinelStart), 0};
        const char16_t end[2] = {static_cast<char16_t>(t.SentinelEnd), 0};
        SetDlgItemTextW(hwnd, kStart, start);
        SetDlgItemTextW(hwnd, kEnd, end);
        const std::int32_t parity = t.Parity, density = t.TrackDensity;
        Select(kParity, parity == 0 ? 0 : parity == 1 ? 1 : -1);
        Select(kDensity, density == 210 ? 0 : 1);
        Select(kSize, t.CharSize == 8 ? 2 : t.CharSize == 7 ? 1 : 0);
    }

    // The shown fields into a track record.
    void ReadTrack(TrackSettings& t) {
        // Text that does not start with a number gives 0, and the result is narrowed to 16 bits.
        t.SentinelStartOffset =
            static_cast<std::int16_t>(std::strtol(Utf16ToUtf8(Text(kOffset)).c_str(), nullptr, 10));
        const std::u16string s = Text(kStart), e = Text(kEnd);
        // A sentinel is one byte: the low byte of the first character, or 0 for an empty field.
        t.SentinelStart = static_cast<BYTE>(s.empty() ? 0 : s[0] & 0xFF);
        t.SentinelEnd = static_cast<BYTE>(e.empty() ? 0 : e[0] & 0xFF);
        const LRESULT p = Sel(kParity);
        // Without a selection the record keeps the parity it had.
        if (p >= 0)
            t.Parity = static_cast<std::int32_t>(p);
        t.TrackDensity = Sel(kDensity) == 0 ? 210 : 75;
        const LRESULT size = Sel(kSize);
        t.CharSize = static_cast<BYTE>(size == 2 ? 8 : size == 1 ? 7 : 5);
    }

    // Writes a standard layout into the controls and leaves work alone. The two layouts differ
    // only on the third track (t == 2): 210, 5 and ';' normally, 210, 7 and '%' for aamva. The
    // parity argument is a list index.
    void ShowStandard(bool aamva, int t, int parity = 0) {
        const bool outer = t == 0 || t == 2;
        Select(kDensity, outer ? 0 : 1);
        if (aamva) {
            Select(kSize, outer ? 1 : 0);
            SetDlgItemTextW(hwnd, kStart, outer ? u"%" : u";");
        } else {
            Select(kSize, t == 0 ? 1 : 0);
            SetDlgItemTextW(hwnd, kStart, t == 0 ? u"%" : u";");
        }
        Select(kParity, parity);
        SetDlgItemTextW(hwnd, kEnd, u"?");
        SetDlgItemTextW(hwnd, kOffset, u"293");
    }

    // The fields for the current state and tab.
    void ShowForState() {
        if (state == kIso)
            ShowStandard(false, Tab());
        else if (state == kAamva)
            ShowStandard(true, Tab());
        else
            ShowTrack(work.Tracks[Tab()]);
        // Must follow each refill of the fields, or the next ReadTrack would store them under the
        // wrong track.
        shownTrack = Tab();
    }

    // Takes the one-based type, so type 3 selects list entry 2. Types 1 and 2 lock the fields; 3
    // and 4 start from the standard layout but stay editable; any other value leaves the field
    // contents as they are. Init and Defaults then show the stored track over the prefilled
    // values.
    void EncodeType(int n) {
        Select(kType, n - 1);
        EnableTrackFields(true);
        state = kStored;
        if (n == 1) {
            EnableTrackFields(false);
            state = kIso;
            ShowStandard(false, Tab());
        } else if (n == 2) {
            EnableTrackFields(false);
            state = kAamva;
            ShowStandard(true, Tab());
        } else if (n == 3 || n == 4) {
            ShowStandard(false, Tab(), 1);
        }
    }

    // Leaves out kNoMag, so that the user can switch the encoder on again.
    void EnableMagnetic(bool on) {
        EnableItems(hwnd,
                    {kEncodeOnly, kVerify, kEin, kNoPolling, kEinReadBack, kType, kTabs, kDensity,
                     kSize, kParity, kStart, kOffset, kEnd, kHex},
                    on);
        EnableItem(hwnd, kRead, false);
        if (on) {
            // The list above has just enabled the track fields too, so they are locked again for
            // the two fixed layouts.
            const LRESULT t = Sel(kType);
            if (t == 0 || t == 1)
                EnableTrackFields(false);
        }
    }

    void EnableSmart(bool on) { EnableItems(hwnd, {kSide, kContact, kContactless}, on); }

    // Fills the controls from the DevMode. The lists must be filled before anything is selected in
    // them, and work must be copied before a track is shown.
    void Init() {
        const BYTE f = dm().FeatureBits, j = dm().JobBits;
        SetCheck(hwnd, kNoMag, !(f & corvix::printer::kFeatureMagEncodeEnabled));
        const std::int32_t only = dm().MagData.MagEncodeOnly;
        SetCheck(hwnd, kEncodeOnly, only != 0);
        SetCheck(hwnd, kRead, (j & corvix::printer::kJobMagReadEnabled) != 0);
        EnableItem(hwnd, kRead, false);
        SetCheck(hwnd, kVerify, (f & corvix::printer::kFeatureMagVerifyRequired) != 0);
        // The EIN setting is passed on as a button state rather than as a plain yes or no, because
        // it occupies more than one bit; Apply reads it back the same way.
        CheckDlgButton(
            hwnd, kEin,
            (j & corvix::printer::kJobEinRequiredMask) >> corvix::printer::kJobEinRequiredShift);
        SetCheck(hwnd, kNoPolling, (j & corvix::printer::kJobDisableErrorPolling) != 0);
        SetCheck(hwnd, kEinReadBack, dm().MagData.EINReadBack != 0);
        // The first track stands for all of them here, as Apply writes one format to every track.
        SetCheck(hwnd, kHex, dm().MagData.Tracks[0].TrackDataFormat == 1);
        SendDlgItemMessageW(hwnd, kStart, EM_LIMITTEXT, 1, 0);
        SendDlgItemMessageW(hwnd, kEnd, EM_LIMITTEXT, 1, 0);
        ShowCoercivity(dm().MagData.MagEncodeCoercivity);
        std::memcpy(&work, &dm().MagData, sizeof work);
        // Entry order is type order: Apply stores the list index plus one.
        for (UINT s = 1500; s <= 1504; ++s)
            Add(kType, ResString(s));
        // The index in this list is the stored parity value, so the order of the two strings
        // matters.
        Add(kParity, ResString(296));
        Add(kParity, ResString(295));
        for (UINT s = 302; s <= 304; ++s) {
            std::u16string text = ResString(s);
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = text.data();
            SendDlgItemMessageW(hwnd, kTabs, TCM_INSERTITEMW, s - 302,
                                reinterpret_cast<LPARAM>(&item));
        }
        // ShowTrack and ReadTrack rely on these positions: 0 is 210 and 1 is 75; for the sizes, 0,
        // 1 and 2 are 5, 7 and 8.
        for (const char16_t* d : {u"210", u"75"})
            Add(kDensity, d);
        for (const char16_t* c : {u"5", u"7", u"8"})
            Add(kSize, c);
        Select(kDensity, 0);
        Select(kSize, 0);
        ShowTrack(work.Tracks[0]);
        EncodeType(work.MagEncodeType);
        // Puts the stored track back after EncodeType has prefilled the fields for types 3 and 4.
        ShowForState();
        if (!(f & corvix::printer::kFeatureMagEncodeEnabled))
            EnableMagnetic(false);
        for (UINT s = 265; s <= 267; ++s)
            Add(kSide, ResString(s));
        Select(kSide, dm().SmartSide);
        const bool smart = (f & corvix::printer::kFeatureSmartCardEncodeEnabled) != 0;
        SetCheck(hwnd, kNoSmart, !smart);
        EnableSmart(smart);
        const bool contact = (dm().LogBits & corvix::printer::kLogContact) != 0;
        SetCheck(hwnd, kContact, contact);
        SetCheck(hwnd, kContactless, !contact);
        // Without an encoder the user cannot change the on/off box.
        if (encoderType() <= 0)
            EnableItem(hwnd, kNoMag, false);
        // Comes last so that nothing above re-enables a control for a user without permission.
        if (ctx->NoPermission) {
            EnableMagnetic(false);
            EnableItems(
                hwnd,
                {kNoMag, kEncodeOnly, kRead, kVerify, kNoSmart, kCoercivity, kTabs, kSide, kContact,
                 kContactless, kDefaults, kHex, kOffset, kStart, kEnd, kParity, kDensity, kSize},
                false);
        }
        // The window layer asks only a window that has drawn to repaint: the picture goes on
        // the page's surface now, and later invalidations repaint it.
        if (HDC dc = GetDC(hwnd)) {
            DrawPicture(dc);
            ReleaseDC(hwnd, dc);
        }
    }

    // Resets the track records in work for its encode type; a type outside 1 to 5 leaves them as
    // they are. Type 5 uses the first track only, with start offset 197 instead of 293.
    void TypeDefaults() {
        auto& t = work.Tracks;
        switch (work.MagEncodeType) {
            case 1:
            case 3:
            case 4:
                SetTrack(t[0], 210, 7, '%', '?', 293);
                SetTrack(t[1], 75, 5, ';', '?', 293);
                SetTrack(t[2], 210, 5, ';', '?', 293);
                break;
            case 2:
                SetTrack(t[0], 210, 7, '%', '?', 293);
                SetTrack(t[1], 75, 5, ';', '?', 293);
                SetTrack(t[2], 210, 7, '%', '?', 293);
                break;
            case 5:
                SetTrack(t[0], 210, 7, '%', '?', 197);
                for (int i = 1; i < 3; ++i) {
                    SetTrack(t[i], 0, 0, 0, 0, 0);
                    // SetTrack has just set the parity to 1; a blank track needs 0.
                    t[i].Parity = 0;
                }
                break;
            default:
                break;
        }
    }

    // Resets the controls and work; the DevMode stays unchanged until Apply.
    void Defaults() {
        SetCheck(hwnd, kNoMag, false);
        SetCheck(hwnd, kEncodeOnly, false);
        SetCheck(hwnd, kRead, false);
        EnableItem(hwnd, kRead, false);
        SetCheck(hwnd, kVerify, false);
        for (int id : {kEin, kNoPolling, kEinReadBack, kNoSmart, kHex})
            SetCheck(hwnd, id, false);
        ShowCoercivity(dm().MagData.MagEncodeCoercivity);
        TypeDefaults();
        // Selecting a tab by message sends no TCN_SELCHANGE, so TabChanged does not run and
        // shownTrack is set by hand.
        SendDlgItemMessageW(hwnd, kTabs, TCM_SETCURSEL, 0, 0);
        shownTrack = 0;
        const std::int32_t enc = encoderType();
        // The type follows the device's encoder, with 1 as the fallback: an encoder value of 0 or
        // 7 gives type 1, and 3 gives type 3.
        EncodeType(enc > 0 && enc <= 5 ? enc : 1);
        if (state == kStored)
            ShowTrack(work.Tracks[0]);
        InvalidateRect(hwnd, nullptr, TRUE);
        // Has to come after EncodeType, because it reads the selected type to decide whether the
        // track fields stay locked.
        EnableMagnetic(true);
        EnableSmart(true);
        Select(kSide, 0);
        SetCheck(hwnd, kContactless, true);
        SetCheck(hwnd, kContact, false);
        // Undoes the enabling above when there is no encoder: the box is checked and locked, and
        // the magnetic controls go off.
        if (enc <= 0) {
            SetCheck(hwnd, kNoMag, true);
            EnableItem(hwnd, kNoMag, false);
            EnableMagnetic(false);
        }
    }

    // Going from tab 0 to tab 2 in the stored state saves the fields to Tracks[0], then shows
    // Tracks[2] and sets shownTrack to 2. Saving must come first, since ShowForState overwrites
    // both the fields and shownTrack.
    void TabChanged() {
        // The editable standards keep what was typed per track.
        if (state == kStored)
            ReadTrack(work.Tracks[shownTrack]);
        ShowForState();
    }

    void TypeChanged() {
        const LRESULT i = Sel(kType);
        // List entries 0 and 1 map to kIso and kAamva this way; any other entry is set back to
        // kStored below.
        state = static_cast<int>(i) + 1;
        if (i == 0) {
            EnableTrackFields(false);
            ShowStandard(false, Tab());
        } else if (i == 1) {
            EnableTrackFields(false);
            ShowStandard(true, Tab());
        } else {
            state = kStored;
            // The fields keep the values on display, which become the starting point for editing.
            EnableTrackFields(true);
        }
        shownTrack = Tab();
        Changed();
    }

    void Paint() {
        PAINTSTRUCT ps{};
        // BeginPaint also validates the window; without it Windows would keep sending WM_PAINT.
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            DrawPicture(dc);
            EndPaint(hwnd, &ps);
        }
    }

    // The picture depends on the kNoMag box, so code that changes that box must also invalidate
    // the window.
    void DrawPicture(HDC dc) {
        const RECT r = ItemRect(hwnd, kFrame);
        DrawResBitmap(dc, IsChecked(hwnd, kNoMag) ? 1028 : 1027, r.left + 1, r.top + 1);
    }

    void Command(int id, int code) {
        switch (id) {
            case kNoMag:
                if (code != BN_CLICKED)
                    return;
                InvalidateRect(hwnd, nullptr, TRUE);
                // The box means "no encoder", so a checked box disables the controls.
                EnableMagnetic(!IsChecked(hwnd, kNoMag));
                Changed();
                break;
            case kNoSmart:
                if (code != BN_CLICKED)
                    return;
                Changed();
                EnableSmart(!IsChecked(hwnd, kNoSmart));
                break;
            case kEnd:
            case kOffset:
            case kStart:
                if (code == EN_CHANGE)
                    Changed();
                break;
            case kSide:
            case kParity:
                if (code == CBN_SELCHANGE)
                    Changed();
                break;
            case kType:
                // Windows sends this code only for a choice by the user, so Select does not
                // trigger TypeChanged.
                if (code == CBN_SELCHANGE)
                    TypeChanged();
                break;
            case kDefaults:
                if (code != BN_CLICKED)
                    return;
                Defaults();
                Changed();
                break;
            case kNoPolling:
            case kEin:
            case kVerify:
            case kEinReadBack:
            case kEncodeOnly:
            case kRead:
            case kContact:
            case kContactless:
            case kHex:
                if (code == BN_CLICKED)
                    Changed();
                break;
            default:
                break;
        }
    }

    // Shows the coercivity of the card chosen on the card setup page, or the DevMode's own when
    // there is no such page, no media list or no matching card. Only the label changes; no stored
    // value does.
    void Activated() {
        InvalidateRect(hwnd, nullptr, TRUE);
        if (ctx->CardSetupPage != nullptr && ctx->MediaInfo != nullptr &&
            ctx->MediaInfo->cards != nullptr) {
            for (const Corvix::_CardInfo* c : *ctx->MediaInfo->cards)
                if (c != nullptr && c->type == ctx->SelectedCardIndex) {
                    ShowCoercivity(c->coercivity);
                    return;
                }
        }
        ShowCoercivity(dm().MagData.MagEncodeCoercivity);
    }

    // Writes the page into the DevMode. The feature and job bits are collected in local copies and
    // stored near the end.
    void Apply() {
        BYTE f = dm().FeatureBits, j = dm().JobBits;
        auto bit = [](BYTE& b, BYTE mask, bool on) {
            b = static_cast<BYTE>(on ? (b | mask) : (b & ~mask));
        };
        bit(f, corvix::printer::kFeatureMagEncodeEnabled, !IsChecked(hwnd, kNoMag));
        work.MagEncodeOnly = IsChecked(hwnd, kEncodeOnly) ? 1 : 0;
        bit(j, corvix::printer::kJobMagReadEnabled, IsChecked(hwnd, kRead));
        bit(f, corvix::printer::kFeatureMagVerifyRequired, IsChecked(hwnd, kVerify));
        const UINT ein = IsDlgButtonChecked(hwnd, kEin);
        // The two-bit field is cleared before the new value goes in; otherwise changing from 1 to
        // 2 would leave 3.
        j = static_cast<BYTE>((j & ~corvix::printer::kJobEinRequiredMask) |
                              ((ein & 3) << corvix::printer::kJobEinRequiredShift));
        bit(j, corvix::printer::kJobDisableErrorPolling, IsChecked(hwnd, kNoPolling));
        work.EINReadBack = IsChecked(hwnd, kEinReadBack) ? 1 : 0;
        // TabChanged saves a track only when it is left, so the one still on display is read here.
        if (state == kStored)
            ReadTrack(work.Tracks[shownTrack]);
        // work holds the coercivity as it was at Init, so the DevMode's current value is kept
        // across the copy.
        const BYTE coercivity = dm().MagData.MagEncodeCoercivity;
        std::memcpy(&dm().MagData, &work, sizeof work);
        dm().MagData.MagEncodeCoercivity = coercivity;
        // Five bytes without a terminator. This and the track formats must follow the copy above,
        // which would overwrite them.
        std::memcpy(dm().MagData.MagStripeExtraction, "~=%;?", 5);
        for (auto& t : dm().MagData.Tracks)
            t.TrackDataFormat = IsChecked(hwnd, kHex) ? 1 : 0;
        const LRESULT side = Sel(kSide);
        dm().SmartSide = static_cast<BYTE>(side < 0 ? 0 : side);
        bit(f, corvix::printer::kFeatureSmartCardEncodeEnabled, !IsChecked(hwnd, kNoSmart));
        std::uint32_t log = dm().LogBits;
        log = IsChecked(hwnd, kContact) ? (log | corvix::printer::kLogContact)
                                        : (log & ~corvix::printer::kLogContact);
        dm().LogBits = log;
        // Set after the copy because the list, not work, holds the chosen type. With no selection,
        // -1 + 1 stores 0.
        dm().MagData.MagEncodeType = static_cast<BYTE>(Sel(kType) + 1);
        dm().FeatureBits = f;
        dm().JobBits = j;
        // The caller's copy is optional and is taken once every field above is final.
        if (ctx->OutputDevMode)
            *ctx->OutputDevMode = ctx->DevMode;
        ReportSheetOk(ctx);
    }
};

}  // namespace

// DialogLifetime sees each message first and may answer it outright. Otherwise it supplies the
// page object, and while there is none the message is left unhandled.
INT_PTR EncodingPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CEncodingPage* page = nullptr;
    if (INT_PTR r; DialogLifetime<CEncodingPage, &PageContext<DocumentSheetContext>>(
            hwnd, msg, lParam, &page, &r))
        return r;
    switch (msg) {
        default:
            break;
    }
    if (page == nullptr)
        return FALSE;
    switch (msg) {
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const NMHDR*>(lParam);
            if (n->idFrom == kTabs && n->code == TCN_SELCHANGE) {
                page->TabChanged();
            } else if (n->code == PSN_APPLY) {
                page->Apply();
                // A dialog procedure's return value only says that the message was handled; the
                // property sheet reads the actual answer from DWLP_MSGRESULT.
                SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, PSNRET_NOERROR);
            } else if (n->code == PSN_SETACTIVE) {
                page->Activated();
            } else if (n->code == PSN_HELP) {
                ShowHelpTopic(u"pref_encoding.htm");
            }
            return TRUE;
        }
        case WM_HELP:
            ShowHelpTopic(u"pref_encoding.htm");
            return TRUE;
        case WM_PAINT:
            page->Paint();
            return TRUE;
        case WM_COMMAND:
            page->Command(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace corvix::driverui
