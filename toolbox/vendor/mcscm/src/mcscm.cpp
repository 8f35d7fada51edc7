// The memory-card library stand-in: each call as part-3 storage commands on the reader.
#include "mcscm/mcscm.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/wstr.h"

namespace {

// Turns memory-card calls into storage commands for a PC/SC reader, using two handle tables. A
// context pairs the caller's PC/SC context with a reader name; connecting through it adds a card
// entry holding the type found in the answer to reset and the memory size that follows from it.
// Reads and writes look the card up, check the range and go out in pieces through Command, which
// turns status bytes into result codes. g_mutex guards the tables but is not held during reader
// calls, so entries are copied out first.
struct Context {
    SCARDCONTEXT scard;
    std::u16string reader;
};
// The context links a card to its owner so MCardShutdown can drop it. A memory of 0 means the size
// is unknown.
struct Card {
    MCARDCONTEXT context;
    BYTE type;
    DWORD memory;
};

std::mutex g_mutex;
std::map<MCARDCONTEXT, Context> g_contexts;
std::map<MCARDHANDLE, Card> g_cards;
// Counts up with each MCardInitialize, so a handle that was shut down is not handed out again to a
// later caller.
MCARDCONTEXT g_next = 0x4D43;

// The length field is one byte, so 255 is the most that a write can carry; reads use the same
// limit.
constexpr DWORD kChunk = 255;  // one short APDU

// Copies the entry under the lock, so a shutdown on another thread cannot pull it away from the
// caller. When it returns false, *out is untouched.
bool FindCard(MCARDHANDLE h, Card* out) {
    std::lock_guard lock(g_mutex);
    auto it = g_cards.find(h);
    if (it == g_cards.end())
        return false;
    *out = it->second;
    return true;
}

BYTE TypeFromAtr(const BYTE* atr, DWORD n) {
    static const BYTE k4428[] = {0x92, 0x23, 0x10, 0x91};
    static const BYTE k4442[] = {0xA2, 0x13, 0x10, 0x91};
    // Looks at each offset, so bytes before the signature do not matter. Writing i + 4 <= n avoids
    // an unsigned wrap: with n below 4 the loop does not run and the type is MCARDTYPE_ANY.
    for (DWORD i = 0; i + 4 <= n; ++i) {
        if (std::memcmp(atr + i, k4428, 4) == 0)
            return MCARDTYPE_SLE4428;
        if (std::memcmp(atr + i, k4442, 4) == 0)
            return MCARDTYPE_SLE4442;
    }
    return MCARDTYPE_ANY;
}

DWORD MemorySize(BYTE type) {
    return type == MCARDTYPE_SLE4428 ? 1024 : type == MCARDTYPE_SLE4442 ? 256 : 0;
}

// One command; the response's data in *data. Returns the call's result.
LONG Command(MCARDHANDLE h, const std::vector<BYTE>& apdu, DWORD dataWanted,
             std::vector<BYTE>* data) {
    // Two bytes more than the data, for the status.
    std::vector<BYTE> response(dataWanted + 2);
    DWORD len = static_cast<DWORD>(response.size());
    const LONG rc = SCardTransmit(h, SCARD_PCI_T0, apdu.data(), static_cast<DWORD>(apdu.size()),
                                  nullptr, response.data(), &len);
    if (rc != SCARD_S_SUCCESS)
        return rc;
    // Guards the len - 2 indexes below.
    if (len < 2)
        return MCARD_E_CARD_ERROR;
    const BYTE sw1 = response[len - 2], sw2 = response[len - 1];
    // Any 63 xx counts as a refused code, whichever command was sent.
    if (sw1 == 0x63)
        return MCARD_W_PIN_FAILED;
    if (sw1 == 0x6B || (sw1 == 0x6A && sw2 == 0x82))
        return MCARD_E_INVALID_MEMORY_RANGE;
    // A reply of 90 00 with too few data bytes is an error too, so on success *data holds exactly
    // dataWanted bytes.
    if (sw1 != 0x90 || sw2 != 0x00 || len - 2 != dataWanted)
        return MCARD_E_CARD_ERROR;
    if (data)
        data->assign(response.begin(), response.begin() + dataWanted);
    return MCARD_S_SUCCESS;
}

LONG CheckRange(const Card& card, BYTE zone, DWORD offset, DWORD length) {
    if (zone != 0)
        return MCARD_E_INVALID_PARAMETER;
    // Offsets travel in two bytes, P1 and P2. Testing the offset first keeps the subtraction from
    // wrapping; offset 0xFFFF still allows a length of 1.
    if (offset > 0xFFFF || length > 0x10000 - offset)
        return MCARD_E_INVALID_MEMORY_RANGE;
    // With 1024 bytes, offset 1020 and length 8 fail, because only 4 remain. Comparing with the
    // remainder avoids overflow in offset + length. An unknown size, 0, leaves just the 16-bit
    // limit above.
    if (card.memory && (offset > card.memory || length > card.memory - offset))
        return MCARD_E_INVALID_MEMORY_RANGE;
    return MCARD_S_SUCCESS;
}

}  // namespace

