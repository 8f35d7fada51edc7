#include "printer_sim/printer.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "bitmap.h"
#include "cardcheck.h"
#include "chunks.h"
#include "decrypt.h"
#include "printer_sim/host_auth.h"
#include "printer_sim/secure.h"
#include "sections.h"

namespace printer_sim {

namespace {

constexpr std::size_t kMaxLogLines = 20000;
constexpr std::size_t kMaxCardsKept = 256;
// What the printer keeps of the host's set messages, per kind.
constexpr std::size_t kMaxSetBytes = 1u << 20;

std::uint32_t random_u32() {
    std::uint32_t v = 0;
    while (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    }
    return v;
}

std::string random_uuid() {
    std::uint8_t b[16];
    for (int i = 0; i < 16; i += 4) {
        std::uint32_t v = random_u32();
        std::memcpy(b + i, &v, 4);
    }
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool write_bytes(const std::filesystem::path& p, const void* data, std::size_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
}

const char* command_name(std::uint8_t c) {
    switch (c) {
        case kStartAction:
            return "Start Action";
        case kWriteData:
            return "Write Data";
        case kEndAction:
            return "End Action";
        case kCancelAction:
            return "Cancel Action";
        case kDeviceControl:
            return "Device Control";
        case kCapsMedia:
            return "Caps/Media";
        case kGetConfig:
            return "Get Config";
        case kSetConfig:
            return "Set Config";
        case kGetStatus:
            return "Get Status";
        case kSetServiceCode:
            return "Set Service Code";
        case kGetLog:
            return "Get log";
        case kGetPrinterId:
            return "Get Printer ID";
        case kResetPrinter:
            return "Reset Printer";
        case kSetNewBackup:
            return "Set New backup";
        case kSecureAction:
            return "Secure Action";
        case kGetSecureAction:
            return "Get Secure Action";
        case kJobControl:
            return "Job Control";
        case kGetEin:
            return "Get EIN";
        case kSetPrinterId:
            return "Set Printer ID";
        case kSetCapabilities:
            return "Set Capabilities";
        case kClearError:
            return "Clear Error";
        case kReprintLast:
            return "Reprint Last";
        case kDisplayMessage:
            return "Display Message";
        case kKeyExchange:
            return "Key Exchange";
        case kGetNonce:
            return "GetNONCE";
        case kLaminatorResponse:
            return "Laminator Response";
        case kGetLuts:
            return "Get LUTs";
        default:
            return "unknown";
    }
}

const char* link_name(Link l) {
    switch (l) {
        case Link::kTcp:
            return "tcp";
        case Link::kUdp:
            return "udp";
        case Link::kUsb:
            return "usb";
    }
    return "?";
}

// The fault stage names, by stage up to the eject stage.
const char* stage_fault_name(int stage) {
    static const char* names[] = {"receive",  "receive",  "feed",     "print",    "transfer",
                                  "transfer", "laminate", "laminate", "laminate", "eject"};
    return stage >= 0 && stage < 10 ? names[stage] : "";
}

const char* panel_word(int panel) {
    static const char* words[] = {"yellow", "magenta", "cyan", "black", "clear"};
    return panel >= 13 && panel <= 17 ? words[panel - 13] : "clear";
}

// An attribute of a plain job XML; empty without one.
std::string job_attribute(const std::vector<std::uint8_t>& xml, const std::string& name) {
    const std::string text(xml.begin(), xml.end());
    const std::size_t at = text.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + name.size() + 2;
    const std::size_t to = text.find('"', from);
    if (to == std::string::npos || to - from > 31)
        return "";
    return text.substr(from, to - from);
}

// The destination attribute of a plain job XML; empty without one.
std::string job_destination(const std::vector<std::uint8_t>& xml) {
    return job_attribute(xml, "destination");
}

}  // namespace

Printer::Printer(Profile profile, std::filesystem::path output_dir, int step_ms)
    : profile_(std::move(profile)),
      output_dir_(std::move(output_dir)),
      step_(std::chrono::milliseconds(step_ms < 0 ? 0 : step_ms)) {
    // A profile may set its own pace, for tests that watch a card go through its stages.
    const long long pace = profile_.setting_int("step_ms", -1);
    if (pace >= 0)
        step_ = std::chrono::milliseconds(pace);
    read_timeout_ms_ = static_cast<int>(profile_.setting_int("read_timeout_ms", 2000));
    action_timeout_ = std::chrono::milliseconds(profile_.setting_int("action_timeout_ms", 10000));
    next_action_id_ = static_cast<std::uint32_t>(profile_.setting_int("first_action_id", 1));
    if (next_action_id_ == 0)
        next_action_id_ = 1;
    cards_in_feeder_ = static_cast<int>(profile_.setting_int("cards_in_feeder", -1));
    ribbon_panels_ = static_cast<int>(profile_.setting_int("ribbon_panels", 250));
    ribbon_initial_ = ribbon_panels_ < 0 ? 0 : ribbon_panels_;
    ribbon_per_card_ = static_cast<int>(profile_.setting_int("ribbon_panels_per_card", 5));
    load_media_settings();
    if (ribbon_per_card_ < 1)
        ribbon_per_card_ = 1;
    param_chg_counter_ = static_cast<int>(profile_.setting_int("param_chg_counter", 0));
    secure_.locked = profile_.setting("printer_lock") == "locked";
    long long mem = profile_.setting_int("free_memory", 64ll << 20);
    base_free_memory_ = mem < 0 ? 0 : mem > 0xffffffffll ? 0xffffffffu : std::uint32_t(mem);
    std::error_code ec;
    if (!output_dir_.empty()) {
        std::filesystem::create_directories(output_dir_, ec);
        log_file_.open(output_dir_ / "printer-sim.log", std::ios::app);
    }
}

// ---- log ----------------------------------------------------------------------------------

void Printer::log(const std::string& line) {
    std::lock_guard lock(mu_);
    log_locked(line);
}

void Printer::log_locked(const std::string& line) {
    log_.push_back(line);
    if (log_.size() > kMaxLogLines)
        log_.pop_front();
    if (log_file_.is_open())
        log_file_ << line << std::endl;
}

std::vector<std::string> Printer::log_lines() const {
    std::lock_guard lock(mu_);
    return {log_.begin(), log_.end()};
}

// ---- state --------------------------------------------------------------------------------

std::uint16_t Printer::current_error() const {
    if (door_open_)
        return kPrinterErrDoorOpen;
    return printer_error_;
}

std::uint32_t Printer::free_memory() const {
    if (free_memory_override_)
        return *free_memory_override_;
    std::uint64_t held = 0;
    for (const auto& c : cards_) {
        if (c.stage != Stage::kDone && c.stage != Stage::kCancelled && c.stage != Stage::kFailed)
            held += c.expected;
    }
    return held >= base_free_memory_ ? 0 : static_cast<std::uint32_t>(base_free_memory_ - held);
}

bool Printer::mechanics_busy() const {
    for (const auto& c : cards_) {
        if (c.stage >= Stage::kQueued && c.stage <= Stage::kEject)
            return true;
    }
    return false;
}

Printer::Card* Printer::find_card(std::uint32_t action_id) {
    for (auto& c : cards_) {
        if (c.action_id == action_id)
            return &c;
    }
    return nullptr;
}

PrinterState Printer::state() const {
    std::lock_guard lock(mu_);
    PrinterState s;
    s.printer_error = current_error();
    s.door_open = door_open_;
    s.open_action = open_action_;
    s.free_memory = free_memory();
    s.total_cards_done = total_cards_done_;
    s.cards_in_feeder = cards_in_feeder_;
    s.ribbon_panels = ribbon_panels_;
    s.display_messages = display_messages_;
    s.service_codes = service_codes_;
    s.backup_selectors = backup_selectors_;
    s.printer_locked = secure_.locked_now(Clock::now());
    s.data_key = profile_.setting("data_key");
    s.host_auth_key = profile_.setting("host_auth_key");
    s.lock_key = profile_.setting("lock_key");
    s.pass_key = profile_.setting("pass_key");
    s.last_directive = secure_.last_directive;
    s.last_device_control = last_device_control_;
    s.last_set_config = last_set_config_;
    s.last_set_capabilities = last_set_capabilities_;
    s.last_set_printer_id = last_set_printer_id_;
    for (const auto& c : cards_) {
        CardState cs;
        cs.action_id = c.action_id;
        cs.ordinal = c.ordinal;
        cs.print_state = print_state_word(c);
        cs.position = position_word(c);
        cs.destination = c.destination;
        cs.ready_for_next_job = c.stage >= Stage::kEject;
        cs.error_code = c.error_code;
        cs.bytes_received = static_cast<std::uint32_t>(c.data.size());
        cs.bytes_expected = c.expected;
        cs.folder = c.folder;
        cs.outcome = outcome_of(c);
        s.cards.push_back(std::move(cs));
    }
    return s;
}

// ---- faults -------------------------------------------------------------------------------

bool Printer::add_faults(std::string_view script, std::string* error) {
    std::vector<Fault> parsed;
    if (!parse_fault_script(script, &parsed, error))
        return false;
    for (const auto& f : parsed)
        add_fault(f);
    return true;
}

void Printer::add_fault(const Fault& fault) {
    std::lock_guard lock(mu_);
    log_locked("fault armed: " + fault.text);
    if (fault.kind == FaultKind::kOffline) {
        offline_ = true;
        online_at_.reset();
        if (fault.clear_after_ms >= 0)
            online_at_ = Clock::now() + std::chrono::milliseconds(fault.clear_after_ms);
        log_locked("offline (" + fault.text + ")");
        return;
    }
    if (fault.kind == FaultKind::kMediaOut) {
        if (fault.media == "cards") {
            cards_in_feeder_ = fault.after;
        } else {
            ribbon_panels_ = fault.after * ribbon_per_card_;
        }
        log_locked("media: " + fault.media + " left for " + std::to_string(fault.after) +
                   " card(s)");
        return;
    }
    if (fault.kind == FaultKind::kLamDoor && fault.card == 0) {
        open_lam_door(fault);
        return;
    }
    if ((fault.kind == FaultKind::kError || fault.kind == FaultKind::kDoor) && fault.card == 0) {
        if (fault.kind == FaultKind::kError) {
            if (Card* c = working_card()) {
                record_error(*c, fault);
            } else if (fault.state.empty()) {
                raise_error(static_cast<std::uint16_t>(fault.code), fault.clear_after_ms,
                            "fault: " + fault.text);
            } else {
                log_locked("no card to fail: " + fault.text);
            }
        } else {
            door_open_ = true;
            if (fault.clear_after_ms >= 0)
                door_close_at_ = Clock::now() + std::chrono::milliseconds(fault.clear_after_ms);
            log_locked("door opened (" + fault.text + ")");
        }
        return;
    }
    faults_.push_back(ActiveFault{fault});
}

void Printer::clear_faults() {
    std::lock_guard lock(mu_);
    faults_.clear();
    log_locked("faults cleared");
}

void Printer::set_door_open(bool open) {
    std::lock_guard lock(mu_);
    if (door_open_ == open)
        return;
    door_open_ = open;
    door_close_at_.reset();
    if (!open)
        forget_cleared_error(kPrinterErrDoorOpen);
    log_locked(open ? "door opened" : "door closed");
}

void Printer::clear_error() {
    std::lock_guard lock(mu_);
    clear_error_locked();
}

void Printer::clear_error_locked() {
    if (printer_error_ != 0)
        log_locked("error " + std::to_string(printer_error_) + " cleared");
    forget_cleared_error(printer_error_);
    printer_error_ = 0;
    error_clear_at_.reset();
    if (media_error_) {
        // The operator refilled what had run out before clearing the error.
        cards_in_feeder_ = static_cast<int>(profile_.setting_int("cards_in_feeder", -1));
        ribbon_panels_ = ribbon_initial_;
        media_error_ = false;
        log_locked("media refilled");
    }
}

void Printer::raise_error(std::uint16_t code, int clear_after_ms, const std::string& why) {
    printer_error_ = code;
    if (clear_after_ms >= 0) {
        error_clear_at_ = Clock::now() + std::chrono::milliseconds(clear_after_ms);
    } else {
        error_clear_at_.reset();
    }
    log_locked("error " + std::to_string(code) + " raised: " + why);
}

Printer::ActiveFault* Printer::match_command_fault(FaultKind kind, const QVCHdr& h) {
    for (auto& af : faults_) {
        const Fault& f = af.fault;
        if (af.done || f.kind != kind)
            continue;
        if (f.command >= 0 && f.command != h.command)
            continue;
        if (f.selector >= 0 && f.selector != h.selector)
            continue;
        if (af.seen++ < f.skip)
            continue;
        ++af.used;
        if (f.count > 0 && af.used >= f.count)
            af.done = true;
        log_locked("fault fired: " + f.text + " (command " + std::to_string(h.command) + ")");
        return &af;
    }
    return nullptr;
}

bool Printer::stage_fault(Card& card, const char* stage) {
    for (auto& af : faults_) {
        const Fault& f = af.fault;
        if (af.done || (f.kind != FaultKind::kError && f.kind != FaultKind::kDoor &&
                        f.kind != FaultKind::kLamDoor))
            continue;
        if (f.card != card.ordinal || f.stage != stage)
            continue;
        if (f.kind == FaultKind::kLamDoor) {
            // Not a printer error: the card goes on to the laminator and waits there.
            af.done = true;
            open_lam_door(f);
            continue;
        }
        af.done = true;
        log_locked("fault fired: " + f.text + " (card " + std::to_string(card.ordinal) +
                   ", action " + std::to_string(card.action_id) + ")");
        if (f.kind == FaultKind::kError) {
            record_error(card, f);
        } else {
            // The card the door stopped carries the door's code; the others keep theirs.
            card.error_code = kPrinterErrDoorOpen;
            door_open_ = true;
            if (f.clear_after_ms >= 0)
                door_close_at_ = Clock::now() + std::chrono::milliseconds(f.clear_after_ms);
            log_locked("door opened");
        }
        return true;
    }
    return false;
}

// ---- mechanics ----------------------------------------------------------------------------

bool Printer::enter_stage(Card& card, Stage next) {
    if (card.stage == Stage::kPrint)
        card.panel = 17;  // every panel printed
    const char* name = stage_fault_name(static_cast<int>(next));
    for (auto& af : faults_) {
        if (af.done || af.fault.kind != FaultKind::kPanelCancel || af.fault.card != card.ordinal ||
            af.fault.stage != name)
            continue;
        af.done = true;
        log_locked("fault fired: " + af.fault.text);
        card.stage = Stage::kCancelled;
        card.panel_cancelled = true;
        card.since = Clock::now();
        log_locked("card " + std::to_string(card.ordinal) + " action " +
                   std::to_string(card.action_id) + " cancelled at the panel");
        return false;
    }
    if (stage_fault(card, name)) {
        if (card.stage != Stage::kFailed)
            card.stage = next;
        card.since = Clock::now();
        return false;
    }
    if (next == Stage::kFeed && !ready_to_feed(card))
        return false;
    if (next == Stage::kFeed && cards_in_feeder_ == 0) {
        card.stage = next;
        media_error_ = true;
        card.error_code = kPrinterErrOutOfCards;
        raise_error(kPrinterErrOutOfCards, -1, "card feeder empty");
        return false;
    }
    if (next == Stage::kPrint && ribbon_panels_ >= 0 && ribbon_panels_ < ribbon_per_card_) {
        card.stage = next;
        media_error_ = true;
        card.error_code = kPrinterErrOutOfRibbon;
        raise_error(kPrinterErrOutOfRibbon, -1, "ribbon used up");
        return false;
    }
    if (next == Stage::kFeed && cards_in_feeder_ > 0)
        --cards_in_feeder_;
    if (next == Stage::kPrint && ribbon_panels_ > 0)
        ribbon_panels_ -= ribbon_per_card_;
    card.stage = next;
    card.since = Clock::now();
    return true;
}

void Printer::finish_card(Card& card) {
    card.stage = Stage::kDone;
    card.since = Clock::now();
    ++done_ok_;
    ++total_cards_done_;
    lines_printed_ += 1036;
    log_locked("card " + std::to_string(card.ordinal) + " action " +
               std::to_string(card.action_id) + " done");
}

void Printer::tick() {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    if (free_memory_until_ && now >= *free_memory_until_) {
        free_memory_override_.reset();
        free_memory_until_.reset();
        log_locked("free memory back to the profile's value");
    }
    write_outcomes();
    if (error_clear_at_ && now >= *error_clear_at_) {
        log_locked("error " + std::to_string(printer_error_) + " cleared after its time");
        forget_cleared_error(printer_error_);
        printer_error_ = 0;
        error_clear_at_.reset();
    }
    if (door_close_at_ && now >= *door_close_at_) {
        door_open_ = false;
        door_close_at_.reset();
        forget_cleared_error(kPrinterErrDoorOpen);
        log_locked("door closed after its time");
    }
    tick_lam_door(now);
    if (lam_door_open()) {
        for (auto& c : cards_)
            if (c.stage >= Stage::kLaminate && c.stage <= Stage::kLaminating)
                c.since = now;
    }
    if (current_error() != 0) {
        // Nothing moves while the printer is in error; the wait starts again once cleared.
        for (auto& c : cards_) {
            if (c.stage >= Stage::kFeed && c.stage <= Stage::kEject)
                c.since = now;
        }
        return;
    }
    // One card in the mechanism at a time; the next feeds while the previous one ejects.
    bool mechanism_busy = false;
    for (auto& c : cards_) {
        if (c.stage < Stage::kFeed || c.stage > Stage::kEject)
            continue;
        if (now - c.since < step_) {
            if (c.stage != Stage::kEject)
                mechanism_busy = true;
            continue;
        }
        if (c.stage == Stage::kEject) {
            finish_card(c);
            continue;
        }
        if (!enter_stage(c, next_stage(c))) {
            if (c.stage == Stage::kCancelled || c.stage == Stage::kFailed)
                continue;  // cancelled at the panel or failed: the mechanism is free again
            return;
        }
        if (c.stage != Stage::kEject)
            mechanism_busy = true;
    }
    if (mechanism_busy)
        return;
    for (auto& c : cards_) {
        if (c.stage != Stage::kQueued)
            continue;
        if (now - c.since < step_)
            break;
        enter_stage(c, Stage::kFeed);
        break;
    }
}

Printer::Stage Printer::next_stage(const Card& card) const {
    if (card.stage == Stage::kTransfer)
        return laminates(card) ? Stage::kLaminate : Stage::kEject;
    if (card.stage == Stage::kLaminating)
        return Stage::kEject;
    return static_cast<Stage>(static_cast<int>(card.stage) + 1);
}

bool Printer::laminates(const Card& card) const {
    if (profile_.setting_int("laminator", 0) == 0)
        return false;
    const std::string& d = card.destination;
    return d == "lam_top" || d == "lam_bottom" || d == "lam_both" || d == "lam_any";
}

int Printer::panel_now(const Card& card) const {
    // Nothing moves while the printer is in error.
    if (card.stage != Stage::kPrint || current_error() != 0)
        return card.panel;
    const auto elapsed = Clock::now() - card.since;
    if (step_.count() == 0)
        return 17;
    const long long fifth = static_cast<long long>(elapsed * 5 / step_);
    return 13 + static_cast<int>(fifth < 4 ? fifth : 4);
}

// From the print stage on a card reports the panel it prints, and keeps the last one until it
// is done.
std::string Printer::print_state_word(const Card& card) const {
    switch (card.stage) {
        case Stage::kReceiving:
            return "receiving";
        case Stage::kQueued:
            return "parsed";
        case Stage::kFeed:
            return "in_progress";
        case Stage::kDone:
            return "done_ok";
        case Stage::kCancelled:
            return "cancelled_by_user";
        case Stage::kFailed:
            return card.cancelled_by_error ? "cancelled_by_error" : "done_error";
        default:
            return panel_word(panel_now(card));
    }
}

std::string Printer::position_word(const Card& card) const {
    switch (card.stage) {
        case Stage::kFeed:
            return "feeding";
        case Stage::kPrint:
            return "in_process";
        case Stage::kTransferWait:
            return "transfer_wait";
        case Stage::kTransfer:
            return "transferring";
        case Stage::kLaminate:
            return "laminate";
        case Stage::kLaminateInsert:
            return "laminate_insert";
        case Stage::kLaminating:
            return "laminating";
        case Stage::kEject:
        case Stage::kDone:
            if (card.destination == "hold")
                return "held";
            if (card.stage == Stage::kDone)
                return "not_in_printer";
            if (card.destination == "reject")
                return "ejecting_reject";
            if (card.destination == "feeder")
                return "ejecting_feeder";
            return "ejecting_eject";
        default:
            return "not_in_printer";
    }
}

bool Printer::set_value(const std::string& name, const std::string& value, int for_ms,
                        std::string* error) {
    std::lock_guard lock(mu_);
    if (name.empty() || value.empty()) {
        *error = "set needs a name and a value";
        return false;
    }
    if (name == "free_memory") {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || v > 0xffffffffull) {
            *error = "free_memory needs a number of bytes";
            return false;
        }
        if (for_ms >= 0) {
            free_memory_override_ = static_cast<std::uint32_t>(v);
            free_memory_until_ = Clock::now() + std::chrono::milliseconds(for_ms);
            log_locked("free memory " + value + " for " + std::to_string(for_ms) + " ms");
            return true;
        }
        base_free_memory_ = static_cast<std::uint32_t>(v);
    } else if (for_ms >= 0) {
        *error = "only free_memory is set for a time";
        return false;
    }
    profile_.set(name, value);
    // A changed error recovery mode is a configuration change the host is told of.
    if (name == "error_control")
        ++param_chg_counter_;
    // Keys never reach the log, whoever sets them.
    const bool secret = name.find("_key") != std::string::npos;
    log_locked("set " + name + " " + (secret ? std::string("(a key)") : value));
    return true;
}

// ---- replies ------------------------------------------------------------------------------

QVCResponseHdr Printer::base_header(std::uint8_t reply_type) const {
    QVCResponseHdr r{};
    r.reply_type = reply_type;
    std::uint8_t flags = 0;
    if (open_action_ != 0 || mechanics_busy())
        flags |= kFlagBusy;
    if (profile_.setting_int("pass_phrase", 0) != 0)
        flags |= kFlagPassPhrase;
    if (current_error() != 0)
        flags |= kFlagErrorPresent;
    if (profile_.setting_int("encryption", 0) != 0)
        flags |= kFlagEncryption;
    if (profile_.setting_int("host_auth", 0) != 0)
        flags |= kFlagHostAuth;
    r.flags = flags;
    r.printer_error = current_error();
    r.value = free_memory();
    return r;
}

Outcome Printer::reply(std::uint8_t reply_type, std::uint16_t cmd_error,
                       const std::string& payload) {
    QVCResponseHdr r = base_header(reply_type);
    // A Start Action reply's value is the new action id: none when it was refused.
    if (reply_type == kStartAction)
        r.value = 0;
    set_command_error(r, cmd_error);
    Outcome o;
    o.bytes = encode_reply(r, payload);
    return o;
}

std::string Printer::render(const std::string& name,
                            const std::map<std::string, std::string>& vars) {
    return profile_.render(name, vars);
}

std::map<std::string, std::string> Printer::general_vars() const {
    int receiving = 0, in_progress = 0;
    for (const auto& c : cards_) {
        if (c.stage == Stage::kReceiving || c.stage == Stage::kQueued)
            ++receiving;
        if (c.stage >= Stage::kFeed && c.stage <= Stage::kEject)
            ++in_progress;
    }
    const std::uint16_t err = current_error();
    std::string printer_state = err != 0               ? "alarm_handling"
                                : waiting_for_insert() ? "insert_card"
                                : in_progress          ? "printing"
                                                       : "idle";
    // A test may fix the state word ("set state_word standby").
    if (const std::string word = profile_.setting("state_word"); !word.empty())
        printer_state = word;
    char alarms[16];
    std::snprintf(alarms, sizeof alarms, "0x%x", 0u);
    return {
        {"printer_state", printer_state},
        {"alarms", alarms},
        {"error", std::to_string(err)},
        {"printer_lock", secure_.locked_now(Clock::now()) ? "locked" : "unlocked"},
        {"num_jobs_receiving_or_pending", std::to_string(receiving)},
        {"num_jobs_inprogress", std::to_string(in_progress)},
        {"num_jobs_done_ok", std::to_string(done_ok_)},
        {"num_jobs_done_error", std::to_string(done_error_)},
        {"num_jobs_total", std::to_string(card_counter_)},
        {"action_id_next", std::to_string(next_action_id_)},
        {"param_chg_counter", std::to_string(param_chg_counter_)},
        {"total_cards_done", std::to_string(total_cards_done_)},
        {"lines_printed", std::to_string(lines_printed_)},
        {"free_memory_now", std::to_string(free_memory())},
        {"door_open", door_open_ ? "yes" : "no"},
        {"card_feeder_blocked", "no"},
        {"ribbon_type", "1"},
        {"ribbon_initial", std::to_string(ribbon_initial_)},
        {"ribbon_panels_remaining", std::to_string(ribbon_panels_ < 0 ? 0 : ribbon_panels_)},
        {"film_panels_remaining", std::to_string(film_panels_)},
        {"top_laminate_initial", std::to_string(top_initial_)},
        {"top_laminate_remaining", std::to_string(top_remaining_)},
        {"bottom_laminate_initial", std::to_string(bottom_initial_)},
        {"bottom_laminate_remaining", std::to_string(bottom_remaining_)},
    };
}

std::string Printer::job_status_text(std::uint32_t action_id) {
    auto vars = general_vars();
    vars["action_id"] = std::to_string(action_id);
    vars["copies_total_specified"] = "1";
    vars["mag_state"] = "";
    vars["contact_state"] = "";
    vars["contactless_state"] = "";
    const Card* c = find_card(action_id);
    if (c == nullptr) {
        vars["uuid"] = "";
        vars["ready_for_next_job"] = "no";
        vars["copies_done"] = "0";
        vars["error_code"] = std::to_string(kErrJobNotFound);
        vars["print_state"] = "";
        vars["position_in_transport"] = "";
        return render("job_status", vars);
    }
    const bool in_mechanism = c->stage >= Stage::kFeed && c->stage <= Stage::kEject;
    // The card carries the error it ran into; the printer's error is in the reply's header, and
    // the other cards keep theirs.
    const std::uint16_t err = c->error_code;
    // A card held by an error is not ready, whatever its position.
    // Nor is a card whose job was cancelled at the panel: the host is to end that job.
    const bool ready =
        c->stage >= Stage::kEject && !(in_mechanism && current_error() != 0) && !c->panel_cancelled;
    vars["uuid"] = c->uuid;
    vars["ready_for_next_job"] = ready ? "yes" : "no";
    vars["copies_done"] = c->stage == Stage::kDone ? "1" : "0";
    vars["error_code"] = std::to_string(err);
    vars["print_state"] = print_state_word(*c);
    vars["position_in_transport"] = position_word(*c);
    return render("job_status", vars);
}

std::string Printer::job_list_text() {
    std::string jobs;
    for (const auto& c : cards_) {
        jobs += render("job_list_entry", {{"action_id", std::to_string(c.action_id)},
                                          {"uuid", c.uuid},
                                          {"print_state", print_state_word(c)}});
    }
    return render("job_list", {{"jobs", jobs}});
}

std::string Printer::status_text(std::uint8_t selector, bool* known) {
    *known = true;
    auto vars = general_vars();
    switch (selector) {
        case 3:
            return job_list_text();
        case 4:
            return render("memory", vars);
        case 5:
            // The second memory: its own free space ("set free_flash BYTES").
            vars["free_memory_now"] = profile_.setting("free_flash", "8388608");
            return render("memory", vars);
        case 6:
            return render("media_status", vars);
        case 7:
            return render("sensors", vars);
        case 8:
            return render("counts", vars);
        case 10:
            return render("general_status", vars);
        case 11:
            return render("up_times", vars);
        case 12:
            return render("wireless_status", vars);
        case 13:
            return render("wireless_radio", vars);
        case 14:
            return render("access_points", vars);
        default:
            *known = false;
            return "";
    }
}

// The reading forms: the header's value is the largest payload the host accepts.
// The maintenance logs: the cleaning history (kind 4) and the service history (kind 5, one
// entry of the factory service and one per service code set since); other kinds have a list of
// their own. A log longer than the capacity asked gets 3009, as every reply does.
std::string Printer::log_text(int kind) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (kind == 4) {
        x += "<get_log_cleaning_history>";
        x += "<cleaning><number>1</number><cards>1000</cards><type>1</type></cleaning>";
        x += "<cleaning><number>2</number><cards>" + std::to_string(1000 + total_cards_done_) +
             "</cards><type>2</type></cleaning>";
        return x + "</get_log_cleaning_history>";
    }
    if (kind == 5) {
        x += "<get_log_service_history>";
        auto entry = [&](std::size_t n, std::uint32_t code, int cards) {
            x += "<service><number>" + std::to_string(n) + "</number><code>" +
                 std::to_string(code) + "</code><year>2026</year><month>1</month><card_count>" +
                 std::to_string(cards) + "</card_count></service>";
        };
        entry(1, 0, 0);
        for (std::size_t i = 0; i < service_codes_.size(); ++i)
            entry(i + 2, service_codes_[i], total_cards_done_);
        return x + "</get_log_service_history>";
    }
    return render("log", {{"selector", std::to_string(kind)}});
}

