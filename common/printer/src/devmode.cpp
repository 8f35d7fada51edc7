/*
 * Reads, checks, merges and repairs the printer's DEVMODE, the public Windows part followed by a
 * private driver part. Reads go through ReadLevel, which fetches a spooler information level into
 * one buffer; the stored record is then copied out, capped at the current record size.
 * ValidateDevMode tests a caller's record against limits and the queue's stored version.
 * MergeDevMode carries settings of one record into another and leaves the target's value where a
 * checked source value is out of range. RepairPrinterDevModes writes stored records back in the
 * current size. No state is kept between calls.
 */
#include "printer/devmode.h"

#include <cstring>
#include <vector>

#include "base/wstr.h"
#include "printer/printerdata.h"

namespace corvix::printer {

namespace {

// One level of the queue, read with its size query first; empty when it cannot be read.
std::vector<BYTE> ReadLevel(HANDLE printer, DWORD level) {
    DWORD need = 0;
    GetPrinterW(printer, level, nullptr, 0, &need);
    if (need == 0)
        return {};
    std::vector<BYTE> buf(need);
    if (!GetPrinterW(printer, level, buf.data(), need, &need))
        return {};
    // The strings and the DEVMODE of the level are pointers into this buffer, so it must outlive
    // them.
    return buf;
}

// Asks for default access; the caller closes the handle. A null name is refused here because
// OpenPrinterW takes null as the print server.
HANDLE OpenByName(const WCHAR* printerName) {
    HANDLE h = nullptr;
    if (printerName == nullptr || !OpenPrinterW(const_cast<LPWSTR>(printerName), &h, nullptr))
        return nullptr;
    return h;
}

// The bytes of a stored DEVMODE that fit the current record.
DWORD StoredBytes(const DEVMODEW* dm) {
    // Added as DWORD, so two WORD sizes cannot wrap: 65535 + 65535 gives 131070. The cap keeps a
    // longer stored record from running past the caller's.
    const DWORD total = DWORD{dm->dmSize} + dm->dmDriverExtra;
    return total > kDevModeSize ? kDevModeSize : total;
}

BOOL CopyStoredDevMode(const WCHAR* printerName, DWORD level, _tagCorvixDevMode* out) {
    HANDLE printer = OpenByName(printerName);
    if (printer == nullptr)
        return FALSE;
    BOOL copied = FALSE;
    std::vector<BYTE> buf = ReadLevel(printer, level);
    if (!buf.empty()) {
        const DEVMODEW* dm = level == 2
                                 ? reinterpret_cast<const PRINTER_INFO_2W*>(buf.data())->pDevMode
                                 : reinterpret_cast<const PRINTER_INFO_8W*>(buf.data())->pDevMode;
        // A record without a private part counts as not stored.
        if (dm != nullptr && dm->dmSize != 0 && dm->dmDriverExtra != 0) {
            // A shorter stored record fills just the front of out; the bytes behind it keep what
            // the caller put there.
            std::memcpy(out, dm, StoredBytes(dm));
            if (level == 2)
                out->dmPublic.dmDriverExtra = kDevModeDriverExtra;
            copied = TRUE;
        }
    }
    ClosePrinter(printer);
    return copied;
}

// The number of characters before the terminating NUL, or `capacity` without one. Texts of the
// record are unaligned, so they are read byte-wise.
std::size_t TextLength(const void* text, std::size_t capacity) {
    const BYTE* p = static_cast<const BYTE*>(text);
    // Counts characters of two bytes: with capacity 2, the bytes 3B 00 00 00 give 1. A result
    // equal to capacity means there is no terminator.
    for (std::size_t i = 0; i < capacity; ++i)
        if (p[2 * i] == 0 && p[2 * i + 1] == 0)
            return i;
    return capacity;
}

template <class T>
void Copy(T& to, const T& from) {
    std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(T));
}

void MergeKPanel(KPanelSettings& t, const KPanelSettings& s) {
    if (s.Orientation == 1 || s.Orientation == 2)
        t.Orientation = s.Orientation;
    std::memcpy(t.AreaBlock + 4, s.AreaBlock + 4, 96);  // offsets 20-115 of the record
    if (s.Intensity[0] <= 25 || s.Intensity[1] <= 25 || s.Intensity[2] <= 25) {
        std::memcpy(t.Intensity, s.Intensity, 3);
        t.IntensityReserved = s.IntensityReserved;
    }
    t.MonoExtraction = s.MonoExtraction;
    // Takes the low two bits and keeps the target's other six: 0xFD merged with 0x02 gives 0xFE.
    t.ExtractionBits = (t.ExtractionBits & ~BYTE{0x03}) | (s.ExtractionBits & 0x03);
    t.ColorExtraction = s.ColorExtraction;
    t.Mode = s.Mode;
    t.DisableExtraction = s.DisableExtraction;
    t.Unit = s.Unit;
}

}  // namespace

