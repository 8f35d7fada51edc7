// The FeliCa library stand-in over the reader interface.
#include "felica/felica.h"

#include <sys/random.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "scard/winscard.h"
#include "scard_fake/felica_auth.h"

namespace {

namespace fs = std::filesystem;

// Runs one process-wide FeliCa session in g_state, sending each card operation as an APDU through
// SCardTransmit. Setup goes in order: control library path, initialisation, plugins directory,
// then opening a reader, and opening is refused until the earlier steps have succeeded. Opening
// keeps the card handle and its IDm; mutual authentication then sets the flag that block reads and
// writes require. Exported calls that touch the session hold g_mutex throughout, while the helpers
// take no lock and rely on the caller's.
struct State {
    bool rwSet = false;
    bool initialized = false;
    bool pluginsSet = false;
    bool modesSet = false;
    SCARDCONTEXT context = 0;
    // Zero means no card is open; Ready and reader_writer_is_open test just that.
    SCARDHANDLE card = 0;
    // Read when the card is opened. rw_attention compares the card against it, and both
    // authentication MACs take it as input.
    std::vector<BYTE> idm;
    bool authenticated = false;
};

std::mutex g_mutex;
State g_state;

// A Windows path in the ANSI code page, as the toolbox passes it.
fs::path NativePath(const char* path) {
    return corvix::MapWindowsPath(corvix::AnsiToUtf16(path));
}

// Succeeds only when the reply is exactly the wanted data followed by 90 00. For wanted = 8 the
// buffer is 10 bytes and len must come back as 10. *data is written only on success, so callers
// can pass a vector they go on using.
bool Exchange(const std::vector<BYTE>& apdu, std::vector<BYTE>* data, DWORD wanted) {
    std::vector<BYTE> response(wanted + 2);
    DWORD len = static_cast<DWORD>(response.size());
    if (SCardTransmit(g_state.card, SCARD_PCI_T1, apdu.data(), static_cast<DWORD>(apdu.size()),
                      nullptr, response.data(), &len) != SCARD_S_SUCCESS)
        return false;
    // The length test comes first, so the status bytes are not indexed in a reply shorter than two
    // bytes.
    if (len != wanted + 2 || response[len - 2] != 0x90 || response[len - 1] != 0x00)
        return false;
    if (data)
        data->assign(response.begin(), response.begin() + wanted);
    return true;
}

// Disconnects the card before releasing the context it was opened under. Zeroing both handles
// makes a second call do nothing. The setup flags stay, so a reader can be opened again without
// initialising anew.
void Close() {
    if (g_state.card)
        SCardDisconnect(g_state.card, SCARD_LEAVE_CARD);
    if (g_state.context)
        SCardReleaseContext(g_state.context);
    g_state.card = 0;
    g_state.context = 0;
    g_state.idm.clear();
    g_state.authenticated = false;
}

// Authentication is not part of this test; the block calls check it separately.
bool Ready() {
    return g_state.initialized && g_state.pluginsSet && g_state.card != 0;
}

}  // namespace

extern "C" int set_reader_writer_control_library(const char* rw_path) {
    std::lock_guard lock(g_mutex);
    std::error_code ec;
    const fs::path rw = rw_path ? NativePath(rw_path) : fs::path();
    // A null path became an empty one above and fails here. The file must exist and its last
    // component must be rw.dll in lower case. The error_code overload reports lookup errors as
    // false, so they do not throw through the C interface.
    g_state.rwSet = !rw.empty() && fs::is_regular_file(rw, ec) && rw.filename() == "rw.dll";
    return g_state.rwSet;
}

extern "C" int initialize_library() {
    std::lock_guard lock(g_mutex);
    // Copies the flag rather than only setting it: initialising after a rejected control library
    // path also withdraws an earlier initialisation.
    g_state.initialized = g_state.rwSet;
    return g_state.initialized;
}

extern "C" int rw_set_plugins_home_directory(const char* plugins_path) {
    std::lock_guard lock(g_mutex);
    std::error_code ec;
    // A failed call clears the flag, so Ready turns false even while a card is open.
    g_state.pluginsSet =
        g_state.initialized && plugins_path && fs::is_directory(NativePath(plugins_path), ec);
    return g_state.pluginsSet;
}

extern "C" int set_reader_writer_mode_list(const structure_reader_writer_mode_list* modes) {
    std::lock_guard lock(g_mutex);
    // The null test precedes the reads of the counts. More than 16 ports or 4 speeds are refused.
    g_state.modesSet =
        g_state.initialized && modes && modes->port_count <= 16 && modes->speed_count <= 4;
    return g_state.modesSet;
}

