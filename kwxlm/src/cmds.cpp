/*
 * Frames commands for the printer, sends them through the wrapped port monitor and reads back a
 * response header with its optional payload. The calls with or without payload and buffer meet in
 * Transceive, which opens the port by reference count, takes the device and command mutexes, makes
 * the exchange and lets go again. A start action keeps the mutexes, so the data writes that follow
 * run under them until the end action gives them back. Bulk data and UDP status requests have
 * their own paths. Replies also refresh a shared free memory figure.
 */
#include "kwxlm/cmds.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "base/sync.h"
#include "base/sysinfo.h"
#include "base/time.h"
#include "base/winerror.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"

namespace {

// Shared by all instances and atomic, so it can be changed while other threads wait. Each wait
// loads it anew, so taking both mutexes can last up to twice this value.
std::atomic<DWORD> g_mutexWait{CQVCCmds::kDefaultMutexWait};

// The header starts zeroed, so a field not set here goes out as 0. The payload argument counts
// only the bytes after the header.
QVCHdr MakeHeader(BYTE command, BYTE selector, BYTE argument, DWORD value, DWORD payload) {
    QVCHdr h{};
    std::memcpy(h.magic, "QVC1", 4);
    h.command = command;
    h.selector = selector;
    h.argument = argument;
    h.value = value;
    h.payloadLength = payload;
    return h;
}

// The busy bit is added to the flags already there, and the other fields keep their values.
void MarkFailed(QVCResponseHdr* reply) {
    if (reply == nullptr)
        return;
    reply->flags |= kReplyBusy;
    reply->commandError = kReplyNotConnected;
}

// An abandoned mutex is owned by the waiter too. Counting that as a failure would leave it held
// with nobody to release it.
bool TakeMutex(HANDLE h) {
    const DWORD r = WaitForSingleObject(h, g_mutexWait.load());
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

}  // namespace

void CQVCCmds::SetMutexWait(DWORD ms) {
    g_mutexWait.store(ms);
}

CQVCCmds::CQVCCmds(WCHAR* portName, WCHAR* printerName, BOOL networkPort, DWORD maxRead,
                   const MONITOR2* wrapped, CQVCPort* port, WCHAR* deviceMutexName,
                   WCHAR* cmdMutexName)
    : m_pszPrinterName(printerName),
      m_bNetworkPort(networkPort),
      m_pszPortName(portName),
      m_dwMaxRead(maxRead ? maxRead : 65536),
      m_pszDeviceMutexName(deviceMutexName),
      m_pszCmdMutexName(cmdMutexName),
      m_pPort(port) {
    if (wrapped)
        std::memcpy(&m_Monitor, wrapped, 160);
}

CQVCCmds::~CQVCCmds() {
    if (m_hDeviceMutex)
        CloseHandle(m_hDeviceMutex);
    if (m_hCmdMutex)
        CloseHandle(m_hCmdMutex);
}

// Only the first reference opens the port: fetch_add returns the old count, so a caller that finds
// 1 or more returns at once and its document arguments go unused. The lock stays held during the
// open, so no second caller is told of success before the outcome is known.
int CQVCCmds::AcquirePort(LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
    std::lock_guard lock(m_docMutex);
    if (m_lPortRefs.fetch_add(1) > 0)
        return 1;
    if (m_bNetworkPort && m_bOffline) {
        LMLOG(1, u"pfnStartDocPort() failing since printer is offline");
    } else if (m_Monitor.pfnStartDocPort &&
               m_Monitor.pfnStartDocPort(m_hPort, printerName, jobId, level, docInfo)) {
        LMLOG(1, u"AcquirePort - Opened");
        if (m_hDeviceMutex == nullptr && m_pPort)
            m_pPort->CreateMutexes();
        return 1;
    }
    LMLOG(8, u"%s pfnStartDocPort() failed:%d", m_pszPortName, GetLastError());
    // Takes back the reference counted above, so the next caller tries the open again.
    m_lPortRefs.fetch_sub(1);
    return 0;
}

// Pairs with one successful AcquirePort; releasing after a failed one would upset the count.
// fetch_sub returns the old value, so 1 marks the last holder, which ends the document.
int CQVCCmds::ReleasePort() {
    std::lock_guard lock(m_docMutex);
    LMLOG(1, u"ReleasePort");
    if (m_lPortRefs.fetch_sub(1) == 1) {
        LMLOG(1, u"ReleasePort - closing");
        return m_Monitor.pfnEndDocPort ? m_Monitor.pfnEndDocPort(m_hPort) : 1;
    }
    return 1;
}

// Takes the device mutex first and the command mutex second. Keep that order in any code that
// needs both, or two threads could each hold one and wait for the other. Handles that do not exist
// yet are created on demand.
int CQVCCmds::AcquireMutexes() {
    if (m_hDeviceMutex == nullptr) {
        if (m_pPort)
            m_pPort->CreateMutexes();
    } else if (m_hCmdMutex == nullptr) {
        if (m_pPort)
            m_pPort->CreateCommandMutex();
    }
    // The create calls report nothing here, so the handles themselves tell whether creation
    // worked.
    if (m_hDeviceMutex == nullptr || m_hCmdMutex == nullptr) {
        LMLOG(8, u"No valid mutex available");
        return 0;
    }
    if (!TakeMutex(m_hDeviceMutex)) {
        LMLOG(8, u"[%d]Failed to acquire device mutex %s for port %s Error:%d",
              GetCurrentThreadId(), m_pszDeviceMutexName, m_pszPortName, WAIT_TIMEOUT);
        return 0;
    }
    if (!TakeMutex(m_hCmdMutex)) {
        // Without this the caller, told of failure, would go on holding the device mutex.
        ReleaseMutex(m_hDeviceMutex);
        LMLOG(8, u"[%d]Failed to acquire cmd mutex %s for port %s Error:%d", GetCurrentThreadId(),
              m_pszCmdMutexName, m_pszPortName, WAIT_TIMEOUT);
        return 0;
    }
    LMLOG(1, u"[%d]Acquired mutexes for port %s", GetCurrentThreadId(), m_pszPortName);
    return 1;
}

// Must run on the thread that acquired the mutexes, since a Win32 mutex belongs to its thread.
// They are released in reverse order; a failure on the command mutex is only logged, and the
// result speaks for the device mutex.
int CQVCCmds::ReleaseMutexes() {
    if (!ReleaseMutex(m_hCmdMutex))
        LMLOG(1, u"[%d]%s ReleaseMutex() failed to release the cmd mutex.%d", GetCurrentThreadId(),
              m_pszPortName, GetLastError());
    const BOOL ok = ReleaseMutex(m_hDeviceMutex);
    if (ok)
        LMLOG(1, u"[%d]Released Mutexes for port %s", GetCurrentThreadId(), m_pszPortName);
    else
        LMLOG(1, u"[%d]%s ReleaseMutex() failed to release the device mutex.%d",
              GetCurrentThreadId(), m_pszPortName, GetLastError());
    return ok;
}

// A network port gets one attempt, other ports five with 50 ms between them, so at most 200 ms of
// sleeping. True means that a write call succeeded, not that the whole header went out: callers
// must look at written and send the rest.
bool CQVCCmds::WriteHeader(const BYTE* header, DWORD* written, BOOL* result) {
    const int attempts = m_bNetworkPort ? 1 : 5;
    for (int i = 0; i < attempts; ++i) {
        *written = 0;
        *result = m_Monitor.pfnWritePort
                      ? m_Monitor.pfnWritePort(m_hPort, const_cast<LPBYTE>(header), sizeof(QVCHdr),
                                               written)
                      : FALSE;
        if (*result)
            return true;
        LMLOG(8, u"SendCommand() failed to send QVCHdr. Error:%d", GetLastError());
        if (i + 1 < attempts)
            Sleep(50);
    }
    return false;
}

// The buffer holds header and payload back to back and must be at least one header long. Only the
// header write is retried; a failed payload write ends the command.
int CQVCCmds::SendCommand(const BYTE* buffer, DWORD total) {
    DWORD written = 0;
    BOOL result = FALSE;
    if (!WriteHeader(buffer, &written, &result))
        return 0;
    // Whatever the header write left, and the payload, follow in as many writes as it takes.
    DWORD done = written > total ? total : written;
    while (done < total) {
        DWORD n = 0;
        if (!m_Monitor.pfnWritePort(m_hPort, const_cast<LPBYTE>(buffer + done), total - done, &n)) {
            LMLOG(8, u"SendCommand() failed to send payload. Error:%d", GetLastError());
            return 0;
        }
        // A write that takes nothing would loop forever, and a count above the remainder would
        // push done past the end.
        if (n == 0 || n > total - done)
            return 0;
        done += n;
    }
    return 1;
}

// Reads until `count` bytes have arrived; a read that brings nothing fails.
bool CQVCCmds::ReadExactly(BYTE* buffer, DWORD count, const WCHAR* what) {
    DWORD done = 0;
    while (done < count) {
        // No single request exceeds m_dwMaxRead. With 100000 bytes wanted and a limit of 65536,
        // the requests are 65536 and then 34464 if each is filled.
        DWORD want = count - done;
        if (want > m_dwMaxRead)
            want = m_dwMaxRead;
        DWORD got = 0;
        const BOOL ok = m_Monitor.pfnReadPort
                            ? m_Monitor.pfnReadPort(m_hPort, buffer + done, want, &got)
                            : FALSE;
        if (!ok || got == 0 || got > want) {
            LMLOG(8, what, GetLastError());
            return false;
        }
        done += got;
    }
    return true;
}

// On entry length is the buffer's size, on success the bytes received, header included. On failure
// it keeps the size.
int CQVCCmds::ReceiveResponse(BYTE* buffer, DWORD* length) {
    // Clears an older error, so that the failure logs below do not report it.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = *length;
    if (size < sizeof(QVCResponseHdr))
        return 0;
    if (!ReadExactly(buffer, sizeof(QVCResponseHdr),
                     u"ReceiveResponse() failed to read response header. Error:%d"))
        return 0;
    DWORD n = 0;
    std::memcpy(&n, buffer + 28, 4);
    if (n != 0) {
        // Size is known to cover the header, so the subtraction cannot wrap, while adding the
        // header size to a huge n could.
        if (n > size - sizeof(QVCResponseHdr))
            return 0;
        if (!ReadExactly(buffer + sizeof(QVCResponseHdr), n,
                         u"ReceiveResponse() failed to read payload. Error:%d"))
            return 0;
    }
    *length = n + sizeof(QVCResponseHdr);
    return 1;
}

// The value in a reply to a start action is not taken as free memory, so the last figure stays.
void CQVCCmds::NoteFreeMemory(const QVCResponseHdr& reply) {
    if (reply.replyType != kStartAction)
        m_dwFreeMemory.store(reply.value);
}

// A null buffer means that no reply payload is expected. With mark set, a failure is also written
// into reply; without it reply stays untouched unless the exchange succeeds.
int CQVCCmds::Transceive(QVCResponseHdr* reply, const QVCHdr& header, const BYTE* payload,
                         DWORD payloadLength, BYTE* buffer, DWORD capacity, bool mark) {
    std::vector<BYTE> out(sizeof header + payloadLength);
    std::memcpy(out.data(), &header, sizeof header);
    if (payloadLength)
        std::memcpy(out.data() + sizeof header, payload, payloadLength);
    const bool reading = buffer != nullptr;
    // Without a buffer there is room for the header alone, so a reply that carries a payload makes
    // ReceiveResponse fail.
    std::vector<BYTE> in(sizeof(QVCResponseHdr) + (reading ? capacity : 0));

    static const WCHAR kDocName[] = u"Test";
    static const WCHAR kRaw[] = u"RAW";
    DOC_INFO_1W doc{const_cast<LPWSTR>(kDocName), nullptr, const_cast<LPWSTR>(kRaw)};
    if (!AcquirePort(m_pszPrinterName, 0, 1, reinterpret_cast<LPBYTE>(&doc))) {
        if (mark)
            MarkFailed(reply);
        return 0;
    }
    const BYTE command = header.command;
    // Write data and end action run under the mutexes their start action took, so they do not wait
    // for them again.
    const bool locks = command != kWriteData && command != kEndAction;
    if (locks && !AcquireMutexes()) {
        LMLOG(8, u"CQVCCmds::Transceive Failed to acquire device lock");
        ReleasePort();
        if (mark)
            MarkFailed(reply);
        return 0;
    }
    DWORD length = static_cast<DWORD>(in.size());
    bool received = false;
    if (SendCommand(out.data(), static_cast<DWORD>(out.size())))
        received = ReceiveResponse(in.data(), &length) != 0;
    // Start action and write data leave the mutexes held. The end action releases them without
    // having taken them here, and other commands release what they took above.
    if (command != kStartAction && command != kWriteData)
        ReleaseMutexes();
    QVCResponseHdr got{};
    if (received)
        std::memcpy(&got, in.data(), sizeof got);
    if (received && length >= sizeof(QVCResponseHdr))
        NoteFreeMemory(got);
    bool ok = received;
    if (ok && reading) {
        const DWORD n = length - static_cast<DWORD>(sizeof(QVCResponseHdr));
        // A read must bring at least one byte: a reply of only a header counts as a failure here.
        ok = n > 0 && n <= capacity;
        if (ok)
            std::memcpy(buffer, in.data() + sizeof(QVCResponseHdr), n);
    }
    if (ok && reply)
        *reply = got;
    ReleasePort();
    if (!ok) {
        if (mark)
            MarkFailed(reply);
        return 0;
    }
    return 1;
}

int CQVCCmds::TransceiveNoData(QVCResponseHdr* reply, BYTE command, DWORD value, BYTE selector,
                               BYTE argument) {
    return Transceive(reply, MakeHeader(command, selector, argument, value, 0), nullptr, 0, nullptr,
                      0, true);
}

int CQVCCmds::TransceiveWrite(QVCResponseHdr* reply, BYTE command, const BYTE* payload,
                              DWORD length, DWORD value, BYTE selector, BYTE argument) {
    return Transceive(reply, MakeHeader(command, selector, argument, value, length), payload,
                      length, nullptr, 0, true);
}

int CQVCCmds::TransceiveRead(QVCResponseHdr* reply, BYTE command, BYTE* buffer, DWORD capacity,
                             BYTE selector, BYTE argument) {
    // Passed on, a null buffer would be read as "no payload expected" and a bare header would
    // count as success.
    if (buffer == nullptr) {
        MarkFailed(reply);
        return 0;
    }
    return Transceive(reply, MakeHeader(command, selector, argument, capacity, 0), nullptr, 0,
                      buffer, capacity, true);
}

int CQVCCmds::TransceiveWriteRead(QVCResponseHdr* reply, BYTE command, const BYTE* payload,
                                  DWORD length, BYTE* buffer, DWORD capacity, BYTE selector,
                                  BYTE argument) {
    if (buffer == nullptr) {
        MarkFailed(reply);
        return 0;
    }
    return Transceive(reply, MakeHeader(command, selector, argument, capacity, length), payload,
                      length, buffer, capacity, true);
}

// The timeout applies to the UDP path only, where 0 becomes 20000. On the other path mark is
// false, so a failed request leaves reply as it was.
int CQVCCmds::TransceiveStatus(QVCResponseHdr* reply, DWORD timeout) {
    if (m_bNetworkPort && !m_bAddressMatch)
        return TransceiveUdp(reply, timeout ? timeout : 20000);
    return Transceive(reply, MakeHeader(kGetStatus, 0, 0, sizeof(QVCResponseHdr), 0), nullptr, 0,
                      nullptr, 0, false);
}

// Takes neither the port reference nor the mutexes, so the caller must already hold both. An empty
// write succeeds without touching the port.
int CQVCCmds::TransceiveWriteData(QVCResponseHdr* reply, const BYTE* data, DWORD length) {
    if (length == 0)
        return 1;
    QVCResponseHdr scratch{};
    if (reply == nullptr)
        reply = &scratch;
    for (DWORD at = 0; at < length;) {
        // The last piece takes the remainder: two full pieces and 10 bytes over give three rounds,
        // the third of 10 bytes.
        const DWORD piece = length - at > kMaxPiece ? kMaxPiece : length - at;
        // The argument is 1 when there is no address match, and in just that case a reply is read
        // after each piece.
        QVCHdr h = MakeHeader(kWriteData, 0, m_bAddressMatch ? 0 : 1, 0, piece);
        DWORD written = 0;
        BOOL result = FALSE;
        if (!WriteHeader(reinterpret_cast<const BYTE*>(&h), &written, &result) || result != 1)
            return 0;
        for (DWORD done = written; done < sizeof h;) {
            DWORD n = 0;
            if (!m_Monitor.pfnWritePort(m_hPort, reinterpret_cast<LPBYTE>(&h) + done,
                                        sizeof h - done, &n) ||
                n == 0 || n > sizeof h - done)
                return 0;
            done += n;
        }
        for (DWORD done = 0; done < piece;) {
            DWORD n = 0;
            BOOL ok = m_Monitor.pfnWritePort(m_hPort, const_cast<LPBYTE>(data + at + done),
                                             piece - done, &n);
            if (!ok || n == 0 || n > piece - done) {
                LMLOG(8, u"SendCommand() failed. Error:%d", GetLastError());
                return 0;
            }
            done += n;
        }
        if (!m_bAddressMatch) {
            SetLastError(ERROR_SUCCESS);
            if (!ReadExactly(reinterpret_cast<BYTE*>(reply), sizeof(QVCResponseHdr),
                             u"ReceiveResponse() failed to read response header. Error:%d"))
                return 0;
            const DWORD n = reply->payloadLength;
            // A payload must fit the drop buffer below, which is one header in size.
            if (n >= sizeof(QVCResponseHdr))
                return 0;
            BYTE drop[sizeof(QVCResponseHdr)];
            // The payload is read and thrown away, or the next piece's reply would start in the
            // middle of this one.
            if (n > 0 &&
                !ReadExactly(drop, n, u"ReceiveResponse() failed to read payload. Error:%d"))
                return 0;
            NoteFreeMemory(*reply);
            if (m_bAbortOnFatalWrite && (reply->commandError || reply->printerError) &&
                !(reply->flags & kReplyFault)) {
                // The printer error goes before the command error. With the fault bit clear, 6010
                // stops the transfer while 3014 lets it go on; the next piece then overwrites
                // reply.
                const DWORD e = reply->printerError ? reply->printerError : reply->commandError;
                if (e == 3013 || e == 3017 || (e >= 6009 && e <= 6014))
                    return 0;
            }
        }
        at += piece;
    }
    return 1;
}

// Bypasses the port monitor and so needs no AcquirePort, but still takes both mutexes to keep out
// other commands.
int CQVCCmds::TransceiveUdp(QVCResponseHdr* reply, DWORD timeout) {
    const DWORD address = GetPortIpAddress(m_pszPortName);
    if (!AcquireMutexes()) {
        LMLOG(8, u"CQVCCmds::Transceive Failed to acquire device lock");
        return 0;
    }
    int result = 0;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s >= 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9100);
        // Stored without conversion, so GetPortIpAddress has to deliver network byte order.
        to.sin_addr.s_addr = address;
        QVCHdr h = MakeHeader(kGetStatus, 0, 0, sizeof(QVCResponseHdr), 0);
        BYTE got[sizeof(QVCResponseHdr)] = {};
        DWORD length = 0;
        if (::sendto(s, &h, sizeof h, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(sizeof h))
            result = ReceiveUdpReply(s, address, got, sizeof got, &length, timeout);
        ::close(s);
        if (result && length >= sizeof(QVCResponseHdr)) {
            QVCResponseHdr r{};
            std::memcpy(&r, got, sizeof r);
            NoteFreeMemory(r);
            if (reply)
                *reply = r;
        }
    }
    // Reached also when the socket or the send fails, so the mutexes are freed on each path after
    // they were taken.
    ReleaseMutexes();
    return result;
}