// Returns FALSE for a record that cannot be used, but corrects paper size and preheat values in
// place. A correction made before a later check fails stays in the record: paper size 1 becomes
// 258 even if the source bin is then refused.
BOOL ValidateDevMode(const WCHAR* printerName, _tagCorvixDevMode* dm) {
    if (dm == nullptr)
        return FALSE;
    HANDLE printer = OpenByName(printerName);
    if (printer == nullptr)
        return FALSE;
    std::vector<BYTE> buf = ReadLevel(printer, 2);
    ClosePrinter(printer);
    if (buf.empty())
        return FALSE;
    const DEVMODEW* stored = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data())->pDevMode;
    DEVMODEW& p = dm->dmPublic;
    if (stored != nullptr && p.dmSpecVersion < stored->dmSpecVersion)
        return FALSE;
    // The public size must match exactly, since the private members follow it. A longer private
    // part is accepted; a shorter one would put members read below outside the record.
    if (p.dmSize != kDevModePublicSize || p.dmDriverExtra < kDevModeDriverExtra)
        return FALSE;
    if ((p.dmFields & DM_ORIENTATION) && p.dmOrientation != 1 && p.dmOrientation != 2)
        return FALSE;
    // Form numbers of a driver's own start at 256; anything outside 256 to 258 is replaced, not
    // refused.
    if ((p.dmFields & DM_PAPERSIZE) && (p.dmPaperSize < 256 || p.dmPaperSize > 258))
        p.dmPaperSize = 258;
    if ((p.dmFields & DM_DEFAULTSOURCE) && p.dmDefaultSource < 256)
        return FALSE;
    if ((p.dmFields & DM_COLOR) && p.dmColor != 1 && p.dmColor != 2)
        return FALSE;
    // Both ends are allowed: 50 stays, 51 becomes -50 for PreheatColor and 0 for the two others.
    auto inRange = [](std::int32_t v) { return v >= -50 && v <= 50; };
    if (!inRange(dm->PreheatColor))
        dm->PreheatColor = -50;
    if (!inRange(dm->PreheatKFront))
        dm->PreheatKFront = 0;
    if (!inRange(dm->PreheatKBack))
        dm->PreheatKBack = 0;
    return TRUE;
}

