/*
 * Runs one printer port on top of another port monitor: the wrapped table opens, reads and closes
 * the port, while m_pCmds carries commands to the printer. InitPort must come first because it
 * creates m_pCmds; OpenPortEx then opens the wrapped port and sets up the named mutexes, and
 * ClosePortStep drops m_pCmds again. In between, methods ask the printer for its state and the
 * spooler for the job, and answer with small result codes, port status or m_bCancelJob. The card
 * list, the aborted jobs and the popup answer each have their own lock or event.
 */
#include "kwxlm/port.h"

#include <cstring>
#include <vector>

#include "access/winsec.h"
#include "base/crt.h"
#include "base/format.h"
#include "base/module.h"
#include "base/sync.h"
#include "base/time.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "kwxlm/bindings.h"
#include "kwxlm/module.h"
#include "kwxlm/portlist.h"
#include "kwxlm/portsecurity.h"
#include "kwxlm/printerdata.h"
#include "portmon/netport.h"
#include "printer/notify.h"
#include "printer/queries.h"
#include "printer/resstring.h"
#include "printer/usbident.h"
#include "qvj/status.h"
#include "spooler/winspool.h"

namespace {

constexpr const WCHAR* kMutexSddl = kPortObjectSddl;

// Prints the bytes in memory order, so the first byte is the first part: 0x04030201 is stored as
// 1, 2, 3, 4 and prints in that order.
std::u16string DottedAddress(DWORD address) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&address);
    return corvix::FormatW(u"%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

}  // namespace

CQVCPort::CQVCPort() {
    InitializeCriticalSection(&m_csCommands);
    InitializeCriticalSection(&m_csJobState);
    InitializeCriticalSection(&m_abortedLock);
    InitializeCriticalSection(&m_cardsLock);
    // Auto-reset and signalled from the start, so the event works as a lock around
    // m_dwErrorWndStatus; the first wait in GetPopupResult passes at once unless the event is
    // already taken.
    m_hErrorWndEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
}

CQVCPort::~CQVCPort() {
    CloseDiagFile();
    // The command object was given a pointer to this port, so it is destroyed while the port's
    // locks still exist.
    m_pCmds.reset();
    DeleteCriticalSection(&m_csCommands);
    DeleteCriticalSection(&m_csJobState);
    DeleteCriticalSection(&m_abortedLock);
    DeleteCriticalSection(&m_cardsLock);
    if (m_hErrorWndEvent)
        CloseHandle(m_hErrorWndEvent);
}

int CQVCPort::InitPort(LPCWSTR portName, LPCWSTR printerName, const MONITOR2* wrapped) {
    corvix::CopyTo(m_szPortName, kNameChars, corvix::FromWide(portName));
    corvix::CopyTo(m_szPrinterName, kNameChars, corvix::FromWide(printerName));
    if (wrapped)
        m_WrappedMonitor = *wrapped;
    // A port counts as networked unless its name contains USB in capitals: USB001 does not count,
    // while NulPort does. Mutex naming, retries and status polling branch on this flag.
    m_bNetworkPort = wcsstr(m_szPortName, u"USB") == nullptr;
    m_dwReadChunk = 65536;
    m_bNulPort = _wcsicmp(m_szPortName, u"NulPort") == 0;
    m_dwPollInterval = m_bNetworkPort ? 1000 : 250;
    m_pCmds =
        std::make_unique<CQVCCmds>(m_szPortName, m_szPrinterName, m_bNetworkPort, m_dwReadChunk,
                                   &m_WrappedMonitor, this, m_szDeviceMutex, m_szCmdMutex);
    return 1;
}

