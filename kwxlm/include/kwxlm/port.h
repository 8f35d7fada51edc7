// CQVCPort: the language monitor's object for one opened port, and the card record it tracks.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/sync.h"
#include "base/wintypes.h"
#include "kwxlm/cmds.h"
#include "spooler/winsplp.h"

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

class CQVCPort {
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

    // Document entries: passed to the wrapped monitor until the job flow takes them.
    BOOL StartDocPort(LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
    BOOL WritePort(LPBYTE buffer, DWORD count, LPDWORD written);
    BOOL EndDocPort();
    BOOL ReadPort(LPBYTE buffer, DWORD capacity, LPDWORD read);
    BOOL GetPrinterDataFromPort(DWORD controlId, LPWSTR valueName, LPWSTR inBuffer, DWORD inSize,
                                LPWSTR outBuffer, DWORD outSize, LPDWORD returned);

    // Mutexes of the printer.
    int CreateMutexes();
    void CreateCommandMutex();
    HANDLE CreatePortMutex(LPCWSTR name);
    int ReleaseMutexes();

    void CancelCurrentAction();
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
    // Read by the printer-data server for the error display program of a job.
    BOOL m_bOemPrinter = 0;
    DWORD m_dwPrinterLock = 0;
    DWORD m_dwCardPrintState = 0;
    DWORD m_dwErrorButtons = 0;
    DWORD m_dwMediaWarnings = 0;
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
