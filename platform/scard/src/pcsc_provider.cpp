// pcsc-lite behind the provider seam. The library is opened at first use with RTLD_LOCAL and
// its entry points looked up by name: its symbols carry the same names as our Windows-width
// ones and must never bind to them.
#include "pcsc_provider.h"

#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#include <dlfcn.h>

#include <algorithm>

#include "scard/reader_names.h"

namespace corvix::scard {

namespace {

constexpr std::int32_t kNoService = static_cast<std::int32_t>(0x8010001Du);
constexpr std::int32_t kUnknownReader = static_cast<std::int32_t>(0x80100009u);
constexpr std::int32_t kUnsupported = static_cast<std::int32_t>(0x80100022u);
constexpr std::int32_t kInsufficient = static_cast<std::int32_t>(0x80100008u);
// Windows and pcsc-lite give the raw protocol different bits, so it needs its own constant here
// and is translated in both directions below.
constexpr std::uint32_t kWinRaw = 0x00010000;
constexpr std::uint32_t kAttrAtr = 0x00090303;
constexpr std::uint32_t kAttrProtocol = 0x00080201;

// The decltype expressions take only the function types from the pcsc-lite headers. They make no
// link-time reference to the functions, whose addresses are filled in by LoadApi.
struct Api {
    decltype(&::SCardEstablishContext) establish = nullptr;
    decltype(&::SCardReleaseContext) release = nullptr;
    decltype(&::SCardIsValidContext) isValid = nullptr;
    decltype(&::SCardListReaders) list = nullptr;
    decltype(&::SCardConnect) connect = nullptr;
    decltype(&::SCardDisconnect) disconnect = nullptr;
    decltype(&::SCardTransmit) transmit = nullptr;
    decltype(&::SCardControl) control = nullptr;
    decltype(&::SCardGetAttrib) getAttrib = nullptr;
    decltype(&::SCardStatus) status = nullptr;
    // These three are data objects in the library, not functions, so their addresses are looked up
    // separately from the Bind calls.
    const SCARD_IO_REQUEST* t0 = nullptr;
    const SCARD_IO_REQUEST* t1 = nullptr;
    const SCARD_IO_REQUEST* raw = nullptr;
};

// T is deduced from the field, so each address gets the signature declared in the header. False
// means the library has no such symbol.
template <typename T>
bool Bind(void* lib, const char* name, T* out) {
    *out = reinterpret_cast<T>(dlsym(lib, name));
    return *out != nullptr;
}

// Loads the library once; the static initializer also makes concurrent first calls wait for one
// another. A failure is remembered as well: after a null result, later calls return null without
// trying again, and the provider methods answer kNoService.
const Api* LoadApi() {
    static const Api* api = []() -> const Api* {
        void* lib = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return nullptr;
        static Api a;
        // The && chain stops at the first missing symbol, leaving the later fields null. The table
        // is used only if everything was found.
        bool ok = Bind(lib, "SCardEstablishContext", &a.establish) &&
                  Bind(lib, "SCardReleaseContext", &a.release) &&
                  Bind(lib, "SCardIsValidContext", &a.isValid) &&
                  Bind(lib, "SCardListReaders", &a.list) && Bind(lib, "SCardConnect", &a.connect) &&
                  Bind(lib, "SCardDisconnect", &a.disconnect) &&
                  Bind(lib, "SCardTransmit", &a.transmit) &&
                  Bind(lib, "SCardControl", &a.control) &&
                  Bind(lib, "SCardGetAttrib", &a.getAttrib) && Bind(lib, "SCardStatus", &a.status);
        a.t0 = static_cast<const SCARD_IO_REQUEST*>(dlsym(lib, "g_rgSCardT0Pci"));
        a.t1 = static_cast<const SCARD_IO_REQUEST*>(dlsym(lib, "g_rgSCardT1Pci"));
        a.raw = static_cast<const SCARD_IO_REQUEST*>(dlsym(lib, "g_rgSCardRawPci"));
        if (!ok || !a.t0 || !a.t1 || !a.raw) {
            // Nothing keeps a pointer into the library on this path, because the half-filled table
            // is never handed out.
            dlclose(lib);
            return nullptr;
        }
        return &a;
    }();
    return api;
}

// On 64-bit Linux pcsc-lite's LONG is 64 bits wide, so an error such as 0x80100009 is positive
// there. Narrowing it gives the negative 32-bit value that the provider interface uses.
std::int32_t Result(LONG rc) {
    return static_cast<std::int32_t>(rc);
}

// T=0 and T=1 have the same bits on both sides and pass straight through. The raw bit is moved,
// and other bits are dropped.
std::uint32_t FromPcscProtocol(DWORD p) {
    std::uint32_t out = static_cast<std::uint32_t>(p & (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
    if (p & SCARD_PROTOCOL_RAW)
        out |= kWinRaw;
    return out;
}

// The reverse mapping: 0x00010001 (raw and T=0) becomes pcsc-lite's T=0 bit plus its own raw bit.
DWORD ToPcscProtocol(std::uint32_t p) {
    DWORD out = p & (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
    if (p & kWinRaw)
        out |= SCARD_PROTOCOL_RAW;
    return out;
}

// Holds no state of its own. Each method fetches the shared function table, converts widths and
// constants, and forwards the call; contexts and cards are pcsc-lite's own handles cast to
// uintptr_t.
class Pcsc final : public Provider {
public:
    std::int32_t Establish(std::uint32_t scope, std::uintptr_t* context) override {
        const Api* api = LoadApi();
        if (!api)
            return kNoService;
        // Starts at zero so that a failed call doesn't hand back an indeterminate handle.
        SCARDCONTEXT ctx = 0;
        const LONG rc = api->establish(scope, nullptr, nullptr, &ctx);
        *context = static_cast<std::uintptr_t>(ctx);
        return Result(rc);
    }
    std::int32_t Release(std::uintptr_t context) override {
        const Api* api = LoadApi();
        if (!api)
            return kNoService;
        return Result(api->release(static_cast<SCARDCONTEXT>(context)));
    }
    std::int32_t IsValid(std::uintptr_t context) override {
        const Api* api = LoadApi();
        return api ? Result(api->isValid(static_cast<SCARDCONTEXT>(context))) : kNoService;
    }
    std::int32_t ListReaders(std::uintptr_t context, std::vector<std::string>* names) override {
        std::vector<std::pair<std::string, std::string>> table;
        // On failure the table is empty, so nothing is appended to names and only the code is
        // returned.
        const std::int32_t rc = List(context, &table);
        for (const auto& [windows, pcsc] : table)
            names->push_back(windows);
        return rc;
    }
    std::int32_t Connect(std::uintptr_t context, const std::string& reader, std::uint32_t share,
                         std::uint32_t protocols, std::uintptr_t* card,
                         std::uint32_t* active) override {
        const Api* api = LoadApi();
        if (!api)
            return kNoService;
        // The list is read afresh on each connect, because the Windows name has to be turned back
        // into the pcsc-lite name and readers may have come or gone since the caller listed them.
        std::vector<std::pair<std::string, std::string>> table;
        const std::int32_t listed = List(context, &table);
        // Having no readers at all is reported as an unknown reader, since the caller asked for
        // one by name. Other listing errors pass through unchanged. The cast is needed because
        // `listed` has already been narrowed to 32 bits.
        if (listed != SCARD_S_SUCCESS)
            return listed == static_cast<std::int32_t>(SCARD_E_NO_READERS_AVAILABLE)
                       ? kUnknownReader
                       : listed;
        std::string pcscName;
        for (const auto& [windows, pcsc] : table) {
            // The pcsc-lite name is accepted as well as the Windows one.
            if (windows == reader || pcsc == reader)
                pcscName = pcsc;
        }
        if (pcscName.empty())
            return kUnknownReader;
        SCARDHANDLE h = 0;
        DWORD proto = 0;
        const LONG rc = api->connect(static_cast<SCARDCONTEXT>(context), pcscName.c_str(), share,
                                     ToPcscProtocol(protocols), &h, &proto);
        *card = static_cast<std::uintptr_t>(h);
        *active = FromPcscProtocol(proto);
        return Result(rc);
    }
    std::int32_t Disconnect(std::uintptr_t card, std::uint32_t disposition) override {
        const Api* api = LoadApi();
        return api ? Result(api->disconnect(static_cast<SCARDHANDLE>(card), disposition))
                   : kNoService;
    }
    std::int32_t Transmit(std::uintptr_t card, std::uint32_t protocol, const std::uint8_t* send,
                          std::size_t length, std::size_t capacity,
                          std::vector<std::uint8_t>* response) override {
        const Api* api = LoadApi();
        if (!api)
            return kNoService;
        // Protocol values other than T=1 and raw, zero included, use the T=0 header.
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T1 ? api->t1
                                      : protocol == kWinRaw         ? api->raw
                                                                    : api->t0;
        // The buffer is opened to the full capacity for the call and then trimmed to the bytes
        // received. After an error it is left empty, so no filler bytes reach the caller.
        response->resize(capacity);
        DWORD got = static_cast<DWORD>(capacity);
        const LONG rc = api->transmit(static_cast<SCARDHANDLE>(card), pci, send,
                                      static_cast<DWORD>(length), nullptr, response->data(), &got);
        response->resize(rc == SCARD_S_SUCCESS ? std::min<std::size_t>(got, capacity) : 0);
        return Result(rc);
    }
    std::int32_t Control(std::uintptr_t card, std::uint32_t function, const std::uint8_t* in,
                         std::size_t length, std::size_t capacity,
                         std::vector<std::uint8_t>* out) override {
        const Api* api = LoadApi();
        if (!api)
            return kNoService;
        out->resize(capacity);
        DWORD got = 0;
        // SCARD_CTL_CODE here is pcsc-lite's macro, not the Windows one, which is why the
        // interface passes the bare function number. Function 2060 becomes 0x42000000 + 2060 =
        // 0x4200080C.
        const LONG rc = api->control(static_cast<SCARDHANDLE>(card), SCARD_CTL_CODE(function), in,
                                     static_cast<DWORD>(length), out->data(),
                                     static_cast<DWORD>(capacity), &got);
        out->resize(rc == SCARD_S_SUCCESS ? std::min<std::size_t>(got, capacity) : 0);
        return Result(rc);
    }
    std::int32_t GetAttrib(std::uintptr_t card, std::uint32_t attribute,
                           std::vector<std::uint8_t>* value) override {
        const Api* api = LoadApi();
        if (!api)
            return kNoService;
        // The answer to reset and the protocol come from the card's status, which every
        // reader driver gives; other attributes go to the driver.
        if (attribute == kAttrAtr || attribute == kAttrProtocol) {
            BYTE atr[MAX_ATR_SIZE];
            DWORD atrLen = sizeof(atr);
            DWORD state = 0, proto = 0;
            // The reader name is not asked for, hence the two null arguments. One status call
            // yields both the ATR and the protocol, and the attribute decides which is returned.
            const LONG rc = api->status(static_cast<SCARDHANDLE>(card), nullptr, nullptr, &state,
                                        &proto, atr, &atrLen);
            if (rc != SCARD_S_SUCCESS)
                return Result(rc);
            if (attribute == kAttrAtr) {
                value->assign(atr, atr + std::min<DWORD>(atrLen, sizeof(atr)));
            } else {
                const std::uint32_t p = FromPcscProtocol(proto);
                // Copies the four bytes in the machine's own order; on a little-endian machine T=1
                // gives 02 00 00 00.
                value->assign(reinterpret_cast<const std::uint8_t*>(&p),
                              reinterpret_cast<const std::uint8_t*>(&p) + 4);
            }
            return SCARD_S_SUCCESS;
        }
        // The first call, with a null buffer, only asks for the length; the second one fetches the
        // value.
        DWORD len = 0;
        LONG rc = api->getAttrib(static_cast<SCARDHANDLE>(card), attribute, nullptr, &len);
        if (rc != SCARD_S_SUCCESS)
            return Result(rc);
        // Limits the allocation to a length the driver can plausibly mean; 65536 itself still
        // passes.
        if (len > 65536)
            return kUnsupported;
        value->resize(len);
        rc = api->getAttrib(static_cast<SCARDHANDLE>(card), attribute, value->data(), &len);
        // The value may have changed between the two calls. A reported length beyond the buffer is
        // refused, because growing the vector to it would present zero bytes as data.
        if (rc == SCARD_S_SUCCESS && len > value->size())
            return kInsufficient;
        value->resize(rc == SCARD_S_SUCCESS ? len : 0);
        return Result(rc);
    }

private:
    // The readers as (Windows name, pcsc-lite name).
    std::int32_t List(std::uintptr_t context,
                      std::vector<std::pair<std::string, std::string>>* table) {
        const Api* api = LoadApi();
        if (!api)
            return kNoService;
        // As in GetAttrib, the size is asked first and the data fetched second. If the second call
        // fails, say because the list has grown meanwhile, its error is returned and the table
        // stays empty.
        DWORD len = 0;
        LONG rc = api->list(static_cast<SCARDCONTEXT>(context), nullptr, nullptr, &len);
        if (rc != SCARD_S_SUCCESS)
            return Result(rc);
        std::string multi(len, '\0');
        rc = api->list(static_cast<SCARDCONTEXT>(context), nullptr, multi.data(), &len);
        if (rc != SCARD_S_SUCCESS)
            return Result(rc);
        // The second call may report fewer characters than the first, so the unused tail is cut
        // off.
        multi.resize(std::min<std::size_t>(len, multi.size()));
        std::vector<std::string> pcscNames;
        // Splits the NUL-separated list, which ends at an empty name. For "A\0B\0\0", the names
        // start at 0 and 2, and the NUL at 4 stops the loop. A last name without a NUL is taken up
        // to the end of the data.
        for (std::size_t at = 0; at < multi.size() && multi[at] != '\0';) {
            const std::size_t end = multi.find('\0', at);
            pcscNames.push_back(multi.substr(at, end == std::string::npos ? end : end - at));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        const std::vector<std::string> windows = WindowsReaderNames(pcscNames);
        // Pairing by index relies on WindowsReaderNames returning one name per input, in the same
        // order.
        for (std::size_t i = 0; i < pcscNames.size(); ++i)
            table->emplace_back(windows[i], pcscNames[i]);
        // A successful call that yields no names is still reported as having no readers, so
        // callers have one code to check.
        return table->empty() ? static_cast<std::int32_t>(SCARD_E_NO_READERS_AVAILABLE)
                              : static_cast<std::int32_t>(SCARD_S_SUCCESS);
    }
};

}  // namespace

// The single instance is built on first use and lives until the process ends. Building it doesn't
// load pcsc-lite; the first method call does.
Provider& PcscProvider() {
    static Pcsc provider;
    return provider;
}

}  // namespace corvix::scard
