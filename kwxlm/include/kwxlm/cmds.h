// CQVCCmds: the port object's printer command transport. Commands go over the wrapped port
// monitor's port inside a RAW document; the header-only status query of a network printer goes
// as a UDP datagram to port 9100 unless the queue reaches the printer by its wireless address.
// Two named mutexes per printer serialise every command of every port object and process.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "base/wintypes.h"
#include "kwxlm/protocol.h"
#include "spooler/winsplp.h"

class CQVCPort;

class CQVCCmds {
public:
    static constexpr DWORD kMaxPiece = 0x80000;
    static constexpr DWORD kDefaultMutexWait = 30000;

    CQVCCmds(WCHAR* portName, WCHAR* printerName, BOOL networkPort, DWORD maxRead,
             const MONITOR2* wrapped, CQVCPort* port, WCHAR* deviceMutexName, WCHAR* cmdMutexName);
    ~CQVCCmds();
    CQVCCmds(const CQVCCmds&) = delete;
    CQVCCmds& operator=(const CQVCCmds&) = delete;

    HANDLE GetPortHandle() const { return m_hPort; }
    void SetPortHandle(HANDLE h) { m_hPort = h; }
    void SetOffline(bool offline) { m_bOffline = offline ? 1 : 0; }
    bool IsOffline() const { return m_bOffline != 0; }
    HANDLE GetDeviceMutex() const { return m_hDeviceMutex; }
    void SetDeviceMutex(HANDLE h) { m_hDeviceMutex = h; }
    HANDLE GetCmdMutex() const { return m_hCmdMutex; }
    void SetCmdMutex(HANDLE h) { m_hCmdMutex = h; }
    DWORD GetFreeMemory() const { return m_dwFreeMemory.load(); }
    void SetAddressMatch(BOOL match) { m_bAddressMatch = match; }
    BOOL GetAddressMatch() const { return m_bAddressMatch; }
    void SetAbortOnFatalWrite(BOOL abort) { m_bAbortOnFatalWrite = abort; }
    LONG PortRefs() const { return m_lPortRefs.load(); }

    // Port document: the first user opens it, the last one ends it. A user that comes while
    // the first one's StartDocPort runs waits for it.
    int AcquirePort(LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
    int ReleasePort();

    int AcquireMutexes();
    int ReleaseMutexes();

    int SendCommand(const BYTE* buffer, DWORD total);
    // size: the buffer's size including the header; out: 32 plus the payload length.
    int ReceiveResponse(BYTE* buffer, DWORD* length);

    int TransceiveNoData(QVCResponseHdr* reply, BYTE command, DWORD value, BYTE selector,
                         BYTE argument);
    int TransceiveWrite(QVCResponseHdr* reply, BYTE command, const BYTE* payload, DWORD length,
                        DWORD value, BYTE selector, BYTE argument);
    int TransceiveRead(QVCResponseHdr* reply, BYTE command, BYTE* buffer, DWORD capacity,
                       BYTE selector, BYTE argument);
    int TransceiveWriteRead(QVCResponseHdr* reply, BYTE command, const BYTE* payload, DWORD length,
                            BYTE* buffer, DWORD capacity, BYTE selector, BYTE argument);
    int TransceiveWriteData(QVCResponseHdr* reply, const BYTE* data, DWORD length);
    // timeout in ms, 0 = 20000.
    int TransceiveStatus(QVCResponseHdr* reply, DWORD timeout);

    // Tests lower the wait for each of the two mutexes.
    static void SetMutexWait(DWORD ms);

private:
    int Transceive(QVCResponseHdr* reply, const QVCHdr& header, const BYTE* payload,
                   DWORD payloadLength, BYTE* buffer, DWORD capacity, bool mark);
    int TransceiveUdp(QVCResponseHdr* reply, DWORD timeout);
    bool WriteHeader(const BYTE* header, DWORD* written, BOOL* result);
    bool ReadExactly(BYTE* buffer, DWORD count, const WCHAR* what);
    void NoteFreeMemory(const QVCResponseHdr& reply);

    BOOL m_bAbortOnFatalWrite = 0;
    WCHAR* m_pszPrinterName;
    BOOL m_bNetworkPort;
    BOOL m_bAddressMatch = 0;
    WCHAR* m_pszPortName;
    MONITOR2 m_Monitor{};  // the first 160 bytes of the wrapped table
    HANDLE m_hPort = nullptr;
    DWORD m_dwMaxRead;
    HANDLE m_hDeviceMutex = nullptr;
    HANDLE m_hCmdMutex = nullptr;
    std::atomic<DWORD> m_dwFreeMemory{0};
    WCHAR* m_pszDeviceMutexName;
    WCHAR* m_pszCmdMutexName;
    std::atomic<LONG> m_lPortRefs{0};
    std::atomic<BYTE> m_bOffline{0};
    CQVCPort* m_pPort;
    std::mutex m_docMutex;  // the document's open and end
};

// Joins the datagrams of one UDP reply into `reply` (of `size` bytes): the first (sequence 1)
// body starts with the reply header, later ones carry payload only. No offset passes the bytes a
// datagram holds, and 32 plus the payload length never passes `size`.
class UdpReplyJoiner {
public:
    UdpReplyJoiner(BYTE* reply, DWORD size);
    // 1 when the reply is whole, 0 when the datagram is refused (the reply is then lost), -1
    // when more datagrams are needed.
    int Add(const char* datagram, std::size_t length);
    DWORD length() const { return expected_; }

private:
    BYTE* reply_;
    DWORD size_;
    bool first_ = false;
    DWORD received_ = 0, expected_ = 0;
};

// The UDP reply of a status query, joined from its datagrams: only datagrams from `printer`
// (network byte order) and port 9100 count. 1 with `*length` = 32 plus the payload length when
// the whole reply arrived, else 0.
int ReceiveUdpReply(int socket, DWORD printer, BYTE* reply, DWORD size, DWORD* length,
                    DWORD timeoutMs);
