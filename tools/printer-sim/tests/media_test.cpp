// Live media: the media status reply follows the control command and the profile.
#include "sim_fixture.h"

namespace {

using namespace sim_test;

std::string Section(const std::string& xml, const std::string& name) {
    const auto open = xml.find("<" + name + ">");
    const auto close = xml.find("</" + name + ">");
    return open == std::string::npos || close == std::string::npos ? ""
                                                                   : xml.substr(open, close - open);
}

TEST_F(SimFixture, MediaStatusFollowsTheMediaCommand) {
    start("top_laminate = 300,120\n");
    auto media = [&] { return transact(port(), 168, 6, 0, 8160)->payload; };
    EXPECT_EQ(element(Section(media(), "top_laminate"), "initial_size"), "300");
    EXPECT_EQ(element(Section(media(), "top_laminate"), "panels_remaining"), "120");
    EXPECT_EQ(element(Section(media(), "bottom_laminate"), "initial_size"), "0");
    EXPECT_EQ(sim_->control("media ribbon=20 film=15 bottom=200,7"), "ok");
    const std::string m = media();
    EXPECT_EQ(element(Section(m, "ribbon"), "panels_remaining"), "20");
    EXPECT_EQ(element(Section(m, "film"), "panels_remaining"), "15");
    EXPECT_EQ(element(Section(m, "bottom_laminate"), "initial_size"), "200");
    EXPECT_EQ(element(Section(m, "bottom_laminate"), "panels_remaining"), "7");
    EXPECT_EQ(element(Section(m, "top_laminate"), "initial_size"), "300");
    // A bad word changes nothing.
    for (const char* bad :
         {"media", "media top=5", "media ribbon=x", "media lamp=3", "media top=1,2 film="}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(sim_->control(bad).rfind("error:", 0), 0u);
    }
    EXPECT_EQ(element(Section(media(), "ribbon"), "panels_remaining"), "20");
    EXPECT_EQ(element(Section(media(), "top_laminate"), "panels_remaining"), "120");
}

}  // namespace
