// The service hosted in the test process: printer data, jobs, what it keeps on disk, the USB port
// monitor.
#include "spooler_fixture.h"

namespace {

// ---- printer data ------------------------------------------------------------------------

struct DataCase {
    const char* what;
    bool answered;  // the monitor knows the name
    // What the monitor is to do for the name, used just when answered is set. Its third member
    // says whether the monitor sets the caller's count, and that decides whether a successful
    // answer or the stored value is returned.
    testmon::DataAnswer answer;
    bool stored;  // a stored value of the same name exists
    DWORD size;   // the caller's buffer
    DWORD wantRc;
    // The expected count is the full size of the value, even when the buffer was too small to take
    // it.
    DWORD wantNeeded;
    // Left empty where no bytes should be compared, as in the rows that end in an error.
    std::string wantData;
};

// Each row prepares up to two sources for one name, the monitor's answer and a stored value, and
// then reads it without a key. A monitor that sets the count decides the result, error included.
// One that leaves the count alone, or does not know the name, lets the stored value through.
TEST_F(SpoolerTest, ReadWithoutKeyFollowsTheLanguageMonitorsAnswer) {
    const std::string stored = "stored!";
    // "stored!" is 7 bytes long. The last row offers 3 bytes and so expects ERROR_MORE_DATA with a
    // count of 7, while the second row expects the monitor's 1167 and 32 although those 7 bytes
    // are stored and would fit.
    const DataCase cases[] = {
        {"monitor answers",
         true,
         {TRUE, 0, true, 4, std::string("\x01\x00\x00\x00", 4)},
         true,
         64,
         0,
         4,
         std::string("\x01\x00\x00\x00", 4)},
        {"monitor fails with its error and count",
         true,
         {FALSE, 1167, true, 32, ""},
         true,
         64,
         1167,
         32,
         ""},
        {"monitor fails, buffer too small",
         true,
         {FALSE, ERROR_INSUFFICIENT_BUFFER, true, 4130, ""},
         false,
         8,
         ERROR_INSUFFICIENT_BUFFER,
         4130,
         ""},
        {"count untouched gives the stored value",
         true,
         {TRUE, 0, false, 0, "ignored"},
         true,
         64,
         0,
         static_cast<DWORD>(stored.size()),
         stored},
        {"count untouched and nothing stored",
         true,
         {TRUE, 0, false, 0, ""},
         false,
         64,
         ERROR_FILE_NOT_FOUND,
         0,
         ""},
        {"name the monitor does not know",
         false,
         {},
         true,
         64,
         0,
         static_cast<DWORD>(stored.size()),
         stored},
        {"stored value larger than the buffer",
         false,
         {},
         true,
         3,
         ERROR_MORE_DATA,
         static_cast<DWORD>(stored.size()),
         ""},
    };
    HANDLE h = Open();
    ASSERT_NE(h, nullptr);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The names run from ReqA to ReqG, one to a row, so an answer or a stored value of one row
        // cannot leak into the next.
        std::u16string name = U("Req") + std::u16string(1, char16_t(u'A' + n++));
        if (c.answered)
            testmon::Get().answers[name] = c.answer;
        if (c.stored) {
            ASSERT_EQ(SetPrinterDataW(h, name.data(), REG_BINARY, (LPBYTE)stored.data(),
                                      (DWORD)stored.size()),
                      0u);
        }
        std::vector<BYTE> buf(c.size, 0xEE);
        // needed starts at a value that no row expects. The row that wants 0 therefore shows that
        // the service wrote the count, not that it left it alone.
        DWORD type = 0, needed = 12345;
        DWORD rc = GetPrinterDataW(h, name.data(), &type, buf.data(), c.size, &needed);
        EXPECT_EQ(rc, c.wantRc);
        EXPECT_EQ(needed, c.wantNeeded);
        if (!c.wantData.empty()) {
            EXPECT_EQ(std::string((char*)buf.data(), c.wantData.size()), c.wantData);
        }
    }
    ClosePrinter(h);
}

// The monitor and the store hold different values under the same name, 9 and 1, so the value read
// tells which of them answered. The later parts read without a key once the monitor has no
// answers, and then list and delete the values of a key.
TEST_F(SpoolerTest, KeyedReadsAndSizeQueriesUseStoredValues) {
    HANDLE h = Open();
    ASSERT_NE(h, nullptr);
    // Would answer 9 if the monitor were asked. The keyed read below has to give the stored 1
    // instead.
    testmon::Get().answers[u"Init"] = {TRUE, 0, true, 4, std::string("\x09\x00\x00\x00", 4)};
    DWORD one = 1;
    ASSERT_EQ(SetPrinterDataExW(h, u"CORVIX_SETTING", u"Init", REG_DWORD, (LPBYTE)&one, 4), 0u);
    struct {
        const char16_t* key;
        const char16_t* value;
        DWORD rc;
        DWORD needed;
    } const cases[] = {
        {u"CORVIX_SETTING", u"Init", 0, 4},
        {u"corvix_setting", u"INIT", 0, 4},  // names compare without case
        {u"CORVIX_SETTING", u"Missing", ERROR_FILE_NOT_FOUND, 0},
        {u"NoSuchKey", u"Init", ERROR_FILE_NOT_FOUND, 0},
    };
    // A size query on an existing value succeeds with rc 0 and the count, here 4, rather than
    // reporting a buffer that is too small. needed starts at 77, so the 0 expected for a missing
    // name must have been written by the call.
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.value, c.value + 0));
        DWORD type = 0, needed = 77;
        // A size query: no buffer, size 0.
        EXPECT_EQ(GetPrinterDataExW(h, c.key, c.value, &type, nullptr, 0, &needed), c.rc);
        EXPECT_EQ(needed, c.needed);
        DWORD v = 0;
        needed = 0;
        if (c.rc == 0) {
            EXPECT_EQ(GetPrinterDataExW(h, c.key, c.value, &type, (LPBYTE)&v, 4, &needed), 0u);
            EXPECT_EQ(v, 1u) << "a keyed read never reaches the monitor";
            EXPECT_EQ(type, REG_DWORD);
        }
    }
    EXPECT_EQ(testmon::Get().Count("GetData"), 0);

    // The same size query without a key, when the monitor lets it through.
    testmon::Get().answers.clear();
    // The stored string is a single zero byte, so a size query that counts bytes has to give 1. It
    // is read back as "busy" to show that names without a key also compare without case.
    std::string z(1, '\0');
    ASSERT_EQ(SetPrinterDataW(h, (LPWSTR)u"Busy", REG_SZ, (LPBYTE)z.data(), 1), 0u);
    DWORD needed = 0, type = 0;
    EXPECT_EQ(GetPrinterDataW(h, (LPWSTR)u"busy", &type, nullptr, 0, &needed), 0u);
    EXPECT_EQ(needed, 1u);
    EXPECT_EQ(GetPrinterDataW(h, (LPWSTR)u"NotThere", &type, nullptr, 0, &needed),
              ERROR_FILE_NOT_FOUND);

    // Enumeration and deletion of a key's values.
    DWORD cb = 0, count = 0;
    // Unlike the size query for a single value, enumeration without a buffer reports
    // ERROR_MORE_DATA. It still sets cb, which sizes the buffer of the second call.
    EXPECT_EQ(EnumPrinterDataExW(h, u"CORVIX_SETTING", nullptr, 0, &cb, &count), ERROR_MORE_DATA);
    std::vector<BYTE> buf(cb);
    ASSERT_EQ(EnumPrinterDataExW(h, u"CORVIX_SETTING", buf.data(), cb, &cb, &count), 0u);
    ASSERT_EQ(count, 1u);
    auto* e = reinterpret_cast<PRINTER_ENUM_VALUESW*>(buf.data());
    EXPECT_EQ(std::u16string(e->pValueName), u"Init");
    EXPECT_EQ(e->cbData, 4u);
    // The value was stored as "Init", so deletion ignores case as well. The read that follows
    // proves it is gone.
    EXPECT_EQ(DeletePrinterDataExW(h, u"CORVIX_SETTING", u"init"), 0u);
    EXPECT_EQ(GetPrinterDataExW(h, u"CORVIX_SETTING", u"Init", &type, nullptr, 0, &needed),
              ERROR_FILE_NOT_FOUND);
    ClosePrinter(h);
}

