// The laminator's console, its words, the factory restore and the contactless discovery on the
// simulator alone.
#include "sim_fixture.h"

namespace {

using namespace sim_test;

// A printf format: mode() puts the word in place of %s, unescaped, so the word must not hold
// markup characters.
constexpr const char* kMode =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><device_control><lam_ndc_mode>%s</lam_ndc_mode>"
    "</device_control>";

class SimLaminatorConsole : public SimFixture {
protected:
    // Gives the command error of the reply. With no reply it gives 0xffff, which matches none of
    // the codes expected here, so a lost connection fails the comparison instead of passing as 0.
    std::uint16_t dc(const std::string& text) {
        auto r = transact(port(), 164, 0, 0, 244, text);
        return r ? r->command_error() : 0xffff;
    }
    std::uint16_t mode(const char* word) {
        // The template takes 100 characters without the word, so words up to 199 characters fit
        // with the terminator; snprintf would cut a longer one and send broken XML.
        char text[300];
        std::snprintf(text, sizeof text, kMode, word);
        return dc(text);
    }
    // Each call takes one answer from the queue, so the order and number of calls matter to the
    // test.
    std::string answer() {
        auto r = transact(port(), 191, 0, 0, 244, "");
        return r ? r->payload : "<none>";
    }
};

TEST_F(SimLaminatorConsole, CommandsQueueTheirAnswersOnce) {
    start("ndc_answer.status = READY 42\n");
    EXPECT_EQ(dc("<lam_ndc_cmd>status</lam_ndc_cmd>"), 3003);  // refused while off
    EXPECT_EQ(mode("on"), 0);
    EXPECT_TRUE(sim_->state().lam_ndc_on);
    EXPECT_EQ(dc("<lam_ndc_cmd>status</lam_ndc_cmd>"), 0);
    // The entities are decoded before the command is recorded: this one is stored as "<&>", as the
    // list checked further down shows.
    EXPECT_EQ(dc("<lam_ndc_cmd>&lt;&amp;&gt;</lam_ndc_cmd>"), 0);
    // The unknown entity refuses the whole command. It leaves neither an answer nor a record, so
    // the reads below find just two answers.
    EXPECT_EQ(dc("<lam_ndc_cmd>a &bogus; b</lam_ndc_cmd>"), 3005);
    EXPECT_EQ(element(answer(), "lam_ndc_rsp"), "READY 42");
    // The second command has no ndc_answer setting of its own and gets "OK". Answers come back in
    // the order of the commands.
    EXPECT_EQ(element(answer(), "lam_ndc_rsp"), "OK");
    // With the queue drained the reply still arrives, but its response element is empty and has no
    // lam_ndc_rsp inside.
    const std::string empty = answer();
    EXPECT_NE(empty.find("<laminator_response></laminator_response>"), std::string::npos);
    EXPECT_EQ(element(empty, "lam_ndc_rsp"), "<absent>");
    EXPECT_EQ(sim_->state().lam_ndc_commands, (std::vector<std::string>{"status", "<&>"}));
    // Off drops what was not read.
    EXPECT_EQ(dc("<lam_ndc_cmd>x</lam_ndc_cmd>"), 0);
    EXPECT_EQ(mode("off"), 0);
    EXPECT_EQ(element(answer(), "lam_ndc_rsp"), "<absent>");
    EXPECT_EQ(mode("sideways"), 3004);  // a word the printer does not know
}

TEST_F(SimLaminatorConsole, DefaultZeroesTheLaminationSection) {
    start("", [](printer_sim::SimulatorOptions& o) {
        o.profile_dir = std::filesystem::path(PRINTER_SIM_PROFILES) / "laminator";
    });
    // The profile must start with a value other than 0, here 6, or the zeroing below would prove
    // nothing.
    auto before = transact(port(), 166, 0, 0, 65536, "");
    ASSERT_TRUE(before);
    EXPECT_NE(before->payload.find(">6</top_x_adj_fine_offset>"), std::string::npos);
    // "default" goes last, so the zeros read afterwards are its result and no later word can
    // change them.
    for (const char* w : {"save", "read", "default"})
        EXPECT_EQ(
            dc(std::string("<device_control><laminator>") + w + "</laminator></device_control>"),
            0);
    EXPECT_EQ(sim_->state().laminator_words, (std::vector<std::string>{"save", "read", "default"}));
    auto after = transact(port(), 166, 0, 0, 65536, "");
    ASSERT_TRUE(after);
    // The text runs through "0<", so the whole value must be 0: a value of 10 would not match.
    EXPECT_NE(after->payload.find("<top_x_adj_fine_offset min=\"-30\" max=\"30\">0<"),
              std::string::npos);
    EXPECT_NE(after->payload.find("<bot_temp_adjust min=\"-5\" max=\"5\">0<"), std::string::npos);
    EXPECT_EQ(after->payload.find(">6</top_x_adj_fine_offset>"), std::string::npos);
}

TEST_F(SimLaminatorConsole, NewBackupRestoresTheProfileConfiguration) {
    start();
    // The counter is read afresh on each call, so it can be compared before and after the restore.
    auto counter = [&] {
        auto r = transact(port(), 168, 10, 0, 8192, "");
        return r ? element(r->payload, "param_chg_counter") : "";
    };
    const std::string profile = transact(port(), 166, 0, 0, 65536, "")->payload;
    auto set = transact(port(), 167, 0, 0, 0,
                        "<configuration><standby_timeout>42</standby_timeout></configuration>");
    ASSERT_TRUE(set);
    // Shows that the new timeout really changed the configuration; otherwise the equality after
    // the restore would hold even if the restore did nothing.
    EXPECT_NE(transact(port(), 166, 0, 0, 65536, "")->payload, profile);
    const std::string moved = counter();
    EXPECT_EQ(transact(port(), 174, 2, 0, 0, "")->command_error(), 0);
    EXPECT_EQ(transact(port(), 166, 0, 0, 65536, "")->payload, profile);
    // The restore counts as a change too: the counter must not stay at, or return to, the value it
    // had after the set.
    EXPECT_NE(counter(), moved);
}

// With the setting at 2, the two reads after the discover command still say "none" and the third
// says "felica". The read before the command does not count towards the two, and the result stays
// once it has appeared.
TEST_F(SimLaminatorConsole, ContactlessDiscoveryShowsAfterItsReads) {
    start("felica_discover_reads = 2\n");
    auto encoder = [&] {
        auto r = transact(port(), 165, 0, 0, 65536, "");
        return r ? element(r->payload, "contactless_encoder") : "";
    };
    EXPECT_EQ(encoder(), "none");
    EXPECT_EQ(dc("<device_control><contactless>discover</contactless></device_control>"), 0);
    EXPECT_EQ(encoder(), "none");
    EXPECT_EQ(encoder(), "none");
    EXPECT_EQ(encoder(), "felica");
    EXPECT_EQ(encoder(), "felica");
}

}  // namespace