Outcome Printer::read_reply(const QVCHdr& h, const std::string& payload) {
    if (payload.size() > h.value) {
        log_locked(std::string(command_name(h.command)) + ": reply of " +
                   std::to_string(payload.size()) + " bytes exceeds the capacity " +
                   std::to_string(h.value));
        return reply(h.command, kErrResponseTooLarge, "");
    }
    return reply(h.command, 0, payload);
}

Outcome Printer::reject(const QVCHdr& header, std::uint16_t error, const std::string& why,
                        Link link) {
    std::lock_guard lock(mu_);
    log_locked(std::string("rejected request on ") + link_name(link) + ": " + why + " (error " +
               std::to_string(error) + ")");
    Outcome o = reply(header.command, error, "");
    o.close = link != Link::kUdp;
    return o;
}

// The set commands change the sections they carry; the others keep their values.
Outcome Printer::set_sections(const QVCHdr& h, const std::string& payload, Sections* target) {
    Sections sections;
    if (payload.empty() || !root_sections(payload, &sections)) {
        log_locked(std::string(command_name(h.command)) + ": " + std::to_string(payload.size()) +
                   " bytes that are not one XML element refused");
        return reply(h.command, kErrInvalidParameter, "");
    }
    Sections merged = *target;
    overlay_sections(&merged, sections);
    std::size_t bytes = 0;
    for (const auto& m : merged)
        bytes += m.first.size() + m.second.size();
    if (bytes > kMaxSetBytes) {
        log_locked(std::string(command_name(h.command)) + ": sections of " + std::to_string(bytes) +
                   " bytes in all do not fit the printer's store");
        return reply(h.command, kErrNoMemory, "");
    }
    *target = std::move(merged);
    ++param_chg_counter_;
    std::string names;
    for (const auto& s : sections)
        names += (names.empty() ? "" : " ") + s.first;
    log_locked(std::string(command_name(h.command)) + ": " + std::to_string(payload.size()) +
               " bytes, sections: " + (names.empty() ? "none" : names));
    return reply(h.command, 0, "");
}

