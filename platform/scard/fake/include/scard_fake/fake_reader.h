// An in-process reader for tests: scripted readers and cards behind the provider seam, every
// call logged, faults on request. While a FakeReaders object lives it carries the process's
// reader calls.
//
// Readers: `Acr38` needs the card-type control call (function 2060, 4-byte type 0x10 or
// 0x12, in direct mode) before its SELECT CARD TYPE FF A4 00 00 01 t answers the card's four
// type bytes and 90 00; `Acr38Ccid` answers SELECT (t 05 or 06) with 90 00 alone; `Pcsc` is
// any other contact or contactless reader with the part-3 storage commands.
//
// Commands the cards answer (status words as ISO 7816-4):
//   memory cards: FF 20 00 00 Lc code (VERIFY), FF B0 hi lo Le (READ), FF D0 / FF D6 hi lo Lc
//     data (WRITE), writes need the code; GemClub: 00 20 00 07 04 code, 80 BE 00 word Le,
//     80 DE 00 word 04 data.
//   MIFARE: FF 82 00 nn 06 key (LOAD KEYS), FF 86 00 00 05 01 00 block 60|61 nn (GENERAL
//     AUTHENTICATE with the last loaded key), FF B0 00 block 10, FF D6 00 block 10 data;
//     block 0 is read-only, a sector trailer write changes the sector's keys.
//   FeliCa: FF CA 00 00 00 (IDm), 80 A0 00 00 0E area(2) service(2) system(2) rc(8) -> MAC(8)
//     rr(8), 80 A2 00 00 08 MAC(8), 80 B0 e0 e1 10, 80 D6 e0 e1 10 data (see felica_auth.h).
//   Every card: FF CA 00 00 00 gives its identifier.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scard/provider.h"

namespace corvix::scard::fake {

using Bytes = std::vector<std::uint8_t>;

enum class CardKind { Sle4428, Sle4442, Mifare1K, Mifare4K, GemClub, FeliCa };
enum class ReaderKind { Acr38, Acr38Ccid, Pcsc };

struct Card {
    CardKind kind = CardKind::Sle4442;
    Bytes atr;
    Bytes uid;
    Bytes memory;  // memory cards: main memory; MIFARE and FeliCa: 16-byte blocks
    Bytes code;    // memory cards: the access code
    // FeliCa: the card's two access keys, area and service codes.
    std::array<std::uint8_t, 8> felicaKey1{};
    std::array<std::uint8_t, 8> felicaKey2{};
    std::uint16_t areaCode = 0;
    std::uint16_t serviceCode = 0;
    // Session state, cleared when the card loses power.
    bool verified = false;
    int authenticatedSector = -1;
    Bytes loadedKey;
    bool felicaAuthenticated = false;
    Bytes felicaChallenge;
};

// A card as it leaves the factory: memory of 0xFF (MIFARE blocks of zeros with default
// trailers, key A FF..FF), the data-sheet transport code.
Card MakeCard(CardKind kind);
// MIFARE: the sector of a block and its trailer block.
int MifareSector(int block);
int MifareTrailer(int sector);

struct LogEntry {
    enum class Kind { Establish, Release, Connect, Disconnect, Transmit, Control, Attrib };
    Kind kind;
    std::string reader;
    std::uint32_t value = 0;  // share mode, disposition, control function or attribute
    Bytes in;
    Bytes out;
    std::int32_t result = 0;
};

class FakeReaders final : public Provider {
public:
    FakeReaders();  // installs itself
    ~FakeReaders() override;
    FakeReaders(const FakeReaders&) = delete;
    FakeReaders& operator=(const FakeReaders&) = delete;

    void AddReader(const std::string& name, ReaderKind kind);
    void Insert(const std::string& reader, Card card);
    void Remove(const std::string& reader);  // the card is pulled out
    // A copy of the card in the reader (its memory as the commands left it).
    Card CardIn(const std::string& reader) const;

    // Faults: the next `count` transmits fail with `result`, or are answered with `response`
    // (logged, the card does not see them).
    void FailTransmits(std::int32_t result, int count = 1);
    void AnswerTransmits(Bytes response, int count = 1);
    void FailControls(std::int32_t result, int count = 1);
    void FailDisconnects(std::int32_t result, int count = 1);
    // The card in `reader` answers a connection only while `meets` says it lies under the
    // contacts (a station whose card moves); an empty function lifts it. `meets` is called
    // without the readers' lock, so it may ask another component.
    void FollowContacts(const std::string& reader, std::function<bool()> meets);

    std::vector<LogEntry> Log() const;
    Bytes LastCommand() const;
    std::vector<Bytes> Commands() const;  // every transmitted command, in order
    void ClearLog();
    int OpenContexts() const;
    int OpenCards() const;

    std::int32_t Establish(std::uint32_t scope, std::uintptr_t* context) override;
    std::int32_t Release(std::uintptr_t context) override;
    std::int32_t IsValid(std::uintptr_t context) override;
    std::int32_t ListReaders(std::uintptr_t context, std::vector<std::string>* names) override;
    std::int32_t Connect(std::uintptr_t context, const std::string& reader, std::uint32_t share,
                         std::uint32_t protocols, std::uintptr_t* card,
                         std::uint32_t* active) override;
    std::int32_t Disconnect(std::uintptr_t card, std::uint32_t disposition) override;
    std::int32_t Transmit(std::uintptr_t card, std::uint32_t protocol, const std::uint8_t* send,
                          std::size_t length, std::size_t capacity, Bytes* response) override;
    std::int32_t Control(std::uintptr_t card, std::uint32_t function, const std::uint8_t* in,
                         std::size_t length, std::size_t capacity, Bytes* out) override;
    std::int32_t GetAttrib(std::uintptr_t card, std::uint32_t attribute, Bytes* value) override;

private:
    struct Reader {
        std::string name;
        ReaderKind kind;
        bool present = false;
        Card card;
        std::uint32_t selectedType = 0;  // set by the ACR38 control call
        int generation = 0;              // counts insertions, so a removed card stays removed
    };
    struct Handle {
        std::uintptr_t context;
        std::size_t reader;
        std::uint32_t protocol;
        int generation;
    };
    Reader* FindReader(const std::string& name);
    const Reader* FindReader(const std::string& name) const;
    void Add(LogEntry entry);

    mutable std::mutex mutex_;
    Provider* previous_ = nullptr;
    std::vector<Reader> readers_;
    std::vector<std::uintptr_t> contexts_;
    std::vector<std::pair<std::uintptr_t, Handle>> cards_;
    std::uintptr_t next_ = 0x1000;
    std::vector<LogEntry> log_;
    std::int32_t transmitFault_ = 0;
    int transmitFaults_ = 0;
    Bytes scripted_;
    int scriptedCount_ = 0;
    std::int32_t controlFault_ = 0;
    int controlFaults_ = 0;
    std::int32_t disconnectFault_ = 0;
    int disconnectFaults_ = 0;
    std::string contactsReader_;
    std::function<bool()> meetsContacts_;
};

// The card's answer to one command (what a reader of `kind` with the card-type `selectedType`
// passes on). Exposed for the fuzz target.
Bytes Answer(ReaderKind kind, std::uint32_t selectedType, Card& card, const Bytes& command);

}  // namespace corvix::scard::fake
