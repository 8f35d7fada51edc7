// The media checks before a card and after a printed one: low ribbon, film or laminate raise a
// short warning that does not stop the job; laminate rolls that do not fit the job's card
// destination raise the laminator mode question.
#include <memory>
#include <vector>

#include "base/thread.h"
#include "base/wstr.h"
#include "kwxlm/bindings.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"
#include "printer/jobpopups.h"
#include "printer/notify.h"
#include "qvj/status.h"
#include "spooler/winspool.h"

namespace {

constexpr DWORD kStatusBuffer = 8192;
constexpr DWORD kReplyHeader = 32;
// Counts of 20 and below are low.
constexpr LONG kLowMedia = 20;

// Indexed by warning kind minus one: 1 ribbon, 2 film, 3 top laminate, 4 bottom laminate. The bits
// are distinct, so several warnings fit in m_dwMediaWarnings.
struct WarningIds {
    DWORD bit, titleId, textId;
};
constexpr WarningIds kWarnings[] = {{1, 124, 165}, {2, 164, 179}, {4, 665, 666}, {8, 667, 668}};

// Owns the warning and frees it on every return. It works from the copied names and numbers and
// does not touch the port.
DWORD MediaWarningThreadMain(LPVOID parameter) {
    std::unique_ptr<MediaWarning> w(static_cast<MediaWarning*>(parameter));
    if (w->kind < 1 || w->kind > 4)
        return 0;
    // The queue must open; "KillPopup" 1 suppresses the warning.
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(w->printerName, &h, &d))
        return 0;
    ClosePrinter(h);
    if (corvix::printer::PopupsKilled(w->printerName) || !corvix::printer::UsesPopupCompanion())
        return 0;
    const WarningIds& ids = kWarnings[w->kind - 1];
    corvix::printer::ShowCompanionPopup(
        ids.titleId, ids.textId, w->printerName, w->portName, static_cast<DWORD>(w->jobId),
        static_cast<DWORD>(w->remaining), 0, 0, corvix::printer::LoadNotifyLibrary());
    return 0;
}

}  // namespace

namespace kwxlm {

// Judges the rolls by size: above 0 is loaded, 0 is absent, and a negative size on either side
// gives no verdict. The result asks for low checks, or carries the text id of a question, where 0
// means none.
LaminatorVerdict CheckLaminator(BYTE destination, LONG top, LONG bottom) {
    LaminatorVerdict v;
    if (top < 0 || bottom < 0)
        return v;
    const bool t = top > 0, b = bottom > 0;
    switch (destination) {
        case 4:
            // Destination 4 accepts a top roll alone. Both rolls ask 215, a bottom roll alone 218,
            // and no roll 221.
            if (t && !b)
                v.topLowCheck = true;
            else
                v.question = t ? 215 : b ? 218 : 221;
            break;
        case 5:
            // Destination 5 accepts a bottom roll alone. Both rolls ask 224, a top roll alone 227,
            // and no roll 230.
            if (!t && b)
                v.bottomLowCheck = true;
            else
                v.question = t && b ? 224 : t ? 227 : 230;
            break;
        case 6:
            // Destination 6 needs both rolls and then has both checked for running low.
            if (t && b)
                v.topLowCheck = v.bottomLowCheck = true;
            else
                v.question = t ? 230 : b ? 221 : 360;
            break;
        // These destinations raise neither a question nor a low check, whatever is loaded.
        case 1:
        case 2:
        case 8:
            break;
        default:
            // For other destinations a loaded roll is itself the reason to ask; with none loaded
            // the answer is 0.
            v.question = t && b ? 376 : t ? 224 : b ? 215 : 0;
            break;
    }
    return v;
}

}  // namespace kwxlm

// True means the thread now owns the warning. Closing the handle does not end the thread.
bool CQVCPort::StartMediaWarning(MediaWarning* warning) {
    HANDLE thread = CreateThread(nullptr, 0, &MediaWarningThreadMain, warning, 0, nullptr);
    if (thread == nullptr)
        return false;
    CloseHandle(thread);
    return true;
}

