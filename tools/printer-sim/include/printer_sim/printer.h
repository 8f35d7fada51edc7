// The simulated printer itself, apart from any transport: it takes one command (header and
// payload) at a time and gives the bytes to answer with, and its mechanics move the cards on
// each tick. Thread-safe: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printer_sim/faults.h"
#include "printer_sim/profile.h"
#include "printer_sim/secure.h"
#include "printer_sim/station.h"
#include "printer_sim/wire.h"
#include "printer_sim/wireless.h"

namespace printer_sim {

class DeviceControl;
std::shared_ptr<DeviceControl> make_device_control();

enum class Link { kTcp, kUdp, kUsb };

struct Outcome {
    std::vector<std::uint8_t> bytes;    // reply header and payload; empty: send nothing
    bool close = false;                 // end the connection after the reply (or instead of it)
    int delay_ms = 0;                   // wait this long before answering
    int udp_parts = 1;                  // datagrams to split a UDP reply into
    bool udp_other_port_first = false;  // the same reply goes first from another port
};

struct CardState {
    std::uint32_t action_id = 0;
    int ordinal = 0;          // cards since the printer started, from 1
    std::string print_state;  // the job status word: in_progress, yellow..clear, done_ok, ...
    std::string position;     // position_in_transport: feeding, in_process, transferring, ...
    std::string destination;  // from the card's job XML; empty: eject
    bool ready_for_next_job = false;
    std::uint16_t error_code = 0;
    std::uint32_t bytes_received = 0;
    std::uint32_t bytes_expected = 0;
    std::filesystem::path folder;  // where the card was stored; empty before End Action
    // How the card ended: "printed", "cancelled", "failed CODE"; empty while it is on its way.
    // A stored card keeps the same word in its folder's "outcome" file.
    std::string outcome;
};

struct PrinterState {
    std::uint16_t printer_error = 0;
    bool door_open = false;
    std::uint32_t open_action = 0;
    std::uint32_t free_memory = 0;
    int total_cards_done = 0;
    int cards_in_feeder = -1;
    int ribbon_panels = -1;
    std::vector<CardState> cards;                 // oldest first
    std::vector<std::string> display_messages;    // "Display Message" payloads, oldest first
    std::vector<std::uint32_t> service_codes;     // "Set Service Code" values, oldest first
    std::vector<std::uint32_t> backup_selectors;  // "Set New backup" selectors, oldest first
    bool printer_locked = false;
    // The keys the printer holds now (32 hexadecimal digits each; empty: none).
    std::string data_key, host_auth_key, lock_key, pass_key;
    std::string last_directive;  // the last lock directive, decrypted
    // The last payloads of "Device Control", "Set Config", "Set Capabilities" and
    // "Set Printer ID", whole.
    std::string last_device_control, last_set_config, last_set_capabilities, last_set_printer_id;
    // The wireless section of the configuration now, and the "radio" words received.
    std::string wireless;
    std::vector<std::string> radio_words;
    StationState station;  // the smart-card station and the tracks Get EIN answers
    // Every "Device Control" command in order, then the states they left, a line each.
    std::vector<std::string> device_control;
    // The laminator's console mode, the console commands it took (decoded) and its other
    // words ("save", "read", "default"), oldest first.
    bool lam_ndc_on = false;
    std::vector<std::string> lam_ndc_commands, laminator_words;
    // The action of the last support response the printer accepted; empty: none.
    std::string support_action;
};

class Printer {
public:
    using Clock = std::chrono::steady_clock;

    Printer(Profile profile, std::filesystem::path output_dir, int step_ms);

    Outcome handle(const QVCHdr& header, const std::string& payload, Link link);
    // The answer to a request that could not be read as a command (bad magic, bad length).
    Outcome reject(const QVCHdr& header, std::uint16_t error, const std::string& why, Link link);

    // Moves the cards and runs the timers of faults; called by the simulator's clock thread.
    void tick();

    bool add_faults(std::string_view script, std::string* error);
    void add_fault(const Fault& fault);
    void clear_faults();
    void set_door_open(bool open);
    void clear_error();
    // Live media: "ribbon=N film=N top=INITIAL,REMAINING bottom=INITIAL,REMAINING", any of them;
    // the media status reply follows. On an error nothing changes.
    bool set_media(std::string_view words, std::string* error);
    // A card waiting to be inserted by hand is fed; false when none waits.
    bool insert_card();
    // Answers again after an offline fault.
    void set_online();
    // Offline now (an offline fault whose time has not passed).
    bool offline();
    // A status value of the profile (a reply placeholder or setting) for tests; "free_memory"
    // with a time in ms holds that free memory for the time, then the profile's value returns.
    bool set_value(const std::string& name, const std::string& value, int for_ms,
                   std::string* error);

