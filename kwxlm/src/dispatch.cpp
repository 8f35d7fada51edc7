// The error dispatch: HandleError brings the card list up to date with the printer's job status
// of each card, then hands the error to the handler its code and the error recovery mode give.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "kwxlm/bindings.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"
#include "qvj/status.h"

namespace kwxlm {

namespace {

using H = ErrorHandler;

// One row serves up to three codes that share the same handlers, with one handler for each
// recovery mode and one for a mode outside the three.
struct DispatchRow {
    std::array<DWORD, 3> codes;  // unused places are 0
    H full, standard, none, other;
};

// For a mode outside the three, the rows of 9002/9004 and of 17008 give the none handler; the
// other rows give the same handler as standard mode. Keep a code in one row only, since the search
// stops at the first match.
constexpr DispatchRow kDispatch[] = {
    {{4001},
     H::kOutOfCardsFull,
     H::kOutOfCardsStandard,
     H::kOutOfCardsStandard,
     H::kOutOfCardsStandard},
    {{4003}, H::kCardJamFull, H::kCardJamStandard, H::kCardJamNone, H::kCardJamStandard},
    {{4010, 5001}, H::kOutOfRibbon, H::kOutOfRibbon, H::kOutOfRibbon, H::kOutOfRibbon},
    {{4012, 5003, 5007},
     H::kRibbonJamFull,
     H::kRibbonJamStandard,
     H::kRibbonJamNone,
     H::kRibbonJamStandard},
    {{4014},
     H::kCardNotDetectedFull,
     H::kCardNotDetectedStandard,
     H::kCardNotDetectedNone,
     H::kCardNotDetectedStandard},
    {{4015}, H::kCardNotInserted, H::kCardNotInserted, H::kCardNotInserted, H::kCardNotInserted},
    {{7008},
     H::kDoorOpenFullPre,
     H::kDoorOpenStandardPre,
     H::kDoorOpenNonePre,
     H::kDoorOpenStandardPre},
    {{7034},
     H::kRejectBinFullStandard,
     H::kRejectBinFullStandard,
     H::kRejectBinFullStandard,
     H::kRejectBinFullStandard},
    {{9002, 9004}, H::kMagWriteFull, H::kMagWriteStandard, H::kMagWriteNone, H::kMagWriteNone},
    {{13006},
     H::kCancelFromOCPFull,
     H::kCancelFromOCPStandard,
     H::kCancelFromOCPStandard,
     H::kCancelFromOCPStandard},
    {{14003},
     H::kHCBSensorFull,
     H::kHCBSensorErrorStandard,
     H::kHCBSensorErrorStandard,
     H::kHCBSensorErrorStandard},
    {{17005, 17006},
     H::kTopLaminateFeedFailFull,
     H::kTopLaminateFeedFailStandard,
     H::kTopLaminateFeedFailStandard,
     H::kTopLaminateFeedFailStandard},
    {{17007, 17031},
     H::kTopLaminateRegistrationFull,
     H::kTopLaminateRegistrationStandard,
     H::kTopLaminateRegistrationStandard,
     H::kTopLaminateRegistrationStandard},
    {{17008},
     H::kLaminatorCardFeedFailFull,
     H::kLaminatorCardFeedFailStandard,
     H::kLaminatorCardFeedFailNone,
     H::kLaminatorCardFeedFailNone},
    {{17009, 17010, 17011},
     H::kLaminatorEarlyCardJamFull,
     H::kLaminatorEarlyCardJamStandard,
     H::kLaminatorEarlyCardJamNone,
     H::kLaminatorEarlyCardJamStandard},
    {{17026, 17027, 17028},
     H::kTopLaminateOutFull,
     H::kTopLaminateOutStandard,
     H::kTopLaminateOutStandard,
     H::kTopLaminateOutStandard},
    {{17038},
     H::kLamDoorOpenFull,
     H::kLamDoorOpenStandard,
     H::kLamDoorOpenStandard,
     H::kLamDoorOpenStandard},
};

// How a handler is called: with the code and the job the error was read for; null for a
// handler that is not built yet.
using Invoke = void (*)(CQVCPort& port, DWORD code, DWORD jobId);

// Binds a handler to its name and its call. The lambdas share one signature, and those whose
// method needs no code or job drop these arguments.
struct HandlerEntry {
    H handler;
    const char* name;
    Invoke invoke;
};

// Indexed directly by the enum value, so the entries must stand in the enum's order. A new handler
// needs its entry at the same place as its enumerator.
constexpr HandlerEntry kHandlers[] = {
    {H::kDefault, "HandleDefaultError",
     [](CQVCPort& p, DWORD code, DWORD job) { p.HandleDefaultError(code, job); }},
    {H::kOutOfCardsFull, "OutOfCardsFull", [](CQVCPort& p, DWORD, DWORD) { p.OutOfCardsFull(); }},
    {H::kOutOfCardsStandard, "OutOfCardsStandard",
     [](CQVCPort& p, DWORD, DWORD) { p.OutOfCardsStandard(); }},
    {H::kCardJamFull, "CardJamFull", [](CQVCPort& p, DWORD, DWORD) { p.CardJamFull(); }},
    {H::kCardJamStandard, "CardJamStandard",
     [](CQVCPort& p, DWORD, DWORD) { p.CardJamStandard(); }},
    {H::kCardJamNone, "CardJamNone", [](CQVCPort& p, DWORD, DWORD) { p.CardJamNone(); }},
    {H::kOutOfRibbon, "OutOfRibbon", [](CQVCPort& p, DWORD code, DWORD) { p.OutOfRibbon(code); }},
    {H::kRibbonJamFull, "RibbonJamFull",
     [](CQVCPort& p, DWORD code, DWORD) { p.RibbonJamFull(code); }},
    {H::kRibbonJamStandard, "RibbonJamStandard",
     [](CQVCPort& p, DWORD code, DWORD) { p.RibbonJamStandard(code); }},
    {H::kRibbonJamNone, "RibbonJamNone",
     [](CQVCPort& p, DWORD code, DWORD) { p.RibbonJamNone(code); }},
    {H::kCardNotDetectedFull, "CardNotDetectedFull",
     [](CQVCPort& p, DWORD, DWORD) { p.CardNotDetectedFull(); }},
    {H::kCardNotDetectedStandard, "CardNotDetectedStandard",
     [](CQVCPort& p, DWORD, DWORD) { p.CardNotDetectedStandard(); }},
    {H::kCardNotDetectedNone, "CardNotDetectedNone",
     [](CQVCPort& p, DWORD, DWORD) { p.CardNotDetectedNone(); }},
    {H::kCardNotInserted, "CardNotInserted",
     [](CQVCPort& p, DWORD, DWORD) { p.CardNotInserted(); }},
    {H::kDoorOpenFullPre, "DoorOpenFullPre",
     [](CQVCPort& p, DWORD, DWORD) { p.DoorOpenFullPre(); }},
    {H::kDoorOpenStandardPre, "DoorOpenStandardPre",
     [](CQVCPort& p, DWORD, DWORD) { p.DoorOpenStandardPre(); }},
    {H::kDoorOpenNonePre, "DoorOpenNonePre",
     [](CQVCPort& p, DWORD, DWORD) { p.DoorOpenNonePre(); }},
    {H::kRejectBinFullStandard, "RejectBinFullStandard",
     [](CQVCPort& p, DWORD, DWORD) { p.RejectBinFullStandard(); }},
    {H::kMagWriteFull, "MagWriteFull",
     [](CQVCPort& p, DWORD code, DWORD) { p.MagWriteFull(code); }},
    {H::kMagWriteStandard, "MagWriteStandard",
     [](CQVCPort& p, DWORD code, DWORD) { p.MagWriteStandard(code); }},
    {H::kMagWriteNone, "MagWriteNone",
     [](CQVCPort& p, DWORD code, DWORD) { p.MagWriteNone(code); }},
    {H::kCancelFromOCPFull, "CancelFromOCPFull",
     [](CQVCPort& p, DWORD, DWORD) { p.CancelFromOCPFull(); }},
    {H::kCancelFromOCPStandard, "CancelFromOCPStandard",
     [](CQVCPort& p, DWORD, DWORD) { p.CancelFromOCPStandard(); }},
    {H::kHCBSensorFull, "HCBSensorFull", [](CQVCPort& p, DWORD, DWORD) { p.HCBSensorFull(); }},
    {H::kHCBSensorErrorStandard, "HCBSensorErrorStandard",
     [](CQVCPort& p, DWORD, DWORD) { p.HCBSensorErrorStandard(); }},
    {H::kTopLaminateFeedFailFull, "TopLaminateFeedFailFull",
     [](CQVCPort& p, DWORD code, DWORD) { p.TopLaminateFeedFailFull(code); }},
    {H::kTopLaminateFeedFailStandard, "TopLaminateFeedFailStandard",
     [](CQVCPort& p, DWORD code, DWORD) { p.TopLaminateFeedFailStandard(code); }},
    {H::kTopLaminateRegistrationFull, "TopLaminateRegistrationFull",
     [](CQVCPort& p, DWORD code, DWORD) { p.TopLaminateRegistrationFull(code); }},
    {H::kTopLaminateRegistrationStandard, "TopLaminateRegistrationStandard",
     [](CQVCPort& p, DWORD code, DWORD) { p.TopLaminateRegistrationStandard(code); }},
    {H::kLaminatorCardFeedFailFull, "LaminatorCardFeedFailFull",
     [](CQVCPort& p, DWORD code, DWORD) { p.LaminatorCardFeedFailFull(code); }},
    {H::kLaminatorCardFeedFailStandard, "LaminatorCardFeedFailStandard",
     [](CQVCPort& p, DWORD code, DWORD) { p.LaminatorCardFeedFailStandard(code); }},
    {H::kLaminatorCardFeedFailNone, "LaminatorCardFeedFailNone",
     [](CQVCPort& p, DWORD code, DWORD) { p.LaminatorCardFeedFailNone(code); }},
    {H::kLaminatorEarlyCardJamFull, "LaminatorEarlyCardJamFull",
     [](CQVCPort& p, DWORD code, DWORD) { p.LaminatorEarlyCardJamFull(code); }},
    {H::kLaminatorEarlyCardJamStandard, "LaminatorEarlyCardJamStandard",
     [](CQVCPort& p, DWORD code, DWORD) { p.LaminatorEarlyCardJamStandard(code); }},
    {H::kLaminatorEarlyCardJamNone, "LaminatorEarlyCardJamNone",
     [](CQVCPort& p, DWORD code, DWORD) { p.LaminatorEarlyCardJamNone(code); }},
    {H::kTopLaminateOutFull, "TopLaminateOutFull",
     [](CQVCPort& p, DWORD code, DWORD) { p.TopLaminateOutFull(code); }},
    {H::kTopLaminateOutStandard, "TopLaminateOutStandard",
     [](CQVCPort& p, DWORD code, DWORD) { p.TopLaminateOutStandard(code); }},
    {H::kLamDoorOpenFull, "LamDoorOpenFull",
     [](CQVCPort& p, DWORD, DWORD) { p.LamDoorOpenFull(); }},
    {H::kLamDoorOpenStandard, "LamDoorOpenStandard",
     [](CQVCPort& p, DWORD, DWORD) { p.LamDoorOpenStandard(); }},
};
// Catches an enumerator without an entry, which would otherwise make EntryOf read past the table.
static_assert(std::size(kHandlers) == static_cast<std::size_t>(H::kCount));

// Runs at compile time. The size check alone would let two swapped entries pass, and an error
// would then reach the wrong handler.
constexpr bool HandlersInOrder() {
    for (std::size_t i = 0; i < std::size(kHandlers); ++i)
        if (static_cast<std::size_t>(kHandlers[i].handler) != i)
            return false;
    return true;
}
static_assert(HandlersInOrder(), "the handler table is indexed by handler");

// Does no range check: the caller must pass a value below kCount.
const HandlerEntry& EntryOf(H h) {
    return kHandlers[static_cast<std::size_t>(h)];
}

}  // namespace

// Looks the code up first and picks the column by mode second. Code 17010 in full mode gives
// kLaminatorEarlyCardJamFull; a code found in no row gives kDefault in any mode.
ErrorHandler DispatchErrorHandler(DWORD code, DWORD mode) {
    for (const DispatchRow& row : kDispatch) {
        for (DWORD c : row.codes) {
            // Zero fills the unused places, so without this test a code of 0 would match the first
            // row that has one.
            if (c == 0 || c != code)
                continue;
            switch (mode) {
                case kModeFull:
                    return row.full;
                case kModeStandard:
                    return row.standard;
                case kModeNone:
                    return row.none;
                default:
                    return row.other;
            }
        }
    }
    return H::kDefault;
}

// A value from kCount up gives an empty string, never null.
const char* ErrorHandlerName(ErrorHandler handler) {
    return handler < H::kCount ? EntryOf(handler).name : "";
}

// The range test has to come first, because EntryOf indexes the table unchecked.
bool IsErrorHandlerBuilt(ErrorHandler handler) {
    return handler < H::kCount && EntryOf(handler).invoke != nullptr;
}

// The card keeps its job status as raw bytes laid out like QVJobStatus. Copying from the field's
// offset avoids an unaligned or wrongly typed read. The variable's width must match the field.
std::uint16_t CardErrorCode(const ActiveCard& card) {
    std::uint16_t v = 0;
    std::memcpy(&v, card.status + offsetof(Corvix::QVJobStatus, error_code), sizeof v);
    return v;
}

// Read from the bytes HandleError stored last, so it is only as fresh as the last status query
// that succeeded.
LONG CardPrintState(const ActiveCard& card) {
    LONG v = 0;
    std::memcpy(&v, card.status + offsetof(Corvix::QVJobStatus, print_state), sizeof v);
    return v;
}

LONG CardMagState(const ActiveCard& card) {
    LONG v = 0;
    std::memcpy(&v, card.status + offsetof(Corvix::QVJobStatus, mag_state), sizeof v);
    return v;
}

// Gives the current position only. That a card has passed a station is kept in its transferred,
// laminateInsert and laminated flags, which HandleError maintains.
LONG CardPosition(const ActiveCard& card) {
    LONG v = 0;
    std::memcpy(&v, card.status + offsetof(Corvix::QVJobStatus, position_in_transport), sizeof v);
    return v;
}

bool CardHasFailed(const ActiveCard& card) {
    const LONG s = CardPrintState(card);
    return s == 8 || s == 10;
}

}  // namespace kwxlm

