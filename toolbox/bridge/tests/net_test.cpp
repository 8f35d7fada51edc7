// The network helpers: WPA pre-shared keys of the IEEE 802.11i vectors and the limits of their
// inputs; one ICMP echo to the loopback address.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge_loader.h"

namespace bridgetest {
namespace {

std::string Psk(const std::string& phrase, const std::string& ssid, bool* ok) {
    std::uint8_t out[128 + 4];
    std::memset(out, 'G', sizeof out);
    *ok = BRIDGE_FN(QVWGetHASValue)(phrase.c_str(),
                                    reinterpret_cast<const std::uint8_t*>(ssid.data()),
                                    static_cast<std::int32_t>(ssid.size()), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 128, 4), "GGGG");
    return *ok ? std::string(reinterpret_cast<char*>(out)) : std::string();
}

TEST(NetHelpers, PreSharedKeysAndTheirLimits) {
    ASSERT_NE(TheBridge().handle(), nullptr) << dlerror();
    bool ok = false;
    EXPECT_EQ(Psk("password", "IEEE", &ok),
              "F42C6FC52DF0EBEF9EBB4B90B38A5F902E83FE1B135A70E23AED762E9710A12E");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Psk("ThisIsAPassword", "ThisIsASSID", &ok),
              "0DC0D6EB90555ED6419756B9A15EC3E3209B63DF707DD508D14581F8982721AF");
    Psk(std::string(63, 'p'), "net", &ok);
    EXPECT_TRUE(ok);
    Psk(std::string(64, 'p'), "net", &ok);
    EXPECT_FALSE(ok);
    Psk("password", std::string(33, 's'), &ok);
    EXPECT_FALSE(ok);
    Psk("password", std::string(32, 's'), &ok);
    EXPECT_TRUE(ok);
}

TEST(NetHelpers, PingOfTheLoopbackAddress) {
    ASSERT_NE(TheBridge().handle(), nullptr) << dlerror();
    EXPECT_TRUE(BRIDGE_FN(QVWPing)(0x0100007F));  // 127.0.0.1 in network byte order
}

// In a network namespace of its own, with a route but nobody at the address: no answer, after
// the echo's time-out.
TEST(NetHelpers, PingWithoutAnAnswerEndsAfterItsTimeout) {
    const char* bin = std::getenv("CORVIX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string child = std::string(bin) + "/../tests/bridge_child";
    const std::string cmd =
        "unshare -n sh -c 'ip link set lo up && ip route add 10.0.0.0/8 dev lo "
        "&& exec \"" +
        child + "\" \"" + BridgePath() + "\" ping 10.77.0.1' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    const int rc = pclose(p);
    if (!read || rc != 0)
        GTEST_SKIP() << "no network namespace here: " << line;
    int answered = -1;
    long long ms = -1;
    ASSERT_EQ(std::sscanf(line, "ping %d %lld", &answered, &ms), 2) << line;
    EXPECT_EQ(answered, 0);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 3000);
}

}  // namespace
}  // namespace bridgetest
