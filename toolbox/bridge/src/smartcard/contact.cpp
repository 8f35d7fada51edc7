// Memory cards through the memory-card library, taken from the toolbox's install folder
// only: a library planted in the current folder is never loaded.
#include <algorithm>
#include <cstring>

#include "base/module.h"
#include "base/paths.h"
#include "bridge/smartcard.h"
#include "mcscm/mcscm.h"
#include "secrets/secrets.h"
#include "text.h"

namespace corvix::bridge {

namespace {

// Positions in kMCardEntryPoints, and so in m_entries, which is filled in the same order.
// kWriteMemory is 7, and the jump to 11 passes over three entries this class does not call.
enum Entry {
    kInitialize,
    kShutdown,
    kConnect,
    kDisconnect,
    kGetAttrib,
    kSetAttrib,
    kReadMemory,
    kWriteMemory,
    kVerifyPin = 11,
};
// Catches a table that grows or shrinks, but not one whose order changes; then these numbers have
// to be corrected by hand.
static_assert(std::size(kMCardEntryPoints) == 16);

// The bound entry point, typed as the library declares it (decltype takes no address).
#define MCARD(e, f) reinterpret_cast<decltype(&f)>(m_entries[e])

}  // namespace

// Loads the library and binds its functions. A constructor has no result to return, so failure
// shows only as m_loaded staying false, which makes the later calls refuse.
CQVSCContactCard::CQVSCContactCard(const char* cardName) {
    if (cardName)
        std::strncpy(m_name, cardName, kNameStore - 1);
    std::u16string path = ToWindowsPath(ToolboxFolder());
    // The folder may come with or without a closing backslash; exactly one has to stand before the
    // file name.
    if (!path.empty() && path.back() != u'\\')
        path += u'\\';
    path += u"MCSCM.DLL";
    m_library = LoadLibraryW(path.c_str());
    if (!m_library)
        return;
    // All sixteen functions must be found, even those not called here, before m_loaded is set. A
    // partly filled table is therefore never called through.
    for (std::size_t i = 0; i < std::size(kMCardEntryPoints); ++i) {
        m_entries[i] = GetProcAddress(m_library, kMCardEntryPoints[i]);
        if (!m_entries[i])
            return;  // the look-up stops at the first missing one
    }
    m_loaded = true;
}

// The handles go first and the library last, because Disconnect calls into the library that
// FreeLibrary unloads.
CQVSCContactCard::~CQVSCContactCard() {
    if (m_card || m_libraryContext)
        Disconnect();
    if (m_library)
        FreeLibrary(m_library);
    std::memset(m_name, 0, sizeof(m_name));
}

// Goes by the name alone. An empty or different name counts as the three-byte kind wherever the
// code is chosen.
bool CQVSCContactCard::Is4428() const {
    return std::strstr(m_name, "4428") != nullptr;
}

// Builds three layers, each resting on the one before: the smart card context, the library's own
// context, then the card. A failure takes down the layers already built, in reverse order, and
// zeroes their handles.
bool CQVSCContactCard::Connect(const WCHAR* reader) {
    if (!m_loaded || !reader)
        return false;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context) !=
        SCARD_S_SUCCESS) {
        m_context = 0;
        return false;
    }
    DWORD version = 0;
    if (MCARD(kInitialize, MCardInitialize)(m_context, reader, &m_libraryContext, &version) !=
        MCARD_S_SUCCESS) {
        SCardReleaseContext(m_context);
        m_context = 0;
        m_libraryContext = 0;
        return false;
    }
    // A name with neither 4428 nor GemClub in it, an empty one included, asks for an SLE4442.
    // GemClub cards are opened with any mode and any type.
    DWORD mode = MCARD_MODE_CHECKED;
    BYTE type = MCARDTYPE_SLE4442;
    if (Is4428()) {
        type = MCARDTYPE_SLE4428;
    } else if (std::strstr(m_name, "GemClub")) {
        mode = MCARD_MODE_ANY;
        type = MCARDTYPE_ANY;
    }
    if (MCARD(kConnect, MCardConnect)(m_libraryContext, mode, type, &m_card) != MCARD_S_SUCCESS) {
        MCARD(kShutdown, MCardShutdown)(m_libraryContext);
        SCardReleaseContext(m_context);
        m_libraryContext = 0;
        m_context = 0;
        m_card = 0;
        return false;
    }
    // Transmit picks its protocol header from m_protocol, so RawExchange depends on this value.
    // The library takes n as the buffer size and writes the length back, hence the reset before
    // the next query.
    DWORD n = sizeof(m_protocol);
    MCARD(kGetAttrib, MCardGetAttrib)
    (m_card, SCARD_ATTR_CURRENT_PROTOCOL_TYPE, reinterpret_cast<BYTE*>(&m_protocol), &n);
    DWORD size = 0;
    n = sizeof(size);
    MCARD(kGetAttrib, MCardGetAttrib)
    (m_card, MCARD_ATTR_MEMORY_SIZE, reinterpret_cast<BYTE*>(&size), &n);
    return true;
}

