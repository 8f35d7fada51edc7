// The fake readers behind the provider seam.
#include <algorithm>

#include "scard_fake/fake_reader.h"

namespace corvix::scard::fake {

namespace {
constexpr std::int32_t kOk = 0;
// The codes have the top bit set and don't fit a signed 32-bit literal, so each is cast from
// unsigned; 0x80100003 becomes -2146435069.
constexpr std::int32_t kInvalidHandle = static_cast<std::int32_t>(0x80100003u);
constexpr std::int32_t kInvalidParameter = static_cast<std::int32_t>(0x80100004u);
constexpr std::int32_t kInsufficient = static_cast<std::int32_t>(0x80100008u);
constexpr std::int32_t kUnknownReader = static_cast<std::int32_t>(0x80100009u);
constexpr std::int32_t kProtoMismatch = static_cast<std::int32_t>(0x8010000Fu);
constexpr std::int32_t kUnsupported = static_cast<std::int32_t>(0x80100022u);
constexpr std::int32_t kNoReaders = static_cast<std::int32_t>(0x8010002Eu);
constexpr std::int32_t kRemoved = static_cast<std::int32_t>(0x80100069u);
constexpr std::uint32_t kShareDirect = 3;
constexpr std::uint32_t kUnpower = 2;
constexpr std::uint32_t kT0 = 1, kT1 = 2;
constexpr std::uint32_t kAttrAtr = 0x00090303;
constexpr std::uint32_t kAttrProtocol = 0x00080201;
constexpr std::uint32_t kCardTypeFunction = 2060;

// Decides the protocol a card offers in Connect: T=0 for these kinds, T=1 for the rest.
bool Contact(CardKind k) {
    return k == CardKind::Sle4428 || k == CardKind::Sle4442 || k == CardKind::GemClub;
}

// Clears what a card holds only while powered: verification, the authenticated sector (-1 means
// none), the loaded key and the FeliCa session. Other fields, such as the ATR, stay as they are.
void PowerOff(Card& card) {
    card.verified = false;
    card.authenticatedSector = -1;
    card.loadedKey.clear();
    card.felicaAuthenticated = false;
    card.felicaChallenge.clear();
}
}  // namespace

// The object installs itself for the whole process and the destructor puts back what it replaced.
// Nested instances must therefore be destroyed in reverse order, or a provider that is already
// gone could be put back.
FakeReaders::FakeReaders() {
    previous_ = SetProvider(this);
}

FakeReaders::~FakeReaders() {
    SetProvider(previous_);
}

// The caller must hold mutex_. Among readers of the same name the first one added is found, and
// the pointer is good only until AddReader next grows the vector.
FakeReaders::Reader* FakeReaders::FindReader(const std::string& name) {
    for (auto& r : readers_)
        if (r.name == name)
            return &r;
    return nullptr;
}

const FakeReaders::Reader* FakeReaders::FindReader(const std::string& name) const {
    for (const auto& r : readers_)
        if (r.name == name)
            return &r;
    return nullptr;
}

// Takes no lock, because its callers already hold mutex_.
void FakeReaders::Add(LogEntry entry) {
    log_.push_back(std::move(entry));
}

// Readers are only appended, which keeps the indices stored in open card handles pointing at the
// same reader.
void FakeReaders::AddReader(const std::string& name, ReaderKind kind) {
    std::lock_guard lock(mutex_);
    Reader r;
    r.name = name;
    r.kind = kind;
    readers_.push_back(std::move(r));
}

// The card goes in with its session state cleared. Raising the generation cuts off handles from
// before: one taken at generation 1 stays dead after a removal (2) and a new insertion (3),
// although a card is present again. An unknown reader name is ignored.
void FakeReaders::Insert(const std::string& reader, Card card) {
    std::lock_guard lock(mutex_);
    if (Reader* r = FindReader(reader)) {
        PowerOff(card);
        r->card = std::move(card);
        r->present = true;
        ++r->generation;
    }
}

void FakeReaders::Remove(const std::string& reader) {
    std::lock_guard lock(mutex_);
    if (Reader* r = FindReader(reader)) {
        // The card data stays in the reader, so CardIn can still read it after removal.
        r->present = false;
        ++r->generation;
    }
}

Card FakeReaders::CardIn(const std::string& reader) const {
    std::lock_guard lock(mutex_);
    const Reader* r = FindReader(reader);
    return r ? r->card : Card{};
}

// Arms the next `count` transmits on open handles to fail with `result`. A call on an unknown
// handle doesn't use up the count, and arming again replaces what was left.
void FakeReaders::FailTransmits(std::int32_t result, int count) {
    std::lock_guard lock(mutex_);
    transmitFault_ = result;
    transmitFaults_ = count;
}

// Scripted answers wait until armed transmit faults are used up, and they replace the simulated
// card's own answer.
void FakeReaders::AnswerTransmits(Bytes response, int count) {
    std::lock_guard lock(mutex_);
    scripted_ = std::move(response);
    scriptedCount_ = count;
}

void FakeReaders::FailControls(std::int32_t result, int count) {
    std::lock_guard lock(mutex_);
    controlFault_ = result;
    controlFaults_ = count;
}

void FakeReaders::FailDisconnects(std::int32_t result, int count) {
    std::lock_guard lock(mutex_);
    disconnectFault_ = result;
    disconnectFaults_ = count;
}

std::vector<LogEntry> FakeReaders::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// Walks the log backwards for the newest transmit. Failed transmits count too, since Transmit logs
// its attempts whatever the result.
Bytes FakeReaders::LastCommand() const {
    std::lock_guard lock(mutex_);
    for (auto it = log_.rbegin(); it != log_.rend(); ++it)
        if (it->kind == LogEntry::Kind::Transmit)
            return it->in;
    return {};
}

std::vector<Bytes> FakeReaders::Commands() const {
    std::lock_guard lock(mutex_);
    std::vector<Bytes> out;
    for (const auto& e : log_)
        if (e.kind == LogEntry::Kind::Transmit)
            out.push_back(e.in);
    return out;
}

void FakeReaders::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

int FakeReaders::OpenContexts() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(contexts_.size());
}