    PrinterState state() const;
    std::vector<std::string> log_lines() const;
    void log(const std::string& line);
    int read_timeout_ms() const { return read_timeout_ms_; }
    const Profile& profile() const { return profile_; }

private:
    // In order: the stages from kFeed to kEject are inside the mechanism.
    enum class Stage {
        kReceiving,
        kQueued,
        kFeed,
        kPrint,
        kTransferWait,
        kTransfer,
        kLaminate,
        kLaminateInsert,
        kLaminating,
        kEject,
        kDone,
        kCancelled,
        kFailed
    };
    struct Card {
        std::uint32_t action_id = 0;
        int ordinal = 0;
        std::uint32_t expected = 0;
        std::vector<std::uint8_t> data;
        bool overflow = false;
        bool download = false;  // firmware, calibration table or font: no card is printed
        Stage stage = Stage::kReceiving;
        Clock::time_point since;
        Clock::time_point last_activity;
        std::uint16_t error_code = 0;
        std::string uuid;
        std::filesystem::path folder;
        std::string destination;
        int panel = 13;  // the panel word being printed, kept after printing
        bool panel_cancelled = false;
        bool cancelled_by_error = false;  // failed: reported cancelled_by_error, not done_error
        bool outcome_written = false;
        bool hand_fed = false;  // job XML source="0": fed only once inserted by hand
        bool inserted = false;
        std::optional<Clock::time_point> insert_wait_since;
        StationStop station;  // the smart-card station this card's job asks for
    };
    struct ActiveFault {
        Fault fault;
        int seen = 0;
        int used = 0;
        bool done = false;
    };

    // All below run with mu_ held.
    void log_locked(const std::string& line);
    bool offline_locked();  // ends an offline fault whose time has passed
    void clear_error_locked();
    QVCResponseHdr base_header(std::uint8_t reply_type) const;
    Outcome reply(std::uint8_t reply_type, std::uint16_t cmd_error, const std::string& payload);
    Outcome read_reply(const QVCHdr& h, const std::string& payload);
    using Sections = std::vector<std::pair<std::string, std::string>>;
    Outcome set_sections(const QVCHdr& h, const std::string& payload, Sections* target);
    // The configuration's `cards` section as the host reads it now (empty without one), and a
    // Set Config's `cards` section merged into it by card type.
    std::string config_cards();
    void merge_config_cards(Sections* sections);
    std::map<std::string, std::string> general_vars() const;
    std::string render(const std::string& name, const std::map<std::string, std::string>& vars);
    std::string job_status_text(std::uint32_t action_id);
    std::string job_list_text();
    Card* find_card(std::uint32_t action_id);
    std::uint16_t current_error() const;
    std::uint32_t free_memory() const;
    bool mechanics_busy() const;
    ActiveFault* match_command_fault(FaultKind kind, const QVCHdr& h);
    bool stage_fault(Card& card, const char* stage);
    void raise_error(std::uint16_t code, int clear_after_ms, const std::string& why);
    bool enter_stage(Card& card, Stage next);
    Stage next_stage(const Card& card) const;
    bool laminates(const Card& card) const;
    std::string print_state_word(const Card& card) const;
    std::string position_word(const Card& card) const;
    int panel_now(const Card& card) const;
    void finish_card(Card& card);
    // The card the printer works on now (the one an error without a card belongs to), or null.
    Card* working_card();
    // The card records the error it ran into; a failing fault ends it there.
    void record_error(Card& card, const Fault& fault);
    void forget_cleared_error(std::uint16_t code);
    // The laminator's door: open for a time or until closed; cards in the laminator wait.
    void open_lam_door(const Fault& fault);
    void tick_lam_door(Clock::time_point now);
    bool lam_door_open() const { return lam_state_before_.has_value(); }
    static std::string outcome_of(const Card& card);
    void write_outcomes();
    // A hand-fed card not yet inserted: false (it stays) until `insert` or the time-out.
    bool ready_to_feed(Card& card);
    bool waiting_for_insert() const;
    bool store_card(Card& card);  // false: the data is not a sound chunk sequence
    std::string status_text(std::uint8_t selector, bool* known);