namespace {

// With this code in the reply, HandleError falls back on the last error it has kept.
constexpr DWORD kNoError = 4016;
constexpr std::size_t kJobStatusReply = 8192;

// The reply's 8-bit text as UTF-16, as the message library reads it.
std::u16string WidenReply(const BYTE* text, std::size_t n) {
    std::u16string w(n, u'\0');
    // Each byte becomes one UTF-16 unit, so 0xE9 turns into U+00E9 and multi-byte sequences are
    // not joined. BYTE is unsigned, so high bytes are not sign-extended.
    for (std::size_t i = 0; i < n; ++i)
        w[i] = static_cast<char16_t>(text[i]);
    return w;
}

const char16_t* TrueFalse(DWORD flag) {
    return flag ? u"True" : u"False";
}

}  // namespace

// Picks the handler by code and current recovery mode, and puts the default one in place of a
// handler without a call, so invoke is not called through null. What the handler method returns is
// dropped.
void CQVCPort::DispatchError(DWORD code, DWORD jobId) {
    const kwxlm::ErrorHandler h = kwxlm::DispatchErrorHandler(code, m_dwErrorRecoveryMode);
    const auto& entry = kwxlm::EntryOf(kwxlm::IsErrorHandlerBuilt(h) ? h : kwxlm::H::kDefault);
    entry.invoke(*this, code, jobId);
}

