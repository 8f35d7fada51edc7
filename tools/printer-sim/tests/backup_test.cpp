// "Set New backup": each selector the host sent is in the printer's state; selector 3 reads the
// backup's state back.
#include "sim_fixture.h"

namespace {

using namespace sim_test;

TEST_F(SimFixture, SetNewBackupSelectorsAreKeptInOrder) {
    start();
    ASSERT_EQ(transact(port(), 174, 1, 0, 0)->command_error(), 0);
    ASSERT_EQ(transact(port(), 174, 2, 0, 0)->command_error(), 0);
    const auto read = transact(port(), 174, 3, 0, 20480);
    ASSERT_EQ(read->command_error(), 0);
    EXPECT_NE(read->payload.find("<backup>"), std::string::npos) << read->payload;
    EXPECT_EQ(sim_->state().backup_selectors, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
