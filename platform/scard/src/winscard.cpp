// The Windows reader calls: argument and buffer rules here, the work in the provider.
#include "scard/winscard.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/wstr.h"
#include "pcsc_provider.h"
#include "scard/provider.h"

extern "C" {
// SCardTransmit reads only dwProtocol from the block a caller passes; the length field is not
// looked at here.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace corvix::scard {

namespace {
// Null means no replacement is set and calls go to PcscProvider. The pointer is not owned, so a
// provider set here must outlive its use.
std::atomic<Provider*> g_provider{nullptr};

// Loads the pointer once, so the null test and the dereference see the same value even if
// SetProvider runs in between.
Provider& Current() {
    Provider* p = g_provider.load();
    return p ? *p : PcscProvider();
}

// Copies a result into a caller's buffer by the Windows size rules.
LONG CopyOut(const std::vector<std::uint8_t>& data, LPBYTE buffer, LPDWORD length) {
    // The capacity has to be saved before the needed size overwrites it. With 20 bytes of data and
    // a length of 4, the caller gets the error and a length of 20, and the buffer stays untouched.
    const DWORD have = *length;
    *length = static_cast<DWORD>(data.size());
    // A null buffer is a size query and succeeds whatever length came in.
    if (!buffer)
        return SCARD_S_SUCCESS;
    if (data.size() > have)
        return SCARD_E_INSUFFICIENT_BUFFER;
    if (!data.empty())
        std::memcpy(buffer, data.data(), data.size());
    return SCARD_S_SUCCESS;
}
}  // namespace

// Returns the provider that was set before, or null, so a caller can put it back later. Handles
// are not tied to a provider: one opened earlier is passed to whichever provider is current at the
// next call.
Provider* SetProvider(Provider* provider) {
    return g_provider.exchange(provider);
}

}  // namespace corvix::scard

using corvix::scard::Current;

extern "C" LONG SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
    if (!phContext)
        return SCARD_E_INVALID_PARAMETER;
    // These early returns leave *phContext as it was; only a call that reaches the provider writes
    // it, with 0 on failure.
    if (dwScope != SCARD_SCOPE_USER && dwScope != SCARD_SCOPE_SYSTEM &&
        dwScope != SCARD_SCOPE_TERMINAL)
        return SCARD_E_INVALID_VALUE;
    std::uintptr_t context = 0;
    const LONG rc = Current().Establish(dwScope, &context);
    *phContext = rc == SCARD_S_SUCCESS ? context : 0;
    return rc;
}

extern "C" LONG SCardReleaseContext(SCARDCONTEXT hContext) {
    if (!hContext)
        return SCARD_E_INVALID_HANDLE;
    return Current().Release(hContext);
}

extern "C" LONG SCardIsValidContext(SCARDCONTEXT hContext) {
    if (!hContext)
        return SCARD_E_INVALID_HANDLE;
    return Current().IsValid(hContext);
}

