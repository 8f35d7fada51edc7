// Each card's own error and how each card ends: the card a fault hits records the code while
// the others keep theirs, a failing fault ends the card failed, and every stored card says in
// its folder whether it was printed, cancelled or failed.
#include <cstring>

#include "sim_fixture.h"

namespace {

using namespace sim_test;

// A job with one card and nothing to print or encode, for tests that only look at how a card ends.
const std::string kCardXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"eject\"/></job>";

// The text of the card's outcome file, with its line end. The placeholder makes a card without a
// folder fail the comparison with a readable message.
std::string Outcome(const printer_sim::CardState& c) {
    return c.folder.empty() ? "<not stored>" : read_file(c.folder / "outcome");
}

// Two cards are queued and the fault is set for the second, so both can be asked for their status
// while the printer stands in error.
TEST_F(SimFixture, TheCardAFaultHitsRecordsTheCodeTheOthersKeepTheirs) {
    start();
    arm("error code=4003 card=2 stage=print");
    const std::uint32_t a1 = print_block(card_block(kCardXml, {}));
    const std::uint32_t a2 = print_block(card_block(kCardXml, {}));
    // Looks every 5 ms for about 10 seconds at most; the assertion below then tells an error from
    // a wait that ran out.
    for (int i = 0; i < 2000 && sim_->state().printer_error != 4003; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sim_->state().printer_error, 4003);
    const auto st2 = job_status(a2);
    EXPECT_EQ(st2->hdr.printer_error, 4003);  // the header carries the printer's error
    EXPECT_EQ(element(st2->payload, "error_code"), "4003");
    // The first card sees the printer's error in the header too, but its own error_code stays 0.
    const auto st1 = job_status(a1);
    EXPECT_EQ(st1->hdr.printer_error, 4003);
    EXPECT_EQ(element(st1->payload, "error_code"), "0");
    // Cleared, the card goes on without the code.
    transact(port(), 185);
    EXPECT_EQ(wait_print_state(a2, "done_ok"), "done_ok");
    // The card's code is not a lasting record: once the error is cleared and the card is done it
    // reads 0 again.
    EXPECT_EQ(element(job_status(a2)->payload, "error_code"), "0");
}

// The cases share one simulator, so the card numbers in the faults go on counting: each case
// prints one card, and the fault must name 1, 2 and 3 in that order.
TEST_F(SimFixture, AFailingFaultEndsTheCardWithItsState) {
    struct Case {
        const char* fault;
        const char* state;
        const char* outcome;
        int printerError;
    } cases[] = {
        {"error code=4003 card=1 stage=print state=done_error", "done_error", "failed 4003\n",
         4003},
        {"error code=0 card=2 stage=feed state=done_error", "done_error", "failed 0\n", 0},
        {"error code=4003 card=3 stage=transfer state=cancelled_by_error", "cancelled_by_error",
         "failed 4003\n", 4003},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        arm(c.fault);
        const std::uint32_t a = print_block(card_block(kCardXml, {}));
        EXPECT_EQ(wait_print_state(a, c.state), c.state);
        // A code of its own puts the printer in error too; 0 fails the card alone.
        EXPECT_EQ(sim_->state().printer_error, c.printerError);
        // Clears the printer's error before the next case; otherwise the 4003 of the first would
        // still be there when the second expects 0.
        transact(port(), 185);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto cards = sim_->state().cards;
        ASSERT_FALSE(cards.empty());
        // The state holds the outcome without the file's line end, so the last character is cut:
        // 12 characters of "failed 4003" with its line end become 11.
        EXPECT_EQ(cards.back().outcome, std::string(c.outcome).substr(0, strlen(c.outcome) - 1));
        EXPECT_EQ(Outcome(cards.back()), c.outcome);
    }
    // These must be refused: code 0 without an end state, a door fault with one, and an error
    // whose state is "failed".
    std::string error;
    EXPECT_FALSE(sim_->add_faults("error code=0 card=1 stage=print", &error));
    EXPECT_FALSE(sim_->add_faults("door card=1 stage=print state=done_error", &error));
    EXPECT_FALSE(sim_->add_faults("error code=4003 state=failed", &error));
}

// The first card is done before the fault is armed. The second is stopped by it and then cancelled
// by its action number, so it must end as cancelled and not as failed.
TEST_F(SimFixture, StoredCardsSayHowTheyEnded) {
    start();
    const std::uint32_t printed = print_block(card_block(kCardXml, {}));
    EXPECT_EQ(wait_print_state(printed, "done_ok"), "done_ok");
    arm("error code=4003 card=2 stage=print");
    const std::uint32_t cancelled = print_block(card_block(kCardXml, {}));
    // The cancel has to meet a card that is already stopped by the fault, so the test waits for
    // the error first.
    for (int i = 0; i < 2000 && sim_->state().printer_error != 4003; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    transact(port(), 163, 1, 0, cancelled);
    EXPECT_EQ(wait_print_state(cancelled, "cancelled_by_user"), "cancelled_by_user");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto cards = sim_->state().cards;
    // Both cards must still be listed, in printing order, for the indexes below to hold.
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].outcome, "printed");
    EXPECT_EQ(Outcome(cards[0]), "printed\n");
    EXPECT_EQ(cards[1].outcome, "cancelled");
    EXPECT_EQ(Outcome(cards[1]), "cancelled\n");
}