TEST_F(SpoolerTest, PrinterDataSurvivesARestart) {
    HANDLE h = Open();
    DWORD v = 0x11223344;
    ASSERT_EQ(
        SetPrinterDataExW(h, u"CachedPrinterData", u"Configuration", REG_BINARY, (LPBYTE)&v, 4),
        0u);
    ClosePrinter(h);
    // The handle is closed before the restart and a new one is opened after it, since the service
    // behind the old handle is destroyed. The value is then read with key and name in another
    // case, which shows that the lookup rule holds for reloaded data too.
    Restart();
    h = Open();
    ASSERT_NE(h, nullptr);
    DWORD got = 0, type = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataExW(h, u"cachedprinterdata", u"configuration", &type, (LPBYTE)&got, 4,
                                &needed),
              0u);
    EXPECT_EQ(got, v);
    ClosePrinter(h);
}

// A read without a key calls into the monitor, whose hook calls back into the service before the
// first call has returned. If the service held a lock over the monitor call that the inner open or
// read also needs, the test would hang here.
TEST_F(SpoolerTest, MonitorCallsTheServiceFromInsideItsEntries) {
    // The language monitor opens the queue and reads stored data while a read waits on it.
    HANDLE h = Open();
    DWORD one = 1;
    ASSERT_EQ(SetPrinterDataExW(h, u"CORVIX_SETTING", u"Get Status", REG_DWORD, (LPBYTE)&one, 4),
              0u);
    // Atomic because the hook may run on a thread of the service. It stays 0 if the inner open or
    // read fails, so the final 1 proves that both worked.
    std::atomic<DWORD> inner{0};
    testmon::Get().onGetData = [&] {
        HANDLE q = Open();
        DWORD v = 0, type = 0, needed = 0;
        if (q && GetPrinterDataExW(q, u"CORVIX_SETTING", u"Get Status", &type, (LPBYTE)&v, 4,
                                   &needed) == 0)
            inner = v;
        ClosePrinter(q);
    };
    // The monitor answers four zero bytes while the store holds 1. The 1 seen by the hook can
    // therefore have come just from the stored value.
    testmon::Get().answers[u"Get Status"] = {TRUE, 0, true, 4, std::string(4, '\0')};
    DWORD v = 0, type = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(h, (LPWSTR)u"Get Status", &type, (LPBYTE)&v, 4, &needed), 0u);
    EXPECT_EQ(inner.load(), 1u);
    ClosePrinter(h);
}

// ---- jobs --------------------------------------------------------------------------------

TEST_F(SpoolerTest, DocumentRunsOnOneThreadAndArrivesWhole) {
    HANDLE h = Open();
    std::string data = Pattern(1 << 20);
    // The document has 1048576 bytes, so at no more than 10000 bytes a call it takes at least 105
    // calls.
    testmon::Get().writeLimit = 10000;  // many WritePort calls
    DWORD job = Print(h, data);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, job); }));
    EXPECT_EQ(Received(job), data);
    auto& s = testmon::Get();
    // Received locks s.mu itself, so it has to be called before this lock is taken.
    std::lock_guard lock(s.mu);
    // Set by the job's StartDoc and compared with its later calls. A call recorded before StartDoc
    // would be compared with an empty id and fail, so the loop checks the order as well.
    std::thread::id t;
    int starts = 0, ends = 0;
    for (auto& c : s.calls) {
        if (c.job != job)
            continue;
        if (c.what == "StartDoc")
            t = c.thread, ++starts;
        if (c.what == "EndDoc")
            ++ends;
        EXPECT_EQ(c.thread, t) << c.what;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    ClosePrinter(h);
}

TEST_F(SpoolerTest, WritesThatTakeNothingAreRetried) {
    HANDLE h = Open();
    // Four writes report success but take no bytes. At least one more must follow to carry the
    // data, hence the count of 5 or more below.
    testmon::Get().zeroWrites = 4;
    std::string data = Pattern(5000);
    DWORD job = Print(h, data);
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, job); }));
    EXPECT_EQ(Received(job), data);
    EXPECT_GE(testmon::Get().Count("Write"), 5);
    ClosePrinter(h);
}

// The hook restarts the job from within the port monitor's own write, so the service must accept a
// job command for the job it is printing at that moment. The cut run still gets its EndDoc, which
// is why both counts are 2.
TEST_F(SpoolerTest, RestartFromInsideWritePortRunsTheJobAgain) {
    HANDLE h = Open();
    std::atomic<int> restarts{0};
    testmon::Get().onWrite = [&](DWORD job) {
        // The second run calls this hook again. Without the counter each run would restart the job
        // and it would never finish.
        if (restarts++ == 0) {
            HANDLE q = Open();
            SetJobW(q, job, 0, nullptr, JOB_CONTROL_RESTART);
            ClosePrinter(q);
        }
    };
    std::string data = Pattern(3000);
    DWORD job = Print(h, data);
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, job); }));
    EXPECT_EQ(testmon::Get().Count("StartDoc"), 2);
    EXPECT_EQ(testmon::Get().Count("EndDoc"), 2);
    std::lock_guard lock(testmon::Get().mu);
    // Looks at the last document alone, because the first run may already have delivered part of
    // the same bytes.
    EXPECT_EQ(testmon::Get().lastDocData, data) << "the second run starts at byte 0";
    ClosePrinter(h);
}