extern "C" LONG MCardInitialize(SCARDCONTEXT hScardContext, LPCWSTR szReaderName,
                                PMCARDCONTEXT phMCardContext, LPDWORD pdwDllVersion) {
    if (!hScardContext || !szReaderName || !phMCardContext)
        return MCARD_E_INVALID_PARAMETER;
    std::lock_guard lock(g_mutex);
    const MCARDCONTEXT h = g_next++;
    // The reader is not contacted here, so a wrong reader name shows up first in MCardConnect. The
    // PC/SC context stays the caller's to release.
    g_contexts[h] = Context{hScardContext, corvix::FromWide(szReaderName)};
    *phMCardContext = h;
    if (pdwDllVersion)
        *pdwDllVersion = MCARD_VERSION;
    return MCARD_S_SUCCESS;
}

extern "C" LONG MCardShutdown(MCARDCONTEXT hMCardContext) {
    std::lock_guard lock(g_mutex);
    if (!g_contexts.erase(hMCardContext))
        return MCARD_E_INVALID_HANDLE;
    // Only table entries go; no SCardDisconnect is sent for them. Their handles are invalid for
    // later calls here.
    std::erase_if(g_cards, [&](const auto& c) { return c.second.context == hMCardContext; });
    return MCARD_S_SUCCESS;
}

extern "C" LONG MCardConnect(MCARDCONTEXT hMCardContext, DWORD dwConnectMode, BYTE byCardType,
                             PMCARDHANDLE phMCard) {
    if (!phMCard || dwConnectMode > MCARD_MODE_ANY)
        return MCARD_E_INVALID_PARAMETER;
    // A copy, so that the lock is free while the reader connects.
    Context ctx;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_contexts.find(hMCardContext);
        if (it == g_contexts.end())
            return MCARD_E_INVALID_HANDLE;
        ctx = it->second;
    }
    SCARDHANDLE h = 0;
    DWORD protocol = 0;
    LONG rc = SCardConnectW(ctx.scard, ctx.reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_Tx,
                            &h, &protocol);
    if (rc != SCARD_S_SUCCESS)
        return rc;
    BYTE atr[36];
    DWORD atrLen = sizeof(atr);
    rc = SCardGetAttrib(h, SCARD_ATTR_ATR_STRING, atr, &atrLen);
    // An unreadable answer to reset is not an error in itself; the card just counts as
    // unrecognised.
    const BYTE type = rc == SCARD_S_SUCCESS ? TypeFromAtr(atr, atrLen) : MCARDTYPE_ANY;
    // Checked mode needs a named type, so byCardType 0 is refused even for a card that was
    // recognised. Mode 1 ignores byCardType but still records the type found.
    if (dwConnectMode == MCARD_MODE_CHECKED &&
        (byCardType == MCARDTYPE_ANY || type != byCardType)) {
        // No entry exists yet and the caller gets no handle, so the connection has to be closed
        // here.
        SCardDisconnect(h, SCARD_LEAVE_CARD);
        return MCARD_E_UNKNOWN_CARD;
    }
    std::lock_guard lock(g_mutex);
    g_cards[h] = Card{hMCardContext, type, MemorySize(type)};
    *phMCard = h;
    return MCARD_S_SUCCESS;
}