BOOL MergeDevMode(_tagCorvixDevMode* target, const _tagCorvixDevMode* source) {
    if (target == nullptr || source == nullptr)
        return TRUE;
    _tagCorvixDevMode& t = *target;
    const _tagCorvixDevMode& s = *source;
    DEVMODEW& tp = t.dmPublic;
    const DEVMODEW& sp = s.dmPublic;
    // Takes a public member and its dmFields bit together; where the source lacks the bit, the
    // target keeps its own value and bit.
    auto take = [&](DWORD bit, auto member) {
        if (sp.dmFields & bit) {
            tp.*member = sp.*member;
            tp.dmFields |= bit;
        }
    };
    take(DM_ORIENTATION, &DEVMODEW::dmOrientation);
    take(DM_PAPERSIZE, &DEVMODEW::dmPaperSize);
    take(DM_PAPERLENGTH, &DEVMODEW::dmPaperLength);
    take(DM_PAPERWIDTH, &DEVMODEW::dmPaperWidth);
    take(DM_DEFAULTSOURCE, &DEVMODEW::dmDefaultSource);
    take(DM_PRINTQUALITY, &DEVMODEW::dmPrintQuality);
    take(DM_YRESOLUTION, &DEVMODEW::dmYResolution);
    take(DM_COLOR, &DEVMODEW::dmColor);
    take(DM_SCALE, &DEVMODEW::dmScale);
    take(DM_COPIES, &DEVMODEW::dmCopies);
    take(DM_ICMMETHOD, &DEVMODEW::dmICMMethod);
    take(DM_ICMINTENT, &DEVMODEW::dmICMIntent);
    take(DM_MEDIATYPE, &DEVMODEW::dmMediaType);
    take(DM_DITHERTYPE, &DEVMODEW::dmDitherType);
    take(DM_DUPLEX, &DEVMODEW::dmDuplex);
    if (sp.dmFields & DM_COLLATE) {
        tp.dmFields |= DM_COLLATE;
        tp.dmCollate = 0;
    }
    // Set whatever the source says; 1 is DMNUP_SYSTEM, which leaves N-up to the print system.
    tp.dmFields |= DM_NUP;
    tp.dmNup = 1;
    tp.dmDriverExtra = kDevModeDriverExtra;

    if (s.PrintSide <= 3)
        t.PrintSide = s.PrintSide;
    if (s.CardType <= 77)
        t.CardType = s.CardType;
    t.FeatureBits = s.FeatureBits;

    // Three flags are copied outright, the two multi-bit fields when their decoded value is in
    // range, and the remaining bits stay the target's.
    const BYTE copied = kJobMagReadEnabled | kJobMagStripeLocation | kJobDisableErrorPolling;
    BYTE job = (t.JobBits & ~copied) | (s.JobBits & copied);
    if (ErrorControlOf(s) <= 2)
        job = (job & ~kJobErrorControlMask) | (s.JobBits & kJobErrorControlMask);
    if (EinRequiredOf(s) <= 1)
        job = (job & ~kJobEinRequiredMask) | (s.JobBits & kJobEinRequiredMask);
    t.JobBits = job;

    if (s.LaminationSide <= 3)
        t.LaminationSide = s.LaminationSide;
    if (s.LaminationType <= 7)
        t.LaminationType = s.LaminationType;
    if (s.PrinterType <= 1)
        t.PrinterType = s.PrinterType;

    if (s.UvFront.Type <= 2)
        Copy(t.UvFront, s.UvFront);
    if (s.UvBack.Type <= 2)
        Copy(t.UvBack, s.UvBack);
    if (s.InhibitFront.Type <= 3)
        t.InhibitFront.Type = s.InhibitFront.Type;
    if (s.InhibitBack.Type <= 3)
        t.InhibitBack.Type = s.InhibitBack.Type;

    // One copy across adjacent members, so reordering or inserting a member in that run changes
    // what is merged.
    std::memcpy(&t.Brightness, &s.Brightness, 11);  // Brightness to CyanDensity
    // Taken by panel, not by type: with UvFront.Type 5 the record was skipped above, but a UV
    // panel still brings its density across.
    if (s.FrontColor & kPanelUv)
        t.UvFront.Density = s.UvFront.Density;
    if (s.BackColor & kPanelUv)
        t.UvBack.Density = s.UvBack.Density;
    if (s.SharpeningFilter <= 3)
        t.SharpeningFilter = s.SharpeningFilter;
    if (s.MonoIPOptions <= 4)
        t.MonoIPOptions = s.MonoIPOptions;
    t.Thickness = s.Thickness;
    if (s.FrontColor & kPanelBits)
        t.FrontColor = s.FrontColor;
    if (s.BackColor & kPanelBits)
        t.BackColor = s.BackColor;

    MergeKPanel(t.KPanelFront, s.KPanelFront);
    MergeKPanel(t.KPanelBack, s.KPanelBack);

    // FeatureBits was copied above in any case, so with encoding off the target keeps its old
    // track settings beside the cleared flag.
    if (s.FeatureBits & kFeatureMagEncodeEnabled) {
        t.MagData.MagEncodeCoercivity = s.MagData.MagEncodeCoercivity;
        if (s.MagData.MagEncodeType >= 1 && s.MagData.MagEncodeType <= 5)
            t.MagData.MagEncodeType = s.MagData.MagEncodeType;
        for (int i = 0; i < 3; ++i) {
            TrackSettings& tt = t.MagData.Tracks[i];
            const TrackSettings& st = s.MagData.Tracks[i];
            // Without a custom layout the tracks are numbered 1, 2, 3 by position, whatever the
            // source holds.
            tt.TrackNum = s.CustomTrackLayout != 0 ? st.TrackNum : i + 1;
            if (st.TrackDataFormat <= 1)
                tt.TrackDataFormat = st.TrackDataFormat;
            if (st.CharSize == 5 || st.CharSize == 7)
                tt.CharSize = st.CharSize;
            tt.SentinelStart = st.SentinelStart;
            tt.SentinelStartOffset = st.SentinelStartOffset;
            tt.SentinelEnd = st.SentinelEnd;
            tt.Reserved = st.Reserved;
            tt.TrackDensity = st.TrackDensity;
            tt.Parity = st.Parity;
        }
        t.MagData.MagEncodeOnly = s.MagData.MagEncodeOnly;
        std::memcpy(t.MagData.MagStripeExtraction, s.MagData.MagStripeExtraction, 5);
    }

    t.LogBits = (t.LogBits & ~kLogEnabled) | (s.LogBits & kLogEnabled);
    // TextLength returns the capacity for a text without a NUL, so at most 1 of 2 means
    // terminated. An unterminated text is refused, here and in the checks on the texts below.
    if (TextLength(s.Seperator, 2) <= 1)
        std::memcpy(t.Seperator, s.Seperator, sizeof t.Seperator);
    if (TextLength(s.LogFormat, 128) <= 127)
        std::memcpy(t.LogFormat, s.LogFormat, sizeof t.LogFormat);
    if (TextLength(s.LogFileName, 260) <= 259)
        std::memcpy(t.LogFileName, s.LogFileName, sizeof t.LogFileName);

    if (s.JobEncryptionMode == 1 || s.JobEncryptionMode == 2)
        t.JobEncryptionMode = s.JobEncryptionMode;
    if (TextLength(s.ReservedText, 48) < 48)
        std::memcpy(t.ReservedText, s.ReservedText, sizeof t.ReservedText);
    if (s.ReservedValue != 0)
        t.ReservedValue = s.ReservedValue;
    if (s.MonoColor <= 7)
        t.MonoColor = s.MonoColor;
    std::memcpy(t.ReservedBlock, s.ReservedBlock, sizeof t.ReservedBlock);

    t.RotationBits = s.RotationBits;
    t.ContactlessEncoder = s.ContactlessEncoder;
    t.SmartSide = s.SmartSide;
    t.LogBits = (t.LogBits & ~kLogContact) | (s.LogBits & kLogContact);
    t.PrintFrontOnBackSide = s.PrintFrontOnBackSide;
    t.NoPrintFlag = s.NoPrintFlag;
    t.StretchMode = s.StretchMode;
    t.OverrideStretchMode = s.OverrideStretchMode;
    Copy(t.DevHtAdjData, s.DevHtAdjData);
    Copy(t.DevHtInfoAdjusted, s.DevHtInfoAdjusted);
    Copy(t.DevHtInfoDefault, s.DevHtInfoDefault);
    t.PreheatColor = s.PreheatColor;
    t.PreheatKFront = s.PreheatKFront;
    t.PreheatKBack = s.PreheatKBack;

    // The duplex value may have been copied above, but without its bit it does not count as set.
    tp.dmFields &= ~DM_DUPLEX;
    t.CustomTrackLayout = s.CustomTrackLayout;
    return TRUE;
}

