// The network port monitor against the registry and the spooler service of a test root.
#include <gtest/gtest.h>

#include "internal.h"

namespace {

TEST(PortRecord, MarkerIsANamedFieldOfThePortRecord) {
    NetPort port{};
    port.statusOnly = 1;
    EXPECT_EQ(port.statusOnly, 1u);
    EXPECT_EQ(sizeof port.name / sizeof(WCHAR), NETPORT_NAME_MAX + 1);
}

}  // namespace