// kind must be 1 to 4, since it indexes kWarnings unchecked. The count, text ids and bit are
// stored on the port even if the thread cannot be started.
void CQVCPort::RaiseMediaWarning(int kind, LONG remaining) {
    auto w = std::make_unique<MediaWarning>();
    w->remaining = remaining;
    w->kind = kind;
    corvix::CopyTo(w->printerName, 260, m_szPrinterName);
    corvix::CopyTo(w->portName, 260, m_szPortName);
    w->jobId = static_cast<std::int32_t>(m_dwjobid.load());
    const DWORD count = static_cast<DWORD>(remaining);
    switch (kind) {
        case 1:
            m_dwRibbonRemaining = count;
            break;
        case 2:
            m_dwFilmRemaining = count;
            break;
        case 3:
            m_dwTopLaminateRemaining = count;
            break;
        default:
            m_dwBottomLaminateRemaining = count;
            break;
    }
    const auto& ids = kWarnings[kind - 1];
    m_dwErrorTextId = ids.textId;
    m_dwErrorTitleId = ids.titleId;
    m_dwErrorButtons = 0;
    // Bits add up over one check, ribbon and top laminate giving 1 | 4 = 5, while the text ids
    // keep only the latest warning.
    m_dwMediaWarnings |= ids.bit;
    // The thread may already have freed the warning when this returns true, so w is only released,
    // not read again. If the start fails, w still frees it.
    if (StartMediaWarning(w.get()))
        w.release();
}

DWORD CQVCPort::ApplyMediaStatus(const MediaStatus& media, DWORD error, bool ribbonAndFilm) {
    // A magnetic read or a printer error holds back the warnings but not the laminator question.
    const bool warn = !m_bMagRead && error == 0;
    if (ribbonAndFilm) {
        const LONG ribbon = media.ribbon.panels_remaining, film = media.film.panels_remaining;
        // 20 panels warn; 21 do not, and neither does 0.
        if (warn && ribbon <= kLowMedia && ribbon != 0)
            RaiseMediaWarning(1, ribbon);
        if (warn && film <= kLowMedia && film != 0)
            RaiseMediaWarning(2, film);
    }
    // The initial sizes are passed, not the panels left, so a used-up roll still counts as loaded.
    const kwxlm::LaminatorVerdict v = kwxlm::CheckLaminator(
        m_byDestination, media.top_laminate.initial_size, media.bottom_laminate.initial_size);
    // A loaded roll warns even at 0 left.
    if (v.topLowCheck && warn && media.top_laminate.panels_remaining <= kLowMedia)
        RaiseMediaWarning(3, media.top_laminate.panels_remaining);
    if (v.bottomLowCheck && warn && media.bottom_laminate.panels_remaining <= kLowMedia)
        RaiseMediaWarning(4, media.bottom_laminate.panels_remaining);
    return v.question;
}

// Returns 0 when there is no question, and also when the status cannot be fetched or read, so a
// failed query does not hold up the job. Otherwise HandleLamModeError decides.
int CQVCPort::RunMediaCheck(bool ribbonAndFilm) {
    if (m_pCmds == nullptr)
        return 0;
    std::vector<BYTE> buffer(kStatusBuffer);
    QVCResponseHdr reply{};
    const int ok = m_pCmds->TransceiveRead(&reply, kGetStatus, buffer.data(),
                                           kStatusBuffer - kReplyHeader, 6, 0);
    // Comes before the test of ok, so the document is ended after a failed exchange too.
    if (m_bNetworkPort)
        EndWrappedDoc();
    if (!ok)
        return 0;
    // 4016 is treated as no error here, which lets the low media warnings through.
    DWORD error = GetResponseError(reply);
    if (error == 4016)
        error = 0;
    MediaStatus media{};
    if (!kwxlm::BindGetMediaStatus(&media, reinterpret_cast<const char*>(buffer.data())))
        return 0;
    if (ribbonAndFilm)
        LMLOG(2, u"CheckMediaStatus:Ribbon:%d Film:%d Top Laminate:%d Bottom Laminate:%d",
              media.ribbon.panels_remaining, media.film.panels_remaining,
              media.top_laminate.panels_remaining, media.bottom_laminate.panels_remaining);
    else
        LMLOG(2, u"CheckLaminatorMediaStatus:Top Laminate:%d Bottom Laminate:%d",
              media.top_laminate.panels_remaining, media.bottom_laminate.panels_remaining);
    const DWORD question = ApplyMediaStatus(media, error, ribbonAndFilm);
    return question != 0 ? HandleLamModeError(question) : 0;
}

int CQVCPort::CheckMediaStatus() {
    m_dwMediaWarnings = 0;
    m_dwRibbonRemaining = m_dwFilmRemaining = 0;
    m_dwTopLaminateRemaining = m_dwBottomLaminateRemaining = 0;
    return RunMediaCheck(true);
}

// Leaves the ribbon and film counts of an earlier full check in place, but clears the warning bits
// of all four kinds.
int CQVCPort::CheckLaminatorMediaStatus() {
    m_dwMediaWarnings = 0;
    m_dwTopLaminateRemaining = m_dwBottomLaminateRemaining = 0;
    return RunMediaCheck(false);
}
