// Memory cards in an ACR38 reader, through the reader's own commands.
#include <cstring>

#include "base/time.h"
#include "base/wstr.h"
#include "bridge/smartcard.h"
#include "secrets/secrets.h"
#include "text.h"

namespace corvix::bridge {

namespace {

// Function number that SCARD_CTL_CODE turns into the control code in Connect. It is used only on
// the path for readers without CCID in their name.
constexpr DWORD kCardTypeControl = 2060;
// Room for the reader's reply to that control. Connect needs the buffer for the call but looks
// only at the return code, not at the bytes.
constexpr std::size_t kControlOut = 262;
// The full replies Select must bring back on a non-CCID reader, one for each card type. Connect
// compares all six bytes. The last two, 90 00, are the status of a successful command, and GetATR
// drops them and hands out the first four.
const std::uint8_t kSelect4428[] = {0x92, 0x23, 0x10, 0x91, 0x90, 0x00};
const std::uint8_t kSelect4442[] = {0xA2, 0x13, 0x10, 0x91, 0x90, 0x00};

// Only these two types can be selected. The 0x18 that CardTypeOfName gives for other names fails
// here, which is how Connect turns such a card away.
bool Known(std::int32_t type) {
    return type == 0x10 || type == 0x12;
}

// A null name counts as containing nothing, so CardTypeOfName(nullptr) falls through to 0x18.
bool Contains(const char* s, const char* what) {
    return s && std::strstr(s, what) != nullptr;
}

}  // namespace

// The type is stored unchecked; Connect tests it with Known, so a bad value shows up there and not
// at construction.
CQVSCACR38Card::CQVSCACR38Card(std::int32_t cardType) {
    m_cardType = cardType;
}

CQVSCACR38Card::~CQVSCACR38Card() = default;

// Matches a part of the name, so "SLE5528" gives 0x10 and "SLE5542" gives 0x12. The 4428 pair is
// tested first and wins if a name holds both numbers.
std::int32_t CQVSCACR38Card::CardTypeOfName(const char* cardName) {
    if (Contains(cardName, "4428") || Contains(cardName, "5528"))
        return 0x10;
    if (Contains(cardName, "4442") || Contains(cardName, "5542"))
        return 0x12;
    return 0x18;
}

// Sends the reader's select command with the card type as its one data byte. True means only that
// the exchange went through: the caller still has to judge the response. A type other than 0x10 is
// sent as the second kind, so callers test Known first.
bool CQVSCACR38Card::Select(std::vector<std::uint8_t>* response) {
    std::uint8_t t = m_cardType == 0x10 ? 0x10 : 0x12;
    // CCID readers number the same two cards differently: 0x10 becomes 0x05, and 0x12 becomes
    // 0x06.
    if (m_ccid)
        t = m_cardType == 0x10 ? 0x05 : 0x06;
    return Transmit({0xFF, 0xA4, 0x00, 0x00, 0x01, t}, 6, response) == SCARD_S_SUCCESS;
}

// Opens a context, tells a non-CCID reader the card type, connects to the card and then selects it
// to prove that it is the expected kind. The order matters, and each failure closes what was
// opened before it.
bool CQVSCACR38Card::Connect(const WCHAR* reader) {
    if (!reader)
        return false;
    // The reader's name decides the dialect for the life of the connection: Select and GetATR both
    // follow m_ccid. Only the all-capital and all-small spellings match.
    m_ccid = wcsstr(reader, u"CCID") != nullptr || wcsstr(reader, u"ccid") != nullptr;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_context) != SCARD_S_SUCCESS)
        return false;
    // For failures before the card is connected, when only the context is open. Zeroing both
    // handles keeps a later Disconnect or GetATR from using stale ones.
    auto fail = [&] {
        SCardReleaseContext(m_context);
        m_context = 0;
        m_card = 0;
        return false;
    };
    if (!m_ccid) {
        // The reader must be told the card type before the card is powered.
        SCARDHANDLE direct = 0;
        DWORD protocol = 0;
        // A direct connection with no protocol reaches the reader itself, so the control can be
        // sent before any protocol is agreed with a card.
        if (SCardConnectW(m_context, reader, SCARD_SHARE_DIRECT, SCARD_PROTOCOL_UNDEFINED, &direct,
                          &protocol) != SCARD_S_SUCCESS)
            return fail();
        // The control takes the type as a whole DWORD, so four bytes are sent, unlike the single
        // byte in Select.
        const DWORD type = m_cardType == 0x10 ? 0x10 : 0x12;
        std::uint8_t out[kControlOut];
        DWORD got = 0;
        if (SCardControl(direct, SCARD_CTL_CODE(kCardTypeControl), &type, sizeof(type), out,
                         sizeof(out), &got) != SCARD_S_SUCCESS) {
            SCardDisconnect(direct, SCARD_LEAVE_CARD);
            return fail();
        }
        // Cutting the power makes the shared connection below power the card afresh, now under the
        // type just set.
        SCardDisconnect(direct, SCARD_UNPOWER_CARD);
    }
    if (SCardConnectW(m_context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &m_card,
                      &m_protocol) != SCARD_S_SUCCESS)
        return fail();
    std::vector<std::uint8_t> response;
    // An unknown type stops here without a select being sent; the card is already connected by
    // now, so the way out is Disconnect and not fail.
    bool ok = Known(m_cardType) && Select(&response);
    if (ok && m_ccid) {
        // On a CCID reader the status alone decides.
        ok = IsOk(response);
    } else if (ok) {
        const std::uint8_t* want = m_cardType == 0x10 ? kSelect4428 : kSelect4442;
        // The size is checked first, so the comparison does not read past a short reply. A card
        // that answers with other bytes is refused even if its status is good.
        ok = response.size() == 6 && std::memcmp(response.data(), want, 6) == 0;
    }
    if (!ok) {
        Disconnect();
        return false;
    }
    return true;
}