// ---- print actions ------------------------------------------------------------------------

Outcome Printer::start_action(const QVCHdr& h, const std::string& payload) {
    if (payload.size() != 4 && payload.size() != 24) {
        log_locked("Start Action: payload of " + std::to_string(payload.size()) + " bytes");
        return reply(kStartAction, kErrInvalidParameter, "");
    }
    const std::uint32_t length = le32(payload, 0);
    if (length < kChunkHeaderSize) {
        log_locked("Start Action: data length " + std::to_string(length) + " refused");
        return reply(kStartAction, kErrInvalidParameter, "");
    }
    if (open_action_ != 0) {
        Card* open = find_card(open_action_);
        // An action whose host went quiet is given up, so a lost host cannot wedge the printer.
        if (open != nullptr && Clock::now() - open->last_activity < action_timeout_) {
            log_locked("Start Action: action " + std::to_string(open_action_) + " still open");
            return reply(kStartAction, kErrJobInProgress, "");
        }
        if (open != nullptr) {
            open->stage = Stage::kCancelled;
            open->data.clear();
            open->data.shrink_to_fit();
        }
        log_locked("Start Action: action " + std::to_string(open_action_) +
                   " timed out and is dropped");
        open_action_ = 0;
    }
    const bool host_auth = profile_.setting_int("host_auth", 0) != 0;
    if (host_auth) {
        // The nonce must be the one this printer handed out (good for one action only), and
        // the code the one its host-authentication key gives for it.
        const char* refusal = nullptr;
        HostCode expected{};
        if (payload.size() != 24)
            refusal = "no code";
        else if (last_nonce_ == 0 || h.value != last_nonce_)
            refusal = "stale nonce";
        else if (!expected_host_code(profile_.setting("host_auth_key"), profile_.setting("model"),
                                     message_serial(profile_.setting("serial")), last_nonce_,
                                     &expected))
            refusal = "the profile has no valid host_auth_key";
        else if (CRYPTO_memcmp(expected.data(), payload.data() + 4, expected.size()) != 0)
            refusal = "wrong code";
        if (refusal != nullptr) {
            last_nonce_ = 0;
            log_locked(std::string("Start Action: host authentication refused: ") + refusal);
            return reply(kStartAction, kErrHostAuth, "");
        }
    }
    if (length > base_free_memory_) {
        log_locked("Start Action: " + std::to_string(length) + " bytes exceed the memory");
        return reply(kStartAction, kErrNoMemory, "");
    }
    if (length > free_memory()) {
        // The host retries a busy refusal with the same nonce and code, so the nonce stays good.
        log_locked("Start Action: " + std::to_string(length) + " bytes do not fit the free " +
                   std::to_string(free_memory()) + " yet");
        return reply(kStartAction, kErrBusy, "");
    }
    if (host_auth)
        last_nonce_ = 0;
    Card c;
    c.action_id = next_action_id_++;
    if (next_action_id_ == 0)
        next_action_id_ = 1;
    c.ordinal = ++card_counter_;
    c.expected = length;
    c.stage = Stage::kReceiving;
    c.since = c.last_activity = Clock::now();
    c.uuid = random_uuid();
    open_action_ = c.action_id;
    log_locked("Start Action: card " + std::to_string(c.ordinal) + " action " +
               std::to_string(c.action_id) + ", " + std::to_string(length) + " bytes");
    cards_.push_back(std::move(c));
    while (cards_.size() > kMaxCardsKept && cards_.front().stage >= Stage::kDone) {
        cards_.pop_front();
    }
    QVCResponseHdr r = base_header(kStartAction);
    r.value = open_action_;
    Outcome o;
    o.bytes = encode_reply(r, "");
    return o;
}

