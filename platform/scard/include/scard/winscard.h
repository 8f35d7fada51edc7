// The smart-card reader interface with Windows widths and result codes, over pcsc-lite (whose
// own headers, where DWORD is 64-bit, stay inside this library's sources). Tests put a fake
// reader in its place through the provider seam (scard/provider.h).
#pragma once

#include "base/wintypes.h"

using SCARDCONTEXT = ULONG_PTR;
using PSCARDCONTEXT = SCARDCONTEXT*;
using LPSCARDCONTEXT = SCARDCONTEXT*;
using SCARDHANDLE = ULONG_PTR;
using PSCARDHANDLE = SCARDHANDLE*;
using LPSCARDHANDLE = SCARDHANDLE*;
using LPCBYTE = const BYTE*;

struct SCARD_IO_REQUEST {
    DWORD dwProtocol;
    DWORD cbPciLength;
};
static_assert(sizeof(SCARD_IO_REQUEST) == 8);
using PSCARD_IO_REQUEST = SCARD_IO_REQUEST*;
using LPSCARD_IO_REQUEST = SCARD_IO_REQUEST*;
using LPCSCARD_IO_REQUEST = const SCARD_IO_REQUEST*;

constexpr DWORD SCARD_SCOPE_USER = 0;
constexpr DWORD SCARD_SCOPE_TERMINAL = 1;
constexpr DWORD SCARD_SCOPE_SYSTEM = 2;

constexpr DWORD SCARD_SHARE_EXCLUSIVE = 1;
constexpr DWORD SCARD_SHARE_SHARED = 2;
constexpr DWORD SCARD_SHARE_DIRECT = 3;

constexpr DWORD SCARD_PROTOCOL_UNDEFINED = 0x00000000;
constexpr DWORD SCARD_PROTOCOL_T0 = 0x00000001;
constexpr DWORD SCARD_PROTOCOL_T1 = 0x00000002;
constexpr DWORD SCARD_PROTOCOL_RAW = 0x00010000;
constexpr DWORD SCARD_PROTOCOL_Tx = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

constexpr DWORD SCARD_LEAVE_CARD = 0;
constexpr DWORD SCARD_RESET_CARD = 1;
constexpr DWORD SCARD_UNPOWER_CARD = 2;
constexpr DWORD SCARD_EJECT_CARD = 3;

constexpr DWORD SCARD_AUTOALLOCATE = 0xFFFFFFFFu;

constexpr DWORD SCARD_CLASS_IFD_PROTOCOL = 8;
constexpr DWORD SCARD_CLASS_ICC_STATE = 9;
constexpr DWORD SCARD_ATTR_VALUE(DWORD cls, DWORD tag) {
    return (cls << 16) | tag;
}
constexpr DWORD SCARD_ATTR_CURRENT_PROTOCOL_TYPE =
    SCARD_ATTR_VALUE(SCARD_CLASS_IFD_PROTOCOL, 0x0201);
constexpr DWORD SCARD_ATTR_ATR_STRING = SCARD_ATTR_VALUE(SCARD_CLASS_ICC_STATE, 0x0303);

// The Windows reader control code: CTL_CODE(FILE_DEVICE_SMARTCARD, code, METHOD_BUFFERED,
// FILE_ANY_ACCESS).
constexpr DWORD FILE_DEVICE_SMARTCARD = 0x00000031;
constexpr DWORD SCARD_CTL_CODE(DWORD code) {
    return (FILE_DEVICE_SMARTCARD << 16) | (code << 2);
}