// Returns 0 only when the printer cannot be opened for a reason other than an invalid name, and
// AddPortToList then discards the port. A failed wrapped open is just logged and leaves the port
// handle unset. Needs m_pCmds from InitPort.
int CQVCPort::OpenPortEx(HANDLE wrappedMonitor) {
    LMLOG(1, u"OpenPortEx called");
    corvix::printer::LoadNotifyLibrary();  // loads once; again while it is still missing
    // The last error decides below whether a failed printer open is tolerated, so a value left by
    // earlier calls is cleared first.
    SetLastError(ERROR_SUCCESS);
    if (HANDLE printer = OpenPortPrinter()) {
        ClosePrinter(printer);
    } else if (GetLastError() != ERROR_INVALID_PRINTER_NAME) {
        return 0;
    }
    HANDLE port = nullptr;
    if (m_WrappedMonitor.pfnOpenPort &&
        m_WrappedMonitor.pfnOpenPort(wrappedMonitor, m_szPortName, &port)) {
        m_pCmds->SetPortHandle(port);
        LMLOG(1, u"OpenPortEx success");
    } else {
        LMLOG(8, u"OpenPortEx failed");
    }
    m_bNetworkPort = wcsstr(m_szPortName, u"USB") == nullptr;
    m_dwReadChunk = 65536;
    return CreateMutexes();
}

// Closes the wrapped port at most once: the handle is cleared and m_pCmds destroyed, so a second
// call finds nothing and returns TRUE. Methods that use m_pCmds without testing it must not run
// after this.
BOOL CQVCPort::ClosePortStep() {
    LMLOG(1, u"CorvixLM::ClosePort() called");
    BOOL r = TRUE;
    if (m_pCmds) {
        if (m_WrappedMonitor.pfnClosePort && m_pCmds->GetPortHandle())
            r = m_WrappedMonitor.pfnClosePort(m_pCmds->GetPortHandle());
        m_pCmds->SetPortHandle(nullptr);
        m_pCmds.reset();
    }
    return r;
}

BOOL CQVCPort::ReadPort(LPBYTE buffer, DWORD capacity, LPDWORD read) {
    if (!m_WrappedMonitor.pfnReadPort) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return m_WrappedMonitor.pfnReadPort(m_pCmds->GetPortHandle(), buffer, capacity, read);
}

// Answers a printer data query that may really be a request to the port. TRUE with nothing written
// means the name is not handled here; a failed request returns FALSE with its code in the last
// error.
BOOL CQVCPort::GetPrinterDataFromPort(DWORD, LPWSTR valueName, LPWSTR, DWORD, LPWSTR outBuffer,
                                      DWORD outSize, LPDWORD returned) {
    if (valueName == nullptr)
        return TRUE;
    auto* out = reinterpret_cast<BYTE*>(outBuffer);
    if (wcscmp(valueName, u"EMFDespoolingSetting") == 0) {
        // The needed size is reported before the buffer is checked, so a caller that gets
        // ERROR_INSUFFICIENT_BUFFER knows to come back with 4 bytes.
        if (returned)
            *returned = 4;
        if (outBuffer == nullptr || outSize < 4) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        const DWORD one = 1;
        // The buffer is typed as wide characters, so the DWORD is copied as bytes and needs no
        // 4-byte alignment.
        std::memcpy(outBuffer, &one, 4);
        return TRUE;
    }
    const std::u16string_view name(valueName);
    DWORD result = 0;
    // These names are matched by prefix because more text may follow them, and they go to the port
    // list instead of the command table.
    if (name.starts_with(u"Refresh PrinterName") || name.starts_with(u"ClearErrorMsg") ||
        name.starts_with(u"GetStatusNError,")) {
        result = PortList().GetPrinterDataPort(this, valueName, out, outSize, returned);
    } else {
        const int index = kwxlm::FindPrinterDataCommand(valueName);
        if (index < 0)
            return TRUE;  // not a request: the stored value answers
        result = kwxlm::GetPrintDataPort(*this, index, out, outSize, returned, 0);
    }
    if (result == 0)
        return TRUE;
    SetLastError(result);
    return FALSE;
}