// hold stops the job inside the monitor, so that the delete surely meets a job that is printing.
// The status is read twice, right after the delete and again from the EndDoc hook, to show that
// the job is still there and marked as deleting until the monitor has ended its document.
TEST_F(SpoolerTest, JobDeletedWhilePrintingStaysDeletingUntilEndDocPort) {
    HANDLE h = Open();
    auto& s = testmon::Get();
    s.hold = true;
    std::atomic<DWORD> statusAtEnd{0};
    // Runs while the document is being ended. statusAtEnd stays 0 if the job has already vanished
    // by then, and the check for JOB_STATUS_DELETING fails.
    s.onEndDoc = [&](DWORD job) {
        HANDLE q = Open();
        DWORD st = 0;
        if (JobExists(q, job, &st))
            statusAtEnd = st;
        ClosePrinter(q);
    };
    DWORD job = Print(h, Pattern(100));
    // Waits until the monitor has the job in its hands. A delete sent earlier could remove a job
    // that had not started, which is a different path.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(s.mu);
        return s.holding;
    }));
    ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE)) << GetLastError();
    DWORD st = 0;
    ASSERT_TRUE(JobExists(h, job, &st));
    EXPECT_TRUE(st & JOB_STATUS_DELETING);
    {
        // hold changes under the mutex and the notification follows, so a monitor thread waiting
        // on the condition variable cannot miss the change.
        std::lock_guard lock(s.mu);
        s.hold = false;
    }
    s.cv.notify_all();
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, job); }));
    EXPECT_TRUE(statusAtEnd.load() & JOB_STATUS_DELETING);
    EXPECT_EQ(s.Count("EndDoc"), 1);
    ClosePrinter(h);
}

// The queue is paused so that both jobs are still waiting when the service stops. Finding 2 jobs
// after the restart shows that the jobs were kept, and resuming the queue then prints them.
TEST_F(SpoolerTest, QueuedJobsSurviveARestartInOrder) {
    HANDLE h = Open(u"Card", PRINTER_ALL_ACCESS);
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DWORD a = Print(h, "first");
    DWORD b = Print(h, "second");
    ASSERT_EQ(JobCount(h), 2u);
    ClosePrinter(h);
    Restart();
    h = Open(u"Card", PRINTER_ALL_ACCESS);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(JobCount(h), 2u);
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(Eventually([&] { return JobCount(h) == 0; }));
    EXPECT_EQ(Received(a), "first");
    EXPECT_EQ(Received(b), "second");
    // testmon is not reset by Restart, so its calls cover both services. The StartDoc entries give
    // the printing order, and the ids a and b must still name the same jobs.
    auto& s = testmon::Get();
    std::lock_guard lock(s.mu);
    std::vector<DWORD> order;
    for (auto& c : s.calls)
        if (c.what == "StartDoc")
            order.push_back(c.job);
    EXPECT_EQ(order, (std::vector<DWORD>{a, b}));
    ClosePrinter(h);
}

// Stops the service in the middle of a document and starts another on the same root. The job must
// still be there and be sent from its first byte, not from where the stop cut it.
TEST_F(SpoolerTest, JobCutByAStopPrintsAgainFromTheStart) {
    HANDLE h = Open();
    auto& s = testmon::Get();
    s.hold = true;
    std::string data = Pattern(2000);
    DWORD job = Print(h, data);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(s.mu);
        return s.holding;
    }));
    ClosePrinter(h);
    // Stop runs on the test's thread while the monitor still holds the job, so another thread has
    // to let it go. The 50 ms give Stop time to begin first; otherwise the job could simply
    // finish.
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(s.mu);
        s.hold = false;
        s.cv.notify_all();
    });
    service_->Stop();
    release.join();
    service_.reset();
    {
        // Drops what the cut run delivered, so that Received returns the bytes of the run after
        // the restart alone. No service is running at this point.
        std::lock_guard lock(s.mu);
        s.received.clear();
    }
    StartService(true);
    h = Open();
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, job); }));
    EXPECT_EQ(Received(job), data);
    ClosePrinter(h);
}