extern "C" int open_reader_writer_auto() {
    std::lock_guard lock(g_mutex);
    if (!g_state.initialized || !g_state.pluginsSet)
        return 0;
    // Ends any earlier session first, so its handles are not lost when overwritten, and the new
    // card must authenticate again.
    Close();
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &g_state.context) !=
        SCARD_S_SUCCESS)
        return 0;
    DWORD n = 0;
    // The null buffer asks for the length of the list in characters; the second call fills a
    // string of that size.
    if (SCardListReadersW(g_state.context, nullptr, nullptr, &n) != SCARD_S_SUCCESS) {
        Close();
        return 0;
    }
    std::u16string multi(n, u'\0');
    if (SCardListReadersW(g_state.context, nullptr, multi.data(), &n) != SCARD_S_SUCCESS) {
        Close();
        return 0;
    }
    // The first reader that holds a card answering with an 8-byte IDm.
    for (std::size_t at = 0; at < multi.size() && multi[at] != u'\0';) {
        // Names end in NUL and one more NUL ends the list. For "A\0BC\0\0", at goes 0, 2, 5: it
        // yields "A", then "BC", then stops at the empty entry.
        const std::u16string name = multi.substr(at, multi.find(u'\0', at) - at);
        // Advanced before connecting, so the continue below moves on to the next reader.
        at += name.size() + 1;
        DWORD protocol = 0;
        if (SCardConnectW(g_state.context, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_Tx,
                          &g_state.card, &protocol) != SCARD_S_SUCCESS)
            continue;
        std::vector<BYTE> idm;
        // This is the PC/SC command for the card's UID. Exchange wants exactly 8 bytes, so a card
        // with a 4-byte or 7-byte UID is passed over.
        if (Exchange({0xFF, 0xCA, 0x00, 0x00, 0x00}, &idm, 8)) {
            g_state.idm = idm;
            return 1;
        }
        // Given back and zeroed here, so that the Close after the loop does not disconnect it a
        // second time.
        SCardDisconnect(g_state.card, SCARD_LEAVE_CARD);
        g_state.card = 0;
    }
    Close();
    return 0;
}

// The return value says whether the question was answered, not the answer: with no card open it
// returns 1 and sets *is_open to 0. The card itself is not contacted.
extern "C" int reader_writer_is_open(std::uint8_t* is_open) {
    std::lock_guard lock(g_mutex);
    if (!is_open)
        return 0;
    *is_open = g_state.card != 0;
    return 1;
}

extern "C" int rw_attention(std::uint8_t idm[8], std::uint8_t pmm[8], std::uint8_t reserved[8]) {
    std::lock_guard lock(g_mutex);
    if (!Ready() || !idm || !pmm || !reserved)
        return 0;
    // Asks the card again instead of copying the stored IDm. The output buffers are written only
    // after the two match.
    std::vector<BYTE> now;
    if (!Exchange({0xFF, 0xCA, 0x00, 0x00, 0x00}, &now, 8) || now != g_state.idm)
        return 0;  // the card went away or another took its place
    std::memcpy(idm, now.data(), 8);
    std::memset(pmm, 0, 8);
    std::memset(reserved, 0, 8);
    return 1;
}

extern "C" int make_access_keys(const std::uint8_t system_key[8], const std::uint8_t area_key[8],
                                std::uint32_t area_count, std::uint32_t service_count,
                                const std::uint8_t service_key[8], std::uint8_t key1[8],
                                std::uint8_t key2[8]) {
    // Only zero areas and one service are accepted. No lock is needed, as the call works on its
    // arguments alone.
    if (!system_key || !area_key || !service_key || !key1 || !key2 || area_count != 0 ||
        service_count != 1)
        return 0;
    const auto k1 = corvix::scard::fake::FelicaAccessKey(1, system_key, area_key, service_key);
    const auto k2 = corvix::scard::fake::FelicaAccessKey(2, system_key, area_key, service_key);
    std::memcpy(key1, k1.data(), 8);
    std::memcpy(key2, k2.data(), 8);
    return 1;
}

