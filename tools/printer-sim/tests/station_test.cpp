// The smart-card station (a card stops there until "Job Control") and the encoders' moves and
// tracks: "transport" to and from the contactless station, "Get EIN" after an encode.
#include "station.h"
#include "sim_fixture.h"

namespace sim_test {
namespace {

std::string smart_job(const std::string& smart, const std::string& card_attrs = "") {
    return "<?xml version=\"1.0\"?><job><card source=\"1\" type=\"0\"" + card_attrs +
           "><side name=\"front\">" + smart + "</side></card></job>";
}

const std::string kContact = "<smart program_contact=\"yes\"/>";
const std::string kContactless = "<smart contactless=\"mifare\" program_contactless=\"yes\"/>";

class StationTest : public SimFixture {
protected:
    // Polls the job status until element `name` reads want; returns the last value read.
    std::string wait_element(std::uint32_t id, const std::string& name, const std::string& want) {
        std::string last;
        for (int i = 0; i < 2000; ++i) {
            if (auto r = job_status(id)) {
                last = element(r->payload, name);
                if (last == want)
                    return last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return last;
    }
    std::uint16_t job_control(int value) {
        auto r = transact(port(), 178, static_cast<std::uint8_t>(value));
        return r ? r->command_error() : 0xffff;
    }
    std::string device_control(const std::string& move) {
        const std::string text = "<?xml version=\"1.0\"?><device_control><transport>" + move +
                                 "</transport></device_control>";
        auto r = transact(port(), 164, 0, 0, 0, text);
        return r ? std::to_string(r->command_error()) : "no reply";
    }
    std::string printer_state() {
        auto r = transact(port(), 168, 10, 0, 4064);
        return r ? element(r->payload, "printer_state") : "<no reply>";
    }
};

TEST_F(StationTest, CardWaitsAtItsStationUntilJobControl) {
    struct Case {
        const char* name;
        std::string smart;
        const char* state;  // the job status element that reports the station
        const char* other;
    };
    const Case cases[] = {
        {"contact", kContact, "contact_state", "contactless_state"},
        {"contactless", kContactless, "contactless_state", "contact_state"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t id = print_block(card_block(smart_job(c.smart), {}));
        ASSERT_NE(id, 0u);
        EXPECT_EQ(wait_element(id, c.state, "at_station"), "at_station");
        // It stays there: later polls still find it, not ready, in the mechanism.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto r = job_status(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(element(r->payload, c.state), "at_station");
        EXPECT_EQ(element(r->payload, c.other), "");
        EXPECT_EQ(element(r->payload, "ready_for_next_job"), "no");
        EXPECT_EQ(element(r->payload, "position_in_transport"), "in_process");
        auto st = sim_->state();
        EXPECT_EQ(st.station.action_id, id);
        EXPECT_EQ(st.station.contact, std::string(c.name) == "contact");
        EXPECT_EQ(st.station.contactless, std::string(c.name) == "contactless");

        EXPECT_EQ(job_control(1), 0);
        EXPECT_EQ(wait_print_state(id, "done_ok"), "done_ok");
        r = job_status(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(element(r->payload, c.state), "done_ok");
        EXPECT_EQ(element(r->payload, "position_in_transport"), "not_in_printer");
        EXPECT_EQ(sim_->state().station.action_id, 0u);
    }
    EXPECT_EQ(sim_->state().station.job_controls, (std::vector<int>{1, 1}));
    EXPECT_TRUE(log_has("at the contact station"));
    EXPECT_TRUE(log_has("at the contactless station"));
}

TEST_F(StationTest, HoldKeepsTheCardAndFiveEjectsIt) {
    start();
    // Sent on with destination hold: the card stays in the printer, held.
    const std::uint32_t id =
        print_block(card_block(smart_job(kContactless, " destination=\"hold\""), {}));
    ASSERT_NE(id, 0u);
    ASSERT_EQ(wait_element(id, "contactless_state", "at_station"), "at_station");
    EXPECT_EQ(job_control(1), 0);
    EXPECT_EQ(wait_element(id, "position_in_transport", "held"), "held");
    EXPECT_EQ(wait_print_state(id, "done_ok"), "done_ok");
    // 5 ejects the held card.
    EXPECT_EQ(job_control(5), 0);
    EXPECT_EQ(wait_element(id, "position_in_transport", "not_in_printer"), "not_in_printer");

    // At the station, 5 ejects it at once, without the later stages.
    const std::uint32_t second = print_block(card_block(smart_job(kContact), {}));
    ASSERT_EQ(wait_element(second, "contact_state", "at_station"), "at_station");
    EXPECT_EQ(job_control(5), 0);
    EXPECT_EQ(wait_print_state(second, "done_ok"), "done_ok");
    EXPECT_TRUE(log_has("ejected by Job Control 5"));

    // With no card at the station, 1 changes nothing and the next card waits as usual.
    EXPECT_EQ(job_control(1), 0);
    EXPECT_TRUE(log_has("Job Control 1: no card at the station"));
    const std::uint32_t third = print_block(card_block(smart_job(kContact), {}));
    EXPECT_EQ(wait_element(third, "contact_state", "at_station"), "at_station");
}

TEST_F(StationTest, CardsWithoutSmartProgrammingPassTheStation) {
    start();
    for (const std::string& smart : {std::string(), std::string("<smart/>")}) {
        const std::uint32_t id = print_block(card_block(smart_job(smart), {}));
        ASSERT_NE(id, 0u);
        EXPECT_EQ(wait_print_state(id, "done_ok"), "done_ok");
        auto r = job_status(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(element(r->payload, "contact_state"), "");
        EXPECT_EQ(element(r->payload, "contactless_state"), "");
    }
}

TEST_F(StationTest, TransportBringsACardToTheContactlessStation) {
    start("transport_ms = 200\ncards_in_feeder = 1\n");
    EXPECT_EQ(device_control("hopper_to_contactless"), "0");
    EXPECT_EQ(printer_state(), "contactless_ops");
    EXPECT_TRUE(sim_->state().station.transported);
    for (int i = 0; i < 400 && printer_state() != "idle"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(printer_state(), "idle");
    EXPECT_EQ(device_control("center_to_output"), "0");
    EXPECT_FALSE(sim_->state().station.transported);
    EXPECT_TRUE(log_has("the station's card ejected"));
    // The feeder is empty now: the printer reports 4016.
    EXPECT_EQ(device_control("hopper_to_contactless"), "0");
    EXPECT_EQ(sim_->state().printer_error, 4016);
    EXPECT_FALSE(sim_->state().station.transported);
}

TEST_F(StationTest, GetEinAnswersTheLastEncodedTracks) {
    start("ein_track1 = PROFILE1\nein_track2 = 222\n");
    auto ein = [&] {
        auto r = transact(port(), 179, 0, 7, 4064);
        return r ? r->payload : std::string("<no reply>");
    };
    std::string text = ein();
    EXPECT_EQ(element(text, "track1"), "PROFILE1");
    EXPECT_EQ(element(text, "track2"), "222");
    EXPECT_EQ(element(text, "track3"), "");
    EXPECT_EQ(element(text, "selector"), "7");

    const std::string mag =
        "<?xml version=\"1.0\"?><job><card source=\"1\" type=\"4\" read=\"no\"><side "
        "name=\"back\"><magdata coercivity=\"high\"><track number=\"1\">A&amp;B</track>"
        "<track number=\"3\">333</track></magdata></side></card></job>";
    const std::uint32_t id = print_block(card_block(mag, {}));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(wait_print_state(id, "done_ok"), "done_ok");
    text = ein();
    EXPECT_EQ(element(text, "track1"), "A&amp;B");
    EXPECT_EQ(element(text, "track2"), "");
    EXPECT_EQ(element(text, "track3"), "333");
    EXPECT_EQ(sim_->state().station.ein_tracks[0], "A&B");

    // A read card encodes nothing: the tracks stay.
    const std::string read =
        "<?xml version=\"1.0\"?><job><card source=\"1\" type=\"4\" read=\"mag\"><side "
        "name=\"back\"><magdata><track number=\"1\">X</track></magdata></side></card></job>";
    const std::uint32_t rid = print_block(card_block(read, {}));
    EXPECT_EQ(wait_print_state(rid, "done_ok"), "done_ok");
    EXPECT_EQ(element(ein(), "track3"), "333");
}

TEST(StationParsing, SmartAndTrackElements) {
    using printer_sim::encoded_tracks;
    using printer_sim::station_request;
    EXPECT_TRUE(station_request("<side><smart\n program_contact=\"yes\"/></side>").contact);
    EXPECT_FALSE(station_request("<smartx program_contact=\"yes\"/>").wants_station());
    EXPECT_FALSE(station_request("<smart xprogram_contact=\"yes\"/>").wants_station());
    EXPECT_FALSE(station_request("<smart program_contact=\"no\"/>").wants_station());
    EXPECT_TRUE(
        station_request("<smart contactless=\"mifare\" program_contactless=\"yes\">").contactless);
    EXPECT_FALSE(station_request("<smart program_contact=\"yes\"").wants_station());  // cut

    std::array<std::string, 3> t;
    EXPECT_TRUE(
        encoded_tracks("<card read=\"no\"><magdata><track number=\"2\"/><track number=\"3\" "
                       "format=\"x\">3&lt;3</track><track number=\"9\">X</track></magdata></card>",
                       &t));
    EXPECT_EQ(t, (std::array<std::string, 3>{"", "", "3<3"}));
    EXPECT_FALSE(encoded_tracks("<magdata><track number=\"1\">A</track>", &t));  // no end
    EXPECT_FALSE(encoded_tracks("<magdata/>", &t));
    EXPECT_FALSE(encoded_tracks("<job/>", &t));
    // A large job is read in one pass.
    std::string big = "<card><magdata>" + std::string(1 << 20, ' ') +
                      "<track number=\"1\">A</track></magdata></card>";
    EXPECT_TRUE(encoded_tracks(big, &t));
    EXPECT_EQ(t[0], "A");
}

}  // namespace
}  // namespace sim_test