// Sets two device modes that differ in orientation, one for the queue (level 8) and one for this
// user (level 9). It then checks which of them each level returns and which one a new job carries.
TEST_F(SpoolerTest, DevModeLevels) {
    // A device mode is the public part followed by the driver's private bytes, 220 + 8167 = 8387
    // here. The service has to copy dmSize plus dmDriverExtra bytes, not just the public
    // structure.
    std::vector<BYTE> global(220 + 8167, 0), mine(220 + 8167, 0);
    auto* g = reinterpret_cast<DEVMODEW*>(global.data());
    g->dmSize = 220;
    g->dmDriverExtra = 8167;
    g->dmOrientation = 1;
    // Marks a byte in the private part, 100 bytes past the public one. It is read back below at
    // offset 320.
    global[220 + 100] = 0x5A;
    auto* m = reinterpret_cast<DEVMODEW*>(mine.data());
    mine = global;
    m->dmOrientation = 2;
    HANDLE admin = Open(u"Card", PRINTER_ALL_ACCESS);
    PRINTER_INFO_8W l8{g};
    ASSERT_TRUE(SetPrinterW(admin, 8, (LPBYTE)&l8, 0)) << GetLastError();
    PRINTER_INFO_9W l9{m};
    ASSERT_TRUE(SetPrinterW(admin, 9, (LPBYTE)&l9, 0)) << GetLastError();
    ClosePrinter(admin);

    HANDLE h = Open();
    struct {
        DWORD level;
        short orientation;
    } const cases[] = {{2, 1}, {8, 1}, {9, 2}};
    // Level 2 keeps its device mode pointer among many other fields, while levels 8 and 9 consist
    // of that pointer alone and so can share one cast.
    for (auto& c : cases) {
        DWORD need = 0;
        GetPrinterW(h, c.level, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        ASSERT_TRUE(GetPrinterW(h, c.level, buf.data(), need, &need)) << c.level;
        DEVMODEW* dm = c.level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode
                                    : reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
        ASSERT_NE(dm, nullptr);
        EXPECT_EQ(dm->dmOrientation, c.orientation) << c.level;
        EXPECT_EQ(dm->dmDriverExtra, 8167);
        EXPECT_EQ(reinterpret_cast<BYTE*>(dm)[320], 0x5A);
    }
    ClosePrinter(h);

    // A RAW job carries its handle's default: this user's own device mode.
    h = Open();
    // Holding the monitor keeps the job in the queue, so that GetJobW can still find it after
    // Print has returned.
    testmon::Get().hold = true;
    DWORD job = Print(h, "x");
    DWORD need = 0;
    GetJobW(h, job, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetJobW(h, job, 2, buf.data(), need, &need));
    auto* ji = reinterpret_cast<JOB_INFO_2W*>(buf.data());
    ASSERT_NE(ji->pDevMode, nullptr);
    EXPECT_EQ(ji->pDevMode->dmOrientation, 2);
    {
        std::lock_guard lock(testmon::Get().mu);
        testmon::Get().hold = false;
    }
    testmon::Get().cv.notify_all();
    ClosePrinter(h);
}

// For each level the size comes from a first call without a buffer. A buffer one byte short must
// still fail and one of exactly that size must succeed, so the reported size is neither too small
// nor padded.
TEST_F(SpoolerTest, BuffersTooSmallReportTheNeededSize) {
    HANDLE h = Open();
    for (DWORD level : {1u, 2u, 4u, 5u}) {
        DWORD need = 0;
        EXPECT_FALSE(GetPrinterW(h, level, nullptr, 0, &need));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<BYTE> buf(need);
        EXPECT_FALSE(GetPrinterW(h, level, buf.data(), need - 1, &need));
        EXPECT_TRUE(GetPrinterW(h, level, buf.data(), need, &need)) << level;
    }
    // Level 7 is refused for its level even with a null buffer and no place for the size.
    EXPECT_FALSE(GetPrinterW(h, 7, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    DWORD need = 0;
    std::vector<BYTE> buf(sizeof(PRINTER_INFO_4W) + 200);
    ASSERT_TRUE(GetPrinterW(h, 4, buf.data(), (DWORD)buf.size(), &need));
    auto* p4 = reinterpret_cast<PRINTER_INFO_4W*>(buf.data());
    EXPECT_EQ(std::u16string(p4->pPrinterName), u"Card");
    EXPECT_EQ(p4->pServerName, nullptr) << "a local queue has no server name";
    ClosePrinter(h);
}

// Walks through requests that must fail and compares the error of each, since callers tell the
// cases apart by GetLastError. The second half reads the port list and the driver folder.
TEST_F(SpoolerTest, RegistryObjectsAndTheirErrors) {
    HANDLE h = Open(u"Nope");
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    std::u16string name = u"Card", port = u"TEST9:", drv = u"Card Driver";
    PRINTER_INFO_2W p{};
    p.pPrinterName = name.data();
    p.pPortName = port.data();
    p.pDriverName = drv.data();
    // Both the port and the queue name are wrong here, because Card already exists. The unknown
    // port is the error expected, so it takes precedence over the duplicate name.
    EXPECT_EQ(AddPrinterW(nullptr, 2, (LPBYTE)&p), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
    // TEST2: is a port that exists, which leaves the duplicate queue name as the reason for
    // failure.
    port = u"TEST2:";
    EXPECT_EQ(AddPrinterW(nullptr, 2, (LPBYTE)&p), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PRINTER_ALREADY_EXISTS);
    // A backslash is not allowed in a queue's name.
    std::u16string bad = u"No\\Such";
    p.pPrinterName = bad.data();
    EXPECT_EQ(AddPrinterW(nullptr, 2, (LPBYTE)&p), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    // The queue Card uses this driver, and the driver names Test LM. Neither can be removed while
    // something still refers to it.
    EXPECT_FALSE(DeletePrinterDriverExW(nullptr, nullptr, drv.data(), 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRINTER_DRIVER_IN_USE);
    std::u16string lm = u"Test LM";
    EXPECT_FALSE(DeleteMonitorW(nullptr, nullptr, lm.data()));
    EXPECT_EQ(GetLastError(), ERROR_PRINT_MONITOR_IN_USE);

    DWORD need = 0, count = 0;
    EnumPortsW(nullptr, 2, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(EnumPortsW(nullptr, 2, buf.data(), need, &need, &count));
    std::vector<std::u16string> ports;
    for (DWORD i = 0; i < count; ++i)
        ports.push_back(reinterpret_cast<PORT_INFO_2W*>(buf.data())[i].pPortName);
    // FILE: and NUL: have to be listed beside the two ports of the test port monitor.
    for (auto want : {u"FILE:", u"NUL:", u"TEST1:", u"TEST2:"})
        EXPECT_NE(std::find(ports.begin(), ports.end(), want), ports.end());

    WCHAR dir[300];
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, (LPBYTE)dir, sizeof dir, &need));
    EXPECT_EQ(std::u16string(dir), u"C:\\Windows\\System32\\spool\\drivers\\x64");

    // A monitor library outside the system folder is refused.
    std::u16string mn = u"Evil", env = u"Windows x64", dll = u"../../tmp/evil.so";
    MONITOR_INFO_2W mi{mn.data(), env.data(), dll.data()};
    EXPECT_FALSE(AddMonitorW(nullptr, 2, (LPBYTE)&mi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The queue is deleted while it is paused and still has a job, so it may take a moment to go. The
// restart then shows that the deletion reached the disk and the queue does not come back.
TEST_F(SpoolerTest, DeletedQueueIsGoneAfterItsJobsAndARestart) {
    HANDLE h = Open(u"Card", PRINTER_ALL_ACCESS);
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DWORD job = Print(h, "queued");
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(DeletePrinter(h));
    ClosePrinter(h);
    // Counts the local queues. The spare 8 bytes keep the buffer from being empty when there are
    // none.
    auto queues = [] {
        DWORD need = 0, count = 0;
        EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &need, &count);
        std::vector<BYTE> buf(need + 8);
        EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buf.data(), (DWORD)buf.size(), &need, &count);
        return count;
    };
    ASSERT_TRUE(Eventually([&] { return queues() == 0; }));
    Restart();
    EXPECT_EQ(queues(), 0u);
    EXPECT_EQ(Open(), nullptr);
    // The client library stands in the system folder under its module name.
    EXPECT_TRUE(fs::exists(fs::path(root_) / "drive_c/Windows/System32/WINSPOOL.DRV"));
}

// A port status is set with severity ERROR and must turn up as the offline bit of the queue on
// that port. Setting status 0 must clear the bit again.
TEST_F(SpoolerTest, SetPortShowsInThePrinterStatus) {
    std::u16string port = u"TEST1:", text = u"offline";
    PORT_INFO_3W pi{PORT_STATUS_OFFLINE, text.data(), PORT_STATUS_TYPE_ERROR};
    ASSERT_TRUE(SetPortW(nullptr, port.data(), 3, (LPBYTE)&pi));
    HANDLE h = Open();
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
    EXPECT_TRUE(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Status & PRINTER_STATUS_OFFLINE);
    PORT_INFO_3W ok{0, nullptr, PORT_STATUS_TYPE_INFO};
    ASSERT_TRUE(SetPortW(nullptr, port.data(), 3, (LPBYTE)&ok));
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Status & PRINTER_STATUS_OFFLINE, 0u);
    ClosePrinter(h);
}

// The status is handed on as it was set, even when all 32 bits are on, together with its text and
// severity. The query finds TEST1: as test1:, gives 0 and no text for a port without a status, and
// fails just for an unknown port.
TEST_F(SpoolerTest, PortStatusTextAndSeverityReachClients) {
    std::u16string port = u"TEST1:", text = u"Printing";
    PORT_INFO_3W busy{0xFFFFFFFFu, text.data(), PORT_STATUS_TYPE_INFO};
    ASSERT_TRUE(SetPortW(nullptr, port.data(), 3, (LPBYTE)&busy));
    unsigned status = 0, severity = 0;
    std::u16string got;
    ASSERT_TRUE(corvix::spooler::QueryPortStatus(u"test1:", &status, &got, &severity));
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_EQ(got, u"Printing");
    EXPECT_EQ(severity, PORT_STATUS_TYPE_INFO);
    ASSERT_TRUE(corvix::spooler::QueryPortStatus(u"TEST2:", &status, &got, &severity));
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(corvix::spooler::QueryPortStatus(u"NOPORT:", &status, &got, &severity));
}

// The language monitor wraps the port monitor, so it has to close the port and shut down while the
// port monitor below it still works. PmOpen counted once shows that the service did not open the
// port a second time by itself.
TEST_F(SpoolerTest, LanguageMonitorOpensTheWrappedPortAndStopsFirst) {
    HANDLE h = Open();
    ASSERT_NE(h, nullptr);
    DWORD type = 0, needed = 0;
    BYTE b[4];
    GetPrinterDataW(h, (LPWSTR)u"Anything", &type, b, sizeof b, &needed);  // binds the port
    ClosePrinter(h);
    EXPECT_EQ(testmon::Get().Count("PmOpen"), 1);  // once, by the language monitor
    // service_ stays set after this, so TearDown calls Stop a second time on the same service.
    service_->Stop();
    std::vector<std::string> order;
    {
        std::lock_guard lock(testmon::Get().mu);
        // rfind with position 0 tests for the prefix "Shutdown", which picks up the entries of
        // both monitors.
        for (auto& c : testmon::Get().calls)
            if (c.what.rfind("Shutdown", 0) == 0 || c.what == "PmClose")
                order.push_back(c.what);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"PmClose", "ShutdownLM", "ShutdownPM"}));
}

// ---- what the service keeps on disk -------------------------------------------------------

// While this lives the process can extend no file: every store write fails.
struct StoreRefusesWrites {
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    StoreRefusesWrites() {
        getrlimit(RLIMIT_FSIZE, &old);
        // Growing a file past the limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write returns an error that the service can report.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Just the soft limit drops to 0. The hard limit is left as it was, because an ordinary
        // process could not raise it again in the destructor.
        rlimit none{0, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~StoreRefusesWrites() {
        // The limit goes back before the signal handler, so there is no moment when a write could
        // meet the limit with the default action in force.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

// Each change must report failure and leave no trace, either in the running service or on disk.
// The same checks therefore run twice, once on the open handle and once after a restart that
// reloads the store.
TEST_F(SpoolerTest, ChangesTheStoreRefusesFailAndShowNowhere) {
    HANDLE h = Open(u"Card", PRINTER_ALL_ACCESS);
    DWORD before = 1, after = 2;
    ASSERT_EQ(SetPrinterDataExW(h, u"CachedPrinterData", u"Configuration", REG_BINARY,
                                (LPBYTE)&before, 4),
              0u);
    std::u16string name = u"Card";
    PRINTER_INFO_4W keep{name.data(), nullptr, PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS};
    {
        // The block ends the limit before the checks begin, so reads and the restart run under
        // normal conditions.
        StoreRefusesWrites full;
        EXPECT_NE(SetPrinterDataExW(h, u"CachedPrinterData", u"Configuration", REG_BINARY,
                                    (LPBYTE)&after, 4),
                  0u);
        EXPECT_NE(SetPrinterDataExW(h, u"CachedPrinterData", u"New", REG_BINARY, (LPBYTE)&after, 4),
                  0u);
        EXPECT_NE(DeletePrinterDataExW(h, u"CachedPrinterData", u"Configuration"), 0u);
        EXPECT_FALSE(SetPrinterW(h, 4, (LPBYTE)&keep, 0));
        // Print returns 0 when any of its steps fails, so this holds wherever in the job the store
        // refuses to write. JobCount below shows that no half-made job remains.
        EXPECT_EQ(Print(h, "never stored"), 0u);
    }
    auto unchanged = [&](HANDLE q) {
        DWORD got = 0, type = 0, needed = 0;
        EXPECT_EQ(GetPrinterDataExW(q, u"CachedPrinterData", u"Configuration", &type, (LPBYTE)&got,
                                    4, &needed),
                  0u);
        EXPECT_EQ(got, before);
        EXPECT_EQ(
            GetPrinterDataExW(q, u"CachedPrinterData", u"New", &type, (LPBYTE)&got, 4, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        std::vector<BYTE> buf(512);
        DWORD need = 0;
        ASSERT_TRUE(GetPrinterW(q, 4, buf.data(), (DWORD)buf.size(), &need));
        EXPECT_EQ(reinterpret_cast<PRINTER_INFO_4W*>(buf.data())->Attributes &
                      PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS,
                  0u);
        EXPECT_EQ(JobCount(q), 0u);
    };
    unchanged(h);
    ClosePrinter(h);
    Restart();
    h = Open(u"Card", PRINTER_ALL_ACCESS);
    ASSERT_NE(h, nullptr);
    unchanged(h);
    ClosePrinter(h);
}

// With KEEPPRINTEDJOBS set, a printed job remains after printing. It must be remembered as
// printed, because a service that took it for a waiting job would print it again at every start.
TEST_F(SpoolerTest, KeptPrintedJobIsNeverPrintedAgain) {
    HANDLE h = Open(u"Card", PRINTER_ALL_ACCESS);
    std::u16string name = u"Card";
    PRINTER_INFO_4W keep{name.data(), nullptr, PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS};
    ASSERT_TRUE(SetPrinterW(h, 4, (LPBYTE)&keep, 0));
    auto starts = [](DWORD job) {
        auto& s = testmon::Get();
        std::lock_guard lock(s.mu);
        return std::count_if(s.calls.begin(), s.calls.end(),
                             [&](auto& c) { return c.what == "StartDoc" && c.job == job; });
    };
    DWORD kept = Print(h, "kept");
    // A kept job no longer appears in the job list, so JobCount falls to 0, while GetJobW still
    // finds it by its id below. Waiting for StartDoc as well makes sure that the job really ran.
    ASSERT_TRUE(Eventually([&] { return starts(kept) == 1 && JobCount(h) == 0; }));
    ClosePrinter(h);
    // Two rounds, because the state written back by the first restarted service must be as good as
    // the one it loaded.
    for (int restart = 0; restart < 2; ++restart) {
        Restart();
        h = Open();
        ASSERT_NE(h, nullptr);
        // A job printed after the restart shows that the queue has run.
        DWORD later = Print(h, "later");
        ASSERT_TRUE(Eventually([&] { return starts(later) == 1 && JobCount(h) == 0; }));
        DWORD status = 0;
        EXPECT_TRUE(JobExists(h, kept, &status));
        EXPECT_TRUE(status & JOB_STATUS_PRINTED) << status;
        EXPECT_EQ(starts(kept), 1) << "after restart " << restart + 1;
        ClosePrinter(h);
    }
}

// Both the driver path and the config file are checked: the first pair names a missing driver, the
// second a driver that exists with a missing config file. A refused driver must not be registered
// either, which the final count shows.
TEST_F(SpoolerTest, DriverNamingAFileOutsideTheDriverFolderIsRefused) {
    std::u16string name = u"Other", env = u"Windows x64", present = u"CorvixDrv.dll",
                   missing = u"Missing.dll", empty;
    // The files a driver names are in the driver folder.
    std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = name.data();
    d.pEnvironment = env.data();
    d.pDataFile = empty.data();
    d.pConfigFile = empty.data();
    for (auto [driver, config] : {std::pair{&missing, &empty}, std::pair{&present, &missing}}) {
        d.pDriverPath = driver->data();
        d.pConfigFile = config->data();
        // Cleared so that an error left by the round before cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    DWORD need = 0, count = 0;
    EnumPrinterDriversW(nullptr, nullptr, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need + 8);
    ASSERT_TRUE(
        EnumPrinterDriversW(nullptr, nullptr, 1, buf.data(), (DWORD)buf.size(), &need, &count));
    EXPECT_EQ(count, 1u);  // only the fixture's
}

// A driver added again replaces its files by renaming, so a process that has the old library
// loaded keeps the pages it mapped.
TEST_F(SpoolerTest, DriverFilesAreReplacedWithoutTouchingALoadedCopy) {
    const fs::path loaded = corvix::SpoolerDriverFolder() / "Render.dll";
    std::ofstream(loaded) << "first copy";
    const int fd = ::open(loaded.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The mapping stands for a process that has the library loaded. Both texts are 10 bytes long,
    // so an overwrite in place could show through the mapping, whereas a rename leaves the old
    // file behind it until it is unmapped.
    void* view = ::mmap(nullptr, 10, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(view, MAP_FAILED);
    const fs::path source = fs::path(::getenv("CORVIX_ROOT")) / "Render.dll";
    std::ofstream(source) << "newer copy";
    std::u16string name = u"Replaced", env = u"Windows x64", empty;
    // The source lies outside the driver folder under the same file name, so adding the driver has
    // to copy it over the file that is mapped.
    std::u16string path = corvix::ToWindowsPath(source);
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = name.data();
    d.pEnvironment = env.data();
    d.pDriverPath = path.data();
    d.pDataFile = empty.data();
    d.pConfigFile = empty.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
    EXPECT_EQ(std::string(static_cast<const char*>(view), 10), "first copy");
    std::ifstream in(loaded);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, "newer copy");
    // No temporary copy may be left beside the file once it has been renamed into place.
    EXPECT_FALSE(fs::exists(loaded.string() + ".new"));
    ::munmap(view, 10);
}

// ---- the USB port monitor over a socket ----------------------------------------------------

TEST_F(SpoolerTest, UsbPortPrintsToASocketListener) {
    int ls = UsbPrinterSocket(u"USB001");
    ASSERT_GE(ls, 0);
    AddDriver(u"Plain", u"");
    AddQueue(u"Usb", u"USB001", u"Plain");
    std::string data = Pattern(200000);
    std::string got;
    // Reads on its own thread while the service prints, since a socket holds a limited amount and
    // the sender waits when it is full. got may be read by the test after the join and not before.
    std::thread reader([&] {
        int c = accept(ls, nullptr, nullptr);
        char buf[65536];
        while (got.size() < data.size()) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
        close(c);
    });
    HANDLE h = Open(u"Usb");
    ASSERT_NE(h, nullptr);
    DWORD job = Print(h, data);
    ASSERT_NE(job, 0u);
    reader.join();
    EXPECT_EQ(got, data);
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, job); }));
    ClosePrinter(h);
    close(ls);
}

// A USB printer that is unplugged takes its queue offline (the attribute a removed USB printer's
// queue shows) until it can be opened again; a queue the user set offline stays offline.
TEST_F(SpoolerTest, UsbPrinterThatIsGoneMarksItsQueueOfflineUntilItOpensAgain) {
    const std::string sock = root_ + "/printer.sock";
    int ls = UsbPrinterSocket(u"USB001");
    ASSERT_GE(ls, 0);
    auto unplug = [&] {
        close(ls);
        ::unlink(sock.c_str());
    };
    // The socket was made so that its path is registered for USB001. Removing it at once leaves a
    // port that exists but whose device cannot be opened.
    unplug();
    AddDriver(u"Plain", u"");
    AddQueue(u"Usb", u"USB001", u"Plain");
    HANDLE h = Open(u"Usb", PRINTER_ALL_ACCESS);
    ASSERT_NE(h, nullptr);
    std::vector<BYTE> info(8192);
    // Returns 0 on failure, which offline() reads as not offline. The buffer info is shared with
    // the read and write of the printer's settings further down.
    auto attributes = [&] {
        DWORD need = 0;
        if (!GetPrinterW(h, 2, info.data(), static_cast<DWORD>(info.size()), &need))
            return DWORD{0};
        return reinterpret_cast<PRINTER_INFO_2W*>(info.data())->Attributes;
    };
    auto offline = [&] { return (attributes() & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0; };
    // The user's own offline switch is set by the command line tool in a separate process, which
    // finds the service through the root directory.
    auto splctl = [&](const std::string& args) {
        return std::system((std::string(SPLCTL_PATH) + " --root " + root_ + " " + args).c_str());
    };
    auto plugIn = [&](std::string* got, std::size_t want) {
        // Makes a new listener at the same path and stores it in the outer ls, so that unplug
        // closes the current one. The thread gets its own copy of the descriptor, because ls
        // changes again later.
        ls = UsbPrinterSocket(u"USB001");
        // The monitor's look at a device it could not open is a connection without data.
        return std::thread([&, got, want, fd = ls] {
            // Keeps accepting connections until want bytes have come, since an early one may close
            // without data. The 10 s poll ends the thread if no printer connection follows, and
            // the comparison of got then fails.
            while (got->size() < want) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 10000) != 1)
                    return;
                int c = accept(fd, nullptr, nullptr);
                char buf[4096];
                while (got->size() < want) {
                    ssize_t n = read(c, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    got->append(buf, n);
                }
                close(c);
            }
        });
    };

    const DWORD first = Print(h, "first");
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(Eventually(offline));
    // Attributes read back and set again (a settings dialog does so) leave the mark the
    // monitor's: it goes when the printer is back.
    DWORD need = 0;
    ASSERT_TRUE(GetPrinterW(h, 2, info.data(), static_cast<DWORD>(info.size()), &need));
    // Writes back the attributes just read, with the offline bit in them. If the service took that
    // for the user's choice, the queue would not come back online below.
    ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0));
    std::string got;
    std::thread printer = plugIn(&got, 5);
    ASSERT_TRUE(Eventually([&] { return !offline(); }));
    printer.join();
    EXPECT_EQ(got, "first");
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, first); }));

    // Unplugged again, then set offline by the user: the printer's return (the job already
    // started goes on) leaves the queue offline, and a new job waits for the user.
    unplug();
    const DWORD second = Print(h, "second");
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(Eventually(offline));
    ASSERT_EQ(splctl("offline Usb on"), 0);
    got.clear();
    // The thread behind printer was joined before this point. Assigning to a std::thread that is
    // still joinable would end the process, and clearing got would race with it.
    printer = plugIn(&got, 6);
    printer.join();
    EXPECT_EQ(got, "second");
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, second); }));
    // That something does not happen cannot be waited for with Eventually, so the test gives the
    // monitor time to clear the bit wrongly and then looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // more than two looks
    EXPECT_TRUE(offline());
    got.clear();
    unplug();
    // The printer is there before the third job is sent, so the user's setting is the one thing
    // left that can hold the job back.
    printer = plugIn(&got, 5);
    const DWORD third = Print(h, "third");
    ASSERT_NE(third, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DWORD status = 0;
    ASSERT_TRUE(JobExists(h, third, &status));
    EXPECT_FALSE(status & JOB_STATUS_PRINTING);
    ASSERT_EQ(splctl("offline Usb off"), 0);
    // Checked at once and without waiting: when the tool returns, the change must already be in
    // effect.
    EXPECT_FALSE(offline());
    printer.join();
    EXPECT_EQ(got, "third");
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, third); }));
    ClosePrinter(h);
    close(ls);
}

}  // namespace