// Compares the counter before and after the change only for a difference, so the test doesn't
// depend on its start value or step.
TEST_F(SimFixture, AChangedErrorControlIsAConfigurationChange) {
    start();
    const std::string before =
        element(transact(port(), 168, 10, 0, 8192)->payload, "param_chg_counter");
    std::string error;
    ASSERT_TRUE(sim_->printer().set_value("error_control", "none", -1, &error)) << error;
    const std::string after =
        element(transact(port(), 168, 10, 0, 8192)->payload, "param_chg_counter");
    EXPECT_NE(before, after);
    EXPECT_EQ(element(transact(port(), 166, 0, 0, 65536)->payload, "error_control"), "none");
}

TEST_F(SimFixture, AHandFedCardWaitsToBeInserted) {
    // The limit works both ways: 400 ms must be enough for the first card to be noticed and
    // inserted, yet short enough for the second to run out of time during the test.
    start("insert_timeout_ms = 400\n");
    const std::string handFed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card source=\"0\"/></job>";
    // Nothing has been printed yet, so an insert must be refused.
    EXPECT_EQ(sim_->control("insert"), "error: no card waits to be inserted");
    const std::uint32_t a = print_block(card_block(handFed, {}));
    auto state = [&] {
        return element(transact(port(), 168, 10, 0, 8192)->payload, "printer_state");
    };
    std::string s;
    // Polls for the state, since the card reaches the insert prompt some time after the print
    // command is answered.
    for (int i = 0; i < 400 && s != "insert_card"; ++i) {
        s = state();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(s, "insert_card");
    // While it waits for the insert, the job has been read but is not in print.
    EXPECT_EQ(element(job_status(a)->payload, "print_state"), "parsed");
    EXPECT_EQ(sim_->control("insert"), "ok");
    EXPECT_EQ(wait_print_state(a, "done_ok"), "done_ok");
    EXPECT_EQ(state(), "idle");
    // Nobody inserts the next one: it fails with 4015.
    const std::uint32_t b = print_block(card_block(handFed, {}));
    EXPECT_EQ(wait_print_state(b, "done_error"), "done_error");
    EXPECT_EQ(element(job_status(b)->payload, "error_code"), "4015");
    EXPECT_EQ(sim_->state().printer_error, 4015);
}

// An empty result means that no answer came. The first outage lasts until the online command, the
// second ends by itself.
TEST_F(SimFixture, AnOfflinePrinterAnswersNothingUntilItIsBack) {
    start();
    arm("offline");
    EXPECT_FALSE(transact(port(), 168, 0, 0, 32).has_value());
    EXPECT_EQ(sim_->control("online"), "ok");
    EXPECT_TRUE(transact(port(), 168, 0, 0, 32).has_value());
    arm("offline for=100");
    EXPECT_FALSE(transact(port(), 168, 0, 0, 32).has_value());
    // Waits 50 ms longer than the outage of 100 ms, so the printer has time to come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(transact(port(), 168, 0, 0, 32).has_value());
    std::string error;
    EXPECT_FALSE(sim_->add_faults("offline for=x", &error));
}

// One connection is opened before the outage, because both must fail: connecting anew and using a
// connection that is already open.
TEST_F(SimFixture, AnOfflinePrinterUnplugsItsUsbTwinUntilItIsBack) {
    const auto sock = root_ / "usb.sock";
    start("", [&](printer_sim::SimulatorOptions& o) { o.usb_socket = sock; });
    Connection open = Connection::unix_socket(sock);
    ASSERT_TRUE(open.connected());
    ASSERT_TRUE(open.command(168, 0, 0, 32).has_value());
    // Tries a new connection every 5 ms, up to 1000 times, as the socket goes away some time after
    // the fault is armed.
    auto gone = [&] {
        for (int i = 0; i < 1000; ++i) {
            if (!Connection::unix_socket(sock).connected())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    auto back = [&] {
        for (int i = 0; i < 1000; ++i) {
            if (Connection::unix_socket(sock).connected())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    arm("offline");
    ASSERT_TRUE(gone()) << "the USB socket still takes connections";
    EXPECT_FALSE(open.command(168, 0, 0, 32).has_value());  // the open connection was closed
    EXPECT_EQ(sim_->control("online"), "ok");
    ASSERT_TRUE(back());
    EXPECT_TRUE(Connection::unix_socket(sock).command(168, 0, 0, 32).has_value());
    // The outage has to be long enough for gone() to see it: with a 5 ms pause between tries, 200
    // ms leaves room for about 40.
    arm("offline for=200");
    ASSERT_TRUE(gone());
    EXPECT_TRUE(back());
    EXPECT_TRUE(log_has("usb: device gone"));
    EXPECT_TRUE(log_has("usb: device back"));
}

}  // namespace
