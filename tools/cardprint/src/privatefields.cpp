/*
 * Turns setting names and text values into writes to the driver's DEVMODE record, which the caller
 * holds as raw bytes, and prepares a queue with a first such record. A table gives each numeric
 * setting its range and a setter, while three text settings are matched by name beside it. A value
 * is checked before the record is touched, so a refused one changes nothing. Editing works on the
 * caller's copy alone; the set-up is the part that writes to the queue, and it needs administrator
 * access.
 */
#include "privatefields.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "base/codepage.h"
#include "printer/devmode.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

namespace cardprint {

namespace {

using DM = _tagCorvixDevMode;

// The limits are inclusive and are tested before set is called, so the setters cast without a
// check of their own. long long holds both the negative ranges and 0xFFFFFFFF.
struct Field {
    const char* name;
    long long lo, hi;
    std::function<void(DM&, long long)> set;
};

// Direct member access: the record is packed, so no reference or pointer to a field is taken.
#define MEMBER(field) [](DM& d, long long v) { d.field = static_cast<decltype(d.field)>(v); }

// Any value but 0 sets the bit, and the byte's other bits stay as they are.
#define BIT(field, bit) \
    [](DM& d, long long v) { d.field = BYTE(v ? (d.field | (bit)) : (d.field & ~(bit))); }
// Replaces a group of bits and keeps the rest. With a mask of 0x0C and a shift of 2, for example,
// the value 2 turns 0xF5 into 0xF1 | 0x08 = 0xF9.
#define BITS(field, mask, shift) \
    [](DM& d, long long v) { d.field = BYTE((d.field & ~(mask)) | ((v << (shift)) & (mask))); }

// The bit is captured by value because the returned setter stays in the table long after this call
// has ended.
std::function<void(DM&, long long)> LogBit(std::uint32_t bit) {
    return [bit](DM& d, long long v) { d.LogBits = v ? (d.LogBits | bit) : (d.LogBits & ~bit); };
}

const std::vector<Field>& Fields() {
    namespace p = corvix::printer;
    // Built on the first call and then shared by the name test and the setter. A new entry's range
    // must fit its member, since the casts would cut a larger value without an error.
    static const std::vector<Field> kFields = {
        {"PrintSide", 0, 3, MEMBER(PrintSide)},
        {"SmartSide", 0, 2, MEMBER(SmartSide)},
        {"CardType", 0, 255, MEMBER(CardType)},
        {"MagEncodeEnabled", 0, 1, BIT(FeatureBits, p::kFeatureMagEncodeEnabled)},
        {"MagVerifyRequired", 0, 1, BIT(FeatureBits, p::kFeatureMagVerifyRequired)},
        {"EncryptionEnabled", 0, 1, BIT(FeatureBits, p::kFeatureEncryptionEnabled)},
        {"AuthenticationEnabled", 0, 1, BIT(FeatureBits, p::kFeatureAuthenticationEnabled)},
        {"EraseCardImmediately", 0, 1, BIT(FeatureBits, p::kFeatureEraseCardImmediately)},
        {"SmartCardEncodeEnabled", 0, 1, BIT(FeatureBits, p::kFeatureSmartCardEncodeEnabled)},
        {"MagReadEnabled", 0, 1, BIT(JobBits, p::kJobMagReadEnabled)},
        {"ErrorControl", 0, 3, BITS(JobBits, p::kJobErrorControlMask, p::kJobErrorControlShift)},
        {"EinRequired", 0, 3, BITS(JobBits, p::kJobEinRequiredMask, p::kJobEinRequiredShift)},
        {"MagStripeLocation", 0, 1, BIT(JobBits, p::kJobMagStripeLocation)},
        {"FrontRotation", 0, 1, BIT(RotationBits, p::kFrontRotation)},
        {"BackRotation", 0, 1, BIT(RotationBits, p::kBackRotation)},
        {"LogEnabled", 0, 1, LogBit(p::kLogEnabled)},
        {"CreateEachDay", 0, 1, LogBit(p::kLogCreateEachDay)},
        {"Contact", 0, 1, LogBit(p::kLogContact)},
        {"Brightness", -128, 127, MEMBER(Brightness)},
        {"Contrast", -128, 127, MEMBER(Contrast)},
        {"Saturation", -128, 127, MEMBER(Saturation)},
        {"Gamma", -128, 127, MEMBER(Gamma)},
        {"Red", -128, 127, MEMBER(Red)},
        {"Green", -128, 127, MEMBER(Green)},
        {"Blue", -128, 127, MEMBER(Blue)},
        {"Destination", 0, 255, MEMBER(Destination)},
        {"SharpeningFilter", 0, 255, MEMBER(SharpeningFilter)},
        {"MonoIPOptions", 0, 255, MEMBER(MonoIPOptions)},
        {"Thickness", -2147483648LL, 2147483647LL, MEMBER(Thickness)},
        {"FrontColor", 0, 0xFFFFFFFFLL, MEMBER(FrontColor)},
        {"BackColor", 0, 0xFFFFFFFFLL, MEMBER(BackColor)},
        {"MonoColor", 0, 255, MEMBER(MonoColor)},
        {"MagEncodeType", 0, 5, [](DM& d, long long v) { d.MagData.MagEncodeType = BYTE(v); }},
        {"MagEncodeOnly", 0, 1, [](DM& d, long long v) { d.MagData.MagEncodeOnly = int(v); }},
        {"UvFrontType", 0, 2, [](DM& d, long long v) { d.UvFront.Type = BYTE(v); }},
        {"UvFrontExtract", 0, 1, [](DM& d, long long v) { d.UvFront.Extract = BYTE(v); }},
        {"UvBackType", 0, 2, [](DM& d, long long v) { d.UvBack.Type = BYTE(v); }},
        {"UvBackExtract", 0, 1, [](DM& d, long long v) { d.UvBack.Extract = BYTE(v); }},
        {"KFrontDisableExtraction", 0, 1,
         [](DM& d, long long v) { d.KPanelFront.DisableExtraction = BYTE(v); }},
        {"KBackDisableExtraction", 0, 1,
         [](DM& d, long long v) { d.KPanelBack.DisableExtraction = BYTE(v); }},
        {"KFrontMonoExtraction", 0, 255,
         [](DM& d, long long v) { d.KPanelFront.MonoExtraction = std::int32_t(v); }},
        {"KBackMonoExtraction", 0, 255,
         [](DM& d, long long v) { d.KPanelBack.MonoExtraction = std::int32_t(v); }},
        {"KFrontColorExtraction", 0, 255,
         [](DM& d, long long v) { d.KPanelFront.ColorExtraction = std::int32_t(v); }},
        {"KBackColorExtraction", 0, 255,
         [](DM& d, long long v) { d.KPanelBack.ColorExtraction = std::int32_t(v); }},
        {"MagEncodeCoercivity", 0, 2,
         [](DM& d, long long v) { d.MagData.MagEncodeCoercivity = BYTE(v); }},
        {"CustomTrackLayout", 0, 1, MEMBER(CustomTrackLayout)},
        {"InhibitFrontType", 0, 5, [](DM& d, long long v) { d.InhibitFront.Type = BYTE(v); }},
        {"InhibitBackType", 0, 5, [](DM& d, long long v) { d.InhibitBack.Type = BYTE(v); }},
        {"OverrideStretchMode", 0, 1, MEMBER(OverrideStretchMode)},
        {"StretchMode", 0, 255, MEMBER(StretchMode)},
        {"PreheatKFront", -50, 50, MEMBER(PreheatKFront)},
        {"PreheatKBack", -50, 50, MEMBER(PreheatKBack)},
        {"PreheatColor", -50, 50, MEMBER(PreheatColor)},
        {"JobEncryptionMode", 0, 255, MEMBER(JobEncryptionMode)},
        {"NoPrintFlag", 0, 255, MEMBER(NoPrintFlag)},
        {"PrintFrontOnBackSide", 0, 1, MEMBER(PrintFrontOnBackSide)},
    };
    return kFields;
}

// Compares the whole name without regard to case; the length test comes first, so LogForm does not
// match LogFormat and the loop stays inside both strings. tolower needs the unsigned char cast for
// bytes above 127.
bool SameName(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The capacity counts WCHARs with the terminator, so 2 leaves room for one. Length is measured
// after conversion: a character that takes two UTF-16 units counts twice.
bool SetText(WCHAR* field, std::size_t capacity, const std::string& value, std::string& error) {
    const std::u16string text = corvix::Utf8ToUtf16(value);
    if (text.size() >= capacity) {
        error = "the text is longer than " + std::to_string(capacity - 1) + " characters";
        return false;
    }
    // Clearing the whole field supplies the terminator and removes the tail of a longer earlier
    // text.
    std::memset(field, 0, capacity * sizeof(WCHAR));
    std::memcpy(field, text.data(), text.size() * sizeof(WCHAR));
    return true;
}

}  // namespace

bool IsPrivateField(const std::string& name) {
    for (const Field& f : Fields()) {
        if (SameName(name, f.name)) {
            return true;
        }
    }
    // The text fields are not in the table, so a new one must be added both here and in
    // SetPrivateField; otherwise SetAnyField would send its name to the public fields.
    return SameName(name, "LogFileName") || SameName(name, "LogFormat") ||
           SameName(name, "Seperator");
}

bool SetPrivateField(std::vector<std::uint8_t>& devmode, const std::string& name,
                     const std::string& value, std::string& error) {
    // The cast below needs a full record behind it; the bare public DEVMODE that QueueDevMode can
    // build ends here.
    if (devmode.size() < sizeof(DM)) {
        error = "the queue's DEVMODE has no private part (run cardprint --setup QUEUE)";
        return false;
    }
    DM& d = *reinterpret_cast<DM*>(devmode.data());
    if (SameName(name, "LogFileName")) {
        return SetText(d.LogFileName, 260, value, error);
    }
    if (SameName(name, "LogFormat")) {
        return SetText(d.LogFormat, 128, value, error);
    }
    if (SameName(name, "Seperator")) {
        return SetText(d.Seperator, 2, value, error);
    }
    for (const Field& f : Fields()) {
        if (!SameName(name, f.name)) {
            continue;
        }
        // strtoll reports overflow through errno alone and does not clear it. Base 0 also takes
        // 0x0B, and reads 010 as 8. The test for an empty value is needed because strtoll would
        // return 0 with nothing left over, which looks like a valid number.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(value.c_str(), &end, 0);
        if (value.empty() || *end || errno || v < f.lo || v > f.hi) {
            error = std::string(f.name) + " takes a number from " + std::to_string(f.lo) + " to " +
                    std::to_string(f.hi);
            return false;
        }
        f.set(d, v);
        return true;
    }
    error = "unknown DEVMODE field \"" + name + "\"";
    return false;
}

// Opens the queue for administration, writes the Init value, then stores one DEVMODE at two
// levels. A failure to write Init stops before the DEVMODE is touched.
bool SetUpQueue(const std::u16string& queue, std::string& error) {
    std::u16string name = queue;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, &defaults)) {
        error = "cannot administer the queue: error " + std::to_string(GetLastError());
        return false;
    }
    DWORD one = 1;
    DWORD rc = SetPrinterDataExW(h, u"CORVIX_SETTING", u"Init", REG_DWORD,
                                 reinterpret_cast<LPBYTE>(&one), sizeof one);
    // SetPrinterDataExW returns its error code, so rc is reported and not GetLastError.
    if (rc != ERROR_SUCCESS) {
        ClosePrinter(h);
        error = "cannot write \"Init\": error " + std::to_string(rc);
        return false;
    }
    auto dm = std::make_unique<DM>();
    std::memset(static_cast<void*>(dm.get()), 0, sizeof(DM));
    DEVMODEW& p = dm->dmPublic;
    const std::size_t n = std::min<std::size_t>(queue.size(), 31);
    std::memcpy(p.dmDeviceName, queue.data(), n * sizeof(WCHAR));
    p.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
    p.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
    // Readers of the record rely on these two sizes: QueueDevMode copies exactly their sum, and
    // SetPrivateField needs that to reach sizeof(DM).
    p.dmSize = corvix::printer::kDevModePublicSize;
    p.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
    // Names the public members that count as set. Each has its value assigned below, so a member
    // added there needs its bit here.
    p.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_PRINTQUALITY |
                 DM_YRESOLUTION | DM_COLOR | DM_MEDIATYPE;
    p.dmOrientation = 2;
    p.dmPaperSize = 258;
    p.dmCopies = 1;
    p.dmDefaultSource = corvix::printer::kSourceSingleCardFeed;
    p.dmPrintQuality = 300;
    p.dmYResolution = 300;
    p.dmColor = 2;
    p.dmMediaType = 258;  // YMCKO
    dm->PrintSide = 3;
    dm->FrontColor = dm->BackColor = 0x0B;
    dm->SharpeningFilter = 1;
    bool ok = true;
    // Level 2 carries all of the printer's settings, so the current ones are read first and only
    // the DEVMODE pointer is swapped before they are written back. Level 8 holds the queue's
    // default DEVMODE alone.
    for (DWORD level : {2u, 8u}) {
        DWORD need = 0;
        GetPrinterW(h, level, nullptr, 0, &need);
        std::vector<BYTE> buf(need ? need : sizeof(PRINTER_INFO_2W));
        if (need && !GetPrinterW(h, level, buf.data(), need, &need)) {
            ok = false;
            continue;
        }
        LPDEVMODEW* slot = level == 2 ? &reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode
                                      : &reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
        *slot = &p;
        // SetPrinterW stands before the && so that this level is written even when the earlier one
        // failed.
        ok = SetPrinterW(h, level, buf.data(), 0) && ok;
    }
    ClosePrinter(h);
    if (!ok) {
        error = "cannot store the queue's DEVMODE: error " + std::to_string(GetLastError());
    }
    return ok;
}

}  // namespace cardprint