namespace {

// The USB port monitor on its own, with registry callbacks that name one port on a socket.
std::string g_usbSocket;

// The handles are plain numbers, 1 for the Ports key and 2 for the one port below it. FakeEnum and
// FakeQuery tell the keys apart by them, and FakeClose has nothing to free.
LONG FakeOpen(HANDLE, LPCWSTR sub, REGSAM, PHANDLE out, HANDLE) {
    std::u16string s(sub);
    if (s != u"Ports" && s != u"Ports\\USB009")
        return ERROR_FILE_NOT_FOUND;
    *out = reinterpret_cast<HANDLE>(s == u"Ports" ? 1 : 2);
    return ERROR_SUCCESS;
}
LONG FakeClose(HANDLE, HANDLE) {
    return ERROR_SUCCESS;
}
// Lists one subkey, at index 0 of the Ports key. A higher index or another key ends the
// enumeration, and cch gets the length without the terminator.
LONG FakeEnum(HANDLE key, DWORD i, LPWSTR name, PDWORD cch, FILETIME*, HANDLE) {
    if (key != reinterpret_cast<HANDLE>(1) || i > 0)
        return ERROR_NO_MORE_ITEMS;
    std::u16string n = u"USB009";
    std::memcpy(name, n.c_str(), (n.size() + 1) * 2);
    *cch = static_cast<DWORD>(n.size());
    return ERROR_SUCCESS;
}
LONG FakeQuery(HANDLE key, LPCWSTR name, PDWORD type, PBYTE data, PDWORD cb, HANDLE) {
    if (key != reinterpret_cast<HANDLE>(2) || std::u16string(name) != u"Socket")
        return ERROR_FILE_NOT_FOUND;
    std::u16string v(g_usbSocket.begin(), g_usbSocket.end());
    // In bytes with the terminator, as for a registry string. A buffer that is too small gets
    // ERROR_MORE_DATA and nothing is written to it.
    DWORD need = static_cast<DWORD>((v.size() + 1) * 2);
    if (*cb < need)
        return ERROR_MORE_DATA;
    std::memcpy(data, v.c_str(), need);
    *cb = need;
    *type = REG_SZ;
    return ERROR_SUCCESS;
}

// The printer closes the connection in the middle of a document. What it has already read is lost
// to the new connection, so the service must send the whole document again and not continue at the
// next byte.
TEST_F(SpoolerTest, UsbDocumentCutByThePrinterRunsAgainFromItsStartOnANewConnection) {
    int ls = UsbPrinterSocket(u"USB001");
    ASSERT_GE(ls, 0);
    AddDriver(u"Plain", u"");
    AddQueue(u"Usb", u"USB001", u"Plain");
    HANDLE h = Open(u"Usb", PRINTER_ALL_ACCESS);
    ASSERT_NE(h, nullptr);
    // Paused until both jobs are queued and the printer thread is running, so that they are
    // printed back to back and reach the printer in a known order.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    // A job that ends inside a command, then a card larger than the socket holds.
    ASSERT_NE(Print(h, std::string("\x1b\x02\x00\x10", 4)), 0u);
    // 4194304 bytes, so that the write is still under way when the printer closes the connection.
    // A small card could fit into the socket's buffer and count as sent.
    std::string card = Pattern(4u << 20);
    DWORD job = Print(h, card);
    ASSERT_NE(job, 0u);
    std::string first, second;
    std::thread printer([&] {
        auto readUpTo = [](int c, std::string& into, std::size_t want) {
            char buf[65536];
            while (into.size() < want) {
                pollfd p{c, POLLIN, 0};
                if (poll(&p, 1, 10000) != 1)
                    return;
                // Asks for no more than is still wanted, so the first connection gives exactly 4 +
                // 1000 bytes: the whole short job and the first 1000 bytes of the card.
                ssize_t n = read(c, buf, std::min(sizeof buf, want - into.size()));
                if (n <= 0)
                    return;
                into.append(buf, n);
            }
        };
        // The printer gives up on the first connection part way into the card...
        int c = accept(ls, nullptr, nullptr);
        readUpTo(c, first, 4 + 1000);
        close(c);
        // ...and must see the card from its start on the next.
        pollfd p{ls, POLLIN, 0};
        // accept has no time-out of its own. The poll lets the thread end after 10 s when no
        // second connection comes, and the size check reports it.
        if (poll(&p, 1, 10000) != 1)
            return;
        c = accept(ls, nullptr, nullptr);
        readUpTo(c, second, card.size());
        close(c);
    });
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
    printer.join();
    EXPECT_EQ(first.size(), 4u + 1000u);
    EXPECT_EQ(second.size(), card.size());
    // Compared as a boolean, because EXPECT_EQ would print both 4 MiB strings on a mismatch.
    EXPECT_TRUE(second == card);
    EXPECT_TRUE(Eventually([&] { return !JobExists(h, job); }));
    ClosePrinter(h);
    close(ls);
}

// Drives the monitor's entry points directly, without a service: list the ports, open one, start a
// document, write, read, end and close. The fake registry leads USB009 to a socket made here, and
// the test plays the printer at its other end.
TEST(UsbPortMonitor, WritesAndReadsTheSocketWithATimeOut) {
    char tmpl[] = "/tmp/spooler-usb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    g_usbSocket = dir + "/p.sock";
    int ls = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, g_usbSocket.c_str(), g_usbSocket.size() + 1);
    ASSERT_EQ(bind(ls, (sockaddr*)&addr, sizeof addr), 0);
    ASSERT_EQ(listen(ls, 1), 0);