HANDLE CQVCPort::CreatePortMutex(LPCWSTR name) {
    // The system and administrators own the printer's mutex; every local account may wait on it.
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The TRUE makes the handle inheritable. If the conversion below fails, the descriptor stays
    // null and the mutex is still created, with the default security of the creating process.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kMutexSddl, SDDL_REVISION_1, &sd,
                                                             nullptr))
        sa.lpSecurityDescriptor = sd;
    else
        LMLOG(8, u"Failed to Convert string to SD:%d", GetLastError());
    // Created without initial ownership, so the caller must wait on it before use. If the name
    // already exists, this returns a handle to the existing mutex.
    HANDLE h = CreateMutexW(&sa, FALSE, name);
    if (h)
        LMLOG(1, u"Created Mutex");
    else
        LMLOG(8, u"Mutex Creation failed:%d", GetLastError());
    // The converted descriptor was allocated for us and is needed until CreateMutexW returns, so
    // it is freed only here.
    if (sd != nullptr)
        LocalFree(sd);
    return h;
}

// Returns 1 on every path, so a missing mutex does not stop the port from opening. A USB port
// whose mutex name cannot be found is left without either mutex.
int CQVCPort::CreateMutexes() {
    WCHAR name[kMutexNameChars] = {};
    if (m_bNetworkPort) {
        const std::u16string dotted = DottedAddress(GetPortIpAddress(m_szPortName));
        corvix::printer::FormatDeviceMutexName(dotted.c_str(), name);
    } else if (!corvix::printer::GetUsbMutexName(m_szPortName, name)) {
        LMLOG(8, u"CreateMutexes:: Probably USB printer is offline");
        return 1;
    }
    // Stored before CreateCommandMutex runs, because for USB that method takes the serial number
    // out of this name.
    corvix::CopyTo(m_szDeviceMutex, kMutexNameChars, name);
    LMLOG(1, u"Mutex:%s", name);
    // SYNCHRONIZE is enough to wait on the mutex. The name is shared, so ports for the same device
    // in different processes meet on one object.
    if (HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name)) {
        m_pCmds->SetDeviceMutex(h);
        LMLOG(1, u"Opened already created Mutex");
        return 1;
    }
    LMLOG(8, u"OpenMutex() failed. Error:%d. Creating...", GetLastError());
    if (HANDLE h = CreatePortMutex(name)) {
        m_pCmds->SetDeviceMutex(h);
        CreateCommandMutex();
    }
    return 1;
}

// Builds the command mutex name from the port's address on a network, or from the serial number
// inside the device mutex name on USB, then opens or creates that mutex.
void CQVCPort::CreateCommandMutex() {
    WCHAR name[kMutexNameChars] = {};
    bool valid = false;
    if (m_bNetworkPort) {
        const DWORD address = GetPortIpAddress(m_szPortName);
        const std::u16string dotted = DottedAddress(address);
        _snwprintf_s(name, kMutexNameChars, _TRUNCATE, u"Global\\KWX-AtomicOperation-%s",
                     dotted.c_str());
        // Without a registered address the text would be four zeros for each such port, and
        // unrelated printers would share one lock.
        valid = address != 0;
    } else {
        std::u16string device = m_szDeviceMutex;
        if (!device.empty() && device.find(u'{') != std::u16string::npos) {
            const std::size_t last = device.rfind(u'#');
            // With the last # at position 0, last - 1 would wrap to the largest value and the next
            // search would find the same # again.
            if (last != std::u16string::npos && last > 0) {
                const std::size_t before = device.rfind(u'#', last - 1);
                if (before != std::u16string::npos) {
                    // Takes the text between the last two # signs: for a#b#0042#{x} that is 0042,
                    // which parses as decimal 42 before being formatted as a serial number.
                    const std::u16string digits = device.substr(before + 1, last - before - 1);
                    const DWORD serial = wcstoul(digits.c_str(), nullptr, 10);
                    const std::u16string text = corvix::printer::FormatSerialNumber(serial);
                    _snwprintf_s(name, kMutexNameChars, _TRUNCATE,
                                 u"Global\\KWX-AtomicOperation-%s", text.c_str());
                    valid = true;
                }
            }
        }
    }
    corvix::CopyTo(m_szCmdMutex, kMutexNameChars, name);
    LMLOG(1, u"Cmd Mutex is:%s", name);
    if (!valid)
        return;
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (h == nullptr)
        h = CreatePortMutex(name);
    m_pCmds->SetCmdMutex(h);
}

