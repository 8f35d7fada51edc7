// The card bookkeeping of the job flow: a card accepted by the printer joins the list, and a
// block that cannot be written goes to the communication failure handling.
#include <cstring>

#include "base/sync.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"

void CQVCPort::AddCardForAction(DWORD actionId) {
    if (actionId == 0)
        return;
    m_vActionIds.push_back(actionId);
    ActiveCard card{};
    card.actionId = actionId;
    card.jobId = m_dwjobid;
    {
        corvix::CriticalSectionLock hold(m_cardsLock);
        m_vCards.push_back(card);
    }
}

int CQVCPort::CheckNWriteData(std::uint64_t length) {
    const BYTE* data = m_reader.Block() + m_reader.BlockSent();
    QVCResponseHdr reply{};
    bool ok = true;
    // Whole pieces of the transport's size; a block is at most 8 MiB, so the count fits.
    for (std::uint64_t at = 0; ok && at < length;) {
        const DWORD piece = static_cast<DWORD>(
            length - at > CQVCCmds::kMaxPiece ? CQVCCmds::kMaxPiece : length - at);
        ok = m_pCmds->TransceiveWriteData(&reply, data + at, piece) != 0;
        at += piece;
    }
    if (ok) {
        m_reader.MarkSent(length);
        LMLOG(1, u"CheckNWriteData::WriteData success?");
        return 0;
    }
    LMLOG(8, u"CheckNWriteData::WriteData failed");
    if (!ReleaseMutex(m_pCmds->GetCmdMutex()))
        LMLOG(8, u"ReleaseMutex() failed to release the cmd mutex.%d", GetLastError());
    if (!ReleaseMutex(m_pCmds->GetDeviceMutex()))
        LMLOG(8, u"ReleaseMutex() failed to release the device mutex.%d", GetLastError());
    else
        LMLOG(1, u"Released Mutexes:%s", m_szPortName);
    if (m_bNetworkPort)
        EndWrappedDoc();
    const int r = HandleCommError(m_dwjobid);
    if (r != 1)
        m_bActionOpen = 0;
    return r;
}