    MONITORREG reg{};
    reg.cbSize = sizeof reg;
    reg.fpOpenKey = FakeOpen;
    reg.fpCloseKey = FakeClose;
    reg.fpEnumKey = FakeEnum;
    reg.fpQueryValue = FakeQuery;
    MONITORINIT init{sizeof init, nullptr, nullptr, &reg, TRUE, nullptr};
    HANDLE mon = nullptr;
    MONITOR2* m = corvix::spooler::InitializeUsbMonitor(&init, &mon);
    ASSERT_NE(m, nullptr);
    // Shut down as a host does: its threads end before the registry callbacks go.
    struct Down {
        MONITOR2* m;
        HANDLE mon;
        // down is declared after reg and init and so is destroyed before them. That also holds
        // when an ASSERT_ leaves the test early.
        ~Down() { m->pfnShutdown(mon); }
    } down{m, mon};
    EXPECT_EQ(m->cbSize, 176u);
    for (auto* entry : {(void*)m->pfnOpenPort, (void*)m->pfnStartDocPort, (void*)m->pfnWritePort,
                        (void*)m->pfnReadPort, (void*)m->pfnEndDocPort, (void*)m->pfnClosePort})
        EXPECT_NE(entry, nullptr) << "a language monitor needs every one of these";

    DWORD need = 0, count = 0;
    // The first call just learns the size. Its result is not checked, since it cannot succeed
    // without a buffer when there are ports to list.
    m->pfnEnumPorts(mon, nullptr, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(m->pfnEnumPorts(mon, nullptr, 1, buf.data(), need, &need, &count));
    ASSERT_GE(count, 1u);
    EXPECT_EQ(std::u16string(reinterpret_cast<PORT_INFO_1W*>(buf.data())[0].pName), u"USB009");

    HANDLE port = nullptr;
    std::u16string unknown = u"USB123", name = u"USB009";
    EXPECT_FALSE(m->pfnOpenPort(mon, unknown.data(), &port));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
    ASSERT_TRUE(m->pfnOpenPort(mon, name.data(), &port));
    // Times are in milliseconds: a read waits up to 100 in total and a write up to 1000, with no
    // extra time per byte.
    COMMTIMEOUTS t{0, 0, 100, 0, 1000};
    ASSERT_TRUE(m->pfnSetPortTimeOuts(port, &t, 0));
    std::u16string doc = u"Test", raw = u"RAW";
    DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
    ASSERT_TRUE(m->pfnStartDocPort(port, name.data(), 0, 1, (LPBYTE)&di));
    int peer = accept(ls, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    DWORD n = 0;
    BYTE cmd[16] = {1, 2, 3};
    ASSERT_TRUE(m->pfnWritePort(port, cmd, sizeof cmd, &n));
    EXPECT_EQ(n, 16u);
    BYTE got[64];
    ASSERT_EQ(read(peer, got, sizeof got), 16);

    // Nothing to read: TRUE with no bytes once the time-out passes.
    EXPECT_TRUE(m->pfnReadPort(port, got, 32, &n));
    EXPECT_EQ(n, 0u);
    // A reply sent in one piece arrives in one read; a shorter one as it is.
    struct {
        std::size_t send;
        DWORD cap;
        // In the last row 40 bytes are sent and 32 are taken, so 8 remain for the read after the
        // loop. Dropping the excess would make that read come back empty.
        DWORD want;
    } const reads[] = {{32, 32, 32}, {10, 64, 10}, {40, 32, 32}};
    for (auto& c : reads) {
        std::string reply(c.send, 'r');
        ASSERT_EQ(write(peer, reply.data(), reply.size()), (ssize_t)reply.size());
        ASSERT_TRUE(m->pfnReadPort(port, got, c.cap, &n));
        EXPECT_EQ(n, c.want);
    }
    ASSERT_TRUE(m->pfnReadPort(port, got, 64, &n));
    EXPECT_EQ(n, 8u) << "what was left of the last reply";
    EXPECT_TRUE(m->pfnEndDocPort(port));
    // The printer goes away: a read fails.
    close(peer);
    EXPECT_FALSE(m->pfnReadPort(port, got, 64, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(m->pfnClosePort(port));
    close(ls);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

// A token from RevertToPrinterSelf can be used once to take the client's identity back. A foreign
// pointer and a token already used must both fail with ERROR_INVALID_HANDLE, and the last error is
// cleared first so that an old one cannot pass for it.
TEST(PrinterClientToken, OnlyATokenNotYetTakenBackIsAccepted) {
    int notAToken = 0;
    SetLastError(0);
    EXPECT_FALSE(ImpersonatePrinterClient(&notAToken));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE token = RevertToPrinterSelf();
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(ImpersonatePrinterClient(token));
    SetLastError(0);
    EXPECT_FALSE(ImpersonatePrinterClient(token));  // already taken back
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

namespace {

// A service run by an ordinary account: its own identity is the system account's, with every
// right on its queues.
TEST(UnprivilegedServiceTest, ServiceIdentityHasEveryRight) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to another account";
    char tmpl[] = "/tmp/spooler-unpriv-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    // mkdtemp makes a directory that just its owner can enter, so it is handed to the account the
    // child will switch to.
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: after setuid has given up root, setgid would no longer be
        // permitted.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        setenv("CORVIX_ROOT", root.c_str(), 1);
        testmon::Register();
        std::string err;
        auto service = Service::Start(ServiceOptions{}, &err);
        if (!service)
            _exit(101);
        std::u16string pm = u"Test PM", env = u"Windows x64", dll = u"testpm.dll";
        MONITOR_INFO_2W m{pm.data(), env.data(), dll.data()};
        if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m)))
            _exit(102);
        std::u16string driver = u"Card Driver", file = u"CorvixDrv.dll", none;
        // The files a driver names are in the driver folder.
        std::ofstream(corvix::SpoolerDriverFolder() / "CorvixDrv.dll") << "driver";
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = driver.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        d.pConfigFile = none.data();
        if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d)))
            _exit(103);
        std::u16string name = u"Card", port = u"TEST1:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        if (added == nullptr)
            _exit(104);
        ClosePrinter(added);
        // A monitor thread that gave up its client's identity acts as the service.
        HANDLE token = RevertToPrinterSelf();
        // Asks for full access while the thread acts as the service itself. This open is the
        // actual check, and the steps before it just provide a queue to open.
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        const BOOL opened = OpenPrinterW(name.data(), &h, &all);
        if (opened)
            ClosePrinter(h);
        ImpersonatePrinterClient(token);
        service->Stop();
        // _exit leaves at once, so the forked copy of the test program does not return into gtest
        // and run or report the remaining tests a second time.
        _exit(opened ? 0 : 105);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code to trust, so a normal exit is checked
    // separately.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