// Counts handles not yet closed, including those whose card was taken out. Handles dropped by
// Release no longer count.
int FakeReaders::OpenCards() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(cards_.size());
}

std::int32_t FakeReaders::Establish(std::uint32_t scope, std::uintptr_t* context) {
    std::lock_guard lock(mutex_);
    *context = next_++;
    // Contexts and cards draw their numbers from the same counter, so one can't be mistaken for
    // the other.
    contexts_.push_back(*context);
    Add({LogEntry::Kind::Establish, {}, scope, {}, {}, kOk});
    return kOk;
}

std::int32_t FakeReaders::Release(std::uintptr_t context) {
    std::lock_guard lock(mutex_);
    auto it = std::find(contexts_.begin(), contexts_.end(), context);
    const std::int32_t rc = it == contexts_.end() ? kInvalidHandle : kOk;
    if (it != contexts_.end()) {
        contexts_.erase(it);
        // Cards connected through the context lose their handles here without PowerOff, so their
        // session state survives, as the provider interface asks.
        std::erase_if(cards_, [&](const auto& c) { return c.second.context == context; });
    }
    Add({LogEntry::Kind::Release, {}, 0, {}, {}, rc});
    return rc;
}

std::int32_t FakeReaders::IsValid(std::uintptr_t context) {
    std::lock_guard lock(mutex_);
    return std::find(contexts_.begin(), contexts_.end(), context) == contexts_.end()
               ? kInvalidHandle
               : kOk;
}

// Names are appended to whatever the caller's vector already holds. This call and IsValid leave no
// log entry.
std::int32_t FakeReaders::ListReaders(std::uintptr_t context, std::vector<std::string>* names) {
    std::lock_guard lock(mutex_);
    if (std::find(contexts_.begin(), contexts_.end(), context) == contexts_.end())
        return kInvalidHandle;
    for (const auto& r : readers_)
        names->push_back(r.name);
    return readers_.empty() ? kNoReaders : kOk;
}

