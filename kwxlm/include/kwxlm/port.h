// CQVCPort: the language monitor's object for one opened port, and the card record it tracks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/sync.h"
#include "base/wintypes.h"
#include "kwxlm/cmds.h"
#include "kwxlm/jobstream.h"
#include "spooler/winsplp.h"

namespace Corvix {
struct _tagSecKeys;
}

// One card inside the printer.
struct ActiveCard {
    DWORD actionId;
    DWORD jobId;
    BYTE status[60];  // the card's last job status record
    DWORD transferred;
    DWORD laminateInsert;
    DWORD laminated;
};
static_assert(sizeof(ActiveCard) == 80);
static_assert(offsetof(ActiveCard, status) == 8 && offsetof(ActiveCard, transferred) == 68 &&
              offsetof(ActiveCard, laminateInsert) == 72 && offsetof(ActiveCard, laminated) == 76);

class CQVCPort : private JobStreamSink {
public:
    static constexpr DWORD kNameChars = 256;
    static constexpr DWORD kMutexNameChars = 4096;

    CQVCPort();
    ~CQVCPort();
    CQVCPort(const CQVCPort&) = delete;
    CQVCPort& operator=(const CQVCPort&) = delete;

    // A routed request holds the port it serves; the port list's reference goes at ClosePort
    // and the last one closes the wrapped port and frees the object.
    void AddRef() { m_lRefs.fetch_add(1); }
    void Release();

    int InitPort(LPCWSTR portName, LPCWSTR printerName, const MONITOR2* wrapped);
    // wrappedMonitor: the wrapped port monitor's monitor handle; 1 on success.
    int OpenPortEx(HANDLE wrappedMonitor);
    // Closes the wrapped port and deletes the transport; the wrapped ClosePort result.
    BOOL ClosePortStep();

