// Documents on a port: one TCP connection to port 9100 of the printer per document, opened by
// the first WritePort and closed by EndDocPort.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "base/wstr.h"
#include "internal.h"

namespace corvix::portmon {

namespace {

constexpr unsigned short kPrinterPort = 9100;

NetPort* PortOf(HANDLE h) {
    return static_cast<NetPort*>(h);
}

// Connects the port's socket to its printer; the Windows Sockets error (0 on success) is the
// last error.
BOOL ConnectToPrinter(NetPort* port) {
    HANDLE token = RevertToPrinterSelf();
    if (token == nullptr) {
        if (GetLastError() == 0)
            SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    int error = 0;
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET)
        error = WSAGetLastError();
    auto option = [&](int name, DWORD value) {
        if (error == 0 && setsockopt(s, SOL_SOCKET, name, reinterpret_cast<const char*>(&value),
                                     sizeof value) == SOCKET_ERROR)
            error = WSAGetLastError();
    };
    option(SO_REUSEADDR, 1);
    option(SO_SNDTIMEO, TimeoutMs());
    option(SO_RCVTIMEO, TimeoutMs());
    if (error == 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPrinterPort);
        to.sin_addr.s_addr = port->address;
        // Linux would take the wildcard address for this host; Winsock refuses it.
        if (port->address == INADDR_ANY)
            error = WSAEADDRNOTAVAIL;
        else if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR)
            error = WSAGetLastError();
    }
    option(SO_SNDBUF, 0);  // the stand-in keeps the system buffer (see winsock.cpp)
    if (error == 0) {
        port->socket = s;
    } else if (s != INVALID_SOCKET) {
        shutdown(s, SD_SEND);
        pollfd pfd{net::Descriptor(s), POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(std::min<DWORD>(TimeoutMs(), 1000))) > 0) {
            char drain[256];
            recv(s, drain, sizeof drain, 0);
        }
        closesocket(s);
        port->socket = INVALID_SOCKET;
    }
    ImpersonatePrinterClient(token);
    SetLastError(static_cast<DWORD>(error));
    return error == 0;
}

}  // namespace

void CloseConnection(NetPort* port, bool drain) {
    if (port->socket == INVALID_SOCKET)
        return;
    if (drain) {
        // Linux resets a connection that is closed with answers unread in it, and drops what
        // it still had to send: so the sending side ends first (after the last byte) and the
        // printer's answers are read until it closes, for at most the receive time-out.
        shutdown(port->socket, SD_SEND);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs());
        char buf[4096];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
            pollfd pfd{net::Descriptor(port->socket), POLLIN, 0};
            if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0)
                break;
            if (recv(port->socket, buf, sizeof buf, 0) <= 0)
                break;
        }
    }
    shutdown(port->socket, SD_BOTH);
    closesocket(port->socket);
    port->socket = INVALID_SOCKET;
}

BOOL StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD, LPBYTE) {
    NetPort* port = PortOf(hPort);
    if (port == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        Lock lock;
        if (port->flags & NETPORT_DOC_OPEN)
            return TRUE;
        port->flags |= NETPORT_DOC_OPEN;
        port->hPrinter = nullptr;
    }
    auto fail = [&] {
        delete[] port->printerName;
        port->printerName = nullptr;
        Lock lock;
        port->flags &= ~NETPORT_DOC_OPEN;
        return FALSE;
    };
    if (pPrinterName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return fail();
    }
    std::size_t n = wcslen(pPrinterName);
    port->printerName = new WCHAR[n + 1];
    std::copy_n(pPrinterName, n + 1, port->printerName);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(port->printerName, &printer, nullptr))
        return fail();
    port->hPrinter = printer;
    port->address = LoadPortAddress(port);
    port->jobId = JobId;
    return TRUE;
}

BOOL WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
    NetPort* port = PortOf(hPort);
    DWORD written = 0;
    if (pcbWritten)
        *pcbWritten = 0;
    if (port == nullptr || (pBuffer == nullptr && cbBuf > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (port->flags != NETPORT_DOC_OPEN || port->socket == INVALID_SOCKET) {
        // A write outside a document goes to the address the port has now.
        if (port->flags != NETPORT_DOC_OPEN)
            port->address = LoadPortAddress(port);
        if (!ConnectToPrinter(port))
            return FALSE;
        port->flags |= NETPORT_DOC_OPEN;
    }
    int error = 0;
    while (written < cbBuf) {
        int offer = static_cast<int>(std::min<DWORD>(cbBuf - written, INT_MAX));
        int k = send(port->socket, reinterpret_cast<const char*>(pBuffer) + written, offer, 0);
        if (k == SOCKET_ERROR) {
            error = WSAGetLastError();
            if (error != WSA_IO_PENDING)
                break;
            k = offer;
            error = 0;
        }
        written += static_cast<DWORD>(k);
        if (pcbWritten)
            *pcbWritten = written;
    }
    if (error == WSAECONNABORTED || error == WSAECONNRESET)
        CloseConnection(port, false);
    if (error != 0) {
        SetLastError(static_cast<DWORD>(error));
        return FALSE;
    }
    return TRUE;
}

BOOL ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
    NetPort* port = PortOf(hPort);
    if (pcbRead)
        *pcbRead = 0;
    if (port == nullptr || (pBuffer == nullptr && cbBuffer > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int want = static_cast<int>(std::min<DWORD>(cbBuffer, INT_MAX));
    int k = recv(port->socket, reinterpret_cast<char*>(pBuffer), want, 0);
    if (k != SOCKET_ERROR) {
        if (pcbRead)
            *pcbRead = static_cast<DWORD>(k);
        return TRUE;
    }
    int error = WSAGetLastError();
    if (error == WSAETIMEDOUT)
        CloseConnection(port, false);
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

BOOL EndDocPort(HANDLE hPort) {
    NetPort* port = PortOf(hPort);
    if (port == nullptr)
        return TRUE;
    if (port->statusOnly == 1) {
        CloseConnection(port, true);
        port->statusOnly = 0;
        return TRUE;
    }
    if (port->flags != NETPORT_DOC_OPEN)
        return TRUE;
    CloseConnection(port, true);
    // What was released is forgotten, so a later document that a bare WritePort opens ends
    // without touching it again.
    if (port->jobId != 0 && port->hPrinter != nullptr)
        SetJobW(port->hPrinter, port->jobId, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER);
    if (port->hPrinter != nullptr)
        ClosePrinter(port->hPrinter);
    port->hPrinter = nullptr;
    delete[] port->printerName;
    port->printerName = nullptr;
    port->jobId = 0;
    Lock lock;
    port->flags &= ~NETPORT_DOC_OPEN;
    return TRUE;
}

}  // namespace corvix::portmon
