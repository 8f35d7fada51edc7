// The monitor's entry: its table, what OpenPortEx accepts, the port list and Shutdown.
#include <gtest/gtest.h>

#include <chrono>

#include "base/winerror.h"
#include "kwxlm/portlist.h"
#include "lm_root.h"
#include "scripted_monitor.h"

namespace {

TEST(MonitorTest, TableEntriesAndShutdown) {
    lmtest::LmRoot root;
    HANDLE monitor = nullptr;
    LPMONITOR2 t = LmInitializePrintMonitor2(nullptr, &monitor);
    ASSERT_NE(t, nullptr);
    // The handle given back is the address of the port list itself; OpenPortEx and Shutdown get it
    // as their first argument below.
    EXPECT_EQ(monitor, &PortList());
    EXPECT_EQ(t->cbSize, 176u);
    for (const void* set : {(const void*)t->pfnOpenPortEx, (const void*)t->pfnStartDocPort,
                            (const void*)t->pfnWritePort, (const void*)t->pfnReadPort,
                            (const void*)t->pfnEndDocPort, (const void*)t->pfnClosePort,
                            (const void*)t->pfnGetPrinterDataFromPort, (const void*)t->pfnShutdown})
        EXPECT_NE(set, nullptr);
    for (const void* unset :
         {(const void*)t->pfnEnumPorts, (const void*)t->pfnOpenPort, (const void*)t->pfnAddPort,
          (const void*)t->pfnAddPortEx, (const void*)t->pfnConfigurePort,
          (const void*)t->pfnDeletePort, (const void*)t->pfnSetPortTimeOuts,
          (const void*)t->pfnXcvOpenPort, (const void*)t->pfnSendRecvBidiDataFromPort})
        EXPECT_EQ(unset, nullptr);

    // A wrapped table without OpenPort is refused, even with OpenPortEx.
    MONITOR2 wrapped = lmtest::ScriptedTable();
    wrapped.pfnOpenPort = nullptr;
    wrapped.pfnOpenPortEx = t->pfnOpenPortEx;
    WCHAR port[] = u"USB001", printer[] = u"Card";
    HANDLE h = nullptr;
    // Cleared first, so an error code left by an earlier call cannot pass the check below.
    SetLastError(0);
    EXPECT_FALSE(t->pfnOpenPortEx(monitor, nullptr, port, printer, &h, &wrapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Here the wrapped table is complete and only the port name is null, which gives the same
    // error.
    EXPECT_FALSE(t->pfnOpenPortEx(monitor, nullptr, nullptr, printer, &h,
                                  const_cast<MONITOR2*>(&lmtest::ScriptedTable())));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A port that is not in the list: the error is set, the entry still succeeds.
    CQVCPort stranger;
    SetLastError(0);
    EXPECT_TRUE(t->pfnClosePort(&stranger));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);

    // The steady clock keeps a change of the system time out of the measured span.
    const auto start = std::chrono::steady_clock::now();
    t->pfnShutdown(monitor);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(MonitorTest, PortKindFollowsTheName) {
    lmtest::LmRoot root;
    struct Case {
        const char16_t* name;
        bool network, nul;
        DWORD poll;
    };
    // The USB prefix is matched by exact case: USB001 is a USB port polled at 250, while usb001
    // and Usb002 count as network ports polled at 1000. The NUL port is found even in mixed case,
    // as nUlPoRt shows, and it counts as a network port too.
    for (const Case& c : {Case{u"USB001", false, false, 250}, Case{u"usb001", true, false, 1000},
                          Case{u"Usb002", true, false, 1000}, Case{u"nUlPoRt", true, true, 1000},
                          Case{u"192.168.1.20", true, false, 1000}}) {
        CQVCPort p;
        p.InitPort(c.name, u"Card", &lmtest::ScriptedTable());
        // The label takes the first six characters, which each name here has; the address shows as
        // 192.16.
        EXPECT_EQ(p.IsNetworkPort(), c.network) << std::string(c.name, c.name + 6);
        EXPECT_EQ(p.IsNulPort(), c.nul);
        EXPECT_EQ(p.PollInterval(), c.poll);
    }
}

}  // namespace
