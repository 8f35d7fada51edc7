// The radio: a scan that lists the profile's access points after a number of requests, and the
// join that follows a wireless section set by the host.
#include "sim_fixture.h"

namespace {

using namespace sim_test;

constexpr char kRadio[] =
    "access_point_1 = IEEE|00:1a:2b:3c:4d:01|11|1|80|wpa2|ccmp|F42C6FC5AA\n"
    "access_point_2 = a&b|00:1a:2b:3c:4d:02|2|0|24||\n"
    "scan_rounds = 2\n"
    "connect_queries = 2\n";

std::string Points(std::uint16_t port) {
    return transact(port, 168, 14, 0, 20480)->payload;
}

std::string WirelessState(std::uint16_t port) {
    return element(transact(port, 168, 12, 0, 2048)->payload, "state");
}

TEST_F(SimFixture, ScanListsTheAccessPointsFromTheAskedRound) {
    start(kRadio);
    EXPECT_EQ(Points(port()).find("<AccessPoint>"), std::string::npos);  // no scan yet
    ASSERT_EQ(transact(port(), 164, 0, 0, 0,
                       "<device_control><radio iterations=\"1\">scan</radio></device_control>")
                  ->command_error(),
              0);
    EXPECT_EQ(Points(port()).find("<AccessPoint>"), std::string::npos);  // round 1
    const std::string listed = Points(port());                           // round 2
    EXPECT_NE(listed.find("<AccessPoints><AccessPoint><SSID>IEEE</SSID><BSSID>00:1a:2b:3c:4d:01"
                          "</BSSID>"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("<SSID>a&amp;b</SSID>"), std::string::npos);
    EXPECT_NE(listed.find("<Security>none</Security>"), std::string::npos);
    EXPECT_NE(Points(port()).find("<SSID>IEEE</SSID>"), std::string::npos);  // it stays
    ASSERT_EQ(transact(port(), 164, 0, 0, 0, "<device_control><radio>on</radio></device_control>")
                  ->command_error(),
              0);
    EXPECT_EQ(sim_->state().radio_words, (std::vector<std::string>{"scan", "on"}));
    EXPECT_TRUE(log_has("radio on"));
}

TEST_F(SimFixture, ScanRoundsZeroNeverFinds) {
    start(std::string(kRadio) + "scan_rounds = 0\n");
    transact(port(), 164, 0, 0, 0,
             "<device_control><radio iterations=\"1\">scan</radio></device_control>");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Points(port()).find("<AccessPoint>"), std::string::npos);
}

TEST_F(SimFixture, JoiningFollowsTheWirelessSectionSet) {
    start(kRadio);
    const std::string before = WirelessState(port());
    auto set = [&](const std::string& ssid, const std::string& key) {
        const std::string xml = "<configuration><wireless><ssid>" + ssid + "</ssid><key>" + key +
                                "</key><channel>11</channel></wireless></configuration>";
        ASSERT_EQ(transact(port(), 167, 0, 0, 0, xml)->command_error(), 0);
    };
    set("IEEE", "f42c6fc5aa");  // the key's case does not matter
    EXPECT_EQ(WirelessState(port()), "associating");
    EXPECT_EQ(WirelessState(port()), "connected");
    EXPECT_EQ(WirelessState(port()), "connected");
    EXPECT_NE(sim_->state().wireless.find("<ssid>IEEE</ssid>"), std::string::npos);
    EXPECT_FALSE(log_has("f42c6fc5aa"));  // the key never reaches the log
    set("IEEE", "wrong");
    EXPECT_EQ(WirelessState(port()), "associating");
    EXPECT_EQ(WirelessState(port()), "disconnected");
    set("Other", "F42C6FC5AA");
    WirelessState(port());
    EXPECT_EQ(WirelessState(port()), "disconnected");
    EXPECT_NE(before, "associating");
}

}  // namespace
