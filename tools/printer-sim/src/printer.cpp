/*
 * Keeps the simulated printer's state and answers the commands of its protocol. The constructor
 * fills that state from the profile; handle() then checks the offline lock and the scripted
 * faults, dispatches on the command and returns an Outcome with the reply bytes and any delay or
 * closing of the connection. mu_ guards the shared state: handle(), state(), log() and log_lines()
 * take it, while helpers such as log_locked(), find_card() and free_memory() expect the caller to
 * hold it. Sections written by a host are kept apart from the profile and laid over freshly
 * rendered text whenever they are read back.
 */
#include "printer_sim/printer.h"

#include "device_control.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "bitmap.h"
#include "cardcheck.h"
#include "chunks.h"
#include "custom_cards.h"
#include "decrypt.h"
#include "printer_sim/host_auth.h"
#include "printer_sim/secure.h"
#include "printer_util.h"
#include "sections.h"

namespace printer_sim {

Printer::Printer(Profile profile, std::filesystem::path output_dir, int step_ms)
    : profile_(std::move(profile)),
      output_dir_(std::move(output_dir)),
      step_(std::chrono::milliseconds(step_ms < 0 ? 0 : step_ms)) {
    // A profile may set its own pace, for tests that watch a card go through its stages.
    const long long pace = profile_.setting_int("step_ms", -1);
    // The profile's pace wins over the constructor argument. 0 is a valid pace; a negative or
    // absent setting keeps the argument.
    if (pace >= 0)
        step_ = std::chrono::milliseconds(pace);
    read_timeout_ms_ = static_cast<int>(profile_.setting_int("read_timeout_ms", 2000));
    action_timeout_ = std::chrono::milliseconds(profile_.setting_int("action_timeout_ms", 10000));
    next_action_id_ = static_cast<std::uint32_t>(profile_.setting_int("first_action_id", 1));
    // 0 in open_action_ means that no action is open, so it cannot serve as an id.
    if (next_action_id_ == 0)
        next_action_id_ = 1;
    cards_in_feeder_ = static_cast<int>(profile_.setting_int("cards_in_feeder", -1));
    ribbon_panels_ = static_cast<int>(profile_.setting_int("ribbon_panels", 250));
    // A negative panel count is kept as it is in ribbon_panels_, but the initial size is held at 0
    // or more.
    ribbon_initial_ = ribbon_panels_ < 0 ? 0 : ribbon_panels_;
    ribbon_per_card_ = static_cast<int>(profile_.setting_int("ribbon_panels_per_card", 5));
    load_media_settings();
    if (ribbon_per_card_ < 1)
        ribbon_per_card_ = 1;
    param_chg_counter_ = static_cast<int>(profile_.setting_int("param_chg_counter", 0));
    secure_.locked = profile_.setting("printer_lock") == "locked";
    // The default is 64 << 20, or 67108864 bytes. The setting is clamped to what 32 bits hold
    // before the cast: -5 becomes 0 and 5000000000 becomes 4294967295 instead of wrapping.
    long long mem = profile_.setting_int("free_memory", 64ll << 20);
    base_free_memory_ = mem < 0 ? 0 : mem > 0xffffffffll ? 0xffffffffu : std::uint32_t(mem);
    std::error_code ec;
    if (!output_dir_.empty()) {
        // With the error_code overload a folder that cannot be made does not throw; the log file
        // then fails to open and logging goes on in memory only. The file is opened for appending,
        // so earlier runs stay in it.
        std::filesystem::create_directories(output_dir_, ec);
        log_file_.open(output_dir_ / "printer-sim.log", std::ios::app);
    }
    // The radio's scan and join words go to the wireless module (under the printer's lock).
    dc_->radio = [this](const std::string& word, std::string* line) {
        // The callback holds a plain this pointer, so it must not be called after the printer is
        // gone.
        radio_control("<radio>" + word + "</radio>");
        *line = "radio " + word;
        return true;
    };
}

// ---- log ----------------------------------------------------------------------------------

void Printer::log(const std::string& line) {
    std::lock_guard lock(mu_);
    log_locked(line);
}

// The caller must hold mu_. Memory keeps only the newest kMaxLogLines lines, while the file gets
// each line and is flushed every time, so it is complete even if the process dies.
void Printer::log_locked(const std::string& line) {
    log_.push_back(line);
    if (log_.size() > kMaxLogLines)
        log_.pop_front();
    if (log_file_.is_open())
        log_file_ << line << std::endl;
}

std::vector<std::string> Printer::log_lines() const {
    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on logging.
    std::lock_guard lock(mu_);
    return {log_.begin(), log_.end()};
}

// ---- state --------------------------------------------------------------------------------

std::uint16_t Printer::current_error() const {
    // An open door hides printer_error_ but does not erase it, so a stored error shows again after
    // the door is shut.
    if (door_open_)
        return kPrinterErrDoorOpen;
    return printer_error_;
}

std::uint32_t Printer::free_memory() const {
    if (free_memory_override_)
        return *free_memory_override_;
    // Each unfinished card counts with its full expected size, not with the bytes received so far.
    // The sum is 64 bits wide so that several large cards cannot wrap it. With 67108864 bytes as
    // base and two cards of 10000000 each, 47108864 are reported.
    std::uint64_t held = 0;
    for (const auto& c : cards_) {
        if (c.stage != Stage::kDone && c.stage != Stage::kCancelled && c.stage != Stage::kFailed)
            held += c.expected;
    }
    // The comparison comes first because an unsigned subtraction below zero would turn a full
    // memory into a huge free one.
    return held >= base_free_memory_ ? 0 : static_cast<std::uint32_t>(base_free_memory_ - held);
}

bool Printer::mechanics_busy() const {
    for (const auto& c : cards_) {
        // Relies on the order of the Stage values: everything from kQueued to kEject counts as
        // moving. A stage added to the enum has to be placed with this range in mind.
        if (c.stage >= Stage::kQueued && c.stage <= Stage::kEject)
            return true;
    }
    return false;
}

// Gives a pointer into cards_, or nullptr for an unknown id. Use it only under the lock and before
// cards_ is changed.
Printer::Card* Printer::find_card(std::uint32_t action_id) {
    for (auto& c : cards_) {
        if (c.action_id == action_id)
            return &c;
    }
    return nullptr;
}

PrinterState Printer::state() const {
    // One lock covers the whole snapshot, so its fields and its cards belong to the same moment.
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
    // Worked out for the present time instead of copied from the stored locked flag.
    s.printer_locked = secure_.locked_now(Clock::now());
    s.data_key = profile_.setting("data_key");
    s.host_auth_key = profile_.setting("host_auth_key");
    s.lock_key = profile_.setting("lock_key");
    s.pass_key = profile_.setting("pass_key");
    s.last_directive = secure_.last_directive;
    s.last_device_control = last_device_control_;
    s.device_control = dc_->state_lines();
    s.last_set_config = last_set_config_;
    s.last_set_capabilities = last_set_capabilities_;
    s.last_set_printer_id = last_set_printer_id_;
    s.wireless = wireless_section_now();
    s.radio_words = wireless_.radio;
    s.station = station_state();
    s.lam_ndc_on = lam_console_.on;
    s.lam_ndc_commands = lam_console_.commands;
    s.laminator_words = lam_console_.words;
    s.support_action = secure_.support_action;
    for (const auto& c : cards_) {
        CardState cs;
        cs.action_id = c.action_id;
        cs.ordinal = c.ordinal;
        cs.print_state = print_state_word(c);
        cs.position = position_word(c);
        cs.destination = c.destination;
        // Compares by enum order, so kEject and every stage declared after it count as ready.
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

// ---- dispatch -----------------------------------------------------------------------------

Outcome Printer::handle(const QVCHdr& h, const std::string& payload, Link link) {
    std::lock_guard lock(mu_);
    // Checked before anything else, so a command met by this lock is neither logged nor matched
    // against a fault.
    if (offline_locked()) {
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
    // Faults are tried in a fixed order: drop, no reply, slow, refuse. The first two return at
    // once, so the command has no effect on the printer and later fault kinds are not matched for
    // it.
    if (match_command_fault(FaultKind::kDrop, h)) {
        Outcome o;
        o.close = true;
        return o;
    }
    if (match_command_fault(FaultKind::kNoReply, h))
        return {};
    // Only remembered here, because o is built later; a refused command is therefore delayed too
    // when both faults match.
    int delay = 0;
    if (ActiveFault* f = match_command_fault(FaultKind::kSlow, h))
        delay = f->fault.delay_ms;
    Outcome o;
    if (ActiveFault* f = match_command_fault(FaultKind::kRefuse, h)) {
        o = reply(h.command, static_cast<std::uint16_t>(f->fault.code), "");
        // A refused Write Data with argument 0 gets no reply at all, not even an error header.
        if (h.command == kWriteData && h.argument == 0)
            o.bytes.clear();
        o.delay_ms = delay;
        return o;
    }
    const bool udp = link == Link::kUdp;
    // UDP serves status only. Refusing the rest before the switch keeps datagrams from starting
    // actions or changing settings.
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
                // Only a payload without the device_control wrapper takes this path; a wrapped one
                // goes to the general parser first.
                if (payload.find("<device_control") == std::string::npos &&
                    payload.find("<lam_ndc_cmd>") != std::string::npos) {
                    // A laminator console command comes bare.
                    last_device_control_ = payload;
                    log_locked("Device Control: " + payload.substr(0, 200));
                    // The result can be ignored: the condition above guarantees the bare-command
                    // branch, which sets o on each of its paths.
                    lamination_device_control(h, payload, &o);
                    break;
                }
                o = device_control(h, payload);
                // The host gets the answer of device_control(). The other two handlers run for
                // their effects, and what they put in also is discarded. They run only if the
                // command was accepted, and the contactless one only if the laminator did not take
                // the payload.
                if (CommandAccepted(o)) {
                    Outcome also;
                    if (!lamination_device_control(h, payload, &also))
                        contactless_device_control(h, payload, &also);
                }
                break;
            case kCapsMedia:
                // Selector 0 reads the capabilities. Selector 1 is both directions of the media
                // sections: with a payload it writes them, without one it reads them.
                if (h.selector == 0) {
                    o = read_reply(h, capabilities_reply());
                } else if (h.selector == 1 && !payload.empty()) {
                    o = set_sections(h, payload, &media_set_);
                } else if (h.selector == 1) {
                    // Three layers, innermost first: the rendered template, the sections the host
                    // has written, then the custom cards taken from the configuration.
                    o = read_reply(h,
                                   media_with_custom_cards(
                                       apply_sections(render("media", general_vars()), media_set_),
                                       config_cards()));
                } else {
                    o = reply(h.command, kErrInvalidSubCommand, "");
                }
                break;
            case kGetConfig:
                // Rendered anew for each request, so current values appear, with the host's
                // written sections laid on top.
                o = read_reply(
                    h, apply_sections(render("configuration", general_vars()), config_set_));
                break;
            // The three writes share one path. The raw payload is kept for state() before it is
            // checked, so a refused write shows there as well; the sections then go into the store
            // of that command alone.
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
                // Bytes 13 and 14 of the reply hold the command error, so the wireless settings
                // follow only a write that succeeded. The size test has to come first, as a
                // shorter reply has no such bytes.
                if (h.command == kSetConfig && o.bytes.size() >= kReplyHeaderSize &&
                    o.bytes[13] == 0 && o.bytes[14] == 0)
                    wireless_section_set(payload);
                break;
            }
            case kGetStatus: {
                if (h.selector == 0) {
                    o = reply(h.command, 0, "");
                    if (udp) {
                        // The two UDP faults are matched only for selector 0 over UDP, so other
                        // requests do not count towards their skip and count. Both can apply to
                        // the same reply.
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
                    // The payload is the job's action id as four bytes, low byte first: 07 01 00
                    // 00 is 263. The break leaves the switch, so a wrong length is still logged at
                    // the end.
                    if (payload.size() != 4) {
                        o = reply(h.command, kErrInvalidParameter, "");
                        break;
                    }
                    const std::uint32_t id = le32(payload, 0);
                    std::string text = job_status_text(id);
                    o = read_reply(h, text);
                    // An unknown job still gets its status text, but the finished header is
                    // patched to carry the error, low byte first. The size test limits this to
                    // replies that have a payload behind the header.
                    if (find_card(id) == nullptr && o.bytes.size() > kReplyHeaderSize) {
                        // Offsets 13..14: the command error.
                        o.bytes[13] = kErrJobNotFound & 0xff;
                        o.bytes[14] = kErrJobNotFound >> 8;
                    }
                } else {
                    // status_text() reports through known whether it serves the selector; its text
                    // is used only then.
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
                // Only the card of the open action is cancelled; other cards keep their stage. The
                // id is cleared even if no card is found for it.
                if (open_action_ != 0) {
                    if (Card* c = find_card(open_action_))
                        c->stage = Stage::kCancelled;
                    open_action_ = 0;
                }
                printer_error_ = 0;
                // Dropped together with the error, so an old timer cannot clear an error raised
                // after the reset. door_open_ is left alone, so an open door is still reported.
                error_clear_at_.reset();
                o = reply(h.command, 0, "");
                break;
            case kSetNewBackup:
                // The selector is recorded for state() in either case. Selector 3 only reads the
                // backup; any other value restores the profile's configuration.
                backup_selectors_.push_back(h.selector);
                if (h.selector == 3) {
                    o = read_reply(h, render("backup", general_vars()));
                } else {
                    log_locked("Set New backup " + std::to_string(h.selector));
                    restore_profile_configuration();
                    o = reply(h.command, 0, "");
                }
                break;
            case kSecureAction:
            case kGetSecureAction:
            case kKeyExchange: {
                // The three commands work on the same secure_ state and return one common form: a
                // log line, an error and a payload. A nonzero error sends a bare header, so the
                // payload is then not sent.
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
                o = job_control(h);
                break;
            case kGetEin:
                o = read_reply(h, ein_text(h.argument));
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
                // Zero is drawn again, so a nonce handed out is never 0.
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
                // Always eight digits, with leading zeros: 255 becomes "000000ff". That and the
                // terminator fit in the 16 bytes.
                std::snprintf(text, sizeof text, "%08x", n);
                o = read_reply(h, render("nonce", {{"nonce", text}}));
                break;
            }
            case kLaminatorResponse:
                o = laminator_response(h);
                break;
            case kGetLuts:
                o = read_reply(h, h.selector == 3
                                      ? installed_luts()
                                      : render("luts", {{"selector", std::to_string(h.selector)}}));
                break;
            // An unknown command is answered with an error, so the host is not left waiting for a
            // reply.
            default:
                log_locked("unknown command " + std::to_string(h.command) + " on " +
                           link_name(link));
                o = reply(h.command, kErrInvalidCommand, "");
                break;
        }
    }
    // Write Data is left out of this summary. The error is put together from its two bytes, the
    // shift binding before the or: 02 and 01 give 2 | 256, or 258. The size test covers outcomes
    // without a reply, whose bytes must not be indexed.
    if (h.command != kWriteData) {
        log_locked(std::string(link_name(link)) + ": " + command_name(h.command) + " (" +
                   std::to_string(h.command) + "/" + std::to_string(h.selector) + ") -> " +
                   (o.bytes.size() >= kReplyHeaderSize
                        ? "error " + std::to_string(o.bytes[13] | o.bytes[14] << 8) + ", " +
                              std::to_string(o.bytes.size() - kReplyHeaderSize) + " payload bytes"
                        : std::string("no reply")));
    }
    // Set last because the cases above assign o as a whole, which would overwrite a delay stored
    // earlier.
    o.delay_ms = delay;
    return o;
}

}  // namespace printer_sim
