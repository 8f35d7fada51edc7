// The printer's encoding stations as tests see them: the smart-card station, where a card whose
// job asks for smart-card programming waits for "Job Control", and the magnetic encoder's last
// tracks, which "Get EIN" answers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace printer_sim {

// What one card's job asks of the smart-card station and how far the card got there.
struct StationStop {
    bool contact = false;      // smart program_contact="yes"
    bool contactless = false;  // smart program_contactless="yes"
    bool arrived = false;      // it reached the station (and waited there until released)
    bool released = false;     // "Job Control" 1 or 5 let it go
    bool wants_station() const { return contact || contactless; }
};

struct StationState {
    std::uint32_t action_id = 0;  // the card waiting at the station; 0: none
    bool contact = false;         // that card's kind
    bool contactless = false;
    // A card brought by "transport" "hopper_to_contact(less)" without a job, until
    // "center_to_output".
    bool transported = false;
    std::vector<int> job_controls;  // the "Job Control" values received, oldest first
    // The tracks "Get EIN" answers: those of the last card encoded, else the profile's.
    std::array<std::string, 3> ein_tracks;
};

}  // namespace printer_sim