// The result speaks for the device mutex only; a failure on the command mutex is logged and the
// device mutex is released regardless. ReleaseMutex fails when the calling thread is not the
// owner, so call this on the thread that waited.
int CQVCPort::ReleaseMutexes() {
    if (!ReleaseMutex(m_pCmds->GetCmdMutex()))
        LMLOG(1, u"ReleaseMutex() failed to release the cmd mutex.%d", GetLastError());
    const BOOL ok = ReleaseMutex(m_pCmds->GetDeviceMutex());
    if (ok)
        LMLOG(1, u"Released Mutexes:%s", m_szPortName);
    else
        LMLOG(1, u"ReleaseMutex() failed to release the device mutex.%d", GetLastError());
    return ok;
}

// Tries once on a network port and up to five times on USB, stopping at the first request that
// succeeds. The reply is not examined, and the caller is not told if the attempts fail.
void CQVCPort::CancelCurrentAction() {
    const int attempts = m_bNetworkPort ? 1 : 5;
    for (int i = 0; i < attempts; ++i) {
        QVCResponseHdr reply{};
        if (m_pCmds->TransceiveNoData(&reply, kCancelAction, m_dwActionId, 1, 0))
            break;
    }
}

bool CQVCPort::DeleteCurrentJob() {
    HANDLE printer = OpenPortPrinter();
    if (printer == nullptr)
        return false;
    const BOOL ok = SetJobW(printer, m_dwjobid, 0, nullptr, JOB_CONTROL_DELETE);
    ClosePrinter(printer);
    return ok == 1;
}

// Returns -1 when the printer does not answer, 0 when its reply cannot be parsed, and otherwise
// the state from the reply. WaitForPrinterReady relies on -1 being distinct from a reported state.
int CQVCPort::GetPrinterState() {
    std::vector<BYTE> buffer(8192);
    QVCResponseHdr reply{};
    // One byte less than the zero-filled buffer is offered, so the last byte stays 0 and the reply
    // can be read as a C string even at full length.
    const int ok = m_pCmds->TransceiveRead(&reply, kGetStatus, buffer.data(),
                                           static_cast<DWORD>(buffer.size() - 1), 10, 0);
    // Done before the result is tested, so the wrapped document is ended after a failed read too.
    if (m_bNetworkPort)
        EndWrappedDoc();
    if (!ok) {
        LMLOG(8, u"GetPrinterState::ERROR_ACCESS_DENIED1");
        return -1;
    }
    const char* text = reinterpret_cast<const char*>(buffer.data());
    LMLOG(1, u"GetPrinterState::XML\r\n %S", text);
    Corvix::QVGeneralStatus status{};
    if (!kwxlm::BindGetStatusGeneral(&status, text))
        return 0;
    return static_cast<int>(status.printer_state);
}