Outcome Printer::write_data(const QVCHdr& h, const std::string& payload) {
    const bool answer = h.argument != 0;
    Outcome o;
    Card* c = open_action_ ? find_card(open_action_) : nullptr;
    if (c == nullptr) {
        log_locked("Write Data without an open action");
        if (answer)
            o = reply(kWriteData, kErrNoJob, "");
        return o;
    }
    c->last_activity = Clock::now();
    if (payload.size() > c->expected - c->data.size()) {
        c->overflow = true;
        log_locked("Write Data: action " + std::to_string(c->action_id) + " given more than its " +
                   std::to_string(c->expected) + " bytes");
        if (answer)
            o = reply(kWriteData, kErrMoreData, "");
        return o;
    }
    c->data.insert(c->data.end(), payload.begin(), payload.end());
    if (answer)
        o = reply(kWriteData, 0, "");
    return o;
}

Outcome Printer::end_action(const QVCHdr&) {
    Card* c = open_action_ ? find_card(open_action_) : nullptr;
    if (c == nullptr) {
        log_locked("End Action without an open action");
        return reply(kEndAction, kErrNoJob, "");
    }
    open_action_ = 0;
    if (c->overflow || c->data.size() != c->expected) {
        log_locked("End Action: action " + std::to_string(c->action_id) + " received " +
                   std::to_string(c->data.size()) + " of " + std::to_string(c->expected) +
                   " bytes");
        const std::uint16_t err = c->overflow ? kErrMoreData : kErrLessData;
        c->stage = Stage::kFailed;
        c->error_code = err;
        ++done_error_;
        c->data.clear();
        c->data.shrink_to_fit();
        return reply(kEndAction, err, "");
    }
    const bool framed = store_card(*c);
    c->data.clear();
    c->data.shrink_to_fit();
    if (!framed)
        return reply(kEndAction, kErrInvalidJobData, "");
    if (c->download) {
        c->stage = Stage::kDone;
        c->since = Clock::now();
    } else if (c->stage != Stage::kFailed) {
        c->stage = Stage::kQueued;
        c->since = Clock::now();
        stage_fault(*c, "receive");
    }
    return reply(kEndAction, 0, "");
}