    // Document entries: a job is a card-block stream that the reader cuts into cards.
    BOOL StartDocPort(LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
    BOOL WritePort(LPBYTE buffer, DWORD count, LPDWORD written);
    BOOL EndDocPort();
    void GetJobDevMode();
    BOOL ParseJobStream(const BYTE* data, DWORD count);
    // 0, or -1 when the job XML is encrypted.
    int ParseJobXml(const BYTE* block, std::uint64_t bytes);

    // Card actions and the status loop. Results: 0 go on, 1 start the card again, 2 the job
    // is cancelled, 5 abandoned after a communication failure; others stop the reader.
    int CheckNStartAction();
    int CheckStatusB4StartAction();
    int CheckNWriteData(std::uint64_t length);
    int CheckNEndAction();
    int CheckStatus(int lastCard);
    int CancelPrintJob();
    int UpdatePrinterLockStatus();
    int WaitForPrinterMemory();
    int GetJobsCount();
    int GetAuthenticationCode(BYTE* code, DWORD* nonce);
    int CheckConfigChange(DWORD counter);
    void AddCardForAction(DWORD actionId);

    // Error recovery in its first form: nothing is shown, the job goes on or stops as the
    // result says.
    int HandleError(const QVCResponseHdr& reply, DWORD jobId, int* cardErased);
    int HandleCommError(DWORD jobId);
    int HandleDoneError(DWORD reason, DWORD jobId);
    int HandleAbortedByError(DWORD code, DWORD jobId);
    int HandleInsertCard(DWORD jobId);
    int CheckMediaStatus();
    int CheckLaminatorMediaStatus();
    int SetErrorWndStatus(int status, DWORD jobId, BOOL lock);
    BOOL HandleAuthFail(DWORD code);
    // The printer's keys for the pass phrase (empty: the default pass key).
    bool ExchangeSecurityKeys(const char* passPhrase, Corvix::_tagSecKeys* keys);
    void WriteJobLog(const BYTE* record);

    // Downloads as one printer action of their own: 0, the error that ended them, or the
    // system error when the port's document cannot be opened.
    int ClearPrinterErrors();
    int UpgradeFirmware(const BYTE* data, DWORD length);
    int UploadLUT(const BYTE* data, DWORD length);
    void CloseErrorMessages();

    const JobStreamReader& Reader() const { return m_reader; }
    BOOL ReadPort(LPBYTE buffer, DWORD capacity, LPDWORD read);
    BOOL GetPrinterDataFromPort(DWORD controlId, LPWSTR valueName, LPWSTR inBuffer, DWORD inSize,
                                LPWSTR outBuffer, DWORD outSize, LPDWORD returned);

    // Mutexes of the printer.
    int CreateMutexes();
    void CreateCommandMutex();
    HANDLE CreatePortMutex(LPCWSTR name);
    int ReleaseMutexes();

    void CancelCurrentAction();
    int RunDownload(const BYTE* data, DWORD length, bool firmware);
    bool DeleteCurrentJob();
    int WaitForPrinterReady();
    int GetPrinterState();
    int EndWrappedDoc();

    // Helpers shared by the job flow, the command server and error recovery.
    HANDLE OpenPortPrinter();
    int GetReplyStatusText(const QVCResponseHdr& reply, WCHAR* buffer, DWORD bytes);
    BOOL CheckWirelessAddress(DWORD address);
    bool IsCardInProgress(const ActiveCard& card) const;
    void RemoveActiveCard(DWORD actionId);
    bool HasActiveCardOfJob(DWORD jobId) const;
    int HasJobId(DWORD jobId) const;
    // The port's handler of "Refresh PrinterName<name>" and "ClearErrorMsg,<job>,<answer>";
    // 0 when it handled the text, 1 when the text is neither.
    int ClearErrorMsg(const WCHAR* text);
    int GetPopupResult();
    int CheckPopupResult();
    int IsJobDeleted();
    DWORD GetPrinterAttributes();
    int HasMoreJobsInQueue();

    CQVCCmds* Cmds() const { return m_pCmds.get(); }
    const WCHAR* PortName() const { return m_szPortName; }
    const WCHAR* PrinterName() const { return m_szPrinterName; }
    bool IsNetworkPort() const { return m_bNetworkPort != 0; }
    bool IsNulPort() const { return m_bNulPort != 0; }
    DWORD PollInterval() const { return m_dwPollInterval; }
    const WCHAR* DeviceMutexName() const { return m_szDeviceMutex; }
    const WCHAR* CmdMutexName() const { return m_szCmdMutex; }
    const MONITOR2& Wrapped() const { return m_WrappedMonitor; }

    // Job state read and set by the flows of the port.
    DWORD m_dwActionId = 0;
    DWORD m_dwjobid = 0;
    DWORD m_dwLastError = 0;
    DWORD m_dwErrorTextId = 0;
    DWORD m_dwErrorTitleId = 0;
    DWORD m_dwReadChunk = 65536;
    LONG m_dwErrorWndStatus = 0;
    BOOL m_bCancelJob = 0;
    BOOL m_bCardHeld = 0;
    BOOL m_bPollingDisabled = 0;
    BOOL m_bBusy = 0;
    BOOL m_bActionOpen = 0;
    BOOL m_bErrorWndShown = 0;
    BOOL m_bWrappedDocOpen = 0;
    BOOL m_bAddressMatch = 0;
    DWORD m_dwErrorJobId = 0;
    DWORD m_dwShownError = 0;
    LONG m_dwLastPrintState = -1;
    LONG m_dwContactlessState = -1;
    LONG m_dwContactState = -1;
    DWORD m_dwErrorButtons = 0;
    DWORD m_dwErrorRecoveryMode = 1;
    DWORD m_dwPrinterLock = 0;
    DWORD m_dwCardPrintState = 0;
    DWORD m_dwaboted = 0;
    DWORD m_dwMediaWarnings = 0;
    DWORD m_dwMediaCounts[4] = {};
    BYTE m_byDestination = 0;
    BOOL m_bSingleCardFeed = 0;
    BOOL m_bEraseImmediately = 0;
    BOOL m_bMagRead = 0;
    BOOL m_bEncryption = 0;
    BOOL m_bHostAuth = 0;
    BOOL m_bOemPrinter = 0;
    BOOL m_bCommError = 0;
    BOOL m_bClearErrorOnCancel = 0;
    BOOL m_bDisplayAborted = 0;
    BOOL m_bEraseCards = 0;
    BOOL m_bDoneErrorPending = 0;
    BOOL m_bJobXmlRead = 0;  // the current block's job XML was looked at
    // Media-warning counts the error display program shows.
    DWORD m_dwRibbonRemaining = 0;
    DWORD m_dwFilmRemaining = 0;
    DWORD m_dwTopLaminateRemaining = 0;
    DWORD m_dwBottomLaminateRemaining = 0;
    std::vector<DWORD> m_vActionIds;
    std::vector<DWORD> m_vAbortedJobs;
    std::vector<ActiveCard> m_vCards;
    CRITICAL_SECTION m_csCommands;
    CRITICAL_SECTION m_csJobState;

private:
    // What the job-stream reader asks of the port.
    int CardStarted() override;
    int CardData() override;
    void JobLog(const BYTE* record) override;
    int BadBlock(std::uint64_t length) override;
    int SendStep();
    int HandleStepResult(int r);
    void SendCancelAction(DWORD actionId, BYTE selector);
    void SendClearError();
    void ConfigurationCheck(bool addressCheck);
    void OpenDiagFile();
    void CloseDiagFile();
    bool IsCurrentAction(const ActiveCard& card) const;

    JobStreamReader m_reader{this};
    int m_diagFile = -1;  // the job-stream copy at debug level 16
    std::unique_ptr<CQVCCmds> m_pCmds;
    HANDLE m_hErrorWndEvent = nullptr;
    BOOL m_bNetworkPort = 0;
    BOOL m_bNulPort = 0;
    DWORD m_dwPollInterval = 250;
    WCHAR m_szDeviceMutex[kMutexNameChars] = {};
    WCHAR m_szCmdMutex[kMutexNameChars] = {};
    WCHAR m_szPortName[kNameChars] = {};
    WCHAR m_szPrinterName[kNameChars] = {};
    MONITOR2 m_WrappedMonitor{};
    std::atomic<LONG> m_lRefs{1};
};

// The network port's IPv4 address as the network port monitor stores it (network byte order);
// 0 without one.
DWORD GetPortIpAddress(LPCWSTR portName);
// The wrapped table belongs to the family's network port monitor.
bool IsCorvixPmTable(const MONITOR2& table);