// Polls a network printer up to ten times and returns 1 as soon as it reports state 1, otherwise
// the last state seen. USB ports are not asked and get 3 at once.
int CQVCPort::WaitForPrinterReady() {
    if (!m_bNetworkPort)
        return 3;
    int state = -1;
    for (int pass = 0; pass < 10; ++pass) {
        state = GetPrinterState();
        LMLOG(1, u"Received %d from printer as status", state);
        if (state == 1) {
            // Status 0 with no text removes a busy message that an earlier pass may have set.
            PORT_INFO_3W info{0, nullptr, PORT_STATUS_TYPE_INFO};
            SetPortW(nullptr, m_szPortName, 3, reinterpret_cast<LPBYTE>(&info));
            return 1;
        }
        if (state == -1) {
            // A silent printer gets a random extra pause of 1 to 10 poll intervals, which is 1 to
            // 10 seconds on a network port. With the pause at the end of the pass, the wait is
            // about 2 to 11 seconds.
            Sleep(static_cast<DWORD>(ms_rand() % 10 + 1) * m_dwPollInterval);
        } else {
            LMLOG(8, u"WaitForPrinterReady::PrinterBusy");
            WCHAR text[256] = {};
            if (state == 4)
                corvix::printer::LoadResString(text, 256, 334);
            else if (state == 5)
                corvix::printer::LoadResString(text, 256, 489);
            // The text carries the message; states other than 4 and 5 send it empty.
            PORT_INFO_3W info{0xFFFFFFFFu, text, PORT_STATUS_TYPE_INFO};
            SetPortW(nullptr, m_szPortName, 3, reinterpret_cast<LPBYTE>(&info));
        }
        Sleep(static_cast<DWORD>(ms_rand() % 100 + 1000));
    }
    return state;
}

int CQVCPort::EndWrappedDoc() {
    if (!m_bNetworkPort)
        return 1;
    // Only the family's network port monitor knows the status-only end; another monitor's
    // port record is not ours to write.
    if (!IsCorvixPmTable(m_WrappedMonitor) || m_pCmds->GetPortHandle() == nullptr)
        return 1;
    // The flag must be set before the end call, which receives the same port record. The cast
    // relies on the table check above, which also proves that pfnEndDocPort is not null.
    static_cast<NetPort*>(m_pCmds->GetPortHandle())->statusOnly = 1;
    return m_WrappedMonitor.pfnEndDocPort(m_pCmds->GetPortHandle());
}

// Asks for the widest access first and steps down, so an account without administrative rights can
// still get a handle for plain use. The caller closes the handle. On failure the last error comes
// from the final, weakest attempt, and OpenPortEx reads it.
HANDLE CQVCPort::OpenPortPrinter() {
    for (ACCESS_MASK a : {PRINTER_ALL_ACCESS, PRINTER_ACCESS_ADMINISTER, PRINTER_ACCESS_USE}) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, a};
        HANDLE h = nullptr;
        if (OpenPrinterW(m_szPrinterName, &h, &d))
            return h;
    }
    return nullptr;
}

// The first match wins, so a busy printer that also has an error reads as busy. The size is in
// bytes: 64 bytes give room for 32 characters, terminator included. Returns 1 even when the buffer
// is missing or too small to write to.
int CQVCPort::GetReplyStatusText(const QVCResponseHdr& reply, WCHAR* buffer, DWORD bytes) {
    const WCHAR* text = u"No error";
    if (reply.flags & kReplyBusy)
        text = u"Busy..";
    else if (reply.flags & kReplyCancelling)
        text = u"Cancelling..";
    else if (reply.flags & kReplyInitializing)
        text = u"Initializing..";
    else if (reply.printerError || (reply.flags & kReplyErrorPresent) || reply.commandError)
        text = u"Has error";
    if (buffer && bytes >= sizeof(WCHAR))
        corvix::CopyTo(buffer, bytes / sizeof(WCHAR), text);
    return 1;
}

// Compares against the registry value on each call, so a changed port address is noticed. The
// result is kept here and passed on to m_pCmds while that exists.
BOOL CQVCPort::CheckWirelessAddress(DWORD address) {
    if (!m_bNetworkPort)
        return 0;
    m_bAddressMatch = GetPortIpAddress(m_szPortName) == address;
    if (m_pCmds)
        m_pCmds->SetAddressMatch(m_bAddressMatch);
    return m_bAddressMatch;
}