    // The wireless radio (wireless.cpp).
    void radio_control(const std::string& payload);
    std::string access_points_text(const std::map<std::string, std::string>& vars);
    void wireless_section_set(const std::string& payload);
    std::string wireless_status_text(const std::map<std::string, std::string>& vars);
    std::string wireless_section_now() const;
    WirelessState wireless_;

    Outcome start_action(const QVCHdr& h, const std::string& payload);
    Outcome write_data(const QVCHdr& h, const std::string& payload);
    Outcome end_action(const QVCHdr& h);
    Outcome cancel_action(const QVCHdr& h);

    // The encoding stations (station.cpp).
    void station_note_job(Card& card, const std::string& job_xml);
    bool station_holds(Card& card);  // true: the card waits at the smart-card station
    Card* station_card();
    Outcome job_control(const QVCHdr& h);
    void station_job_status(const Card& card, std::map<std::string, std::string>* vars);
    void station_device_control(const std::string& payload);
    bool station_moving() const;
    std::string ein_text(std::uint8_t argument);
    StationState station_state() const;
    StationState station_;
    bool ein_encoded_ = false;
    std::optional<Clock::time_point> transport_until_;

    mutable std::mutex mu_;
    Profile profile_;
    std::filesystem::path output_dir_;
    std::chrono::milliseconds step_;
    int read_timeout_ms_ = 2000;
    std::chrono::milliseconds action_timeout_{10000};

    std::deque<Card> cards_;
    std::uint32_t next_action_id_ = 1;
    std::uint32_t open_action_ = 0;
    int card_counter_ = 0;
    std::uint16_t printer_error_ = 0;
    std::optional<Clock::time_point> error_clear_at_;
    bool door_open_ = false;
    std::optional<Clock::time_point> door_close_at_;
    // The "Device Control" commands and their states (device_control.cpp).
    Outcome device_control(const QVCHdr& h, const std::string& payload);
    bool device_control_set(const std::string& name, const std::string& value, std::string* error,
                            bool* known);
    std::shared_ptr<DeviceControl> dc_ = make_device_control();
    std::optional<std::string> lam_state_before_;  // set while the laminator's door is open
    std::optional<Clock::time_point> lam_door_close_at_;
    std::vector<ActiveFault> faults_;
    int done_ok_ = 0;
    int done_error_ = 0;
    int total_cards_done_ = 0;
    long long lines_printed_ = 0;
    int cards_in_feeder_ = -1;
    int ribbon_panels_ = -1;
    int ribbon_initial_ = 0;
    int ribbon_per_card_ = 5;
    int film_panels_ = 1000;
    // The laminate rolls: initial size (0: none loaded) and panels remaining.
    bool offline_ = false;
    std::optional<Clock::time_point> online_at_;
    int top_initial_ = 0, top_remaining_ = 0, bottom_initial_ = 0, bottom_remaining_ = 0;
    void load_media_settings();
    bool media_error_ = false;
    std::uint32_t last_nonce_ = 0;
    SecureState secure_;
    std::vector<std::string> display_messages_;
    std::vector<std::uint32_t> service_codes_;
    std::string last_device_control_, last_set_config_, last_set_capabilities_,
        last_set_printer_id_;
    std::vector<std::uint32_t> backup_selectors_;
    std::string log_text(int kind);
    std::string log_list(int kind);  // kinds 1 and 6 (printer_logs.cpp)
    std::string installed_luts();    // "Get LUTs" selector 3
    int param_chg_counter_ = 0;
    std::uint32_t base_free_memory_ = 64u << 20;
    std::optional<std::uint32_t> free_memory_override_;
    std::optional<Clock::time_point> free_memory_until_;
    // Sections the host has set over each settings reply (name, element), newest per name.
    Sections config_set_, caps_set_, media_set_, printer_id_set_;
    std::deque<std::string> log_;
    std::ofstream log_file_;

    // The laminator's console and words (laminator_console.cpp), the factory restore, the
    // contactless discovery and the support response (support.cpp).
    struct LamConsole {
        bool on = false;
        std::deque<std::string> answers;
        std::vector<std::string> commands, words;
    };
    LamConsole lam_console_;
    int discover_reads_left_ = -1;  // capability reads until a found FeliCa encoder shows
    std::string support_action_;
    bool lamination_device_control(const QVCHdr& h, const std::string& payload, Outcome* o);
    Outcome laminator_response(const QVCHdr& h);
    void zero_lamination();
    void restore_profile_configuration();
    bool contactless_device_control(const QVCHdr& h, const std::string& payload, Outcome* o);
    std::string capabilities_reply();
};

}  // namespace printer_sim
