// The card classes behind the smart-card exports: one interface, four kinds of card. The
// operations keep their slot order (ListReaders .. GetATR); the destructor is virtual, since
// cards are destroyed through the base.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/wintypes.h"
#include "scard/winscard.h"

namespace corvix::bridge {

class CQVSmartCard {
public:
    CQVSmartCard();
    CQVSmartCard(const CQVSmartCard&) = delete;
    CQVSmartCard& operator=(const CQVSmartCard&) = delete;

    virtual bool ListReaders(WCHAR** readers, std::int32_t capacity);
    virtual bool Connect(const WCHAR* reader) = 0;
    virtual bool Disconnect() = 0;
    // `address` names the block for the cards whose codes are presented per block.
    virtual bool PresentCode(std::int32_t address) = 0;
    virtual bool ReadData(std::int32_t address, std::uint8_t length, WCHAR** text,
                          std::int32_t* textLength, bool hex) = 0;
    virtual bool WriteData(std::int32_t address, const WCHAR* data, std::int32_t length,
                           WCHAR** text, std::int32_t* textLength, bool hex) = 0;
    virtual bool SendRaw(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                         std::int32_t* textLength, bool hex) = 0;
    virtual bool GetSCType(std::int32_t* type) = 0;
    virtual bool SetPIN(const std::uint8_t* bytes, std::int32_t length);
    virtual bool GetATR(WCHAR** text, std::int32_t* textLength);
    virtual ~CQVSmartCard();

    static constexpr std::size_t kPinStore = 256;

protected:
    // The code to present: the stored PIN's first `length` bytes, or the factory transport
    // code of the setting `secret` when no PIN was set. False when that setting is missing.
    bool Code(const char16_t* secret, std::size_t length, std::vector<std::uint8_t>* code) const;
    // One command on the card handle; the response in *response (at most `capacity` bytes).
    LONG Transmit(const std::vector<std::uint8_t>& command, std::size_t capacity,
                  std::vector<std::uint8_t>* response) const;
    // The caller's command as it stands; the whole answer (status included) handed back, the
    // errors in the command classes' words.
    bool RawExchange(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                     std::int32_t* textLength, bool hex);
    // Reads the active protocol of the connected card.
    void ReadProtocol();

    std::uint8_t m_pin[kPinStore] = {};
    std::int32_t m_pinLength = 0;
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    DWORD m_protocol = 0;
    std::int32_t m_cardType = 0;
};

// A memory card in an ACR38 reader (SLE4428 and SLE4442 through the reader's commands).
class CQVSCACR38Card : public CQVSmartCard {
public:
    explicit CQVSCACR38Card(std::int32_t cardType);
    bool Connect(const WCHAR* reader) override;
    bool Disconnect() override;
    bool PresentCode(std::int32_t address) override;
    bool ReadData(std::int32_t address, std::uint8_t length, WCHAR** text, std::int32_t* textLength,
                  bool hex) override;
    bool WriteData(std::int32_t address, const WCHAR* data, std::int32_t length, WCHAR** text,
                   std::int32_t* textLength, bool hex) override;
    bool SendRaw(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                 std::int32_t* textLength, bool hex) override;
    bool GetSCType(std::int32_t* type) override;
    bool GetATR(WCHAR** text, std::int32_t* textLength) override;
    ~CQVSCACR38Card() override;

    // The card type of a card name: 0x10 (4428, 5528), 0x12 (4442, 5542) or 0x18.
    static std::int32_t CardTypeOfName(const char* cardName);

private:
    bool Select(std::vector<std::uint8_t>* response);
    bool m_ccid = false;
};

// A memory card through the memory-card library (loaded from the toolbox's folder).
class CQVSCContactCard : public CQVSmartCard {
public:
    explicit CQVSCContactCard(const char* cardName);
    bool Connect(const WCHAR* reader) override;
    bool Disconnect() override;
    bool PresentCode(std::int32_t address) override;
    bool ReadData(std::int32_t address, std::uint8_t length, WCHAR** text, std::int32_t* textLength,
                  bool hex) override;
    bool WriteData(std::int32_t address, const WCHAR* data, std::int32_t length, WCHAR** text,
                   std::int32_t* textLength, bool hex) override;
    bool SendRaw(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                 std::int32_t* textLength, bool hex) override;
    bool GetSCType(std::int32_t* type) override;
    ~CQVSCContactCard() override;

    static constexpr std::size_t kNameStore = 512;

private:
    bool Is4428() const;
    char m_name[kNameStore] = {};
    HMODULE m_library = nullptr;
    bool m_loaded = false;
    FARPROC m_entries[16] = {};
    ULONG_PTR m_libraryContext = 0;
};

// A MIFARE card through the part-3 commands of a contactless reader.
class CQVSCContactlessCard : public CQVSmartCard {
public:
    bool Connect(const WCHAR* reader) override;
    bool Disconnect() override;
    bool PresentCode(std::int32_t block) override;
    bool ReadData(std::int32_t block, std::uint8_t length, WCHAR** text, std::int32_t* textLength,
                  bool hex) override;
    bool WriteData(std::int32_t block, const WCHAR* data, std::int32_t length, WCHAR** text,
                   std::int32_t* textLength, bool hex) override;
    bool SendRaw(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                 std::int32_t* textLength, bool hex) override;
    bool GetSCType(std::int32_t* type) override;

protected:
    bool Open(DWORD scope, const WCHAR* reader);
};

// A GemClub memory card.
class CQVSCGemClub : public CQVSCContactlessCard {
public:
    bool Connect(const WCHAR* reader) override;
    bool PresentCode(std::int32_t address) override;
    bool ReadData(std::int32_t address, std::uint8_t length, WCHAR** text, std::int32_t* textLength,
                  bool hex) override;
    bool WriteData(std::int32_t address, const WCHAR* data, std::int32_t length, WCHAR** text,
                   std::int32_t* textLength, bool hex) override;
    bool SendRaw(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                 std::int32_t* textLength, bool hex) override;
};

}  // namespace corvix::bridge