extern "C" LONG MCardDisconnect(MCARDHANDLE hMCard, DWORD dwDisposition) {
    {
        std::lock_guard lock(g_mutex);
        // The entry goes first, so a second disconnect gets MCARD_E_INVALID_HANDLE without
        // reaching the reader.
        if (!g_cards.erase(hMCard))
            return MCARD_E_INVALID_HANDLE;
    }
    return SCardDisconnect(hMCard, dwDisposition);
}

extern "C" LONG MCardGetAttrib(MCARDHANDLE hMCard, DWORD dwAttrId, LPBYTE pbAttr,
                               LPDWORD pcbAttrLen) {
    Card card;
    if (!FindCard(hMCard, &card))
        return MCARD_E_INVALID_HANDLE;
    if (!pcbAttrLen)
        return MCARD_E_INVALID_PARAMETER;
    if (dwAttrId != MCARD_ATTR_TYPE && dwAttrId != MCARD_ATTR_MEMORY_SIZE)
        return SCardGetAttrib(hMCard, dwAttrId, pbAttr, pcbAttrLen);
    const DWORD value = dwAttrId == MCARD_ATTR_TYPE ? card.type : card.memory;
    // Saves the caller's capacity before the needed size replaces it. A null buffer is thus a size
    // query, and a buffer that is too small also learns that 4 bytes are needed.
    const DWORD have = *pcbAttrLen;
    *pcbAttrLen = sizeof(value);
    if (!pbAttr)
        return MCARD_S_SUCCESS;
    if (have < sizeof(value))
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(pbAttr, &value, sizeof(value));
    return MCARD_S_SUCCESS;
}

// Answers without looking the handle up, so an unknown handle gets this result as well.
extern "C" LONG MCardSetAttrib(MCARDHANDLE, DWORD, LPCBYTE, DWORD) {
    return MCARD_E_NOT_SUPPORTED;
}

extern "C" LONG MCardReadMemory(MCARDHANDLE hMCard, BYTE bMemZone, DWORD dwOffset,
                                LPBYTE pbReadBuffer, LPDWORD pdwLen) {
    Card card;
    if (!FindCard(hMCard, &card))
        return MCARD_E_INVALID_HANDLE;
    if (!pbReadBuffer || !pdwLen)
        return MCARD_E_INVALID_PARAMETER;
    // *pdwLen turns from request into result. It is zeroed before the range check, so a refused
    // call reports 0 bytes, and a failure midway leaves the count read so far.
    const DWORD wanted = *pdwLen;
    *pdwLen = 0;
    if (LONG rc = CheckRange(card, bMemZone, dwOffset, wanted); rc != MCARD_S_SUCCESS)
        return rc;
    DWORD done = 0;
    while (done < wanted) {
        // 600 bytes from offset 100 go as 255, 255 and 90 bytes at 100, 355 and 610. The second
        // address, 355 or 0x0163, is sent as 01 63.
        const DWORD n = std::min(kChunk, wanted - done);
        const DWORD at = dwOffset + done;
        std::vector<BYTE> data;
        const LONG rc = Command(hMCard, {0xFF, 0xB0, BYTE(at >> 8), BYTE(at), BYTE(n)}, n, &data);
        if (rc != MCARD_S_SUCCESS)
            return rc;
        std::memcpy(pbReadBuffer + done, data.data(), n);
        done += n;
        *pdwLen = done;
    }
    return MCARD_S_SUCCESS;
}