Outcome Printer::cancel_action(const QVCHdr& h) {
    Card* c = find_card(h.value);
    if (c == nullptr) {
        log_locked("Cancel Action: action " + std::to_string(h.value) + " unknown");
        return reply(kCancelAction, kErrJobNotFound, "");
    }
    if (open_action_ == c->action_id)
        open_action_ = 0;
    if (c->stage < Stage::kDone) {
        c->stage = Stage::kCancelled;
        c->data.clear();
        c->data.shrink_to_fit();
    }
    log_locked("Cancel Action: action " + std::to_string(c->action_id) + " (kind " +
               std::to_string(h.selector) + ")");
    return reply(kCancelAction, 0, "");
}

bool Printer::store_card(Card& card) {
    char name[64];
    std::snprintf(name, sizeof name, "card-%04d-action-%u", card.ordinal, card.action_id);
    // Without an output folder (a printer embedded for decoding only) nothing is written.
    const bool keep = profile_.setting_int("store_cards", 1) != 0;
    card.folder = output_dir_.empty() || !keep ? std::filesystem::path() : output_dir_ / name;
    std::error_code ec;
    if (!card.folder.empty())
        std::filesystem::create_directories(card.folder, ec);
    if (!card.folder.empty() && ec) {
        log_locked("card " + std::to_string(card.ordinal) + ": cannot create " +
                   card.folder.string());
        card.folder.clear();
    }
    if (!card.folder.empty()) {
        write_bytes(card.folder / "block.bin", card.data.data(), card.data.size());
    }
    ChunkWalk walk = walk_chunks(card.data.data(), card.data.size());
    auto fail = [&](std::uint16_t code, const std::string& why) {
        card.stage = Stage::kFailed;
        card.error_code = code;
        ++done_error_;
        log_locked("card " + std::to_string(card.ordinal) + " action " +
                   std::to_string(card.action_id) + " failed: " + why);
    };
    if (walk.error.empty() && walk.chunks.empty())
        walk.error = "no chunk before the end chunk";
    if (!walk.error.empty()) {
        fail(kErrInvalidJobData, walk.error);
        return false;
    }
    // Firmware images, calibration tables and fonts are taken in without printing a card.
    const Chunk& first = walk.chunks.front();
    const char* download = first.tag == "UPGR"                      ? "firmware"
                           : first.tag == "BGJB" && first.kind == 3 ? "calibration"
                           : first.tag == "BGJB" && first.kind == 4 ? "font"
                                                                    : nullptr;
    if (download != nullptr) {
        if (!card.folder.empty()) {
            write_bytes(card.folder / (std::string(download) + ".bin"),
                        card.data.data() + first.payload_offset, first.length);
        }
        card.download = true;
        log_locked(std::string(download) + " download of " + std::to_string(first.length) +
                   " bytes taken (action " + std::to_string(card.action_id) + ")");
        return true;
    }
    DataKey key{};
    const bool have_key = parse_hex_key(profile_.setting("data_key"), &key);
    int panels = 0;
    std::size_t xml_bytes = 0;
    bool encrypted = false;
    const bool encryption_on = profile_.setting_int("encryption", 0) != 0;
    std::string job_text;
    std::map<int, std::vector<std::uint8_t>> images;
    for (const auto& chunk : walk.chunks) {
        std::vector<std::uint8_t> payload(card.data.begin() + chunk.payload_offset,
                                          card.data.begin() + chunk.payload_offset + chunk.length);
        if (chunk.flags == 0 && encryption_on) {
            // With encryption on the printer takes encrypted data only.
            fail(kJobErrDecrypt, "plain " + chunk.tag + " while encryption is on");
            return true;
        }
        if (chunk.flags != 0) {
            encrypted = true;
            std::string why;
            if (!have_key) {
                fail(kJobErrDecrypt,
                     "encrypted " + chunk.tag + " but the profile has no valid data_key");
                return true;
            }
            if (!decrypt_payload(key, &payload, &why)) {
                fail(kJobErrDecrypt, "cannot decrypt " + chunk.tag + ": " + why);
                return true;
            }
        }
        if (chunk.tag == "BGJB" && (payload.empty() || payload[0] != '<')) {
            // A job the printer cannot read: with encryption most likely the wrong key.
            fail(chunk.flags != 0 ? kJobErrDecrypt : kJobErrInvalidXml, "job XML is not XML text");
            return true;
        }
        if (chunk.tag == "BGJB" && card.destination.empty())
            card.destination = job_destination(payload);
        if (chunk.tag == "BGJB" && job_attribute(payload, "source") == "0")
            card.hand_fed = true;
        if (chunk.tag == "BGJB")
            job_text.assign(payload.begin(), payload.end());
        else if (chunk.tag == "BTMP")
            images[chunk.kind] = payload;
        if (card.folder.empty())
            continue;
        if (chunk.tag == "BGJB") {
            xml_bytes = payload.size();
            write_bytes(card.folder / "job.xml", payload.data(), payload.size());
        } else if (chunk.tag == "BTMP") {
            ++panels;
            std::string stem = "panel-" + std::to_string(chunk.kind);
            write_bytes(card.folder / (stem + ".bmp"), payload.data(), payload.size());
            RgbImage image;
            std::string why;
            if (!decode_bmp(payload.data(), payload.size(), &image, &why,
                            RowOrder::kFirstRowOnTop)) {
                log_locked("card " + std::to_string(card.ordinal) + " " + stem + ": no PNG (" +
                           why + ")");
            } else if (!write_png(card.folder / (stem + ".png"), image, &why)) {
                log_locked("card " + std::to_string(card.ordinal) + " " + stem + ": " + why);
            }
        } else {
            write_bytes(card.folder / (chunk.tag + "-" + std::to_string(chunk.kind) + ".bin"),
                        payload.data(), payload.size());
        }
    }
    for (const std::string& problem : check_card(job_text, images))
        log_locked("card " + std::to_string(card.ordinal) + " check: " + problem);
    log_locked(
        "card " + std::to_string(card.ordinal) + " action " + std::to_string(card.action_id) +
        (card.folder.empty() ? std::string(" checked") : " stored in " + card.folder.string()) +
        ": " + std::to_string(card.data.size()) + " bytes, job XML " + std::to_string(xml_bytes) +
        " bytes, " + std::to_string(panels) + " panel(s)" + (encrypted ? ", decrypted" : ""));
    return true;
}

