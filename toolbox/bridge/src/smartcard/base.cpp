// The base of the card classes: reader list, PIN store, factory codes, answer to reset.
#include <algorithm>
#include <cstring>

#include "bridge/smartcard.h"
#include "secrets/secrets.h"
#include "text.h"

namespace corvix::bridge {

namespace {

// Gives 0 to 15 for a digit in either case, so 'a' and 'A' are both 10, and -1 for any other
// character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

CQVSmartCard::CQVSmartCard() = default;

// The PIN store is cleared with the object, since SetPIN keeps the PIN there between calls.
CQVSmartCard::~CQVSmartCard() {
    std::memset(m_pin, 0, sizeof(m_pin));
}

// Fills the caller's array with one new string per reader, up to capacity. The count is not
// returned and unused slots are not touched, so the caller should clear the array beforehand. No
// readers at all counts as failure.
bool CQVSmartCard::ListReaders(WCHAR** readers, std::int32_t capacity) {
    if (!readers || capacity <= 0)
        return false;
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    DWORD n = 0;
    // The first call only asks for the size, in characters and with the terminators; the second
    // fetches the names. If the list outgrows the buffer between the two, the second call fails
    // and so does this method.
    bool listed = SCardListReadersW(context, nullptr, nullptr, &n) == SCARD_S_SUCCESS && n > 0;
    std::u16string multi(listed ? n : 0, u'\0');
    listed = listed && SCardListReadersW(context, nullptr, multi.data(), &n) == SCARD_S_SUCCESS;
    SCardReleaseContext(context);
    if (!listed)
        return false;
    // The list may also have shrunk between the calls, so the text is cut to what the second call
    // wrote.
    multi.resize(std::min<std::size_t>(n, multi.size()));
    std::int32_t filled = 0;
    // The names stand one after another, each ended by a zero, with one more zero after the last.
    // In "A\0BC\0\0" the loop takes "A" at 0 and "BC" at 2, then stops on the empty name at 5.
    for (std::size_t at = 0; at < multi.size() && multi[at] != u'\0' && filled < capacity;) {
        std::size_t end = multi.find(u'\0', at);
        if (end == std::u16string::npos)
            end = multi.size();
        readers[filled++] = NewText(std::u16string_view(multi).substr(at, end - at));
        at = end + 1;
    }
    return filled > 0;
}

// Replaces the stored PIN and presents it at once through the card class's PresentCode. A length
// of zero or less clears the PIN, so Code goes back to the factory code. The PIN stays stored even
// when the card refuses it.
bool CQVSmartCard::SetPIN(const std::uint8_t* bytes, std::int32_t length) {
    if (length > 0 && !bytes)
        return false;
    const std::size_t n = std::min<std::size_t>(std::max(length, 0), kPinStore);
    // Clearing the whole store first removes the tail of a longer old PIN and leaves zeros behind
    // a short new one, which Code relies on.
    std::memset(m_pin, 0, sizeof(m_pin));
    if (n)
        std::memcpy(m_pin, bytes, n);
    // The length is kept as given, even when it is negative or above kPinStore. Code only asks
    // whether it is positive and limits its own copy.
    m_pinLength = length;
    return PresentCode(0);
}

// Reads the answer to reset from the reader as an attribute; it needs a connected card and hands
// out nothing on failure.
bool CQVSmartCard::GetATR(WCHAR** text, std::int32_t* textLength) {
    if (!m_card)
        return false;
    std::vector<std::uint8_t> atr(1024);
    DWORD n = static_cast<DWORD>(atr.size());
    if (SCardGetAttrib(m_card, SCARD_ATTR_ATR_STRING, atr.data(), &n) != SCARD_S_SUCCESS)
        return false;
    Hand(text, textLength, HexText(atr.data(), std::min<std::size_t>(n, atr.size())));
    return true;
}

// Gives the code to present, with a PIN from SetPIN taking precedence over the factory code in the
// settings. False means that no usable factory code was found, and callers then send nothing to
// the card.
bool CQVSmartCard::Code(const char16_t* secret, std::size_t length,
                        std::vector<std::uint8_t>* code) const {
    if (m_pinLength > 0) {
        // The card's code length decides, not the PIN's: with a length of 3, a two-byte PIN 12 34
        // becomes 12 34 00, and a longer PIN is cut.
        code->assign(m_pin, m_pin + std::min(length, kPinStore));
        return true;
    }
    std::string hex;
    // The setting must hold exactly two hex digits for each byte, so four for a two-byte code and
    // six for a three-byte one.
    if (!secrets::Read(secret, &hex) || hex.size() != length * 2)
        return false;  // the reader has logged the setting by name
    code->resize(length);
    // Each pair of digits makes one byte, high half first: '3' and 'c' give 3 << 4 | 12, which is
    // 0x3C.
    for (std::size_t i = 0; i < length; ++i)
        (*code)[i] =
            static_cast<std::uint8_t>(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
    std::fill(hex.begin(), hex.end(), '\0');
    return true;
}

// Sends one command on the open card. The capacity has to count the two status bytes as well as
// the data, because a reply that does not fit makes the call fail instead of being cut.
LONG CQVSmartCard::Transmit(const std::vector<std::uint8_t>& command, std::size_t capacity,
                            std::vector<std::uint8_t>* response) const {
    response->assign(capacity, 0);
    DWORD n = static_cast<DWORD>(capacity);
    // Any protocol other than T=1, including one not yet set, is sent as T=0.
    const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    const LONG rc = SCardTransmit(m_card, pci, command.data(), static_cast<DWORD>(command.size()),
                                  nullptr, response->data(), &n);
    // Trimmed to what arrived, and empty on failure, so callers can trust the size and never see
    // the zero filling.
    response->resize(rc == SCARD_S_SUCCESS ? std::min<std::size_t>(n, capacity) : 0);
    return rc;
}

// Refreshes the protocol that Transmit goes by. If the reader does not give the attribute, or
// gives it in another size, the earlier value stays.
void CQVSmartCard::ReadProtocol() {
    DWORD protocol = 0;
    DWORD n = sizeof(protocol);
    if (SCardGetAttrib(m_card, SCARD_ATTR_CURRENT_PROTOCOL_TYPE, reinterpret_cast<BYTE*>(&protocol),
                       &n) == SCARD_S_SUCCESS &&
        n == sizeof(protocol))
        m_protocol = protocol;
}

// The shared second half of SendRaw in the card classes: it sends the caller's bytes unchanged and
// turns the reply, or the reason for failure, into text.
bool CQVSmartCard::RawExchange(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                               std::int32_t* textLength, bool hex) {
    if (!bytes || length <= 0) {
        Hand(text, textLength,
             Message("Failed to send command. Error:%d", SCARD_E_INVALID_PARAMETER));
        return false;
    }
    std::vector<std::uint8_t> response;
    // 258 is the longest short reply: 256 bytes of data and two of status.
    const LONG rc = Transmit(std::vector<std::uint8_t>(bytes, bytes + length), 258, &response);
    if (rc != SCARD_S_SUCCESS) {
        Hand(text, textLength, Message("Failed to send command. Error:%d", rc));
        return false;
    }
    switch (Judge(response)) {
        case Reply::Short:
            Hand(text, textLength, Message("Failed to send command. dwBytes:%zu", response.size()));
            return false;
        case Reply::Status:
            Hand(text, textLength,
                 Message("Failed to send command. Error:0x%02x 0x%02x", response[0], response[1]));
            return false;
        case Reply::Data:
            break;
    }
    // The whole reply is handed out with its two status bytes, unlike ReadData in the ACR38 class,
    // which cuts them off.
    Hand(text, textLength, ByteText(response.data(), response.size(), hex));
    return true;
}

}  // namespace corvix::bridge