extern "C" LONG MCardWriteMemory(MCARDHANDLE hMCard, BYTE bMemZone, DWORD dwOffset,
                                 LPCBYTE pbWriteBuffer, LPDWORD pdwLen) {
    Card card;
    if (!FindCard(hMCard, &card))
        return MCARD_E_INVALID_HANDLE;
    // A null buffer is allowed for a length of 0, which succeeds without sending a command.
    if (!pdwLen || (*pdwLen && !pbWriteBuffer))
        return MCARD_E_INVALID_PARAMETER;
    const DWORD wanted = *pdwLen;
    *pdwLen = 0;
    if (LONG rc = CheckRange(card, bMemZone, dwOffset, wanted); rc != MCARD_S_SUCCESS)
        return rc;
    DWORD done = 0;
    while (done < wanted) {
        const DWORD n = std::min(kChunk, wanted - done);
        const DWORD at = dwOffset + done;
        std::vector<BYTE> apdu = {0xFF, 0xD6, BYTE(at >> 8), BYTE(at), BYTE(n)};
        apdu.insert(apdu.end(), pbWriteBuffer + done, pbWriteBuffer + done + n);
        const LONG rc = Command(hMCard, apdu, 0, nullptr);
        // Pieces already written stay on the card; *pdwLen tells the caller how many bytes that
        // is.
        if (rc != MCARD_S_SUCCESS)
            return rc;
        done += n;
        *pdwLen = done;
    }
    return MCARD_S_SUCCESS;
}

extern "C" LONG MCardSetMemoryWriteProtection(MCARDHANDLE, BYTE, DWORD, DWORD) {
    return MCARD_E_NOT_SUPPORTED;
}

extern "C" LONG MCardSetMemoryReadProtection(MCARDHANDLE, BYTE, DWORD, DWORD) {
    return MCARD_E_NOT_SUPPORTED;
}

extern "C" LONG MCardReadMemoryStatus(MCARDHANDLE, BYTE, DWORD, LPBYTE, LPDWORD) {
    return MCARD_E_NOT_SUPPORTED;
}

extern "C" LONG MCardVerifyPIN(MCARDHANDLE hMCard, BYTE, LPCBYTE pbPin, BYTE cbPinLen) {
    Card card;
    if (!FindCard(hMCard, &card))
        return MCARD_E_INVALID_HANDLE;
    if (!pbPin || cbPinLen == 0)
        return MCARD_E_INVALID_PARAMETER;
    // The PIN number is ignored, and the code's length is sent as given. A refusal comes back from
    // Command as MCARD_W_PIN_FAILED.
    std::vector<BYTE> apdu = {0xFF, 0x20, 0x00, 0x00, cbPinLen};
    apdu.insert(apdu.end(), pbPin, pbPin + cbPinLen);
    return Command(hMCard, apdu, 0, nullptr);
}

extern "C" LONG MCardChangePIN(MCARDHANDLE, BYTE, LPCBYTE, BYTE, LPCBYTE, BYTE) {
    return MCARD_E_NOT_SUPPORTED;
}

extern "C" LONG MCardChallengeResponse(MCARDHANDLE, BYTE, LPCBYTE, BYTE, LPBYTE, LPBYTE) {
    return MCARD_E_NOT_SUPPORTED;
}

extern "C" LONG MCardDeductCounter(MCARDHANDLE, BYTE, DWORD) {
    return MCARD_E_NOT_SUPPORTED;
}

#ifndef MCSCM_WITHOUT_WAIT_FOR_CARD_STATE
// Defining the macro above removes this entry point from the library, so a lookup by name does not
// find it.
extern "C" LONG MCardWaitForCardState(MCARDCONTEXT, DWORD, LPDWORD, DWORD) {
    return MCARD_E_NOT_SUPPORTED;
}
#endif