std::int32_t FakeReaders::Connect(std::uintptr_t context, const std::string& reader,
                                  std::uint32_t share, std::uint32_t protocols,
                                  std::uintptr_t* card, std::uint32_t* active) {
    // The callback is copied under the lock but run outside it, so it may call back into this
    // object without deadlocking. The lookups below come after locking again, because the state
    // may have changed meanwhile.
    std::function<bool()> meets;
    {
        std::lock_guard lock(mutex_);
        if (contactsReader_ == reader)
            meets = meetsContacts_;
    }
    const bool offContacts = meets && !meets();
    std::lock_guard lock(mutex_);
    std::int32_t rc = kOk;
    Reader* r = FindReader(reader);
    std::uint32_t protocol = 0;
    // Errors are ranked: a bad context hides an unknown reader, which hides a missing card. A
    // direct connection skips the card and protocol checks and ends up with protocol 0.
    if (std::find(contexts_.begin(), contexts_.end(), context) == contexts_.end()) {
        rc = kInvalidHandle;
    } else if (!r) {
        rc = kUnknownReader;
    } else if (share != kShareDirect) {
        if (!r->present || offContacts) {
            rc = kRemoved;
        } else {
            // The card offers one protocol and the mask must include it. With protocols 3, a
            // Sle4442 gives 3 & 1 = 1 and connects; with protocols 2 it gives 0 and a mismatch.
            const std::uint32_t offered = Contact(r->card.kind) ? kT0 : kT1;
            protocol = protocols & offered;
            if (!protocol)
                rc = kProtoMismatch;
        }
    }
    if (rc == kOk) {
        *card = next_++;
        *active = protocol;
        // The handle stores the reader's index, not its address, because AddReader may move the
        // vector's elements. The copied generation lets later calls notice that the card was
        // changed.
        cards_.push_back({*card, Handle{context, static_cast<std::size_t>(r - readers_.data()),
                                        protocol, r->generation}});
    }
    Add({LogEntry::Kind::Connect, reader, share, {}, {}, rc});
    return rc;
}

void FakeReaders::FollowContacts(const std::string& reader, std::function<bool()> meets) {
    std::lock_guard lock(mutex_);
    // An empty callback ends the following. One reader at a time is followed, so a second call
    // replaces the first; the test of `meets` must come before it is moved from.
    contactsReader_ = meets ? reader : std::string();
    meetsContacts_ = std::move(meets);
}

std::int32_t FakeReaders::Disconnect(std::uintptr_t card, std::uint32_t disposition) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(cards_.begin(), cards_.end(), [&](auto& c) { return c.first == card; });
    std::int32_t rc = it == cards_.end() ? kInvalidHandle : kOk;
    std::string name;
    if (it != cards_.end()) {
        Reader& r = readers_[it->second.reader];
        name = r.name;
        // An injected failure keeps the handle open and the card powered, so the caller can try
        // again with the same handle.
        if (disconnectFaults_ > 0) {
            --disconnectFaults_;
            rc = disconnectFault_;
        } else {
            // Dispositions from 2 up cut the power, which ends the card's session state.
            if (disposition >= kUnpower && r.present)
                PowerOff(r.card);
            cards_.erase(it);
        }
    }
    Add({LogEntry::Kind::Disconnect, name, disposition, {}, {}, rc});
    return rc;
}

