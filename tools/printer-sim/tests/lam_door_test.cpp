// The laminator's door: the laminator says door_open while the printer reports no error, the
// card inside the laminator waits, and it finishes once the door shuts.
#include "sim_fixture.h"

namespace {

using namespace sim_test;

const std::string kLamXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"lam_top\"/></job>";

// The poll has to catch door_open while the fault still holds the door, so it samples every 2 ms;
// 2000 rounds give it at least four seconds before the assert fails.
TEST_F(SimFixture, LaminatorDoorHoldsTheLaminatingCardWithoutAPrinterError) {
    start("laminator = 1\nlaminator_state = ready\n");
    arm("lam_door card=1 stage=laminate close_after=300");
    const std::uint32_t a = print_block(card_block(kLamXml, {}));
    std::string lam;
    for (int i = 0; i < 2000 && lam != "door_open"; ++i) {
        lam = element(job_status(a)->payload, "laminator_state");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(lam, "door_open");
    const auto st = job_status(a);
    EXPECT_EQ(st->hdr.printer_error, 0);
    EXPECT_EQ(element(st->payload, "error_code"), "0");
    // rfind with start position 0 can match only at index 0, so this is a prefix test and accepts
    // any position that begins with "laminat".
    EXPECT_EQ(element(st->payload, "position_in_transport").rfind("laminat", 0), 0u)
        << element(st->payload, "position_in_transport");
    EXPECT_EQ(wait_print_state(a, "done_ok"), "done_ok");
    EXPECT_EQ(element(job_status(a)->payload, "laminator_state"), "ready");
    EXPECT_TRUE(log_has("laminator door closed after its time"));
}

// A card without a stage is refused, and so is a stage without a card. Leaving out both is
// accepted, which the last line checks with close_after alone.
TEST_F(SimFixture, LaminatorDoorFaultNeedsCardAndStageTogether) {
    start();
    std::string error;
    EXPECT_FALSE(sim_->add_faults("lam_door card=1", &error));
    EXPECT_FALSE(sim_->add_faults("lam_door stage=laminate", &error));
    EXPECT_TRUE(sim_->add_faults("lam_door close_after=10", &error)) << error;
}

}  // namespace