extern "C" int polling_and_mutual_authentication(const structure_polling* polling,
                                                 const structure_mutual_authentication_input* auth,
                                                 structure_card_information* card,
                                                 structure_identification* identification) {
    std::lock_guard lock(g_mutex);
    // Cleared before any check, so each failing exit also ends the access that an earlier success
    // gave.
    g_state.authenticated = false;
    if (!Ready() || !polling || !auth || !card || !identification || auth->area_count != 1 ||
        auth->service_count != 1)
        return 0;
    // Fresh random bytes for each attempt: the card's MAC is computed over them, so an answer from
    // an earlier run does not fit.
    std::uint8_t rc[8];
    if (getrandom(rc, sizeof(rc), 0) != static_cast<ssize_t>(sizeof(rc)))
        return 0;
    // Codes go high byte first, so area 0x1234 is sent as 12 34. The length 0x0E is 14: three
    // 2-byte codes and the 8 random bytes.
    std::vector<BYTE> apdu = {0x80,
                              0xA0,
                              0x00,
                              0x00,
                              0x0E,
                              BYTE(auth->area_codes[0] >> 8),
                              BYTE(auth->area_codes[0]),
                              BYTE(auth->service_codes[0] >> 8),
                              BYTE(auth->service_codes[0]),
                              BYTE(polling->system_code >> 8),
                              BYTE(polling->system_code)};
    apdu.insert(apdu.end(), rc, rc + 8);
    std::vector<BYTE> answer;
    // The first 8 bytes are the card's MAC. The last 8 are the input to the host's MAC and are
    // later handed out as idt.
    if (!Exchange(apdu, &answer, 16))
        return 0;
    const auto cardMac =
        corvix::scard::fake::FelicaMac(auth->key1, auth->key2, "CARD", rc, g_state.idm);
    // The card has to prove its keys before the host's MAC is sent.
    if (std::memcmp(cardMac.data(), answer.data(), 8) != 0)
        return 0;  // the card does not hold these keys
    const auto hostMac = corvix::scard::fake::FelicaMac(auth->key1, auth->key2, "HOST",
                                                        answer.data() + 8, g_state.idm);
    std::vector<BYTE> finish = {0x80, 0xA2, 0x00, 0x00, 0x08};
    finish.insert(finish.end(), hostMac.begin(), hostMac.end());
    // The card accepts with a bare 90 00. Outputs and the flag are set only after that.
    if (!Exchange(finish, nullptr, 0))
        return 0;
    std::memcpy(card->idm, g_state.idm.data(), 8);
    std::memset(card->pmm, 0, 8);
    std::memcpy(identification->idt, answer.data() + 8, 8);
    g_state.authenticated = true;
    return 1;
}

extern "C" int polling_and_get_card_information(const structure_polling* polling,
                                                structure_card_information* card) {
    std::lock_guard lock(g_mutex);
    if (!Ready() || !polling || !card)
        return 0;
    // Comes from the session, so it describes the card seen at opening; nothing is sent.
    std::memcpy(card->idm, g_state.idm.data(), 8);
    std::memset(card->pmm, 0, 8);
    return 1;
}

#ifndef FELICA_WITHOUT_READ_BLOCK
extern "C" int read_block(const structure_block_input* input, structure_block_output* output) {
    std::lock_guard lock(g_mutex);
    if (!Ready() || !g_state.authenticated || !input || !output || input->block_count != 1)
        return 0;
    std::vector<BYTE> data;
    // The two block_list bytes become P1 and P2, and 0x10 asks for one 16-byte block.
    if (!Exchange({0x80, 0xB0, input->block_list[0], input->block_list[1], 0x10}, &data, 16)) {
        // Status flags are filled in only when the exchange fails; a call refused by the checks
        // above leaves *output as it was.
        output->status_flag1 = 0xFF;
        output->status_flag2 = 0xA1;
        output->block_count = 0;
        return 0;
    }
    output->status_flag1 = 0;
    output->status_flag2 = 0;
    output->block_count = 1;
    std::memcpy(output->block_data, data.data(), 16);
    return 1;
}

#endif

extern "C" int write_block(const structure_block_write_input* input,
                           structure_block_status* output) {
    std::lock_guard lock(g_mutex);
    if (!Ready() || !g_state.authenticated || !input || !output || input->block_count != 1)
        return 0;
    std::vector<BYTE> apdu = {0x80, 0xD6, input->block_list[0], input->block_list[1], 0x10};
    apdu.insert(apdu.end(), input->block_data, input->block_data + 16);
    const bool ok = Exchange(apdu, nullptr, 0);
    // Once the command has been tried, both outcomes set the flags, so the caller can read them
    // after a 0 as well.
    output->status_flag1 = ok ? 0 : 0xFF;
    output->status_flag2 = ok ? 0 : 0xA2;
    return ok;
}

extern "C" int dispose_library() {
    std::lock_guard lock(g_mutex);
    // Must precede the reset, which forgets the handles. Afterwards setup starts again from the
    // control library path.
    Close();
    g_state = State{};
    return 1;
}