// With no card listed it only shows an error popup. Otherwise it queries the cards in turn and
// dispatches the error after the last one. A card that is cancelled or found printed is erased and
// ends the call at once, with no error dispatched. The result is 1 when a pending abort display
// suppresses the popup or the user cancels in the laminator dialog, else 0.
int CQVCPort::HandleError(const QVCResponseHdr& reply, DWORD jobId, int* cardErased) {
    LMLOG(2, u"HandleError() called for job %d", jobId);
    if (m_vCards.empty()) {
        if (m_bErrorWndShown)
            CloseRunningPopup();
        if (m_bDisplayAborted) {
            LMLOG(8, u"HandleError1: ignoring since JOB ABORTED has to be shown.");
            return 1;
        }
        LMLOG(8, u"No card active");
        const DWORD code = GetResponseError(reply);
        SetErrorWndStatus(1, jobId, TRUE);
        auto request = std::make_unique<ErrorPopupRequest>();
        request->port = this;
        request->errorCode = static_cast<std::int32_t>(code);
        request->jobId = static_cast<std::int32_t>(jobId);
        request->plain = 1;
        m_dwErrorJobId = jobId;
        // Once the thread has started, the request belongs to it and must be let go here. If the
        // start fails, the unique_ptr frees it.
        if (StartPopupThread(PopupThread::kError, request.get()))
            request.release();
        return 0;
    }
    LMLOG(2, u"%d cards active", static_cast<int>(m_vCards.size()));
    std::vector<BYTE> buffer(kJobStatusReply);
    // At most one card is erased per call: both erasing branches return, so neither the index nor
    // the reference is used after the list has shifted.
    for (std::size_t i = 0; i < m_vCards.size(); ++i) {
        ActiveCard& card = m_vCards[i];
        const DWORD action = card.actionId;
        // A card whose job HasJobId reports is cancelled and dropped without asking the printer
        // for its status.
        if (HasJobId(card.jobId)) {
            SendCancelAction(action, 1);
            LMLOG(8, u"Erasing card %d from job list", action);
            EraseCardAt(i);
            // Set to 1 on erasure but not cleared otherwise, so the caller has to initialise it.
            if (cardErased)
                *cardErased = 1;
            // Forgets the kept error along with the card, so a later reply without an error does
            // not bring it up again.
            m_dwLastError = 0;
            return 0;
        }
        // The buffer serves all cards, so what remains of a longer reply must not trail a shorter
        // one. As the read gets one byte less than the buffer, the last byte stays 0 and ends the
        // text.
        std::fill(buffer.begin(), buffer.end(), 0);
        QVCResponseHdr status{};
        const int ok = m_pCmds && m_pCmds->TransceiveWriteRead(
                                      &status, kGetStatus, reinterpret_cast<const BYTE*>(&action),
                                      4, buffer.data(), kJobStatusReply - 1, 2, 0);
        // Done before the result is looked at, so it also follows a failed query.
        if (m_bNetworkPort)
            EndWrappedDoc();
        // A card that could not be queried keeps its old status and flags, and the error is still
        // dispatched after the loop.
        if (!ok)
            continue;
        // Fields the reply does not carry keep the card's last values.
        Corvix::QVJobStatus st{};
        std::memcpy(&st, card.status, sizeof card.status);
        const std::u16string text = WidenReply(
            buffer.data(), strnlen(reinterpret_cast<const char*>(buffer.data()), kJobStatusReply));
        kwxlm::BindGetJobStatus(&st, text.c_str());
        std::memcpy(card.status, &st, sizeof card.status);
        const LONG position = static_cast<LONG>(st.position_in_transport);
        const LONG printState = static_cast<LONG>(st.print_state);
        // The flags outlast the position that set them. Position 39 sets transferred here and
        // laminateInsert below; at 41 transferred and laminated are set, and laminateInsert keeps
        // what it had.
        if (position > 36) {
            LMLOG(1, u"Setting card transferred to TRUE");
            card.transferred = 1;
        }
        if (position == 41) {
            LMLOG(1, u"Setting card laminated to TRUE");
            card.laminated = 1;
        }
        if (position == 39 || position == 40) {
            LMLOG(1, u"Setting card laminate_insert to TRUE");
            card.laminateInsert = 1;
        }
        // Comes after the setting tests so that it wins: with print state 6 even a card at
        // position 41 ends with all three flags clear.
        if (position == 31 || position == 32 || printState == 6) {
            LMLOG(1,
                  u"resetting card transferred, card laminate insert and card laminated to FALSE");
            card.transferred = card.laminateInsert = card.laminated = 0;
        }
        // State 7 means the card is finished, so it leaves the list and the error in the reply is
        // not handled in this call.
        if (printState == 7) {
            LMLOG(8, u"Erasing card %d since it has been printed.", action);
            EraseCardAt(i);
            if (cardErased)
                *cardErased = 1;
            m_dwLastError = 0;
            // The laminator is checked only while other cards remain. A result of 2 marks the job
            // for cancelling and changes the return value to 1.
            if (!m_vCards.empty() && CheckLaminatorMediaStatus() == 2) {
                LMLOG(8,
                      u"CheckLaminatorMediaStatus: User canceled in laminator mode mismatch "
                      u"dialog...");
                m_bCancelJob = 1;
                return 1;
            }
            return 0;
        }
        LMLOG(2,
              u"Action ID:%d Status:%d Position:%d ErrorCode:%d card transferred:%s card "
              u"laminate_insert:%s card laminated:%s",
              action, printState, position, static_cast<int>(st.error_code),
              TrueFalse(card.transferred), TrueFalse(card.laminateInsert),
              TrueFalse(card.laminated));
    }
    DWORD code = GetResponseError(reply);
    // If the reply says 4016 while 4003 is still kept, 4003 is dispatched. With nothing kept, 4016
    // goes on itself and, being in no row, reaches the default handler.
    if (code == kNoError && m_dwLastError != 0)
        code = m_dwLastError;
    LMLOG(8, u"ErrorCode:%d", code);
    DispatchError(code, jobId);
    return 0;
}

