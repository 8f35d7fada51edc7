// MIFARE cards through the part-3 commands of a contactless reader, and GemClub cards.
#include <algorithm>

#include "bridge/smartcard.h"
#include "secrets/secrets.h"
#include "text.h"

namespace corvix::bridge {

namespace {

// Block numbers and addresses travel in one command byte. Without this check the cast to uint8_t
// would wrap, and 256 would address block 0.
bool ValidBlock(std::int32_t block) {
    return block >= 0 && block <= 0xFF;
}

// The MIFARE result rules: data, an error status, or nothing to show.
bool Result(const std::vector<std::uint8_t>& r, const char* what, bool hex, WCHAR** text,
            std::int32_t* textLength) {
    // More than two bytes count as data, and the last two are cut off as the status without being
    // looked at: an 18-byte answer shows 16 bytes.
    if (r.size() > 2) {
        Hand(text, textLength, DataText(r.data(), r.size() - 2, hex));
        return true;
    }
    if (r.size() == 2 && !IsOk(r)) {
        Hand(text, textLength, Message("Failed to %s. Error:0x%.2X 0x%.2X", what, r[0], r[1]));
        return false;
    }
    if (r.size() < 2) {
        Hand(text, textLength, Message("Failed to %s. dwBytes:%zu", what, r.size()));
        return false;
    }
    // What remains is exactly 90 00: a success with nothing to show, so text and textLength keep
    // what the caller put there. A successful write ends here.
    return true;
}

}  // namespace

// Opens a PC/SC context in the given scope, then the card in the named reader. It overwrites the
// stored handles, so an earlier connection must be ended first. When either call fails, no new
// context stays open.
bool CQVSCContactlessCard::Open(DWORD scope, const WCHAR* reader) {
    if (!reader)
        return false;
    if (SCardEstablishContext(scope, nullptr, nullptr, &m_context) != SCARD_S_SUCCESS) {
        m_context = 0;
        return false;
    }
    if (SCardConnectW(m_context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_Tx, &m_card,
                      &m_protocol) != SCARD_S_SUCCESS) {
        SCardReleaseContext(m_context);
        m_context = 0;
        m_card = 0;
        return false;
    }
    ReadProtocol();
    return true;
}

bool CQVSCContactlessCard::Connect(const WCHAR* reader) {
    return Open(SCARD_SCOPE_USER, reader);
}

// The card handle goes before the context it belongs to. SCARD_LEAVE_CARD leaves the card without
// a reset, and the zeroed handles turn a second call into a no-op.
bool CQVSCContactlessCard::Disconnect() {
    if (m_card)
        SCardDisconnect(m_card, SCARD_LEAVE_CARD);
    if (m_context)
        SCardReleaseContext(m_context);
    m_card = 0;
    m_context = 0;
    return true;
}

// Works in two steps: FF 82 loads the six key bytes into the reader, then FF 86 authenticates the
// block. ReadData and WriteData call it before their command. A block out of range or a failed
// Code returns false before anything is sent and keeps the connection; a failed step drops it.
bool CQVSCContactlessCard::PresentCode(std::int32_t block) {
    std::vector<std::uint8_t> key;
    if (!ValidBlock(block) || !Code(secrets::kTransportKeyMifareA, 6, &key))
        return false;
    std::vector<std::uint8_t> load = {0xFF, 0x82, 0x00, 0x60, 0x06};
    Append(&load, key);
    // The command holds its own copy of the key by now, so this one is wiped at once; load is
    // wiped after the exchange, whether or not that worked.
    std::fill(key.begin(), key.end(), 0);
    std::vector<std::uint8_t> response;
    bool ok = Transmit(load, 2, &response) == SCARD_S_SUCCESS && IsOk(response);
    std::fill(load.begin(), load.end(), 0);
    ok = ok &&
         Transmit({0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, std::uint8_t(block), 0x60, 0x01}, 2,
                  &response) == SCARD_S_SUCCESS &&
         IsOk(response);
    if (!ok) {
        // A card that refused the key is given up: the next operation needs a new connect.
        if (m_context)
            SCardReleaseContext(m_context);
        m_context = 0;
        m_card = 0;
    }
    return ok;
}

bool CQVSCContactlessCard::ReadData(std::int32_t block, std::uint8_t length, WCHAR** text,
                                    std::int32_t* textLength, bool hex) {
    if (!PresentCode(block))
        return false;
    std::vector<std::uint8_t> response;
    // The answer is the requested bytes plus two status bytes, so a length of 16 needs 18.
    const LONG rc = Transmit({0xFF, 0xB0, 0x00, std::uint8_t(block), length},
                             std::size_t(length) + 2, &response);
    if (rc != SCARD_S_SUCCESS) {
        Hand(text, textLength, Message("Failed to read. Error:%d", rc));
        return false;
    }
    return Result(response, "read", hex, text, textLength);
}

// Refused arguments and a failed PresentCode return false without a text; messages come from the
// write itself.
bool CQVSCContactlessCard::WriteData(std::int32_t block, const WCHAR* data, std::int32_t length,
                                     WCHAR** text, std::int32_t* textLength, bool hex) {
    if (length < 0 || (length > 0 && !data))
        return false;
    if (!PresentCode(block))
        return false;
    // One block: the first 16 characters at most, zeros after them.
    std::vector<std::uint8_t> command = {0xFF, 0xD6, 0x00, std::uint8_t(block), 0x10};
    // With length 0, data may be null and is not read. "ABC" becomes 41 42 43, and the resize
    // below adds 13 zeros to match the announced count of 0x10.
    const auto bytes = LowBytes(data, std::min<std::size_t>(length, 16));
    Append(&command, bytes);
    command.resize(5 + 16, 0);
    std::vector<std::uint8_t> response;
    const LONG rc = Transmit(command, 2, &response);
    if (rc != SCARD_S_SUCCESS) {
        Hand(text, textLength, Message("Failed to write. Error:%d", rc));
        return false;
    }
    return Result(response, "write", hex, text, textLength);
}

// Sends the caller's bytes as they are, without presenting the key first. 258 is 256 data bytes
// and two of status.
bool CQVSCContactlessCard::SendRaw(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                                   std::int32_t* textLength, bool hex) {
    if (!bytes || length <= 0)
        return false;
    std::vector<std::uint8_t> response;
    const LONG rc = Transmit(std::vector<std::uint8_t>(bytes, bytes + length), 258, &response);
    if (rc != SCARD_S_SUCCESS) {
        Hand(text, textLength, Message("Failed to send. Error:%d", rc));
        return false;
    }
    return Result(response, "send", hex, text, textLength);
}

// No type is determined here: the result is 0 and false even while a card is connected.
bool CQVSCContactlessCard::GetSCType(std::int32_t* type) {
    if (type)
        *type = 0;
    return false;
}

bool CQVSCGemClub::Connect(const WCHAR* reader) {
    return Open(SCARD_SCOPE_SYSTEM, reader);
}

// One four-byte code serves the whole card, so the address is ignored. Unlike the MIFARE version,
// a refusal leaves the connection as it is.
bool CQVSCGemClub::PresentCode(std::int32_t) {
    std::vector<std::uint8_t> code;
    if (!Code(secrets::kTransportCodeGemClub, 4, &code))
        return false;
    std::vector<std::uint8_t> command = {0x00, 0x20, 0x00, 0x07, 0x04};
    Append(&command, code);
    std::fill(code.begin(), code.end(), 0);
    std::vector<std::uint8_t> response;
    const bool ok = Transmit(command, 2, &response) == SCARD_S_SUCCESS && IsOk(response);
    std::fill(command.begin(), command.end(), 0);
    return ok;
}

bool CQVSCGemClub::ReadData(std::int32_t address, std::uint8_t length, WCHAR** text,
                            std::int32_t* textLength, bool hex) {
    if (!ValidBlock(address)) {
        Hand(text, textLength, Message("Failed to read data. Address:%d", address));
        return false;
    }
    // The result is not used: the read goes out either way, and the card's answer to it decides
    // what the caller sees.
    PresentCode(address);
    std::vector<std::uint8_t> response;
    const LONG rc = Transmit({0x80, 0xBE, 0x00, std::uint8_t(address), length},
                             std::size_t(length) + 2, &response);
    if (rc != SCARD_S_SUCCESS) {
        Hand(text, textLength, Message("Failed to read data. Error:%d", rc));
        return false;
    }
    switch (Judge(response)) {
        case Reply::Short:
            Hand(text, textLength, Message("Failed to read data. dwBytes:%zu", response.size()));
            return false;
        case Reply::Status:
            Hand(text, textLength,
                 Message("Failed to read data. Error:0x%02x 0x%02x", response[0], response[1]));
            return false;
        case Reply::Data:
            break;
    }
    // A bare 90 00 is judged as Data too and gives zero bytes with true. The subtraction cannot
    // wrap, because shorter answers left through Reply::Short.
    Hand(text, textLength, DataText(response.data(), response.size() - 2, hex));
    return true;
}

bool CQVSCGemClub::WriteData(std::int32_t address, const WCHAR* data, std::int32_t length,
                             WCHAR** text, std::int32_t* textLength, bool) {
    if (!ValidBlock(address) || length < 0 || (length > 0 && !data)) {
        Hand(text, textLength,
             Message("Failed to write data. Error:%d", SCARD_E_INVALID_PARAMETER));
        return false;
    }
    PresentCode(address);
    // Exactly one 4-byte word: the first four characters, zeros after them.
    std::vector<std::uint8_t> command = {0x80, 0xDE, 0x00, std::uint8_t(address), 0x04};
    const auto bytes = LowBytes(data, std::min<std::size_t>(length, 4));
    Append(&command, bytes);
    command.resize(5 + 4, 0);
    std::vector<std::uint8_t> response;
    const LONG rc = Transmit(command, 2, &response);
    if (rc != SCARD_S_SUCCESS) {
        Hand(text, textLength, Message("Failed to write data. Error:%d", rc));
        return false;
    }
    if (IsOk(response)) {
        Hand(text, textLength, u"Written successfully");
        return true;
    }
    // An answer of any size but two is reported by its length, since it may not hold two bytes to
    // print.
    if (response.size() == 2)
        Hand(text, textLength,
             Message("Failed to write data. Error:0x%02x 0x%02x", response[0], response[1]));
    else
        Hand(text, textLength, Message("Failed to write data. dwBytes:%zu", response.size()));
    return false;
}

bool CQVSCGemClub::SendRaw(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                           std::int32_t* textLength, bool hex) {
    PresentCode(0);
    return RawExchange(bytes, length, text, textLength, hex);
}

}  // namespace corvix::bridge
