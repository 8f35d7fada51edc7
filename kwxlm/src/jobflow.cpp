// The document entries of a port: a job is the card-block stream of the graphics driver, read
// card by card; every card runs its printer actions, and the end of the document waits for the
// job's cards and takes the job off the queue.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/paths.h"
#include "base/time.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "printer/cardblock.h"
#include "printer/devmode.h"
#include "printer/printerdata.h"
#include "qvj/configuration.h"
#include "spooler/winspool.h"

namespace {

using corvix::printer::kCacheKey;
using corvix::printer::kSettingsKey;

// Text ids that HandleStepResult leaves on the port after a successful step; other ids are cleared
// there.
bool IsMediaWarning(DWORD textId) {
    return textId == 165 || textId == 179 || textId == 666 || textId == 668;
}

struct Destination {
    const char* name;
    BYTE value;
};
// The numbers are the ones LaminateFits switches on, so both must change together. Names are
// compared exactly, including case.
constexpr Destination kDestinations[] = {
    {"reject", 1},     {"hold", 2},     {"feeder", 3},   {"lam_top", 4},
    {"lam_bottom", 5}, {"lam_both", 6}, {"lam_none", 7}, {"lam_any", 8},
};

// The value of the first `name` attribute within the text: after the opening quote that
// follows the equals sign, up to the next quote, at most 31 characters. False without one.
bool AttributeValue(const char* text, std::size_t length, std::string_view name,
                    std::string* value) {
    // The name is passed with its equals sign. In source="1" the name is found at 0, the opening
    // quote at 7 and the closing one at 9, which gives "1". The length bounds the search, so the
    // text needs no closing zero, and *value is untouched on failure.
    const std::string_view all(text, length);
    const std::size_t at = all.find(name);
    if (at == std::string_view::npos)
        return false;
    const std::size_t open = all.find('"', at + name.size());
    if (open == std::string_view::npos)
        return false;
    const std::size_t close = all.find('"', open + 1);
    if (close == std::string_view::npos)
        return false;
    *value = std::string(all.substr(open + 1, std::min<std::size_t>(close - open - 1, 31)));
    return true;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

}  // namespace

void CQVCPort::OpenDiagFile() {
    CloseDiagFile();
    const std::filesystem::path path = corvix::MapWindowsPath(u"C:\\out.prn");
    if (path.empty())
        return;
    // The copy holds the job's data: owner-only, and a link planted at the path is not followed.
    m_diagFile = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open applies only to a file it creates; this narrows the rights of one
    // that was already there.
    if (m_diagFile >= 0)
        ::fchmod(m_diagFile, 0600);
}

// May be called with no file open: -1 marks that state, and WritePort tests for it.
void CQVCPort::CloseDiagFile() {
    if (m_diagFile >= 0)
        ::close(m_diagFile);
    m_diagFile = -1;
}

// Resets what the last job left on the port, reads the new job's options, then opens the document
// on a USB port and allocates the block reader. The job id has to be stored first, because
// GetJobDevMode looks the job up by it.
BOOL CQVCPort::StartDocPort(LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
    if (m_bNulPort) {
        m_dwjobid = jobId;
        return m_WrappedMonitor.pfnStartDocPort(m_pCmds->GetPortHandle(), printerName, jobId, level,
                                                docInfo);
    }
    m_dwjobid = jobId;
    m_bClearErrorOnCancel = 0;
    m_dwMediaWarnings = 0;
    std::memset(m_dwMediaCounts, 0, sizeof m_dwMediaCounts);
    m_bActionOpen = 0;
    m_bDoneErrorPending = 0;
    if (printerName) {
        // The printer name is written under the same lock as the cards.
        corvix::CriticalSectionLock hold(m_cardsLock);
        corvix::CopyTo(m_szPrinterName, kNameChars, corvix::FromWide(printerName));
    }
    m_bSingleCardFeed = 0;
    m_bEraseImmediately = 0;
    // These defaults come before GetJobDevMode, which leaves them standing when the printer or the
    // job cannot be read.
    m_dwErrorRecoveryMode = 1;
    m_bMagRead = 0;
    m_bDisplayAborted = 0;
    m_bEraseCards = 0;
    m_bOemPrinter = 0;
    GetJobDevMode();
    if (kwxlm::DebugLevel() == 16)
        OpenDiagFile();
    LMLOG(1,
          u"CorvixLM:StartDocPort():port name:%s printer name:%s error recovery mode:%d job "
          u"id:%d",
          m_szPortName, m_szPrinterName, m_dwErrorRecoveryMode, jobId);
    m_bCancelJob = 0;
    m_bCommError = 0;
    m_dwErrorTextId = m_dwErrorTitleId = m_dwErrorButtons = 0;
    m_dwLastError = 0;
    m_vActionIds.clear();
    {
        corvix::CriticalSectionLock hold(m_abortedLock);
        m_vAbortedJobs.clear();
    }
    m_reader.Reset();

    BOOL result = TRUE;
    // A network port acquires nothing here and starts with result TRUE.
    if (!m_bNetworkPort) {
        result = m_pCmds->AcquirePort(printerName, jobId, level, docInfo) ? TRUE : FALSE;
        m_bJobDocHeld = result;
        if (result)
            LMLOG(1, u"StartDocPort success\n");
    }
    if (!m_reader.Allocate()) {
        // The document acquired above is not left open behind a refused start.
        if (m_bJobDocHeld)
            m_pCmds->ReleasePort();
        m_bJobDocHeld = 0;
        CloseDiagFile();
        // Set after the cleanup, whose calls could replace the error value.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return result;
}

// Lets the cached printer configuration override the error recovery mode held on the port. A value
// shorter than the structure is ignored, and a longer one fails with a nonzero code, so a partly
// filled structure is never used.
void CQVCPort::ConfigurationCheck(bool addressCheck) {
    HANDLE printer = OpenPortPrinter();
    if (printer == nullptr)
        return;
    Corvix::_QVConfiguration config{};
    DWORD type = 0, needed = 0;
    const DWORD rc = GetPrinterDataExW(printer, kCacheKey, u"Configuration", &type,
                                       reinterpret_cast<LPBYTE>(&config), sizeof config, &needed);
    ClosePrinter(printer);
    if (rc != ERROR_SUCCESS || needed < sizeof config)
        return;
    const DWORD cached = static_cast<DWORD>(config.error_control);
    if (cached != m_dwErrorRecoveryMode) {
        LMLOG(2, u"Updating error control value from cached configuration:original:%d new:%d",
              m_dwErrorRecoveryMode, cached);
        m_dwErrorRecoveryMode = cached;
    }
    if (addressCheck)
        CheckWirelessAddress(config.wireless.ip_address);
}

// Fills the job options from the DEVMODE the spooler keeps for the job. When only the public part
// is there, just the cached error control is applied.
void CQVCPort::GetJobDevMode() {
    HANDLE printer = OpenPortPrinter();
    if (printer == nullptr)
        return;
    BYTE oem[8] = {};
    DWORD type = 0, needed = 0;
    if (GetPrinterDataExW(printer, kSettingsKey, u"OEMCode", &type, oem, sizeof oem, &needed) ==
        ERROR_SUCCESS)
        m_bOemPrinter = needed >= 2 && oem[0] == 'Y' && oem[1] == 'W';
    needed = 0;
    // The first call, with no buffer, only asks for the size; the second fetches the data. `job`
    // and its pDevMode point into buf and are valid only as long as it is.
    GetJobW(printer, m_dwjobid, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    const JOB_INFO_2W* job = nullptr;
    if (needed > 0 && GetJobW(printer, m_dwjobid, 2, buf.data(), needed, &needed))
        job = reinterpret_cast<const JOB_INFO_2W*>(buf.data());
    if (job == nullptr) {
        LMLOG(8, u"GetJobDevMode::failed");
    } else if (job->pDevMode == nullptr ||
               DWORD{job->pDevMode->dmSize} + job->pDevMode->dmDriverExtra <
                   corvix::printer::kDevModeSize) {
        // A DEVMODE without the private part carries no job options.
        ConfigurationCheck(false);
    } else {
        _tagCorvixDevMode dm;
        std::memcpy(&dm, job->pDevMode, sizeof dm);
        if (dm.dmPublic.dmDefaultSource == corvix::printer::kSourceSingleCardFeed) {
            m_bSingleCardFeed = 1;
            LMLOG(1, u"GetJobDevMode::success");
        } else {
            m_bSingleCardFeed = 0;
        }
        if (dm.MagData.MagEncodeOnly != 0 || (dm.JobBits & corvix::printer::kJobMagReadEnabled))
            m_bMagRead = 1;
        m_bEraseImmediately =
            (dm.FeatureBits & corvix::printer::kFeatureEraseCardImmediately) ? 1 : 0;
        // The job's own mode goes in first, so that ConfigurationCheck on the next line can
        // replace it. In the other order the job would win over the cached configuration.
        m_dwErrorRecoveryMode = static_cast<DWORD>(corvix::printer::ErrorControlOf(dm));
        ConfigurationCheck(true);
        m_byDestination = dm.Destination;
        m_bEncryption = (dm.FeatureBits & corvix::printer::kFeatureEncryptionEnabled) ? 1 : 0;
        LMLOG(1, m_bEncryption ? u"Encryption enabled" : u"Encryption not enabled");
        m_bHostAuth = (dm.FeatureBits & corvix::printer::kFeatureAuthenticationEnabled) ? 1 : 0;
        LMLOG(1, m_bHostAuth ? u"Authentication enabled" : u"Authentication not enabled");
    }
    ClosePrinter(printer);
}

// Takes a whole buffer or reports failure; *written is set only on success. The order matters: a
// job with a communication error is handed back to the spooler before the plain cancel test is
// reached.
BOOL CQVCPort::WritePort(LPBYTE buffer, DWORD count, LPDWORD written) {
    LMLOG(1, u"WritePort() - Entered:%d", count);
    if (m_bNulPort)
        return m_WrappedMonitor.pfnWritePort(m_pCmds->GetPortHandle(), buffer, count, written);
    if (m_diagFile >= 0 && kwxlm::DebugLevel() == 16) {
        // write may take fewer bytes than asked, hence the loop. A failed write cuts the copy
        // short but does not stop the job.
        for (DWORD at = 0; at < count;) {
            const ssize_t n = ::write(m_diagFile, buffer + at, count - at);
            if (n <= 0)
                break;
            at += static_cast<DWORD>(n);
        }
    }
    if (m_bCommError) {
        // A cancelled job is deleted, any other is restarted from the beginning. If the printer
        // cannot be opened, the write still fails.
        if (HANDLE printer = OpenPortPrinter()) {
            SetJobW(printer, m_dwjobid, 0, nullptr,
                    m_bCancelJob ? JOB_CONTROL_DELETE : JOB_CONTROL_RESTART);
            ClosePrinter(printer);
        }
        LMLOG(8, u"WritePort recalled failed.");
        return FALSE;
    }
    if (m_bCancelJob)
        return FALSE;
    if (ParseJobStream(buffer, count)) {
        if (written)
            *written = count;
        LMLOG(1, u"WriteDocPort success");
        return TRUE;
    }
    LMLOG(8, u"WriteDocPort failed.");
    return FALSE;
}

BOOL CQVCPort::ParseJobStream(const BYTE* data, DWORD count) {
    return m_reader.Parse(data, count) ? TRUE : FALSE;
}

// The job XML is read before the start action, so destination, source and the other options are in
// place when the card starts. A nonzero result of the start action skips the sending and goes
// straight to HandleStepResult.
int CQVCPort::CardStarted() {
    m_bJobXmlRead = 0;
    ParseJobXml(m_reader.Block(), m_reader.BlockReceived());
    int r = CheckNStartAction();
    if (r == 0)
        r = SendStep();
    return HandleStepResult(r);
}

int CQVCPort::CardData() {
    // A job XML that the block's first piece cut short is read once it is whole.
    if (!m_bJobXmlRead)
        ParseJobXml(m_reader.Block(), m_reader.BlockReceived());
    return HandleStepResult(SendStep());
}

void CQVCPort::JobLog(const BYTE* record) {
    WriteJobLog(record);
}

int CQVCPort::BadBlock(std::uint64_t length) {
    // Nothing of the block goes to the printer and the job ends here: with a length of 0 the
    // spooler would offer the same bytes again and again.
    LMLOG(8, u"WritePort - card block of %u bytes refused, job cancelled",
          static_cast<DWORD>(length));
    // The flag makes later WritePort calls fail; 63 is also what HandleStepResult returns for a
    // cancelled job.
    m_bCancelJob = 1;
    DeleteCurrentJob();
    return 63;
}

// Sends only what has arrived since the last step: with 4096 bytes received and 1024 sent, 3072 go
// out. The end action waits until the block is complete and the write returned 0.
int CQVCPort::SendStep() {
    int r = CheckNWriteData(m_reader.BlockReceived() - m_reader.BlockSent());
    if (r == 0 && m_reader.BlockComplete())
        r = CheckNEndAction();
    return r;
}

// Turns a step's result into the final one. 0 is success, 1 starts the card over and judges the
// new result in the same loop, 2 cancels the job and becomes 63, and 5 and other values go back to
// the caller. A card can therefore be restarted several times in one call.
int CQVCPort::HandleStepResult(int r) {
    for (;;) {
        switch (r) {
            case 0:
                m_bCommError = 0;
                if (!IsMediaWarning(m_dwErrorTextId))
                    m_dwErrorTextId = m_dwErrorTitleId = m_dwErrorButtons = 0;
                return 0;
            case 1:
                // The old action is cancelled while its id is still known; RemoveActiveCard needs
                // the id too, so it is zeroed only after both.
                SendCancelAction(m_dwActionId, 0);
                m_bBusy = 0;
                m_bCommError = 0;
                m_dwErrorTextId = m_dwErrorTitleId = m_dwErrorButtons = 0;
                CloseErrorMessages();
                // Makes the whole block count as unsent. With 4096 bytes received and 3072 sent,
                // the restart sends all 4096 and not the last 1024.
                m_reader.ResetSent();
                m_dwLastError = 0;
                if (m_dwActionId != 0) {
                    RemoveActiveCard(m_dwActionId);
                    m_dwActionId = 0;
                }
                r = CheckNStartAction();
                if (r == 0)
                    r = CheckNWriteData(m_reader.BlockReceived());
                if (r == 0 && m_reader.BlockComplete())
                    r = CheckNEndAction();
                continue;
            case 2:
                m_bBusy = 0;
                CancelPrintJob();
                // Set through SetClearErrorOnCancel and used once, so the next cancel does not
                // clear an error again.
                if (m_bClearErrorOnCancel) {
                    SendClearError();
                    m_bClearErrorOnCancel = 0;
                }
                LMLOG(8, u"WritePort - Job Cancelled");
                CloseErrorMessages();
                DeleteCurrentJob();
                m_bCancelJob = 1;
                return 63;
            case 5:
                m_bBusy = 0;
                return 5;
            default:
                return r;
        }
    }
}

// Reads job options from the text of the card block. The header has 16-bit flags at offset 8 and
// the text length at offset 12, and the text starts at 16. A return before m_bJobXmlRead is set
// lets CardData try again when more bytes have arrived.
int CQVCPort::ParseJobXml(const BYTE* block, std::uint64_t bytes) {
    if (block == nullptr || bytes < corvix::printer::kChunkHeaderSize)
        return 0;
    // Low byte first: bytes 0x34 0x12 give 0x1234.
    const WORD flags = static_cast<WORD>(block[8] | block[9] << 8);
    if (flags != 0) {
        // Marked as read although nothing was parsed, so CardData does not repeat the attempt. The
        // options from the DEVMODE stay in force.
        m_bJobXmlRead = 1;
        LMLOG(8, u"Not parsing the job since encryption enabled");
        return -1;
    }
    // Held in 64 bits, so adding the header size to a length near 0xFFFFFFFF cannot wrap and pass
    // the test below.
    const std::uint64_t payload = corvix::printer::ReadLe32(block + 12);
    if (bytes < corvix::printer::kChunkHeaderSize + payload)
        return 0;
    m_bJobXmlRead = 1;
    const char* text = reinterpret_cast<const char*>(block + 16);
    const std::size_t length = static_cast<std::size_t>(payload);
    std::string value;
    // A name that is not in the table leaves the destination as it was.
    if (AttributeValue(text, length, "destination=", &value)) {
        for (const Destination& d : kDestinations) {
            if (value == d.name) {
                m_byDestination = d.value;
                LMLOG(1, u"destination is %S %d", value.c_str(), d.value);
                break;
            }
        }
    }
    if (AttributeValue(text, length, "source=", &value)) {
        // Text without leading digits also converts to 0. Another number leaves m_bSingleCardFeed
        // as the DEVMODE set it.
        if (std::strtol(value.c_str(), nullptr, 10) == 0) {
            m_bSingleCardFeed = 1;
            LMLOG(1, u"ATM slot");
        } else {
            LMLOG(1, u"Not ATM slot");
        }
    }
    if (AttributeValue(text, length, "read=", &value)) {
        if (value == "mag") {
            m_bMagRead = 1;
            LMLOG(1, u"Mag read enabled");
        } else {
            LMLOG(1, u"Mag read not enabled");
        }
    }
    if (AttributeValue(text, length, "delete=", &value)) {
        // Either word counts in any case; another value leaves the option unchanged.
        if (EqualsNoCase(value, "yes")) {
            m_bEraseImmediately = 1;
            LMLOG(1, u"Erase Card Immediately");
        } else if (EqualsNoCase(value, "no")) {
            m_bEraseImmediately = 0;
            LMLOG(1, u"Not Erase Card Immediately");
        }
    }
    return 0;
}

// Finishes the job: waits for its cards where needed, removes it from the queue, releases the
// document and drops the cards still recorded for it. After a communication error the wait and
// DeleteCurrentJob are skipped.
BOOL CQVCPort::EndDocPort() {
    LMLOG(1, u"EndDocPort() called");
    if (m_bNulPort) {
        DeleteCurrentJob();
        return m_WrappedMonitor.pfnEndDocPort(m_pCmds->GetPortHandle());
    }
    CloseDiagFile();
    if (!m_bCommError) {
        bool cancel = false;
        // With further jobs queued the port does not wait here for this job's cards, unless the
        // job was cancelled.
        if (!HasMoreJobsInQueue() || m_bCancelJob) {
            m_dwErrorTextId = m_dwErrorTitleId = m_dwErrorButtons = 0;
            if (!m_vCards.empty() && CheckStatus(0) == 2)
                cancel = true;
        }
        if (!cancel && IsJobDeleted() == 2)
            cancel = true;
        if (cancel) {
            CancelPrintJob();
            if (m_bClearErrorOnCancel) {
                SendClearError();
                m_bClearErrorOnCancel = 0;
            }
            m_dwActionId = 0;
            m_dwErrorTextId = m_dwErrorTitleId = m_dwErrorButtons = 0;
            LMLOG(8, u"EndDocPort - Job Cancelled");
        }
        CloseErrorMessages();
        DeleteCurrentJob();
    } else {
        m_dwErrorTextId = m_dwErrorTitleId = m_dwErrorButtons = 0;
    }
    if (m_bNetworkPort) {
        // The pause comes before EndWrappedDoc; the test of m_bWrappedDocOpen has to follow that
        // call to see the current state.
        Sleep(2000);
        EndWrappedDoc();
    }
    // A network port's document is opened by the job's first Start Action, if any; a USB
    // port's by StartDocPort, unless a communication failure released it already.
    if (m_bNetworkPort ? m_bWrappedDocOpen : m_bJobDocHeld)
        m_pCmds->ReleasePort();
    m_bJobDocHeld = 0;
    if (m_reader.Allocated())
        m_reader.Free();
    m_dwActionId = 0;
    m_dwLastPrintState = m_dwContactState = m_dwContactlessState = -1;
    if (!m_vCards.empty()) {
        // Recovery mode 2 drops all recorded cards without cancel actions. In other modes only
        // cards for which HasJobId is true get a cancel action and are erased.
        if (m_dwErrorRecoveryMode == 2) {
            ClearCards();
        } else {
            if (m_bCommError && !m_bNetworkPort)
                CancelPrintJob();
            // The index moves on only when nothing was erased. After card 0 of two is erased, the
            // second stands at 0, and a steady ++i would skip it.
            for (std::size_t i = 0; i < m_vCards.size();) {
                if (HasJobId(m_vCards[i].jobId)) {
                    const DWORD action = m_vCards[i].actionId;
                    SendCancelAction(action, 1);
                    LMLOG(8, u"Erasing card %d from vector", action);
                    EraseCardAt(i);
                } else {
                    ++i;
                }
            }
            if (!m_vCards.empty() && m_bCancelJob)
                ClearCards();
        }
    }
    m_vActionIds.clear();
    m_bWrappedDocOpen = 0;
    m_dwjobid = 0;
    return TRUE;
}