constexpr LONG ScardResult(DWORD v) {
    return static_cast<LONG>(v);
}
constexpr LONG SCARD_S_SUCCESS = 0;
constexpr LONG SCARD_F_INTERNAL_ERROR = ScardResult(0x80100001u);
constexpr LONG SCARD_E_CANCELLED = ScardResult(0x80100002u);
constexpr LONG SCARD_E_INVALID_HANDLE = ScardResult(0x80100003u);
constexpr LONG SCARD_E_INVALID_PARAMETER = ScardResult(0x80100004u);
constexpr LONG SCARD_E_INVALID_TARGET = ScardResult(0x80100005u);
constexpr LONG SCARD_E_NO_MEMORY = ScardResult(0x80100006u);
constexpr LONG SCARD_F_WAITED_TOO_LONG = ScardResult(0x80100007u);
constexpr LONG SCARD_E_INSUFFICIENT_BUFFER = ScardResult(0x80100008u);
constexpr LONG SCARD_E_UNKNOWN_READER = ScardResult(0x80100009u);
constexpr LONG SCARD_E_TIMEOUT = ScardResult(0x8010000Au);
constexpr LONG SCARD_E_SHARING_VIOLATION = ScardResult(0x8010000Bu);
constexpr LONG SCARD_E_NO_SMARTCARD = ScardResult(0x8010000Cu);
constexpr LONG SCARD_E_UNKNOWN_CARD = ScardResult(0x8010000Du);
constexpr LONG SCARD_E_CANT_DISPOSE = ScardResult(0x8010000Eu);
constexpr LONG SCARD_E_PROTO_MISMATCH = ScardResult(0x8010000Fu);
constexpr LONG SCARD_E_NOT_READY = ScardResult(0x80100010u);
constexpr LONG SCARD_E_INVALID_VALUE = ScardResult(0x80100011u);
constexpr LONG SCARD_F_COMM_ERROR = ScardResult(0x80100013u);
constexpr LONG SCARD_F_UNKNOWN_ERROR = ScardResult(0x80100014u);
constexpr LONG SCARD_E_READER_UNAVAILABLE = ScardResult(0x80100017u);
constexpr LONG SCARD_E_NO_SERVICE = ScardResult(0x8010001Du);
constexpr LONG SCARD_E_SERVICE_STOPPED = ScardResult(0x8010001Eu);
constexpr LONG SCARD_E_UNSUPPORTED_FEATURE = ScardResult(0x80100022u);
constexpr LONG SCARD_E_NO_READERS_AVAILABLE = ScardResult(0x8010002Eu);
constexpr LONG SCARD_W_UNRESPONSIVE_CARD = ScardResult(0x80100066u);
constexpr LONG SCARD_W_UNPOWERED_CARD = ScardResult(0x80100067u);
constexpr LONG SCARD_W_RESET_CARD = ScardResult(0x80100068u);
constexpr LONG SCARD_W_REMOVED_CARD = ScardResult(0x80100069u);

extern "C" {
extern const SCARD_IO_REQUEST g_rgSCardT0Pci;
extern const SCARD_IO_REQUEST g_rgSCardT1Pci;
extern const SCARD_IO_REQUEST g_rgSCardRawPci;
}
#define SCARD_PCI_T0 (&g_rgSCardT0Pci)
#define SCARD_PCI_T1 (&g_rgSCardT1Pci)
#define SCARD_PCI_RAW (&g_rgSCardRawPci)

extern "C" {
LONG SCardEstablishContext(DWORD dwScope, LPCVOID pvReserved1, LPCVOID pvReserved2,
                           LPSCARDCONTEXT phContext);
LONG SCardReleaseContext(SCARDCONTEXT hContext);
LONG SCardIsValidContext(SCARDCONTEXT hContext);
// A UTF-16 multi-string of the reader names (each NUL-terminated, one more NUL at the end).
// A null buffer asks the size in characters; too small a buffer gives
// SCARD_E_INSUFFICIENT_BUFFER with the size needed. mszGroups is ignored (all readers).
LONG SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR mszGroups, LPWSTR mszReaders,
                       LPDWORD pcchReaders);
LONG SCardConnectW(SCARDCONTEXT hContext, LPCWSTR szReader, DWORD dwShareMode,
                   DWORD dwPreferredProtocols, LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol);
LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition);
LONG SCardTransmit(SCARDHANDLE hCard, LPCSCARD_IO_REQUEST pioSendPci, LPCBYTE pbSendBuffer,
                   DWORD cbSendLength, LPSCARD_IO_REQUEST pioRecvPci, LPBYTE pbRecvBuffer,
                   LPDWORD pcbRecvLength);
// dwControlCode is the Windows form SCARD_CTL_CODE(n); any other code is refused.
LONG SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID lpInBuffer, DWORD cbInBufferSize,
                  LPVOID lpOutBuffer, DWORD cbOutBufferSize, LPDWORD lpBytesReturned);
// A null buffer asks the size; too small a buffer gives SCARD_E_INSUFFICIENT_BUFFER.
LONG SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr, LPDWORD pcbAttrLen);
}