BOOL GetUserDevMode(const WCHAR* printerName, _tagCorvixDevMode* out) {
    return out != nullptr && CopyStoredDevMode(printerName, 8, out);
}

BOOL GetPrinterDevMode(const WCHAR* printerName, _tagCorvixDevMode* out) {
    return out != nullptr && CopyStoredDevMode(printerName, 2, out);
}

// The name is also handed to RefreshPrinterName, so a null out can be passed for that alone. A
// queue without a name gives an empty text and still TRUE.
BOOL GetPrinterNameAndRefresh(WCHAR* out, DWORD capacity, HANDLE printer) {
    std::vector<BYTE> buf = ReadLevel(printer, 4);
    if (buf.empty())
        return FALSE;
    const WCHAR* name = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data())->pPrinterName;
    if (out != nullptr && capacity > 0)
        CopyTo(out, capacity, name ? name : u"");
    if (name != nullptr)
        RefreshPrinterName(name);
    return TRUE;
}

// Takes no capacity: out must have room for 256 characters. It is left untouched when the level
// cannot be read.
BOOL GetPrinterPortName(WCHAR* out, HANDLE printer) {
    std::vector<BYTE> buf = ReadLevel(printer, 2);
    if (buf.empty())
        return FALSE;
    const WCHAR* port = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data())->pPortName;
    if (out != nullptr)
        CopyTo(out, 256, port ? port : u"");
    return TRUE;
}

// Uses the given handle just to learn the name and writes through a second one. The result tells
// that a stored record was found, not that SetPrinterW succeeded.
BOOL RepairPrinterDevModes(HANDLE printer) {
    WCHAR name[260] = {};
    if (!GetPrinterNameAndRefresh(name, 260, printer))
        return FALSE;
    HANDLE queue = OpenPrinterAnyAccess(name);
    if (queue == nullptr)
        return FALSE;
    BOOL any = FALSE;
    for (DWORD level : {2u, 8u, 9u}) {
        std::vector<BYTE> buf = ReadLevel(queue, level);
        if (buf.empty())
            continue;
        // Level 9 has the layout of level 8, a single DEVMODE pointer, so one cast serves both.
        LPDEVMODEW* slot = level == 2 ? &reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode
                                      : &reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
        if (*slot == nullptr)
            continue;
        any = TRUE;
        // Zero-filled, so what a shorter stored record lacks reads as 0. It must live until
        // SetPrinterW, since buf then points into it.
        std::vector<BYTE> repaired(kDevModeSize, 0);
        std::memcpy(repaired.data(), *slot, StoredBytes(*slot));
        auto* dm = reinterpret_cast<DEVMODEW*>(repaired.data());
        dm->dmSize = kDevModePublicSize;
        dm->dmDriverExtra = kDevModeDriverExtra;
        *slot = dm;
        SetPrinterW(queue, level, buf.data(), 0);
    }
    ClosePrinter(queue);
    return any;
}

}  // namespace corvix::printer
