// Pooled queues: one queue on several ports, each job printed on a port that no other job holds.
#include "spooler_fixture.h"

namespace {

class PoolTest : public SpoolerTest {};

TEST_F(PoolTest, APooledQueueKeepsItsPortsAndPrintsOnEachFreePort) {
    AddQueue(u"Pool", u"TEST1:, TEST2:", u"Card Driver");
    HANDLE h = Open(u"Pool", PRINTER_ALL_ACCESS);
    ASSERT_NE(h, nullptr);
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    std::vector<BYTE> info(need);
    ASSERT_TRUE(GetPrinterW(h, 2, info.data(), need, &need));
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pPortName),
              u"TEST1:,TEST2:");

    auto& s = testmon::Get();
    {
        std::lock_guard lock(s.mu);
        s.hold = true;
    }
    // Two jobs print at once, one on each port; the third waits for a port to be free.
    const DWORD a = Print(h, "first"), b = Print(h, "second"), c = Print(h, "third");
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(Eventually([&] { return s.Count("StartDoc") == 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.Count("StartDoc"), 2);
    {
        std::lock_guard lock(s.mu);
        s.hold = false;
    }
    s.cv.notify_all();
    ASSERT_TRUE(Eventually([&] { return JobCount(h) == 0; }));
    EXPECT_EQ(s.Count("StartDoc"), 3);
    EXPECT_EQ(s.Count("EndDoc"), 3);
    {
        std::lock_guard lock(s.mu);
        EXPECT_EQ(s.received[a], "first");
        EXPECT_EQ(s.received[b], "second");
        EXPECT_EQ(s.received[c], "third");
    }

    // A list naming a port nobody knows is refused, and the queue keeps its ports.
    PRINTER_INFO_2W* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    std::u16string bad = u"TEST1:,NOPE:";
    p2->pPortName = bad.data();
    EXPECT_FALSE(SetPrinterW(h, 2, info.data(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    std::u16string one = u"TEST2:";
    p2->pPortName = one.data();
    EXPECT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
    ClosePrinter(h);
    EXPECT_EQ(corvix::spooler::test_support::AddTestQueue(u"Bad", u"TEST1:,NOPE:", u"Card Driver"),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
}

}  // namespace