// Decides from a copied status block and the card's flags, and takes no lock itself. The fields
// are read with memcpy, so the block needs no particular alignment.
bool CQVCPort::IsCardInProgress(const ActiveCard& card) const {
    LONG printState = 0, magState = 0, position = 0;
    std::memcpy(&printState, card.status + 36, 4);
    std::memcpy(&magState, card.status + 40, 4);
    std::memcpy(&position, card.status + 52, 4);
    if (printState <= 6)
        return true;
    if (magState == 19 || magState == 20 || magState == 21)
        return true;
    if (position == 21 || position == 31 || position == 32)
        return true;
    // Past the state checks, a card stays in progress until one of the three flags is set: with
    // print state 7 and the other two values 0, it is finished once transferred is true.
    return !card.transferred && !card.laminated && !card.laminateInsert;
}

// Removes the first card with this action id and leaves the list alone if there is none. Returning
// right after the erase matters, since the iterator is no longer valid.
void CQVCPort::RemoveActiveCard(DWORD actionId) {
    corvix::CriticalSectionLock hold(m_cardsLock);
    for (auto it = m_vCards.begin(); it != m_vCards.end(); ++it) {
        if (it->actionId == actionId) {
            m_vCards.erase(it);
            return;
        }
    }
}

// The index is not checked and must be below the list size. The lock covers only the erase, so the
// caller must make sure the list has not changed since the index was found.
void CQVCPort::EraseCardAt(std::size_t index) {
    corvix::CriticalSectionLock hold(m_cardsLock);
    m_vCards.erase(m_vCards.begin() + static_cast<std::ptrdiff_t>(index));
}

void CQVCPort::ClearCards() {
    corvix::CriticalSectionLock hold(m_cardsLock);
    m_vCards.clear();
}

bool CQVCPort::HasActiveCardOfJob(DWORD jobId) const {
    corvix::CriticalSectionLock hold(m_cardsLock);
    for (const ActiveCard& c : m_vCards)
        if (c.jobId == jobId)
            return true;
    return false;
}

// Returns a copy made under the lock, so the text stays stable for the caller afterwards. The name
// shares m_cardsLock with the card list.
std::u16string CQVCPort::PrinterNameNow() const {
    corvix::CriticalSectionLock hold(m_cardsLock);
    return std::u16string(m_szPrinterName);
}

bool CQVCPort::IsPrinterNamed(std::u16string_view name) const {
    corvix::CriticalSectionLock hold(m_cardsLock);
    return corvix::IEquals(std::u16string_view(m_szPrinterName), name);
}

// Looks only in the list of aborted jobs, so 0 does not mean that the job is unknown to the
// spooler.
int CQVCPort::HasJobId(DWORD jobId) const {
    corvix::CriticalSectionLock hold(m_abortedLock);
    for (DWORD j : m_vAbortedJobs)
        if (j == jobId)
            return 1;
    return 0;
}

// Waiting takes the event and SetEvent gives it back, so the answer is read while no other holder
// has it. This blocks without limit while a holder keeps the event. A failed wait returns 0, which
// CheckPopupResult treats as no decision.
int CQVCPort::GetPopupResult() {
    if (WaitForSingleObject(m_hErrorWndEvent, INFINITE) == WAIT_FAILED)
        return 0;
    const int r = m_dwErrorWndStatus;
    SetEvent(m_hErrorWndEvent);
    return r;
}

// Turns the popup answer into an action: 2 marks the job cancelled and returns 2, 4 returns 1, and
// other answers return 0. Only the first two clear m_dwLastError, so an undecided error stays
// recorded.
int CQVCPort::CheckPopupResult() {
    const int answer = GetPopupResult();
    if (answer == 2) {
        m_bCancelJob = 1;
        LMLOG(8, u"resetting m_dwLastError");
        m_dwLastError = 0;
        return 2;
    }
    if (answer == 4) {
        LMLOG(8, u"resetting m_dwLastError");
        m_dwLastError = 0;
        return 1;
    }
    return 0;
}

