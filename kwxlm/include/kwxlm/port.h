// CQVCPort: the language monitor's object for one opened port, and the card record it tracks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sync.h"
#include "base/wintypes.h"
#include "kwxlm/cmds.h"
#include "kwxlm/jobstream.h"
#include "spooler/winsplp.h"

namespace Corvix {
struct _tagSecKeys;
}
namespace kwxlm {
struct HandlerRules;
}
struct ErrorPopupRequest;
struct MediaWarning;
struct MediaStatus;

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
    virtual ~CQVCPort();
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

    // Error recovery. HandleError brings the card list up to date and dispatches the error by
    // code and mode; every handler ends in HandleError1, which starts the error popup thread.
    int HandleError(const QVCResponseHdr& reply, DWORD jobId, int* cardErased);
    int HandleDefaultError(DWORD code, DWORD jobId);
    int HandleError1(ErrorPopupRequest* request);
    // Runs the dispatched handler (tests call it without a printer).
    void DispatchError(DWORD code, DWORD jobId);
    // The card feed handlers.
    void CancelFromOCPFull();
    void CancelFromOCPStandard();
    void OutOfCardsFull();
    void OutOfCardsStandard();
    void CardJamFull();
    void CardJamStandard();
    void CardJamNone();
    void CardNotDetectedFull();
    void CardNotDetectedStandard();
    void CardNotDetectedNone();
    void CardNotInserted();
    // The door, ribbon, laminator, magnetic write and reject bin handlers.
    void DoorOpenFullPre();
    void DoorOpenStandardPre();
    void DoorOpenNonePre();
    void DoorOpenDuringMagWriteFull(DWORD code);
    void DoorOpenDuringMagWriteStandard(DWORD code);
    void DoorOpenDuringRibbonJamFull(DWORD code);
    void DoorOpenDuringRibbonJamStandard(DWORD code);
    void DoorOpenDuringOutOfRibbon(DWORD code);
    void DoorOpenDuringInsertCardTimeout();
    void DoorOpenDuringCardJamFull();
    void DoorOpenDuringCardJamStandard();
    void DoorOpenDuringCardNotDetectedFull();
    void DoorOpenDuringCardNotDetectedStandard();
    void DoorOpenDuringStagingErrorFull();
    void DoorOpenDuringStagingErrorStandard();
    void DoorOpenDuringOutOfCardsFull();
    void DoorOpenDuringOutOfCardsStandard();
    void DoorOpenDuringLaminateFeedFailFull(DWORD code);
    void DoorOpenDuringLaminateFeedFailStandard(DWORD code);
    void DoorOpenDuringLaminatorCardJamFull(DWORD code);
    void DoorOpenDuringLaminatorCardJamStandard(DWORD code);
    void DoorOpenDuringLaminateOutFull(DWORD code);
    void DoorOpenDuringLaminateOutStandard(DWORD code);
    void DoorOpenDuringLaminateRegistrationFull(DWORD code);
    void DoorOpenDuringLaminateRegistrationStandard(DWORD code);
    void DoorOpenFull();
    void DoorOpenStandard();
    void DoorOpenNone();
    void LamDoorOpenFull();
    void LamDoorOpenStandard();
    void HCBSensorFull();
    void HCBSensorErrorStandard();
    void OutOfRibbon(DWORD code);
    void RibbonJamFull(DWORD code);
    void RibbonJamStandard(DWORD code);
    void RibbonJamNone(DWORD code);
    void LaminatorCardFeedFailFull(DWORD code);
    void LaminatorCardFeedFailStandard(DWORD code);
    void LaminatorCardFeedFailNone(DWORD code);
    void LaminatorEarlyCardJamFull(DWORD code);
    void LaminatorEarlyCardJamStandard(DWORD code);
    void LaminatorEarlyCardJamNone(DWORD code);
    void TopLaminateFeedFailFull(DWORD code);
    void TopLaminateFeedFailStandard(DWORD code);
    void TopLaminateOutFull(DWORD code);
    void TopLaminateOutStandard(DWORD code);
    void TopLaminateRegistrationFull(DWORD code);
    void TopLaminateRegistrationStandard(DWORD code);
    void MagWriteFull(DWORD code);
    void MagWriteStandard(DWORD code);
    void MagWriteNone(DWORD code);
    void RejectBinFullStandard();
    void RejectBinFull();
    // Applies one handler's card rules to the card list: a request to HandleError1, or the
    // error cleared (or kept) for the next poll. The request carries `raised` when it is not 0
    // (the door questions match a card's earlier error but ask about the door).
    void RunCardRules(const kwxlm::HandlerRules& rules, DWORD code, DWORD raised = 0);

    // Popups and their answers.
    enum class PopupThread { kError, kJobEnd, kLamMode, kCommFail, kInsertCard };
    // Starts a popup thread that owns `request` and holds the port while it runs; false (the
    // request still the caller's) when the thread cannot be created.
    virtual bool StartPopupThread(PopupThread kind, ErrorPopupRequest* request);
    void ErrorPopupThread(ErrorPopupRequest* request);
    void JobEndErrorThread(ErrorPopupRequest* request);
    void LamModeErrorWndThread(ErrorPopupRequest* request);
    void CommFailWndThread(ErrorPopupRequest* request);
    void InsertCardWndThread(ErrorPopupRequest* request);
    // One popup of this port's job through the popup service; its result.
    virtual int ShowJobPopup(DWORD titleId, DWORD textId, LPCWSTR printer, DWORD code, DWORD oem,
                             DWORD lock);
    int ShowPrinterError(DWORD code, LPCWSTR printer, DWORD oem, DWORD lock);
    int ShowPrinterErrorChoice(DWORD code, LPCWSTR printer, DWORD oem, DWORD lock);
    void SetClearErrorOnCancel(DWORD code);
    // Closes the running popup and waits until its thread has ended.
    void CloseRunningPopup();
    // Waits in steps while a popup flag is set, asking again now and then for the close.
    void WaitForPopupFlag(const std::atomic<BOOL>& flag, DWORD stepMs);
    // The start the job flow's own handlers share: false when a "job aborted" message is
    // pending (only where `abortedStops`).
    bool BeginOwnPopup(bool abortedStops);
    bool LaunchPopup(PopupThread kind, std::unique_ptr<ErrorPopupRequest> request);
    // The wait of a job-end popup: 0 closed, 1 resume, 2 cancel.
    int WaitForJobEndPopup();
    // At the port's close: closes its popups and waits (bounded) for their threads; true when
    // none of them is left.
    bool ClosePopupThreads(DWORD boundMs);
    // At the monitor's shutdown: closes every port's popups, asking again until each popup
    // thread has ended, and waits for them all.
    static void JoinPopupThreads();
    // Builds the module's popup thread list, so that it outlives whatever is built after it.
    static void TouchPopupThreadList();
    // Popup threads of this port that have not ended yet.
    LONG PopupThreadsRunning() const { return m_lPopupThreads.load(); }
    // The answer of the error display program for a job, after the server's checks.
    void AnswerErrorPopup(DWORD jobId, LONG answer);
    int HandleCommError(DWORD jobId);
    int HandleDoneError(DWORD reason, DWORD jobId);
    int HandleAbortedByError(DWORD code, DWORD jobId);
    int HandleInsertCard(DWORD jobId);
    int HandleLamModeError(DWORD textId);
    // The media checks; the laminator mode question's result when the rolls do not fit, else 0.
    int CheckMediaStatus();
    int CheckLaminatorMediaStatus();
    // Raises the low-media warnings of a media status and gives the laminator question (0: none).
    DWORD ApplyMediaStatus(const MediaStatus& media, DWORD error, bool ribbonAndFilm);
    // Starts a warning thread that owns `warning`; false when it cannot be created.
    virtual bool StartMediaWarning(MediaWarning* warning);
    // Maps a popup result or a remote answer to the answer word (1 no decision, 2 cancel,
    // 4 resume); a cancel for another job marks that job's cards for cancelling. The answer.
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
    // Closes the error popups of this port's printer and job.
    virtual void CloseErrorMessages();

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
    void EraseCardAt(std::size_t index);  // the job flow's changes of the cards
    void ClearCards();
    bool HasActiveCardOfJob(DWORD jobId) const;  // safe from any thread
    // Whether the port's printer is `name` (case-insensitive); safe from any thread.
    bool IsPrinterNamed(std::u16string_view name) const;
    std::u16string PrinterNameNow() const;  // a copy, safe from any thread
    int HasJobId(DWORD jobId) const;
    // The port's handler of "Refresh PrinterName<name>" and of the "ClearErrorMsg,<job>,<answer>"
    // the command server makes after its checks; 0 when it handled the text, 87 for another
    // "ClearErrorMsg" text (nothing changes), 1 when the text is neither.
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
    std::atomic<DWORD> m_dwjobid{0};
    std::atomic<DWORD> m_dwLastError{0};
    std::atomic<DWORD> m_dwErrorTextId{0};
    std::atomic<DWORD> m_dwErrorTitleId{0};
    DWORD m_dwReadChunk = 65536;
    LONG m_dwErrorWndStatus = 0;
    std::atomic<BOOL> m_bCancelJob{0};
    BOOL m_bCardHeld = 0;
    BOOL m_bPollingDisabled = 0;
    BOOL m_bBusy = 0;
    BOOL m_bActionOpen = 0;
    std::atomic<BOOL> m_bErrorWndShown{0};
    BOOL m_bWrappedDocOpen = 0;
    BOOL m_bJobDocHeld = 0;  // the job's own reference on a USB port's document
    std::atomic<BOOL> m_bAddressMatch{0};
    std::atomic<DWORD> m_dwErrorJobId{0};
    std::atomic<DWORD> m_dwShownError{0};
    LONG m_dwLastPrintState = -1;
    LONG m_dwContactlessState = -1;
    LONG m_dwContactState = -1;
    std::atomic<DWORD> m_dwErrorButtons{0};
    DWORD m_dwErrorRecoveryMode = 1;
    std::atomic<DWORD> m_dwPrinterLock{0};
    DWORD m_dwCardPrintState = 0;
    std::atomic<DWORD> m_dwaboted{0};
    DWORD m_dwMediaWarnings = 0;
    DWORD m_dwMediaCounts[4] = {};
    BYTE m_byDestination = 0;
    BOOL m_bSingleCardFeed = 0;
    BOOL m_bEraseImmediately = 0;
    BOOL m_bMagRead = 0;
    BOOL m_bEncryption = 0;
    BOOL m_bHostAuth = 0;
    std::atomic<BOOL> m_bOemPrinter{0};
    std::atomic<BOOL> m_bCommError{0};
    std::atomic<BOOL> m_bClearErrorOnCancel{0};
    std::atomic<BOOL> m_bDisplayAborted{0};
    std::atomic<BOOL> m_bEraseCards{0};
    std::atomic<BOOL> m_bDoneErrorPending{0};
    std::atomic<BOOL> m_bCommFailWndShown{0};
    BOOL m_bJobXmlRead = 0;  // the current block's job XML was looked at
    // Media-warning counts the error display program shows.
    DWORD m_dwRibbonRemaining = 0;
    DWORD m_dwFilmRemaining = 0;
    DWORD m_dwTopLaminateRemaining = 0;
    DWORD m_dwBottomLaminateRemaining = 0;
    std::vector<DWORD> m_vActionIds;
    std::vector<DWORD> m_vAbortedJobs;  // under m_abortedLock
    // The job flow changes the cards, the job flow and "Refresh PrinterName" the printer name;
    // those changes and every read from another thread go under m_cardsLock. Not m_csJobState:
    // the status pass holds that while it waits for a popup answer the command server delivers.
    std::vector<ActiveCard> m_vCards;
    mutable CRITICAL_SECTION m_cardsLock;
    CRITICAL_SECTION m_csCommands;
    CRITICAL_SECTION m_csJobState;
    // The aborted jobs have a lock of their own: a popup thread that marks a job must never wait
    // for the job thread, which may be waiting for that popup to end.
    mutable CRITICAL_SECTION m_abortedLock;

private:
    static DWORD PopupThreadMain(LPVOID launch);
    // What the job-stream reader asks of the port.
    int CardStarted() override;
    int CardData() override;
    void JobLog(const BYTE* record) override;
    int BadBlock(std::uint64_t length) override;
    int SendStep();
    int HandleStepResult(int r);
    void SendCancelAction(DWORD actionId, BYTE selector);
    void SendClearError();
    void RaiseMediaWarning(int kind, LONG remaining);
    int RunMediaCheck(bool ribbonAndFilm);
    void ConfigurationCheck(bool addressCheck);
    void OpenDiagFile();
    void CloseDiagFile();
    bool IsCurrentAction(const ActiveCard& card) const;

    JobStreamReader m_reader{this};
    std::atomic<LONG> m_lPopupThreads{0};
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