// Tries the disconnect up to five times with half a second between tries, so a stubborn reader can
// hold the caller for about two seconds. It returns true whatever happened, and a second call
// finds zero handles and does nothing.
bool CQVSCACR38Card::Disconnect() {
    if (m_card) {
        for (int attempt = 1; attempt <= 5; ++attempt) {
            if (SCardDisconnect(m_card, SCARD_UNPOWER_CARD) == SCARD_S_SUCCESS)
                break;
            // No wait after the last try, since nothing follows it.
            if (attempt < 5)
                Sleep(500);
        }
    }
    // Releasing the context ends the card even when every disconnect failed.
    if (m_context)
        SCardReleaseContext(m_context);
    m_card = 0;
    m_context = 0;
    return true;
}

// Sends the code from Code, either the stored PIN or the factory one, in the reader's present-code
// command. The address is ignored because one code covers the whole card. These cards count wrong
// codes and lock after too many, so extra calls are not harmless.
bool CQVSCACR38Card::PresentCode(std::int32_t) {
    // The code is two bytes on a 0x10 card and three on the other. The same n sizes the code and
    // fills the command's length byte, so the two must stay in step.
    const std::size_t n = m_cardType == 0x10 ? 2 : 3;
    std::vector<std::uint8_t> code;
    if (!Code(m_cardType == 0x10 ? secrets::kTransportCodeSLE4428 : secrets::kTransportCodeSLE4442,
              n, &code))
        return false;
    std::vector<std::uint8_t> command = {0xFF, 0x20, 0x00, 0x00, static_cast<std::uint8_t>(n)};
    Append(&command, code);
    std::fill(code.begin(), code.end(), 0);
    std::vector<std::uint8_t> response;
    const bool sent = Transmit(command, 2, &response) == SCARD_S_SUCCESS;
    std::fill(command.begin(), command.end(), 0);
    return sent && response.size() >= 2 && response[response.size() - 2] == 0x90 &&
           response.back() == 0x00;
}