// Returns 2 and sets m_bCancelJob when the spooler marks the current job as deleting or deleted.
// If the printer or job cannot be queried the answer is 0, so a failed query does not cancel
// printing.
int CQVCPort::IsJobDeleted() {
    HANDLE printer = OpenPortPrinter();
    if (printer == nullptr)
        return 0;
    std::vector<BYTE> buf(96);
    DWORD need = 0;
    BOOL ok = GetJobW(printer, m_dwjobid, 1, buf.data(), static_cast<DWORD>(buf.size()), &need);
    // The job's strings are stored in the buffer behind the structure, so 96 bytes may be too few;
    // the call is then repeated once with the size the spooler asked for.
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && need > 0) {
        buf.resize(need);
        ok = GetJobW(printer, m_dwjobid, 1, buf.data(), need, &need);
    }
    ClosePrinter(printer);
    if (!ok)
        return 0;
    const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
    if (job->Status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) {
        m_bCancelJob = 1;
        return 2;
    }
    return 0;
}

// Failure is reported as 0xFFFFFFFF, which has each attribute bit set, so compare with that value
// before testing single bits.
DWORD CQVCPort::GetPrinterAttributes() {
    HANDLE printer = OpenPortPrinter();
    if (printer == nullptr)
        return 0xFFFFFFFFu;
    DWORD need = 0, attributes = 0xFFFFFFFFu;
    // This call is expected to fail; it only fetches the size needed for the level 2 data and its
    // strings.
    GetPrinterW(printer, 2, nullptr, 0, &need);
    if (need > 0) {
        std::vector<BYTE> buf(need);
        if (GetPrinterW(printer, 2, buf.data(), need, &need))
            attributes = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data())->Attributes;
    }
    ClosePrinter(printer);
    return attributes;
}

// The count includes the job being printed, so one job gives 0 and two give 1. A failed query also
// gives 0.
int CQVCPort::HasMoreJobsInQueue() {
    HANDLE printer = OpenPortPrinter();
    if (printer == nullptr)
        return 0;
    DWORD need = 0;
    int more = 0;
    GetPrinterW(printer, 2, nullptr, 0, &need);
    if (need > 0) {
        std::vector<BYTE> buf(need);
        if (GetPrinterW(printer, 2, buf.data(), need, &need))
            more = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data())->cJobs > 1 ? 1 : 0;
    }
    ClosePrinter(printer);
    return more;
}

// Reads the address through the registry functions the spooler handed to the monitor, so
// MonitorInit must already be set. Returns 0 for a missing key, a missing value or a value of the
// wrong type.
DWORD GetPortIpAddress(LPCWSTR portName) {
    PMONITORINIT init = kwxlm::MonitorInit();
    if (init == nullptr || init->pMonitorReg == nullptr || portName == nullptr)
        return 0;
    WCHAR path[4096];
    _snwprintf_s(path, 4096, _TRUNCATE, u"%s\\%s", kNetPortsKey, portName);
    HANDLE key = nullptr;
    if (init->pMonitorReg->fpOpenKey(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE, &key,
                                     init->hSpooler) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, type = 0, size = sizeof value;
    if (init->pMonitorReg->fpQueryValue(key, u"IPADDRESS", &type, reinterpret_cast<PBYTE>(&value),
                                        &size, init->hSpooler) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        value = 0;
    // Reached whether or not the value was read, so the key is closed on both outcomes.
    init->pMonitorReg->fpCloseKey(key, init->hSpooler);
    return value;
}

// Recognises the monitor by the file name of the module that contains its pfnEndDocPort, ignoring
// the folder. EndWrappedDoc needs this before it treats a port handle as a NetPort.
bool IsCorvixPmTable(const MONITOR2& table) {
    if (table.pfnEndDocPort == nullptr)
        return false;
    HMODULE m = corvix::ModuleOfAddress(reinterpret_cast<const void*>(table.pfnEndDocPort));
    if (m == nullptr)
        return false;
    return corvix::IEquals(corvix::WidenAscii(corvix::ModulePath(m).filename().string()),
                           u"CorvixPM.dll");
}