// ---- dispatch -----------------------------------------------------------------------------

Outcome Printer::handle(const QVCHdr& h, const std::string& payload, Link link) {
    std::lock_guard lock(mu_);
    if (offline_ && online_at_ && Clock::now() >= *online_at_) {
        offline_ = false;
        online_at_.reset();
        log_locked("online after its time");
    }
    if (offline_) {
        // No answer on any link: the connection goes without a reply.
        Outcome o;
        o.close = true;
        return o;
    }
    // With "log_commands" each command is logged with the reply capacity it names.
    if (profile_.setting_int("log_commands", 0) != 0)
        log_locked("command " + std::to_string(h.command) + " selector " +
                   std::to_string(h.selector) + " capacity " + std::to_string(h.value) +
                   " payload " + std::to_string(payload.size()));
    if (match_command_fault(FaultKind::kDrop, h)) {
        Outcome o;
        o.close = true;
        return o;
    }
    if (match_command_fault(FaultKind::kNoReply, h))
        return {};
    int delay = 0;
    if (ActiveFault* f = match_command_fault(FaultKind::kSlow, h))
        delay = f->fault.delay_ms;
    Outcome o;
    if (ActiveFault* f = match_command_fault(FaultKind::kRefuse, h)) {
        o = reply(h.command, static_cast<std::uint16_t>(f->fault.code), "");
        if (h.command == kWriteData && h.argument == 0)
            o.bytes.clear();
        o.delay_ms = delay;
        return o;
    }
    const bool udp = link == Link::kUdp;
    if (udp && h.command != kGetStatus) {
        log_locked(std::string("udp: ") + command_name(h.command) + " is not served over UDP");
        o = reply(h.command, kErrInvalidCommand, "");
    } else {
        switch (h.command) {
            case kStartAction:
                o = start_action(h, payload);
                break;
            case kWriteData:
                o = write_data(h, payload);
                break;
            case kEndAction:
                o = end_action(h);
                break;
            case kCancelAction:
                o = cancel_action(h);
                break;
            case kDeviceControl:
                last_device_control_ = payload;
                log_locked("Device Control: " + payload.substr(0, 200));
                o = h.value != 0 ? read_reply(h, render("laminator_debug", general_vars()))
                                 : reply(h.command, 0, "");
                break;
            case kCapsMedia:
                if (h.selector == 0) {
                    o = read_reply(
                        h, apply_sections(render("capabilities", general_vars()), caps_set_));
                } else if (h.selector == 1 && !payload.empty()) {
                    o = set_sections(h, payload, &media_set_);
                } else if (h.selector == 1) {
                    o = read_reply(h, apply_sections(render("media", general_vars()), media_set_));
                } else {
                    o = reply(h.command, kErrInvalidSubCommand, "");
                }
                break;
            case kGetConfig:
                o = read_reply(
                    h, apply_sections(render("configuration", general_vars()), config_set_));
                break;
            case kSetConfig:
            case kSetPrinterId:
            case kSetCapabilities: {
                (h.command == kSetConfig      ? last_set_config_
                 : h.command == kSetPrinterId ? last_set_printer_id_
                                              : last_set_capabilities_) = payload;
                o = set_sections(h, payload,
                                 h.command == kSetConfig      ? &config_set_
                                 : h.command == kSetPrinterId ? &printer_id_set_
                                                              : &caps_set_);
                break;
            }
            case kGetStatus: {
                if (h.selector == 0) {
                    o = reply(h.command, 0, "");
                    if (udp) {
                        if (ActiveFault* f = match_command_fault(FaultKind::kUdpSplit, h)) {
                            // The split reply carries the general status behind the header, for
                            // a reader that accepts more than the bare header.
                            o = reply(h.command, 0, render("general_status", general_vars()));
                            o.udp_parts = f->fault.parts;
                        }
                        if (match_command_fault(FaultKind::kUdpOtherPort, h))
                            o.udp_other_port_first = true;
                    }
                } else if (h.selector == 2) {
                    if (payload.size() != 4) {
                        o = reply(h.command, kErrInvalidParameter, "");
                        break;
                    }
                    const std::uint32_t id = le32(payload, 0);
                    std::string text = job_status_text(id);
                    o = read_reply(h, text);
                    if (find_card(id) == nullptr && o.bytes.size() > kReplyHeaderSize) {
                        // Offsets 13..14: the command error.
                        o.bytes[13] = kErrJobNotFound & 0xff;
                        o.bytes[14] = kErrJobNotFound >> 8;
                    }
                } else {
                    bool known = false;
                    std::string text = status_text(h.selector, &known);
                    o = known ? read_reply(h, text) : reply(h.command, kErrInvalidSubCommand, "");
                }
                break;
            }
            case kSetServiceCode:
                if (payload.size() != 4) {
                    o = reply(h.command, kErrInvalidParameter, "");
                } else {
                    log_locked("service code " + std::to_string(le32(payload, 0)));
                    service_codes_.push_back(le32(payload, 0));
                    o = reply(h.command, 0, "");
                }
                break;
            case kGetLog:
                o = read_reply(h, log_text(h.selector));
                break;
            case kGetPrinterId:
                o = read_reply(
                    h, apply_sections(render("printer_id", general_vars()), printer_id_set_));
                break;
            case kResetPrinter:
                log_locked("Reset Printer (kind " + std::to_string(h.selector) + ")");
                if (open_action_ != 0) {
                    if (Card* c = find_card(open_action_))
                        c->stage = Stage::kCancelled;
                    open_action_ = 0;
                }
                printer_error_ = 0;
                error_clear_at_.reset();
                o = reply(h.command, 0, "");
                break;
            case kSetNewBackup:
                backup_selectors_.push_back(h.selector);
                if (h.selector == 3) {
                    o = read_reply(h, render("backup", general_vars()));
                } else {
                    log_locked("Set New backup " + std::to_string(h.selector));
                    o = reply(h.command, 0, "");
                }
                break;
            case kSecureAction:
            case kGetSecureAction:
            case kKeyExchange: {
                const SecureReply r =
                    h.command == kKeyExchange ? key_exchange(&secure_, profile_, payload)
                    : h.command == kGetSecureAction
                        ? get_secure_action(&secure_, profile_, payload)
                        : secure_action(&secure_, &profile_, h.selector, payload, Clock::now());
                log_locked(r.log);
                o = r.error != 0 ? reply(h.command, r.error, "") : read_reply(h, r.payload);
                break;
            }
            case kJobControl:
                log_locked("Job Control " + std::to_string(h.selector));
                o = reply(h.command, 0, "");
                break;
            case kGetEin:
                o = read_reply(h, render("ein", {{"argument", std::to_string(h.argument)}}));
                break;
            case kClearError:
                clear_error_locked();
                o = reply(h.command, 0, "");
                break;
            case kReprintLast:
                log_locked("Reprint Last " + std::to_string(h.argument));
                o = reply(h.command, 0, "");
                break;
            case kDisplayMessage:
                log_locked("Display Message: " + payload.substr(0, 200));
                display_messages_.push_back(payload);
                o = reply(h.command, 0, "");
                break;
            case kGetNonce: {
                std::uint32_t n = 0;
                while (n == 0)
                    n = random_u32();
                // Selector 0 asks for the nonce of the next Start Action; other selectors
                // (printer-data requests) leave that one alone.
                if (h.selector == 0)
                    last_nonce_ = n;
                else
                    secure_.directive_nonce = n;
                // The host reads the nonce text as hexadecimal.
                char text[16];
                std::snprintf(text, sizeof text, "%08x", n);
                o = read_reply(h, render("nonce", {{"nonce", text}}));
                break;
            }
            case kLaminatorResponse:
                o = read_reply(h, render("laminator", general_vars()));
                break;
            case kGetLuts:
                o = read_reply(h, render("luts", {{"selector", std::to_string(h.selector)}}));
                break;
            default:
                log_locked("unknown command " + std::to_string(h.command) + " on " +
                           link_name(link));
                o = reply(h.command, kErrInvalidCommand, "");
                break;
        }
    }
    if (h.command != kWriteData) {
        log_locked(std::string(link_name(link)) + ": " + command_name(h.command) + " (" +
                   std::to_string(h.command) + "/" + std::to_string(h.selector) + ") -> " +
                   (o.bytes.size() >= kReplyHeaderSize
                        ? "error " + std::to_string(o.bytes[13] | o.bytes[14] << 8) + ", " +
                              std::to_string(o.bytes.size() - kReplyHeaderSize) + " payload bytes"
                        : std::string("no reply")));
    }
    o.delay_ms = delay;
    return o;
}

}  // namespace printer_sim
