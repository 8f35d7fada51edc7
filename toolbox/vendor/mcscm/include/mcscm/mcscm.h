// The memory-card library the toolbox bridge loads as "MCSCM.DLL" from the toolbox's install
// folder: a stand-in for the reader maker's library, carrying each call out as PC/SC part-3
// storage commands through the system's smart-card reader interface, so it works on every
// part-3 reader. Its card handle is a reader-interface card handle.
//
// Cards: card type 3 is an SLE4428 (1 KiB, 2-byte code), 6 an SLE4442 (256 bytes, 3-byte
// code), 0 takes whatever card answers. Connect mode 0 checks the card against the type (from
// its answer to reset: 92 23 .. SLE4428, A2 13 .. SLE4442); mode 1 takes the card unchecked.
// Commands: VERIFY FF 20 00 00 Lc code, READ FF B0 hi lo Le (255 bytes a command at most),
// UPDATE FF D6 hi lo Lc data (the same). The calls that the bridge does not use answer
// MCARD_E_NOT_SUPPORTED.
#pragma once

#include "scard/winscard.h"

using MCARDCONTEXT = ULONG_PTR;
using PMCARDCONTEXT = MCARDCONTEXT*;
using MCARDHANDLE = SCARDHANDLE;
using PMCARDHANDLE = MCARDHANDLE*;

constexpr LONG MCARD_S_SUCCESS = 0;
constexpr LONG MCARD_E_INTERNAL_ERROR = static_cast<LONG>(0x80200001u);
constexpr LONG MCARD_E_NOT_SUPPORTED = static_cast<LONG>(0x80200002u);
constexpr LONG MCARD_E_INVALID_PARAMETER = static_cast<LONG>(0x80200003u);
constexpr LONG MCARD_E_INVALID_HANDLE = static_cast<LONG>(0x80200004u);
constexpr LONG MCARD_E_UNKNOWN_CARD = static_cast<LONG>(0x80200005u);
constexpr LONG MCARD_E_INVALID_MEMORY_RANGE = static_cast<LONG>(0x80200006u);
constexpr LONG MCARD_W_PIN_FAILED = static_cast<LONG>(0x80200007u);
constexpr LONG MCARD_E_CARD_ERROR = static_cast<LONG>(0x80200008u);  // an unexpected status

constexpr BYTE MCARDTYPE_ANY = 0;
constexpr BYTE MCARDTYPE_SLE4428 = 3;
constexpr BYTE MCARDTYPE_SLE4442 = 6;
constexpr DWORD MCARD_MODE_CHECKED = 0;
constexpr DWORD MCARD_MODE_ANY = 1;

constexpr DWORD MCARD_ATTR_TYPE = 0;         // BYTE card type, returned as a DWORD
constexpr DWORD MCARD_ATTR_MEMORY_SIZE = 4;  // DWORD bytes of main memory
// Any reader attribute (SCARD_ATTR_CURRENT_PROTOCOL_TYPE, ...) passes to the reader.

constexpr DWORD MCARD_VERSION = 0x00010000;

extern "C" {
LONG MCardInitialize(SCARDCONTEXT hScardContext, LPCWSTR szReaderName, PMCARDCONTEXT phMCardContext,
                     LPDWORD pdwDllVersion);
LONG MCardShutdown(MCARDCONTEXT hMCardContext);
LONG MCardConnect(MCARDCONTEXT hMCardContext, DWORD dwConnectMode, BYTE byCardType,
                  PMCARDHANDLE phMCard);
LONG MCardDisconnect(MCARDHANDLE hMCard, DWORD dwDisposition);
LONG MCardGetAttrib(MCARDHANDLE hMCard, DWORD dwAttrId, LPBYTE pbAttr, LPDWORD pcbAttrLen);
LONG MCardSetAttrib(MCARDHANDLE hMCard, DWORD dwAttrId, LPCBYTE pbAttr, DWORD cbAttrLen);
// *pdwLen: the bytes wanted, then the bytes read.
LONG MCardReadMemory(MCARDHANDLE hMCard, BYTE bMemZone, DWORD dwOffset, LPBYTE pbReadBuffer,
                     LPDWORD pdwLen);
LONG MCardWriteMemory(MCARDHANDLE hMCard, BYTE bMemZone, DWORD dwOffset, LPCBYTE pbWriteBuffer,
                      LPDWORD pdwLen);
LONG MCardSetMemoryWriteProtection(MCARDHANDLE hMCard, BYTE bMemZone, DWORD dwOffset, DWORD dwLen);
LONG MCardSetMemoryReadProtection(MCARDHANDLE hMCard, BYTE bMemZone, DWORD dwOffset, DWORD dwLen);
LONG MCardReadMemoryStatus(MCARDHANDLE hMCard, BYTE bMemZone, DWORD dwOffset, LPBYTE pbBuffer,
                           LPDWORD pdwLen);
LONG MCardVerifyPIN(MCARDHANDLE hMCard, BYTE bPinNumber, LPCBYTE pbPin, BYTE cbPinLen);
LONG MCardChangePIN(MCARDHANDLE hMCard, BYTE bPinNumber, LPCBYTE pbOldPin, BYTE cbOldPinLen,
                    LPCBYTE pbNewPin, BYTE cbNewPinLen);
LONG MCardChallengeResponse(MCARDHANDLE hMCard, BYTE bChallengeId, LPCBYTE pbChallenge,
                            BYTE cbChallengeLen, LPBYTE pbResponse, LPBYTE pcbResponseLen);
LONG MCardDeductCounter(MCARDHANDLE hMCard, BYTE bCounterId, DWORD dwUnits);
LONG MCardWaitForCardState(MCARDCONTEXT hMCardContext, DWORD dwExpectedCardState,
                           LPDWORD pdwCardState, DWORD dwTimeOut);
}

// The entry points in the order the bridge looks them up.
inline constexpr const char* kMCardEntryPoints[] = {
    "MCardInitialize",
    "MCardShutdown",
    "MCardConnect",
    "MCardDisconnect",
    "MCardGetAttrib",
    "MCardSetAttrib",
    "MCardReadMemory",
    "MCardWriteMemory",
    "MCardSetMemoryWriteProtection",
    "MCardSetMemoryReadProtection",
    "MCardReadMemoryStatus",
    "MCardVerifyPIN",
    "MCardChangePIN",
    "MCardChallengeResponse",
    "MCardDeductCounter",
    "MCardWaitForCardState",
};