// Fills a popup request and hands it to HandleError1, which owns it from then on.
int CQVCPort::HandleDefaultError(DWORD code, DWORD jobId) {
    auto request = std::make_unique<ErrorPopupRequest>();
    request->port = this;
    request->errorCode = static_cast<std::int32_t>(code);
    request->jobId = static_cast<std::int32_t>(jobId);
    // Choice is 1 in none mode only, and the test below can take it back: code 19005 without an
    // address match gives 0, with a match it stays 1.
    request->choice = m_dwErrorRecoveryMode == kwxlm::kModeNone ? 1 : 0;
    // The connection errors ask only when the printer is reached by its own address.
    if (!m_bAddressMatch && code >= 19001 && code <= 19999)
        request->choice = 0;
    return HandleError1(request.release());
}

// Takes ownership of the request on entry, so it is freed on each early return. Gives 1 when the
// popup thread was started or the error was ignored for a pending abort display, and -1 when the
// thread could not be started.
int CQVCPort::HandleError1(ErrorPopupRequest* request) {
    std::unique_ptr<ErrorPopupRequest> owned(request);
    if (m_bDisplayAborted) {
        LMLOG(8, u"HandleError1: ignoring since JOB ABORTED has to be shown.");
        return 1;
    }
    if (m_bErrorWndShown)
        CloseRunningPopup();
    // Tested again because the flag may have been set while the old popup was being closed.
    if (m_bDisplayAborted) {
        LMLOG(8, u"HandleError1: ignoring since JOB ABORTED has to be shown.");
        return 1;
    }
    // The window state and the job id are set before the thread starts, so the popup finds them in
    // place.
    SetErrorWndStatus(1, static_cast<DWORD>(owned->jobId), TRUE);
    m_dwErrorJobId = static_cast<DWORD>(owned->jobId);
    if (!StartPopupThread(PopupThread::kError, owned.get())) {
        LMLOG(8, u"HandleError1: the popup thread cannot be created");
        return -1;
    }
    // The running thread now owns the request; freeing it here as well would leave the thread with
    // a dangling pointer.
    owned.release();
    return 1;
}