std::int32_t FakeReaders::Transmit(std::uintptr_t card, std::uint32_t protocol,
                                   const std::uint8_t* send, std::size_t length,
                                   std::size_t capacity, Bytes* response) {
    std::lock_guard lock(mutex_);
    LogEntry entry{LogEntry::Kind::Transmit, {}, protocol, Bytes(send, send + length), {}, kOk};
    auto it = std::find_if(cards_.begin(), cards_.end(), [&](auto& c) { return c.first == card; });
    if (it == cards_.end()) {
        entry.result = kInvalidHandle;
    } else {
        Reader& r = readers_[it->second.reader];
        entry.reader = r.name;
        // The order matters: armed faults come first, then scripted answers, and only then the
        // state of the card. Both injected kinds thus work even on an empty reader or a direct
        // connection.
        if (transmitFaults_ > 0) {
            --transmitFaults_;
            entry.result = transmitFault_;
        } else if (scriptedCount_ > 0) {
            --scriptedCount_;
            entry.out = scripted_;
        } else if (!r.present || r.generation != it->second.generation) {
            entry.result = kRemoved;
        } else if (it->second.protocol == 0) {
            entry.result = kInvalidParameter;  // a direct connection carries no commands
        } else {
            entry.out = Answer(r.kind, r.selectedType, r.card, entry.in);
        }
        // A response that is too long is dropped whole, not cut short. This holds for scripted
        // answers as well, whose count has already gone down.
        if (entry.result == kOk && entry.out.size() > capacity) {
            entry.result = kInsufficient;
            entry.out.clear();
        }
    }
    *response = entry.out;
    // The result is saved first because the entry is moved into the log next.
    const std::int32_t rc = entry.result;
    Add(std::move(entry));
    return rc;
}

std::int32_t FakeReaders::Control(std::uintptr_t card, std::uint32_t function,
                                  const std::uint8_t* in, std::size_t length, std::size_t,
                                  Bytes* out) {
    std::lock_guard lock(mutex_);
    LogEntry entry{LogEntry::Kind::Control, {}, function, Bytes(in, in + length), {}, kOk};
    auto it = std::find_if(cards_.begin(), cards_.end(), [&](auto& c) { return c.first == card; });
    if (it == cards_.end()) {
        entry.result = kInvalidHandle;
    } else {
        Reader& r = readers_[it->second.reader];
        entry.reader = r.name;
        if (controlFaults_ > 0) {
            --controlFaults_;
            entry.result = controlFault_;
        } else if (r.kind != ReaderKind::Acr38 || function != kCardTypeFunction) {
            entry.result = kUnsupported;
        } else if (length != 4) {
            entry.result = kInvalidParameter;
        } else {
            // The four input bytes are read lowest first: 01 02 00 00 gives 0x0201. Transmit later
            // passes the stored type to Answer, and it belongs to the reader, so it outlives the
            // handle.
            r.selectedType = std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 |
                             std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
        }
    }
    out->clear();
    const std::int32_t rc = entry.result;
    Add(std::move(entry));
    return rc;
}

std::int32_t FakeReaders::GetAttrib(std::uintptr_t card, std::uint32_t attribute, Bytes* value) {
    std::lock_guard lock(mutex_);
    LogEntry entry{LogEntry::Kind::Attrib, {}, attribute, {}, {}, kOk};
    auto it = std::find_if(cards_.begin(), cards_.end(), [&](auto& c) { return c.first == card; });
    if (it == cards_.end()) {
        entry.result = kInvalidHandle;
    } else {
        Reader& r = readers_[it->second.reader];
        entry.reader = r.name;
        // The protocol comes from the handle, so it can be read after the card has gone. It is
        // returned lowest byte first: T=1 gives 02 00 00 00, a direct connection four zeros.
        if (attribute == kAttrProtocol) {
            const std::uint32_t p = it->second.protocol;
            entry.out = {std::uint8_t(p), std::uint8_t(p >> 8), std::uint8_t(p >> 16),
                         std::uint8_t(p >> 24)};
        } else if (attribute == kAttrAtr) {
            // The generation check covers direct handles too: one opened on an empty reader still
            // gets kRemoved after a card is inserted.
            if (!r.present || r.generation != it->second.generation)
                entry.result = kRemoved;
            else
                entry.out = r.card.atr;
        } else {
            entry.result = kUnsupported;
        }
    }
    *value = entry.out;
    const std::int32_t rc = entry.result;
    Add(std::move(entry));
    return rc;
}

}  // namespace corvix::scard::fake