// Closes in the reverse order of Connect and leaves the card powered. The zeroed handles make a
// second call harmless, and it returns true in every case.
bool CQVSCContactCard::Disconnect() {
    // Without a full set of entry points the pointers may be null, so the library calls are
    // skipped.
    if (m_loaded) {
        if (m_card)
            MCARD(kDisconnect, MCardDisconnect)(m_card, SCARD_LEAVE_CARD);
        if (m_libraryContext)
            MCARD(kShutdown, MCardShutdown)(m_libraryContext);
    }
    if (m_context)
        SCardReleaseContext(m_context);
    m_card = 0;
    m_libraryContext = 0;
    m_context = 0;
    return true;
}

// Has the library verify the stored PIN or the factory code. As in the ACR38 class the address
// plays no part, and a wrong code costs one of the card's few tries.
bool CQVSCContactCard::PresentCode(std::int32_t) {
    if (!m_loaded || !m_card)
        return false;
    // Two bytes for a 4428 and three otherwise; the same n must go to Code and to the library.
    const std::size_t n = Is4428() ? 2 : 3;
    std::vector<std::uint8_t> code;
    if (!Code(Is4428() ? secrets::kTransportCodeSLE4428 : secrets::kTransportCodeSLE4442, n, &code))
        return false;
    const LONG rc = MCARD(kVerifyPin, MCardVerifyPIN)(m_card, 0, code.data(), static_cast<BYTE>(n));
    std::fill(code.begin(), code.end(), 0);
    return rc == MCARD_S_SUCCESS;
}

// Reads through the library after presenting the code, whose refusal does not stop the read. A
// missing card or a negative address fails without a message; only an error from the library hands
// one out.
bool CQVSCContactCard::ReadData(std::int32_t address, std::uint8_t length, WCHAR** text,
                                std::int32_t* textLength, bool hex) {
    if (!m_loaded || !m_card || address < 0)
        return false;
    PresentCode(address);
    std::vector<std::uint8_t> buffer(length);
    // Goes in as the number of bytes wanted and comes back as the number read.
    DWORD n = length;
    const LONG rc = MCARD(kReadMemory, MCardReadMemory)(m_card, 0, static_cast<DWORD>(address),
                                                        buffer.data(), &n);
    if (rc != MCARD_S_SUCCESS) {
        Hand(text, textLength, Message("Failed to read data. Error:%d", rc));
        return false;
    }
    // Fewer bytes may arrive than were asked for, so the text covers only those. The library keeps
    // status bytes out of the buffer, so nothing is cut from the end.
    Hand(text, textLength, DataText(buffer.data(), std::min<std::size_t>(n, length), hex));
    return true;
}

// Bad arguments fail silently here, where the ACR38 class hands out a message. Success hands out
// no text either, so text is set only when the library reports an error.
bool CQVSCContactCard::WriteData(std::int32_t address, const WCHAR* data, std::int32_t length,
                                 WCHAR** text, std::int32_t* textLength, bool) {
    if (!m_loaded || !m_card || address < 0 || length < 0 || (length > 0 && !data))
        return false;
    PresentCode(address);
    // The card stores bytes, so each wide character is narrowed to one; a length of zero allows
    // null data.
    const auto bytes = LowBytes(data, static_cast<std::size_t>(length));
    DWORD n = static_cast<DWORD>(bytes.size());
    const LONG rc = MCARD(kWriteMemory, MCardWriteMemory)(m_card, 0, static_cast<DWORD>(address),
                                                          bytes.data(), &n);
    if (rc != MCARD_S_SUCCESS) {
        Hand(text, textLength, Message("Failed to write. Error:%d", rc));
        return false;
    }
    return true;
}

bool CQVSCContactCard::SendRaw(const std::uint8_t* bytes, std::int32_t length, WCHAR** text,
                               std::int32_t* textLength, bool hex) {
    if (!m_loaded || !m_card)
        return false;
    PresentCode(0);
    return RawExchange(bytes, length, text, textLength, hex);
}

// Asks the library which card is present. The result is zeroed first, so every failure leaves 0 in
// it.
bool CQVSCContactCard::GetSCType(std::int32_t* type) {
    if (type)
        *type = 0;
    if (!m_loaded || !m_card || !type)
        return false;
    DWORD value = 0;
    DWORD n = sizeof(value);
    if (MCARD(kGetAttrib, MCardGetAttrib)(m_card, MCARD_ATTR_TYPE, reinterpret_cast<BYTE*>(&value),
                                          &n) != MCARD_S_SUCCESS)
        return false;
    // An object made without a name learns it from the card. Is4428 reads that name, so from here
    // on it sets the code length, and the type the next Connect asks for. A name given by the
    // caller is never replaced.
    if (m_name[0] == '\0') {
        if (value == MCARDTYPE_SLE4428)
            std::strcpy(m_name, "SLE4428");
        else if (value == MCARDTYPE_SLE4442)
            std::strcpy(m_name, "SLE4442");
    }
    *type = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace corvix::bridge
