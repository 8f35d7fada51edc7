/*
 * Builds a complete driver DEVMODE from constants. The record starts as all zero bytes, so
 * whatever is not set here stays 0, and the texts get their terminators from that as well. The
 * numbers are the ones the keyword tables in fields.cpp give names to, so the two must keep the
 * same meaning.
 */
#include "settings/defaults.h"

#include <cstring>
#include <initializer_list>

namespace corvix::settings {
namespace {

// Texts of the packed record may lie at odd addresses.
void SetText(WCHAR* out, const char16_t* text) {
    // Stops at the terminator without copying it, so out must already be zeroed and have room for
    // one character more than the text.
    for (std::size_t i = 0; text[i]; ++i)
        std::memcpy(reinterpret_cast<BYTE*>(out) + i * sizeof(WCHAR), &text[i], sizeof(WCHAR));
}

TrackSettings Track(int num, BYTE charSize, char start, std::int32_t density) {
    TrackSettings t{};
    t.TrackNum = num;
    t.TrackDataFormat = 0;
    t.CharSize = charSize;
    t.SentinelStart = static_cast<BYTE>(start);
    t.SentinelEnd = '?';
    t.TrackDensity = density;
    t.Parity = 0;
    return t;
}

}  // namespace

_tagCorvixDevMode DefaultSettingsDevMode() {
    _tagCorvixDevMode dm;
    std::memset(&dm, 0, sizeof dm);
    DEVMODEW& p = dm.dmPublic;
    SetText(p.dmDeviceName, u"KWX Series Q Card Printer");
    p.dmSpecVersion = printer::kDevModeSpecVersion;
    p.dmDriverVersion = printer::kDevModeDriverVersion;
    p.dmSize = printer::kDevModePublicSize;
    p.dmDriverExtra = printer::kDevModeDriverExtra;
    p.dmFields = 0x0781FF5F;
    p.dmOrientation = 2;
    p.dmPaperSize = 258;
    p.dmScale = 100;
    p.dmCopies = 1;
    p.dmDefaultSource = 257;
    p.dmPrintQuality = 300;
    p.dmColor = 2;
    p.dmDuplex = 1;
    p.dmYResolution = 300;
    p.dmTTOption = 1;
    p.dmNup = 1;
    p.dmICMMethod = 1;
    p.dmICMIntent = 1;
    // 258 is YMCKO in kRibbon, which agrees with the YMC, K and O panels of FrontColor below.
    p.dmMediaType = 258;
    dm.PrintSide = 1;
    dm.SmartSide = 1;
    dm.JobBits = printer::kJobPrintEnabled | printer::kJobMagStripeLocation;
    dm.PrinterType = 1;
    dm.Destination = 0;
    dm.SharpeningFilter = 1;
    dm.FrontColor = printer::kPanelYmc | printer::kPanelK | printer::kPanelO;
    dm.BackColor = printer::kPanelK;
    dm.MagData.MagEncodeCoercivity = 2;
    dm.MagData.MagEncodeType = 1;
    dm.MagData.Tracks[0] = Track(1, 7, '%', 210);
    dm.MagData.Tracks[1] = Track(2, 5, ';', 75);
    dm.MagData.Tracks[2] = Track(3, 5, ';', 210);
    // Five bytes without the literal's terminator, for the characters fields.cpp places at 323 to
    // 327; a sixth would land on EINReadBack at 328.
    std::memcpy(dm.MagData.MagStripeExtraction, "~=%;?", 5);
    for (KPanelSettings* k : {&dm.KPanelFront, &dm.KPanelBack}) {
        k->Orientation = 2;
        k->Unit = 1;
    }
    for (UvSettings* u : {&dm.UvFront, &dm.UvBack}) {
        u->Orientation = 2;
        u->Unit = 1;
        u->SecurityIDAutoPrint.texttype = 1;
    }
    dm.OverlayFront.Type = 1;
    SetText(dm.Seperator, u",");
    return dm;
}

}  // namespace corvix::settings
