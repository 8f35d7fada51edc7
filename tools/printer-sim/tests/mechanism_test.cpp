// The mechanism with room for several cards: the print station, the transfer and the laminator
// each hold one card, the next card feeds once the print station is free, and a card is ready
// for the host's next card once it has left the print station. A card with tracks passes the
// magnetic encoder first.
#include <set>

#include "sim_fixture.h"

namespace {

using namespace sim_test;

const std::string kLamXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"lam_top\"/></job>";
const std::string kMagXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"eject\"/><side "
    "name=\"back\"><magdata coercivity=\"high\"><track number=\"1\">ABC</track></magdata></side>"
    "</job>";

// True while the card occupies one of the three stations. Any other position, such as one before
// feeding or after leaving, counts as outside.
bool InStation(const std::string& position) {
    return position == "feeding" || position == "in_process" || position == "transfer_wait" ||
           position == "transferring" || position.rfind("laminat", 0) == 0;
}

// The station a position belongs to: 0 print, 1 transfer, 2 laminator.
int StationOf(const std::string& position) {
    // Call this only for positions that InStation accepts: whatever is not named here falls
    // through to 2, even a position outside the mechanism.
    if (position == "feeding" || position == "in_process")
        return 0;
    if (position == "transfer_wait" || position == "transferring")
        return 1;
    return 2;
}

// Runs the same four cards with room for one, two and three, and samples the state until all are
// done. Four is one more than the largest setting, so a card is left waiting even when the
// mechanism is full.
TEST_F(SimFixture, CardsShareTheMechanismUpToItsSetting) {
    struct Case {
        int setting;
        std::size_t most_inside;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
        SCOPED_TRACE(c.setting);
        // Steps of 60 ms are long against the 2 ms between samples, so a short overlap of cards is
        // not missed.
        start("laminator = 1\nlaminator_state = ready\ncards_in_mechanism = " +
                  std::to_string(c.setting) + "\n",
              [](printer_sim::SimulatorOptions& o) { o.step_ms = 60; });
        std::vector<std::uint32_t> ids;
        for (int n = 0; n < 4; ++n)
            ids.push_back(print_block(card_block(kLamXml, {})));
        std::size_t most = 0;
        bool readyBeforeEject = false, done = false;
        // Ends early once every card is done; otherwise it gives up after at least twelve seconds
        // of sleeping and the check of done fails.
        for (int i = 0; i < 6000 && !done; ++i) {
            // One look at every card at the same moment.
            const printer_sim::PrinterState st = sim_->state();
            std::size_t inside = 0, ended = 0;
            std::set<int> stations;
            for (const auto& card : st.cards) {
                ended += card.print_state == "done_ok" ? 1 : 0;
                if (!InStation(card.position))
                    continue;
                ++inside;
                // insert reports false in second when the station is already in the set, so a
                // second card in the same station fails here. The set is new for each sample.
                EXPECT_TRUE(stations.insert(StationOf(card.position)).second)
                    << "two cards in the station of " << card.position;
                // Counts just cards already past the print station, in transfer or laminator, that
                // are flagged ready while still inside.
                if (StationOf(card.position) > 0 && card.ready_for_next_job)
                    readyBeforeEject = true;
            }
            done = ended == ids.size();
            most = std::max(most, inside);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(done);
        // An exact match works both ways: more cards than the setting break the limit, and fewer
        // mean the room was never used.
        EXPECT_EQ(most, c.most_inside);
        // With a setting of 1 no card may be seen ready while it is still inside; with 2 or 3 at
        // least one must be.
        EXPECT_EQ(readyBeforeEject, c.setting > 1);
        for (const auto& card : sim_->state().cards)
            EXPECT_EQ(card.outcome, "printed");
        // Drops this simulator so that the next setting starts with a new one and an empty card
        // list. The outcomes above have to be read first.
        sim_.reset();
    }
}

// The door fault names card 2, so the first card is already further along when it strikes. The
// test compares the job's own error_code, which stays "0" for the first card, with the header,
// which shows 7008 in the same reply. Both cards finish once the door closes, without a clear
// command.
TEST_F(SimFixture, ADoorOpenedOnOneOfSeveralCardsIsRecordedOnThatCardOnly) {
    start("laminator = 1\nlaminator_state = ready\ncards_in_mechanism = 3\n",
          [](printer_sim::SimulatorOptions& o) { o.step_ms = 40; });
    arm("door card=2 stage=print close_after=400");
    const std::uint32_t first = print_block(card_block(kLamXml, {}));
    const std::uint32_t second = print_block(card_block(kLamXml, {}));
    std::string code;
    for (int i = 0; i < 3000 && code != "7008"; ++i) {
        code = element(job_status(second)->payload, "error_code");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(code, "7008");
    // One reply serves the three checks below, so they describe the same moment while the door is
    // open.
    const auto one = job_status(first);
    EXPECT_EQ(element(one->payload, "error_code"), "0");
    EXPECT_TRUE(InStation(element(one->payload, "position_in_transport")));
    EXPECT_EQ(one->hdr.printer_error, 7008);  // the header carries the printer's error
    EXPECT_EQ(wait_print_state(first, "done_ok"), "done_ok");
    EXPECT_EQ(wait_print_state(second, "done_ok"), "done_ok");
}

TEST_F(SimFixture, ACardWithTracksPassesTheEncoder) {
    start("", [](printer_sim::SimulatorOptions& o) { o.step_ms = 40; });
    const std::uint32_t plain = print_block(card_block(kLamXml, {}));
    EXPECT_EQ(wait_print_state(plain, "done_ok"), "done_ok");
    // A card without tracks reports an empty mag_state.
    EXPECT_EQ(element(job_status(plain)->payload, "mag_state"), "");

    const std::uint32_t mag = print_block(card_block(kMagXml, {}));
    std::vector<std::pair<std::string, std::string>> seen;  // mag_state, position
    for (int i = 0; i < 3000; ++i) {
        auto r = job_status(mag);
        ASSERT_TRUE(r.has_value());
        const auto now = std::make_pair(element(r->payload, "mag_state"),
                                        element(r->payload, "position_in_transport"));
        // Keeps a pair only when it differs from the last one, so seen becomes the sequence of
        // changes and not thousands of equal samples.
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
        if (element(r->payload, "print_state") == "done_ok")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(seen.empty());
    // Both halves must match in one sample: the encoder works while the card is reported as
    // in_process.
    const auto encoding =
        std::find(seen.begin(), seen.end(),
                  std::make_pair(std::string("encoding"), std::string("in_process")));
    ASSERT_NE(encoding, seen.end()) << "no encoder stage";
    EXPECT_EQ(seen.back().first, "done_ok");

    // A fault of the encoder stops the card there until the error is cleared.
    arm("error code=9002 card=3 stage=encode");
    const std::uint32_t halted = print_block(card_block(kMagXml, {}));
    std::string code;
    for (int i = 0; i < 3000 && code != "9002"; ++i) {
        code = element(job_status(halted)->payload, "error_code");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(code, "9002");
    // The state stays at "encoding" while halted, which shows that the card stopped in the encoder
    // and not after it.
    EXPECT_EQ(element(job_status(halted)->payload, "mag_state"), "encoding");
    ASSERT_EQ(transact(port(), 185)->command_error(), 0);  // Clear Error
    EXPECT_EQ(wait_print_state(halted, "done_ok"), "done_ok");
}

}  // namespace
