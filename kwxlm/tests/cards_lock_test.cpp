// The command server's look at a port's cards while the job flow adds and removes them. Without
// the port's lock the reader walks a vector the writer reallocates (the asan build reports it).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kwxlm/port.h"

namespace {

TEST(PortCards, CommandServerReadsWhileJobFlowChangesThem) {
    CQVCPort port;
    port.m_dwjobid = 7;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread server([&] {
        while (!done.load()) {
            if (port.HasActiveCardOfJob(7))
                seen.fetch_add(1);
            port.IsPrinterNamed(u"Cards");
        }
    });
    for (int round = 0; round < 2000; ++round) {
        for (DWORD action = 1; action <= 64; ++action)
            port.AddCardForAction(action);
        for (DWORD action = 1; action <= 64; ++action)
            port.RemoveActiveCard(action);
        port.m_vActionIds.clear();
    }
    // Cards stay until the server has seen them, so its reads did overlap the changes.
    for (DWORD action = 1; action <= 64; ++action)
        port.AddCardForAction(action);
    while (seen.load() == 0)
        std::this_thread::yield();
    done = true;
    server.join();
    EXPECT_TRUE(port.HasActiveCardOfJob(7));
    EXPECT_FALSE(port.HasActiveCardOfJob(8));
}

}  // namespace
