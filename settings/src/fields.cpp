/*
 * Describes how a driver DEVMODE maps to the elements of the settings file, as constant data
 * without conversion code. Small builder functions make the fields, keyword tables pair stored
 * numbers with texts, and blocks nest through spans until kRoot holds the whole tree. A child's
 * position counts from its parent's block, so one block table can serve several tracks or both
 * sides of a card. Fields point at their tables rather than copy them, so a table has to be
 * declared above the one that uses it.
 */
#include "fields.h"

#include <cstddef>

#include "printer/devmode.h"

namespace corvix::settings {
namespace {

// The sign of width gives the signedness of the stored value and fmt the way it is printed, and
// the two are chosen separately: dmScale is -2 with 'u', a signed 16-bit value in unsigned format.
constexpr Field Num(const char16_t* name, const char16_t* type, std::uint16_t pos,
                    std::int16_t width, char fmt) {
    return Field{
        .name = name, .type = type, .form = Form::Number, .pos = pos, .width = width, .fmt = fmt};
}
// Flags with a mask share their bytes with other fields, so masks at one position must not
// overlap. Byte 223 is full: 0x01 and 0x02 belong to MagData, 0x04 to 0x80 to six root flags. Byte
// 224 mixes flags with keyword fields such as ErrorControl at 0x0C.
constexpr Field FlagOf(const char16_t* name, const char16_t* type, std::uint16_t pos,
                       std::int16_t width, std::uint32_t mask) {
    return Field{
        .name = name, .type = type, .form = Form::Flag, .pos = pos, .width = width, .mask = mask};
}
// Keyword values count from the mask's lowest bit: ErrorControl has mask 0x0C and values 0 to 3,
// so a byte of 0x08 stands for 2, "optimized for error recovery". The field keeps the address of
// kw, which must therefore be a constant with static storage, not a temporary.
constexpr Field Kw(const char16_t* name, const char16_t* type, std::uint16_t pos,
                   std::int16_t width, const Keywords& kw, std::uint32_t mask = 0,
                   Dir dir = Dir::Both) {
    return Field{.name = name,
                 .type = type,
                 .form = Form::Keyword,
                 .dir = dir,
                 .pos = pos,
                 .width = width,
                 .mask = mask,
                 .keywords = &kw};
}
// chars counts UTF-16 units with the terminator, not bytes: dmFormName with 32 covers bytes 102 to
// 165, and Seperator with 2 holds one character.
constexpr Field Txt(const char16_t* name, const char16_t* type, std::uint16_t pos,
                    std::int16_t chars) {
    return Field{.name = name, .type = type, .form = Form::Text, .pos = pos, .width = chars};
}
constexpr Field Special(const char16_t* name, const char16_t* type, Form form, std::uint16_t pos,
                        std::int16_t width = 4, Dir dir = Dir::Both) {
    return Field{.name = name, .type = type, .form = form, .dir = dir, .pos = pos, .width = width};
}
// WriteOnly keeps the reader from taking version, sizes and field mask out of a file, where a
// foreign dmSize or dmDriverExtra would misdescribe the record being filled.
constexpr Field Header(const char16_t* name, const char16_t* type, std::uint16_t pos,
                       std::int16_t width) {
    return Field{.name = name,
                 .type = type,
                 .form = Form::Number,
                 .dir = Dir::WriteOnly,
                 .pos = pos,
                 .width = width};
}
constexpr Field Ch(const char16_t* name, std::uint16_t pos) {
    return Field{.name = name, .type = u"CHAR", .form = Form::Char, .pos = pos, .width = 1};
}
// Takes no bytes itself; pos is added to the positions of its children. A group at 0 therefore
// just nests elements and leaves the children counting from the enclosing block.
constexpr Field Group(const char16_t* name, std::uint16_t pos, std::span<const Field> children) {
    return Field{
        .name = name, .type = nullptr, .form = Form::Group, .pos = pos, .children = children};
}
// The value lives outside the DEVMODE, so there is no pos. Both value names are given because one
// block table serves front and back; kind matters for file names and is otherwise left at -1.
constexpr Field Store(const char16_t* name, const char16_t* type, Form form, const char16_t* front,
                      const char16_t* back, std::int8_t kind = -1, Dir dir = Dir::Both) {
    return Field{
        .name = name, .type = type, .form = form, .dir = dir, .store = {front, back}, .kind = kind};
}

// ---- Keyword tables ----------------------------------------------------------------------------
template <std::size_t N>
constexpr Keywords Kws(const Keyword (&e)[N], const char* writeDefault, std::uint32_t readDefault) {
    // The span points into e, so e must outlive the result, as the constants below do.
    return Keywords{std::span<const Keyword>(e, N), writeDefault, readDefault};
}

constexpr Keyword kOrientation[] = {{1, "portrait"}, {2, "landscape"}};
// 0, as in a zeroed record, has no entry: it is written as "landscape" and comes back as 2.
// kUnitKw does the same with "inches" and 1.
constexpr Keywords kOrientationKw = Kws(kOrientation, "landscape", 2);
constexpr Keyword kSource[] = {
    {256, "single card feed slot"}, {258, "already in printer"}, {257, "card feeder"}};
constexpr Keywords kSourceKw = Kws(kSource, "card feeder", 257);
constexpr Keyword kRibbon[] = {{256, "YMC"},
                               {257, "YMCK"},
                               {258, "YMCKO"},
                               {259, "YMCKK"},
                               {260, "YMCKOK"},
                               {261, "YMCUVK"},
                               {262, "YMCKI"},
                               {263, "YMCKKI"},
                               {264, "YMCKH"},
                               {265, "K"},
                               {268, "Monochrome Black"},
                               {269, "Monochrome White"},
                               {270, "Monochrome Red"},
                               {271, "Monochrome Green"},
                               {272, "Monochrome Blue"},
                               {273, "Monochrome Gold"},
                               {274, "Monochrome Silver"},
                               {275, "Monochrome Gray"}};
// 276 has no entry and is written as "Monochrome", a text that matches no entry and so reads back
// as 276. Other numbers outside the table, such as 266, also turn into 276 on the way through a
// file.
constexpr Keywords kRibbonKw = Kws(kRibbon, "Monochrome", 276);
constexpr Keyword kSide[] = {{0, "none"}, {1, "front"}, {2, "back"}, {3, "both"}};
constexpr Keywords kSideKw = Kws(kSide, "front", 1);
constexpr Keyword kErrorControl[] = {{0, "standard performance and error handling"},
                                     {2, "optimized for error recovery"},
                                     {1, "optimized for performance"},
                                     {3, "optimized for performance"}};
// Values 1 and 3 share a text and the reader takes the first match, so 3 comes back as 1. Swapping
// those two entries would turn 1 into 3 instead.
constexpr Keywords kErrorControlKw = Kws(kErrorControl, "", 0);
constexpr Keyword kLamination[] = {{0, "none"}, {1, "top"}, {2, "bottom"}, {3, "both"}};
constexpr Keywords kLaminationKw = Kws(kLamination, "none", 0);
constexpr Keyword kPrinterType[] = {{0, "direct to card"}, {1, "retransfer"}};
constexpr Keywords kPrinterTypeKw = Kws(kPrinterType, "retransfer", 1);
constexpr Keyword kDestination[] = {{0, "eject"},
                                    {1, "reject tray"},
                                    {2, "don't eject"},
                                    {3, "return to card feeder"},
                                    {4, "laminate top"},
                                    {5, "laminate bottom"},
                                    {6, "laminate top and bottom"},
                                    {7, "laminator passthrough"},
                                    {8, "laminate any"}};
constexpr Keywords kDestinationKw = Kws(kDestination, "eject", 0);
constexpr Keyword kSharpening[] = {{0, "none"}, {1, "normal"}, {2, "high"}, {3, "low"}};
constexpr Keywords kSharpeningKw = Kws(kSharpening, "normal", 1);
constexpr Keyword kMonoIp[] = {{1, "6x6 halftoning"},
                               {2, "8x8 halftoning"},
                               {3, "pure black on white"},
                               {4, "grayscale"},
                               {0, "dither error diffusion"}};
constexpr Keywords kMonoIpKw = Kws(kMonoIp, "dither error diffusion", 0);
constexpr Keyword kMonoColor[] = {{0, "black"}, {1, "white"}, {2, "red"},    {3, "green"},
                                  {4, "blue"},  {5, "gold"},  {6, "silver"}, {7, "gray"}};
constexpr Keywords kMonoColorKw = Kws(kMonoColor, "black", 0);
constexpr Keyword kContact[] = {{1, "contact"}, {0, "contactless"}};
constexpr Keywords kContactKw = Kws(kContact, "contactless", 0);
constexpr Keyword kEncoder[] = {{1, "mifare"}, {2, "iclass"}, {3, "prox"},
                                {4, "uhf"},    {5, "legic"},  {6, "felica"}};
// 0 has no entry and is carried by the defaults: it is written as "contactless", which matches no
// encoder and reads back as 0.
constexpr Keywords kEncoderKw = Kws(kEncoder, "contactless", 0);
constexpr Keyword kCoercivity[] = {{0, "none"}, {1, "low"}, {2, "high"}};
// The two defaults differ: a stored 3 is written as "high" and returns as 2, while an unknown text
// in a file gives 0, "none".
constexpr Keywords kCoercivityKw = Kws(kCoercivity, "high", 0);
// "magnetic" is how the settings editor of the message library spells the stripe.
constexpr Keyword kEin[] = {
    {1, "magnetic stripe"}, {2, "barcode"}, {0, "none"}, {1, "yes"}, {1, "magnetic"}};
// Three texts read as 1, but the writer takes the first entry with that value, so "magnetic
// stripe" must stay ahead of "yes" and "magnetic". The two-bit field can also hold 3, which is
// written as "none" and returns as 0.
constexpr Keywords kEinKw = Kws(kEin, "none", 0);
constexpr Keyword kStripeLocation[] = {{1, "front"}, {0, "back"}};
constexpr Keywords kStripeLocationKw = Kws(kStripeLocation, "back", 0);
constexpr Keyword kEncodeType[] = {
    {1, "iso"}, {2, "aamva"}, {3, "custom"}, {4, "binary"}, {5, "jis-ii"}};
constexpr Keywords kEncodeTypeKw = Kws(kEncodeType, "custom", 3);
constexpr Keyword kTrackFormat[] = {{1, "hex"}, {0, "ascii"}};
constexpr Keywords kTrackFormatKw = Kws(kTrackFormat, "ascii", 0);
constexpr Keyword kParity[] = {{0, "odd"}, {1, "even"}};
constexpr Keywords kParityKw = Kws(kParity, "", 0);
constexpr Keyword kMode[] = {{1, "text"}, {2, "barcode"}, {3, "picture"}, {0, "mixed"}};
constexpr Keywords kModeKw = Kws(kMode, "mixed", 0);
constexpr Keyword kUnit[] = {{2, "mm"}, {1, "inches"}};
constexpr Keywords kUnitKw = Kws(kUnit, "inches", 1);
constexpr Keyword kOverlayType[] = {{1, "full"},
                                    {2, "selected area blank"},
                                    {3, "selected area overlay"},
                                    {4, "bitmap based overlay"},
                                    {0, "none"}};
constexpr Keywords kOverlayTypeKw = Kws(kOverlayType, "none", 0);
constexpr Keyword kUvType[] = {
    {1, "bitmap based uv"}, {2, "uv image area extraction"}, {0, "none"}};
constexpr Keywords kUvTypeKw = Kws(kUvType, "none", 0);
constexpr Keyword kSubType[] = {
    {1, "uv undefined areas"}, {2, "uv defined areas"}, {0, "full uv extraction"}};
constexpr Keywords kSubTypeKw = Kws(kSubType, "full uv extraction", 0);
constexpr Keyword kLocation[] = {
    {0, "top left"}, {1, "top right"}, {2, "bottom left"}, {3, "bottom right"}};
constexpr Keywords kLocationKw = Kws(kLocation, "top left", 0);
constexpr Keyword kTextType[] = {{0, "mac address"}, {1, "serial number"}, {2, "custom text"}};
// "none" is not an entry: a value such as 5 is written as "none" and reads back as 1, the serial
// number.
constexpr Keywords kTextTypeKw = Kws(kTextType, "none", 1);
constexpr Keyword kInhibitType[] = {{1, "mag stripe"},
                                    {2, "smart card"},
                                    {3, "bitmap based inhibit"},
                                    {4, "selected area inhibit"},
                                    {5, "unselected area inhibit"},
                                    {0, "none"}};
constexpr Keywords kInhibitTypeKw = Kws(kInhibitType, "none", 0);

// ---- Blocks ------------------------------------------------------------------------------------
constexpr Field kTrack[] = {
    Kw(u"TrackDataFormat", u"STRING", 4, 1, kTrackFormatKw),
    Num(u"CharSize", u"INT", 5, 1, 'd'),
    Ch(u"SentinelStart", 6),
    Ch(u"SentinelEnd", 9),
    Num(u"SentinelStartOffset", u"int", 7, -2, 'd'),
    Num(u"TrackDensity", u"int", 11, -4, 'd'),
    Kw(u"Parity", u"STRING", 15, -4, kParityKw),
    Num(u"TrackNum", u"int", 0, -4, 'd'),
};

// Track records are packed and 19 bytes long, from TrackNum at 0 to the end of Parity at 18, hence
// the steps from 262 to 281 to 300. TrackDensity of Track_2 is at 281 + 11 = 292. Its TrackNum
// starts at the odd position 281, so values have to be copied bytewise rather than read through a
// typed pointer.
constexpr Field kTracks[] = {
    Group(u"Track_1", 262, kTrack),
    Group(u"Track_2", 281, kTrack),
    Group(u"Track_3", 300, kTrack),
};

constexpr Field kExtraction[] = {
    Ch(u"MagStripeExtraction_0", 323), Ch(u"MagStripeExtraction_1", 324),
    Ch(u"MagStripeExtraction_2", 325), Ch(u"MagStripeExtraction_3", 326),
    Ch(u"MagStripeExtraction_4", 327),
};

// MagData's flags live in bytes before its block, so its children give positions from the
// start of the DEVMODE.

constexpr Field kMagDataFields[] = {
    FlagOf(u"MagEncodeEnabled", u"STRING", 223, 1, 0x01),
    FlagOf(u"MagVerifyRequired", u"STRING", 223, 1, 0x02),
    Kw(u"MagEncodeCoercivity", u"STRING", 260, 1, kCoercivityKw),
    FlagOf(u"MagReadEnabled", u"STRING", 224, 1, 0x01),
    Kw(u"EinRequired", u"STRING", 224, 1, kEinKw, 0x30),
    Kw(u"MagStripeLocation", u"STRING", 224, 1, kStripeLocationKw, 0x40),
    FlagOf(u"DisableErrorPolling", u"STRING", 224, 1, 0x80),
    Kw(u"MagEncodeType", u"STRING", 261, 1, kEncodeTypeKw),
    FlagOf(u"MagEncodeOnly", u"STRING", 319, -4, 0),
    Group(u"MagStripeExtraction", 0, kExtraction),
    Group(u"TrackAttributes", 0, kTracks),
    FlagOf(u"EINReadBack", u"STRING", 328, 1, 0),
};

// Intensity takes bytes 10 to 12 in reverse, so 1, 2, 3 in memory are written as {3,2,1}. Bytes 20
// to 1619 are the area region of kCleared, with Unit right after it. DisableExtraction is byte 0,
// which clearFirstByte in the KPanel entry of kRoot leaves at 0 after a read, whatever the file
// says.
constexpr Field kKPanelSide[] = {
    Kw(u"Mode", u"STRING", 14, 1, kModeKw),
    Kw(u"Orientation", u"STRING", 15, 1, kOrientationKw),
    Kw(u"Unit", u"STRING", 1620, 1, kUnitKw),
    Store(u"Areas", nullptr, Form::Areas, u"AM_K_PANEL_FRONT", u"AM_K_PANEL_BACK"),
    Special(u"Intensity", u"STRING", Form::Intensity, 10, 1),
    Special(u"MonoExtraction", u"STRING", Form::MonoExtraction, 1),
    FlagOf(u"Overprint", u"STRING", 5, 1, 0x01),
    FlagOf(u"Destruction", u"STRING", 5, 1, 0x02),
    Special(u"ColorExtraction", u"STRING", Form::ColorExtraction, 6),
    FlagOf(u"DisableExtraction", u"STRING", 0, 1, 0),
};

constexpr Field kOverlayArea[] = {
    Num(u"Left", u"STRING", 1, -4, 'd'),
    Num(u"Top", u"STRING", 5, -4, 'd'),
    Num(u"Right", u"STRING", 9, -4, 'd'),
    Num(u"Bottom", u"STRING", 13, -4, 'd'),
};

// File name kind 1 and its two value names match FileNameValue in filenames.cpp, as do kind 0 in
// the UV block and kind 2 in the inhibit block. Change both places together.
constexpr Field kOverlaySide[] = {
    Kw(u"Type", u"STRING", 0, 1, kOverlayTypeKw),
    FlagOf(u"Rotation", u"BOOL", 17, -4, 0),
    FlagOf(u"GrayScale", u"string", 21, -4, 0),
    Group(u"Area", 0, kOverlayArea),
    Store(u"FileName", u"STRING", Form::FileName, u"OPFileNameFront", u"OPFileNameBack", 1),
};

// Nested at 0 in the UV block, so these positions continue that block: SubType is at 1625,
// location at 1626. customtext is kept per side in printer data instead.
constexpr Field kAutoPrint[] = {
    Kw(u"location", nullptr, 1626, -4, kLocationKw),
    Kw(u"texttype", nullptr, 1630, -4, kTextTypeKw),
    FlagOf(u"invert", nullptr, 1634, -4, 0),
    Store(u"customtext", nullptr, Form::CustomText, u"FrontCustomText", u"BackCustomText"),
};

// After Type and the count at 1 to 4, bytes 5 to 1604 are the area region that kCleared resets,
// and settings resume with Rotation at 1605. AreaCount is ReadOnly: the writer leaves it out, yet
// a file that has it is still understood.
constexpr Field kUvSide[] = {
    Kw(u"Type", u"STRING", 0, 1, kUvTypeKw),
    FlagOf(u"Rotation", u"STRING", 1605, -4, 0),
    Special(u"Orientation", u"string", Form::UvOrientation, 1609),
    Special(u"Options", u"STRING", Form::UvOptions, 1613, 1),
    FlagOf(u"DoublePass", u"STRING", 1617, 1, 0),
    FlagOf(u"Extract", u"BOOL", 1618, 1, 0),
    Kw(u"Unit", u"STRING", 1619, 1, kUnitKw),
    FlagOf(u"SecurityIdEnabled", u"BOOL", 1621, -4, 0),
    Kw(u"SubType", u"INT", 1625, 1, kSubTypeKw),
    Group(u"SecurityIDAutoPrint", 0, kAutoPrint),
    Store(u"Areas", nullptr, Form::Areas, u"AM_UV_FRONT", u"AM_UV_BACK"),
    Num(u"Density", u"BYTE", 1620, -1, 'u'),
    Store(u"FileName", u"STRING", Form::FileName, u"UVFileNameFront", u"UVFileNameBack", 0),
    Special(u"AreaCount", nullptr, Form::AreaCount, 1, 4, Dir::ReadOnly),
};

// Four of the six elements are ReadOnly, so a written file carries just Type and FileName for a
// side; orientation, unit, areas and colour extraction are taken from files that already have
// them.
constexpr Field kInhibitSide[] = {
    Kw(u"Type", u"STRING", 0, 1, kInhibitTypeKw),
    Store(u"FileName", u"STRING", Form::FileName, u"IBFileNameFront", u"IBFileNameBack", 2),
    Kw(u"Orientation", nullptr, 101, -4, kOrientationKw, 0, Dir::ReadOnly),
    Kw(u"Unit", nullptr, 105, 1, kUnitKw, 0, Dir::ReadOnly),
    Store(u"Areas", nullptr, Form::Areas, u"AM_INHIBIT_FRONT", u"AM_INHIBIT_BACK", -1,
          Dir::ReadOnly),
    Special(u"ColorExtraction", nullptr, Form::ColorExtraction, 1, 4, Dir::ReadOnly),
};

// gate names a bit of the side's colour field without which the side is left out. Overlay alone
// sets gateOnRead, so Uv and Inhibit are still read from a file when their bit is missing. KPanel
// passes gate 0 and has no such condition.
constexpr Field SidesOf(const char16_t* name, std::span<const Field> children, std::uint16_t front,
                        std::uint16_t back, std::uint32_t gate, bool gateOnRead,
                        bool clearFirstByte) {
    return Field{.name = name,
                 .type = nullptr,
                 .form = Form::Sides,
                 .pos = front,
                 .children = children,
                 .pos2 = back,
                 .gate = gate,
                 .gateOnRead = gateOnRead,
                 .clearFirstByte = clearFirstByte};
}

using DM = _tagCorvixDevMode;
// Positions are 16-bit and the cast would wrap a larger offset silently: 65540 would become 4.
// Fields addressed this way have to start below 64 KiB.
constexpr std::uint16_t At(std::size_t offset) {
    return static_cast<std::uint16_t>(offset);
}

// Moving a line here changes the file, while changing pos changes which bytes of the DEVMODE are
// used; the two orders are independent. Positions below 220 are the public part, those from 220 on
// the driver's own. LogEnabled, CreateEachDay and Contact share the DWORD at 226 through bits
// 0x01, 0x02 and 0x04.
constexpr Field kRoot[] = {
    Field{.name = u"dmDeviceName",
          .type = u"BCHAR",
          .form = Form::Text,
          .pos = 0,
          .width = 32,
          .required = true},
    Header(u"dmSpecVersion", u"WORD", 64, 2),
    Header(u"dmDriverVersion", u"WORD", 66, 2),
    Header(u"dmSize", u"WORD", 68, 2),
    Header(u"dmDriverExtra", u"WORD", 70, 2),
    Header(u"dmFields", u"DWORD", 72, 4),
    Kw(u"dmOrientation", u"string", 76, -2, kOrientationKw),
    Num(u"dmPaperSize", u"short", 78, -2, 'u'),
    Num(u"dmPaperLength", u"short", 80, -2, 'u'),
    Num(u"dmPaperWidth", u"short", 82, -2, 'u'),
    Num(u"dmScale", u"short", 84, -2, 'u'),
    Num(u"dmCopies", u"short", 86, -2, 'u'),
    Kw(u"dmDefaultSource", u"string", 88, -2, kSourceKw),
    Num(u"dmPrintQuality", u"short", 90, -2, 'u'),
    Num(u"dmColor", u"short", 92, -2, 'u'),
    Num(u"dmDuplex", u"short", 94, -2, 'u'),
    Num(u"dmYResolution", u"short", 96, -2, 'u'),
    Num(u"dmTTOption", u"short", 98, -2, 'u'),
    Num(u"dmCollate", u"short", 100, -2, 'u'),
    Txt(u"dmFormName", u"BYTE*", 102, 32),
    Num(u"dmNup", u"DWORD", 180, 4, 'u'),
    Num(u"dmICMMethod", u"DWORD", 188, 4, 'u'),
    Num(u"dmICMIntent", u"DWORD", 192, 4, 'u'),
    Kw(u"dmMediaType", u"STRING", 196, 4, kRibbonKw),
    Num(u"dmDitherType", u"DWORD", 200, 4, 'u'),
    Group(u"MagData", 0, kMagDataFields),
    Kw(u"PrintSide", u"STRING", 220, 1, kSideKw),
    Kw(u"SmartSide", u"STRING", 221, 1, kSideKw),
    FlagOf(u"FrontRotation", u"STRING", 225, 1, 0x01),
    FlagOf(u"BackRotation", u"STRING", 225, 1, 0x02),
    Num(u"CardType", u"DWORD", 222, 1, 'u'),
    FlagOf(u"EncryptionEnabled", u"STRING", 223, 1, 0x04),
    FlagOf(u"AuthenticationEnabled", u"STRING", 223, 1, 0x08),
    FlagOf(u"Diffusion", u"STRING", 223, 1, 0x10),
    FlagOf(u"PureBlackWhite", u"STRING", 223, 1, 0x20),
    FlagOf(u"EraseCardImmediately", u"STRING", 223, 1, 0x40),
    FlagOf(u"SmartCardEncodeEnabled", u"STRING", 223, 1, 0x80),
    FlagOf(u"PrintEnabled", u"STRING", 224, 1, 0x02),
    Kw(u"ErrorControl", u"STRING", 224, 1, kErrorControlKw, 0x0C),
    Kw(u"LaminationSide", u"STRING", 230, 1, kLaminationKw),
    Num(u"LaminationType", u"INT", 231, 1, 'd'),
    Kw(u"PrinterType", u"STRING", 232, 1, kPrinterTypeKw),
    SidesOf(u"Overlay", kOverlaySide, At(offsetof(DM, OverlayFront)), At(offsetof(DM, OverlayBack)),
            0x08, true, false),
    SidesOf(u"Uv", kUvSide, At(offsetof(DM, UvFront)), At(offsetof(DM, UvBack)), 0x04, false,
            false),
    SidesOf(u"Inhibit", kInhibitSide, At(offsetof(DM, InhibitFront)), At(offsetof(DM, InhibitBack)),
            0x40, false, false),
    Num(u"Brightness", u"int", 233, -1, 'd'),
    Num(u"Contrast", u"int", 234, -1, 'd'),
    Num(u"Saturation", u"int", 235, -1, 'd'),
    Num(u"Gamma", u"int", 236, -1, 'd'),
    Num(u"Red", u"int", 237, -1, 'd'),
    Num(u"Green", u"int", 238, -1, 'd'),
    Num(u"Blue", u"int", 239, -1, 'd'),
    Kw(u"Destination", u"BYTE", 240, 1, kDestinationKw),
    Num(u"MagentaDensity", u"BYTE", 242, -1, 'u'),
    Num(u"KIntensity", u"BYTE", 241, -1, 'u'),
    Num(u"CyanDensity", u"BYTE", 243, -1, 'u'),
    SidesOf(u"KPanel", kKPanelSide, At(offsetof(DM, KPanelFront)), At(offsetof(DM, KPanelBack)), 0,
            false, true),
    Kw(u"SharpeningFilter", u"STRING", 244, 1, kSharpeningKw),
    Kw(u"MonoIPOptions", u"STRING", 245, 1, kMonoIpKw),
    Num(u"Thickness", u"INT", 246, -4, 'u'),
    Special(u"FrontColor", u"STRING", Form::Panels, 250),
    Special(u"BackColor", u"STRING", Form::Panels, 254),
    Kw(u"MonoColor", u"STRING", 258, 1, kMonoColorKw),
    FlagOf(u"LogEnabled", u"STRING", 226, 4, 0x01),
    FlagOf(u"CreateEachDay", u"STRING", 226, 4, 0x02),
    Txt(u"LogFormat", u"STRING", At(offsetof(DM, LogFormat)), 128),
    Txt(u"LogFileName", u"STRING", At(offsetof(DM, LogFileName)), 260),
    Txt(u"Seperator", u"STRING", At(offsetof(DM, Seperator)), 2),
    Kw(u"Contact", u"STRING", 226, 4, kContactKw, 0x04),
    Kw(u"ContactlessEncoder", u"STRING", 259, 1, kEncoderKw),
    FlagOf(u"PrintFrontOnBackSide", u"STRING", At(offsetof(DM, PrintFrontOnBackSide)), -4, 0),
    Num(u"PreheatKFront", u"INT", At(offsetof(DM, PreheatKFront)), -4, 'd'),
    Num(u"PreheatKBack", u"INT", At(offsetof(DM, PreheatKBack)), -4, 'd'),
    Num(u"PreheatColor", u"INT", At(offsetof(DM, PreheatColor)), -4, 'd'),
    // Kept by the driver and lost across an upgrade until the file carried them.
    FlagOf(u"NoPrintFlag", u"STRING", At(offsetof(DM, NoPrintFlag)), 1, 0),
    FlagOf(u"CustomTrackLayout", u"STRING", At(offsetof(DM, CustomTrackLayout)), -4, 0),
    FlagOf(u"OverrideStretchMode", u"STRING", At(offsetof(DM, OverrideStretchMode)), -4, 0),
    Num(u"StretchMode", u"INT", At(offsetof(DM, StretchMode)), -4, 'd'),
};

// The public positions above are literals, so the build stops if the DEVMODEW in use places these
// members elsewhere, instead of the table reading and writing the wrong bytes.
static_assert(offsetof(DEVMODEW, dmNup) == 180 && offsetof(DEVMODEW, dmICMMethod) == 188 &&
              offsetof(DEVMODEW, dmICMIntent) == 192 && offsetof(DEVMODEW, dmMediaType) == 196 &&
              offsetof(DEVMODEW, dmDitherType) == 200 && offsetof(DEVMODEW, dmScale) == 84 &&
              offsetof(DEVMODEW, dmPrintQuality) == 90 && offsetof(DEVMODEW, dmYResolution) == 96);

// Keeps rectangles held before a read from mixing with those of the file. The regions end just
// short of live settings: 20 + 1600 = 1620 is the K panel's Unit, and 5 + 1600 = 1605 is the UV
// Rotation.
constexpr Region kCleared[] = {
    {At(offsetof(DM, KPanelFront) + 20), 1600},
    {At(offsetof(DM, KPanelBack) + 20), 1600},
    {At(offsetof(DM, UvFront) + 5), 1600},
    {At(offsetof(DM, UvBack) + 5), 1600},
};

}  // namespace

std::span<const Field> RootFields() {
    return kRoot;
}
std::span<const Region> ClearedRegions() {
    return kCleared;
}

}  // namespace corvix::settings