// The reader group argument is ignored. The count is in 16-bit characters, not bytes, and is
// written only once the provider has returned at least one name.
extern "C" LONG SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR, LPWSTR mszReaders,
                                  LPDWORD pcchReaders) {
    if (!pcchReaders)
        return SCARD_E_INVALID_PARAMETER;
    // This value is a marker, not a capacity; taken as a number it would pass the size check below
    // as a huge buffer.
    if (*pcchReaders == SCARD_AUTOALLOCATE)
        return SCARD_E_UNSUPPORTED_FEATURE;  // no caller here asks the library to allocate
    std::vector<std::string> names;
    const LONG rc = Current().ListReaders(hContext, &names);
    if (rc != SCARD_S_SUCCESS)
        return rc;
    if (names.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    // Each name ends in a null and one more null ends the list: "ACS ACR38U 0" alone gives 12 + 1
    // + 1 = 14 characters.
    std::u16string multi;
    for (const auto& name : names) {
        multi += corvix::Utf8ToUtf16(name);
        multi.push_back(u'\0');
    }
    multi.push_back(u'\0');
    // Saved before the needed count replaces it, so a caller whose buffer is too small learns the
    // size to retry with.
    const DWORD have = *pcchReaders;
    *pcchReaders = static_cast<DWORD>(multi.size());
    if (!mszReaders)
        return SCARD_S_SUCCESS;
    if (multi.size() > have)
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(mszReaders, multi.data(), multi.size() * sizeof(WCHAR));
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardConnectW(SCARDCONTEXT hContext, LPCWSTR szReader, DWORD dwShareMode,
                              DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                              LPDWORD pdwActiveProtocol) {
    if (!szReader || !phCard || !pdwActiveProtocol)
        return SCARD_E_INVALID_PARAMETER;
    // The three share modes are consecutive numbers, so a range test covers them.
    if (dwShareMode < SCARD_SHARE_EXCLUSIVE || dwShareMode > SCARD_SHARE_DIRECT)
        return SCARD_E_INVALID_VALUE;
    // Direct mode may ask for no protocol; the other modes need one.
    if (dwShareMode != SCARD_SHARE_DIRECT &&
        (dwPreferredProtocols & (SCARD_PROTOCOL_Tx | SCARD_PROTOCOL_RAW)) == 0)
        return SCARD_E_INVALID_VALUE;
    // Results land in locals first, so a failed connect gives the caller zeros and never a
    // half-filled handle.
    std::uintptr_t card = 0;
    std::uint32_t active = 0;
    const LONG rc = Current().Connect(hContext, corvix::Utf16ToUtf8(corvix::FromWide(szReader)),
                                      dwShareMode, dwPreferredProtocols, &card, &active);
    *phCard = rc == SCARD_S_SUCCESS ? card : 0;
    *pdwActiveProtocol = rc == SCARD_S_SUCCESS ? active : 0;
    return rc;
}

extern "C" LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
    if (!hCard)
        return SCARD_E_INVALID_HANDLE;
    // The dispositions run from 0 up to SCARD_EJECT_CARD and the type is unsigned, so the upper
    // bound is enough.
    if (dwDisposition > SCARD_EJECT_CARD)
        return SCARD_E_INVALID_VALUE;
    return Current().Disconnect(hCard, dwDisposition);
}

extern "C" LONG SCardTransmit(SCARDHANDLE hCard, LPCSCARD_IO_REQUEST pioSendPci,
                              LPCBYTE pbSendBuffer, DWORD cbSendLength, LPSCARD_IO_REQUEST,
                              LPBYTE pbRecvBuffer, LPDWORD pcbRecvLength) {
    if (!hCard)
        return SCARD_E_INVALID_HANDLE;
    // A receive buffer is required here, so CopyOut's size query cannot be reached through this
    // call.
    if (!pioSendPci || !pbSendBuffer || cbSendLength == 0 || !pbRecvBuffer || !pcbRecvLength)
        return SCARD_E_INVALID_PARAMETER;
    std::vector<std::uint8_t> response;
    // The provider is told the caller's capacity, and CopyOut checks the response against it
    // again. If the provider fails, *pcbRecvLength keeps its value.
    const LONG rc = Current().Transmit(hCard, pioSendPci->dwProtocol, pbSendBuffer, cbSendLength,
                                       *pcbRecvLength, &response);
    if (rc != SCARD_S_SUCCESS)
        return rc;
    return corvix::scard::CopyOut(response, pbRecvBuffer, pcbRecvLength);
}

extern "C" LONG SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID lpInBuffer,
                             DWORD cbInBufferSize, LPVOID lpOutBuffer, DWORD cbOutBufferSize,
                             LPDWORD lpBytesReturned) {
    if (!hCard)
        return SCARD_E_INVALID_HANDLE;
    // A null buffer is accepted only when its size is 0.
    if (!lpBytesReturned || (cbInBufferSize && !lpInBuffer) || (cbOutBufferSize && !lpOutBuffer))
        return SCARD_E_INVALID_PARAMETER;
    // Only the reader's own functions: device type smart card, buffered, any access.
    if ((dwControlCode >> 16) != FILE_DEVICE_SMARTCARD || (dwControlCode & 0xC003) != 0)
        return SCARD_E_UNSUPPORTED_FEATURE;
    // The function number sits in bits 2 to 13: 0x00312030 shifted right by 2 and masked gives
    // 0x80C, which is 2060.
    const std::uint32_t function = (dwControlCode >> 2) & 0xFFF;
    std::vector<std::uint8_t> out;
    const LONG rc = Current().Control(hCard, function, static_cast<const std::uint8_t*>(lpInBuffer),
                                      cbInBufferSize, cbOutBufferSize, &out);
    *lpBytesReturned = 0;
    if (rc != SCARD_S_SUCCESS)
        return rc;
    // Unlike CopyOut, this path leaves the returned count at 0 and does not report the size
    // needed.
    if (out.size() > cbOutBufferSize)
        return SCARD_E_INSUFFICIENT_BUFFER;
    if (!out.empty())
        std::memcpy(lpOutBuffer, out.data(), out.size());
    *lpBytesReturned = static_cast<DWORD>(out.size());
    return SCARD_S_SUCCESS;
}

extern "C" LONG SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr,
                               LPDWORD pcbAttrLen) {
    if (!hCard)
        return SCARD_E_INVALID_HANDLE;
    if (!pcbAttrLen)
        return SCARD_E_INVALID_PARAMETER;
    // Must be refused before CopyOut, which would take the marker for a real capacity.
    if (*pcbAttrLen == SCARD_AUTOALLOCATE)
        return SCARD_E_UNSUPPORTED_FEATURE;
    std::vector<std::uint8_t> value;
    const LONG rc = Current().GetAttrib(hCard, dwAttrId, &value);
    if (rc != SCARD_S_SUCCESS)
        return rc;
    // A null pbAttr is allowed here and yields just the attribute's size.
    return corvix::scard::CopyOut(value, pbAttr, pcbAttrLen);
}