// Presents the code, then reads up to 255 bytes. Data and error messages leave through the same
// text parameter, so the caller must use the return value to tell them apart.
bool CQVSCACR38Card::ReadData(std::int32_t address, std::uint8_t length, WCHAR** text,
                              std::int32_t* textLength, bool hex) {
    // The command has two bytes for the address, high byte first: 0x0123 travels as 01 23. A
    // larger address would lose its top bits and read another place.
    if (address < 0 || address > 0xFFFF) {
        Hand(text, textLength, Message("Failed to read data. Address:%d", address));
        return false;
    }
    // A refused code does not stop the read; the reply to the read decides the outcome.
    PresentCode(address);
    std::vector<std::uint8_t> response;
    const LONG rc =
        Transmit({0xFF, 0xB0, std::uint8_t(address >> 8), std::uint8_t(address), length},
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
    // The two status bytes at the end are cut off before the data becomes text.
    Hand(text, textLength, DataText(response.data(), response.size() - 2, hex));
    return true;
}

// Puts one byte in the command for each wide character of data. A length of zero is allowed, and
// then data may be null.
bool CQVSCACR38Card::WriteData(std::int32_t address, const WCHAR* data, std::int32_t length,
                               WCHAR** text, std::int32_t* textLength, bool) {
    // The command's length is one byte.
    if (length < 0 || length > 255 || (length > 0 && !data) || address < 0 || address > 0xFFFF) {
        Hand(text, textLength,
             Message("Failed to write data. Error:%d", SCARD_E_INVALID_PARAMETER));
        return false;
    }
    PresentCode(address);
    std::vector<std::uint8_t> command = {0xFF, 0xD0, std::uint8_t(address >> 8),
                                         std::uint8_t(address), std::uint8_t(length)};
    const auto bytes = LowBytes(data, static_cast<std::size_t>(length));
    Append(&command, bytes);
    std::vector<std::uint8_t> response;
    const LONG rc = Transmit(command, 2, &response);
    if (rc != SCARD_S_SUCCESS) {
        Hand(text, textLength, Message("Failed to write data. Error:%d", rc));
        return false;
    }
    // Success leaves text and textLength untouched; only failures hand out a message.
    if (IsOk(response))
        return true;
    // The reply buffer holds two bytes, so the other branch means none or one came back.
    if (response.size() == 2)
        Hand(text, textLength,
             Message("Failed to write data. Error:0x%02x 0x%02x", response[0], response[1]));
    else
        Hand(text, textLength, Message("Failed to write data. dwBytes:%zu", response.size()));
    return false;
}

// The code goes first, so that a raw command can reach protected memory; RawExchange then checks
// the arguments and judges the reply.
bool CQVSCACR38Card::SendRaw(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                             std::int32_t* textLength, bool hex) {
    PresentCode(0);
    return RawExchange(bytes, length, text, textLength, hex);
}

// The type is not reported through this reader: the result is zeroed and the call fails in every
// case.
bool CQVSCACR38Card::GetSCType(std::int32_t* type) {
    if (type)
        *type = 0;
    return false;
}

bool CQVSCACR38Card::GetATR(WCHAR** text, std::int32_t* textLength) {
    if (!m_card)
        return false;
    // A CCID reader supplies the answer to reset as an attribute. For the others it is taken from
    // a fresh select, whose six bytes are four of answer and two of status.
    if (m_ccid) {
        std::uint8_t atr[32];
        DWORD n = sizeof(atr);
        if (SCardGetAttrib(m_card, SCARD_ATTR_ATR_STRING, atr, &n) != SCARD_S_SUCCESS)
            return false;
        Hand(text, textLength, HexText(atr, n));
        return true;
    }
    std::vector<std::uint8_t> response;
    if (!Known(m_cardType) || !Select(&response) || response.size() != 6)
        return false;
    Hand(text, textLength, HexText(response.data(), 4));
    return true;
}

}  // namespace corvix::bridge
