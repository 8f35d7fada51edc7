// Error recovery: the request an error handler hands to a popup thread, the dispatch from a
// printer error and the error recovery mode to its handler, and the card rules the handlers of
// card errors are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/wintypes.h"
#include "kwxlm/port.h"

// What a handler asks a popup thread to show; the thread that receives it frees it.
struct ErrorPopupRequest {
    CQVCPort* port = nullptr;
    std::int32_t errorCode = 0;
    std::int32_t jobId = 0;
    std::int32_t actionId = 0;  // the card concerned; 0 for none
    std::int32_t textId = 0;
    std::int32_t titleId = 0;
    std::int32_t plain = 0;   // 1: the plain message even when `choice` is set
    std::int32_t choice = 0;  // 1: the question variant and its answer handling
};

namespace kwxlm {

// Error recovery modes.
inline constexpr DWORD kModeNone = 0;
inline constexpr DWORD kModeStandard = 1;
inline constexpr DWORD kModeFull = 2;

// Every handler a printer error can be dispatched to.
enum class ErrorHandler : std::uint8_t {
    kDefault,
    kOutOfCardsFull,
    kOutOfCardsStandard,
    kCardJamFull,
    kCardJamStandard,
    kCardJamNone,
    kOutOfRibbon,
    kRibbonJamFull,
    kRibbonJamStandard,
    kRibbonJamNone,
    kCardNotDetectedFull,
    kCardNotDetectedStandard,
    kCardNotDetectedNone,
    kCardNotInserted,
    kDoorOpenFullPre,
    kDoorOpenStandardPre,
    kDoorOpenNonePre,
    kRejectBinFullStandard,
    kMagWriteFull,
    kMagWriteStandard,
    kMagWriteNone,
    kCancelFromOCPFull,
    kCancelFromOCPStandard,
    kHCBSensorFull,
    kHCBSensorErrorStandard,
    kTopLaminateFeedFailFull,
    kTopLaminateFeedFailStandard,
    kTopLaminateRegistrationFull,
    kTopLaminateRegistrationStandard,
    kLaminatorCardFeedFailFull,
    kLaminatorCardFeedFailStandard,
    kLaminatorCardFeedFailNone,
    kLaminatorEarlyCardJamFull,
    kLaminatorEarlyCardJamStandard,
    kLaminatorEarlyCardJamNone,
    kTopLaminateOutFull,
    kTopLaminateOutStandard,
    kLamDoorOpenFull,
    kLamDoorOpenStandard,
    kCount
};

// The handler of a printer error in an error recovery mode.
ErrorHandler DispatchErrorHandler(DWORD code, DWORD mode);
const char* ErrorHandlerName(ErrorHandler handler);
// Handlers not built yet leave their errors to the default handler.
bool IsErrorHandlerBuilt(ErrorHandler handler);

// What the card rules read of a card.
std::uint16_t CardErrorCode(const ActiveCard& card);
LONG CardPrintState(const ActiveCard& card);
LONG CardMagState(const ActiveCard& card);
LONG CardPosition(const ActiveCard& card);
// print_state done_error or cancelled_by_error.
bool CardHasFailed(const ActiveCard& card);

// The cards a rule looks at, the error being handled and the job the port prints.
struct CardScene {
    std::span<const ActiveCard> cards;
    DWORD code = 0;
    DWORD jobId = 0;
};

// A condition names the card it chooses (an index into the list), or nothing.
using CardCondition = std::optional<std::size_t> (*)(const CardScene& scene);
std::optional<std::size_t> FirstReporting(const CardScene& scene);
std::optional<std::size_t> FirstFailed(const CardScene& scene);
std::optional<std::size_t> FirstFailedOrReporting(const CardScene& scene);
// The first failed card, or card 1 when that card is not card 1 and belongs to another job.
std::optional<std::size_t> FailedCardOfJob(const CardScene& scene);

enum class RequestKind : std::uint8_t { kPlain, kChoice };

struct CardRule {
    CardCondition condition;
    RequestKind kind;
    const char16_t* line;         // the level-8 line after the handler's name
    bool quietWithThree = false;  // no line when three cards are inside
};

// One handler: its rules for one, two and three cards (tried in order), and what other counts do.
struct HandlerRules {
    const char16_t* name;
    std::span<const CardRule> one;
    std::span<const CardRule> several;  // two or three cards
    bool fullHandler;                   // any count other than one is a panic
    bool keepLastErrorOtherCount;       // no request for another count and the error kept
    const HandlerRules* oneCardAs;      // a Standard handler does what its Full one does
};

struct RuleOutcome {
    bool request = false;
    std::size_t card = 0;
    RequestKind kind = RequestKind::kPlain;
    bool keepLastError = false;        // unhandled, with the error left for the next handler
    const HandlerRules* by = nullptr;  // the rules that decided (the Full ones for one card)
    const char16_t* line = nullptr;
};
RuleOutcome ApplyCardRules(const HandlerRules& rules, const CardScene& scene);

// The card feed handlers' rules.
extern const HandlerRules kCancelFromOCPFullRules, kCancelFromOCPStandardRules,
    kOutOfCardsFullRules, kOutOfCardsStandardRules, kCardJamFullRules, kCardJamStandardRules,
    kCardJamNoneRules, kCardNotDetectedFullRules, kCardNotDetectedStandardRules,
    kCardNotDetectedNoneRules, kCardNotInsertedRules;

// Whether the loaded laminate rolls (initial sizes, above 0: loaded) fit a card destination.
bool LaminateFits(BYTE destination, LONG top, LONG bottom);

// The laminator check before and after a card: the question to ask (0: none) or the rolls
// whose low count is to be checked.
struct LaminatorVerdict {
    DWORD question = 0;
    bool topLowCheck = false;
    bool bottomLowCheck = false;
};
LaminatorVerdict CheckLaminator(BYTE destination, LONG top, LONG bottom);

// The popup of a job that ended in error at the printer, by the reason the status loop gives.
struct DoneErrorMessage {
    DWORD code;
    DWORD textId, titleId;
    bool idsInRequest;  // false: only the port shows them (the pass-key exchange runs instead)
    const char16_t* log;
};
DoneErrorMessage DoneErrorFor(DWORD reason);

}  // namespace kwxlm

// One low-media warning; the warning thread owns it and never sees the port.
struct MediaWarning {
    std::int32_t remaining = 0;
    std::int32_t kind = 0;  // 1 ribbon, 2 film, 3 top laminate, 4 bottom laminate
    WCHAR printerName[260] = {};
    WCHAR portName[260] = {};
    std::int32_t jobId = 0;
};
