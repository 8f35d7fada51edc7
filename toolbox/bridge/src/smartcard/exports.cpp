// The ten card exports over the one current card.
#include <cstring>
#include <exception>
#include <memory>

#include "base/wstr.h"
#include "bridge/smartcard.h"
#include "bridge/smartcard_exports.h"

using corvix::bridge::CQVSCACR38Card;
using corvix::bridge::CQVSCContactCard;
using corvix::bridge::CQVSCContactlessCard;
using corvix::bridge::CQVSCGemClub;
using corvix::bridge::CQVSmartCard;

namespace {

// The connected card; the toolbox calls the card exports from one thread.
CQVSmartCard* g_current = nullptr;

// Disconnect needs the live object, so it runs before the delete. The null pointer then makes the
// card operations answer false until the next connect.
void EndCurrent() {
    if (g_current) {
        g_current->Disconnect();
        delete g_current;
        g_current = nullptr;
    }
}

// No exception leaves an export; a failure of allocation ends it with false.
template <typename F>
bool Guard(F f) {
    try {
        return f();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// A temporary card object does the listing, so no connection is needed and the current card is not
// touched.
extern "C" bool QVWSCListReaders(WCHAR** readers, std::int32_t capacity) {
    return Guard([&] { return CQVSCContactlessCard().ListReaders(readers, capacity); });
}

extern "C" bool QVWSCDeleteMemory(WCHAR** texts, std::int32_t count) {
    if (!texts)
        return true;
    // A count of 0 frees one text, a negative count none. Texts come from new[] in NewText, hence
    // delete[]; nulling each entry makes a repeated call harmless.
    const std::int32_t n = count == 0 ? 1 : count;
    for (std::int32_t i = 0; i < n; ++i) {
        delete[] texts[i];
        texts[i] = nullptr;
    }
    return true;
}

// The earlier card is ended even when the new reader is null or cannot be opened.
extern "C" bool QVWSCConnect(const WCHAR* reader, std::int32_t contact, const char* cardName) {
    return Guard([&] {
        EndCurrent();
        if (!reader)
            return false;
        const char* name = cardName ? cardName : "";
        // The order matters: contact 0 takes the contactless class whatever the card name, and a
        // reader name with ACR38 wins over the card name. With contact 1, reader "ACR38 0" and
        // name "GemClub" give the ACR38 class.
        if (contact == 0)
            g_current = new CQVSCContactlessCard();
        else if (wcsstr(reader, u"ACR38"))
            g_current = new CQVSCACR38Card(CQVSCACR38Card::CardTypeOfName(name));
        else if (std::strcmp(name, "GemClub") == 0)
            g_current = new CQVSCGemClub();
        else
            g_current = new CQVSCContactCard(name);
        // The object stays current even when this fails; the next connect or disconnect deletes
        // it.
        return g_current->Connect(reader);
    });
}

extern "C" bool QVWSCDisconnect() {
    EndCurrent();
    return true;
}

// Without a current card this returns false and leaves text and textLength alone. A text handed
// out is the caller's to free through QVWSCDeleteMemory.
extern "C" bool QVWSCReadData(std::int32_t address, std::uint8_t length, WCHAR** text,
                              std::int32_t* textLength, bool hex) {
    return Guard(
        [&] { return g_current && g_current->ReadData(address, length, text, textLength, hex); });
}

extern "C" bool QVWSCWriteData(std::int32_t address, const WCHAR* data, std::int32_t length,
                               WCHAR** text, std::int32_t* textLength, bool hex) {
    return Guard([&] {
        return g_current && g_current->WriteData(address, data, length, text, textLength, hex);
    });
}

extern "C" bool QVWSCWriteRawData(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                                  std::int32_t* textLength, bool hex) {
    return Guard(
        [&] { return g_current && g_current->SendRaw(bytes, length, text, textLength, hex); });
}

extern "C" bool QVWGetSCType(std::int32_t* type) {
    return Guard([&] { return g_current && g_current->GetSCType(type); });
}

extern "C" bool QVWSCGetATR(WCHAR** text, std::int32_t* textLength) {
    return Guard([&] { return g_current && g_current->GetATR(text, textLength); });
}

extern "C" bool QVWSetPIN(const std::uint8_t* bytes, std::int32_t length) {
    return Guard([&] { return g_current && g_current->SetPIN(bytes, length); });
}
