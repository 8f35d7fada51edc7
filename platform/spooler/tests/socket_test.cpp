// Clients over the socket: several at once, rights, descriptors, frames and connections.
#include "spooler_fixture.h"

namespace {

TEST_F(SocketTest, TwoClientsPrintAtOnce) {
    // The two texts differ in content and length, so bytes that strayed from one job into the
    // other would show in the comparison.
    std::string a = Pattern(300000), b = std::string(250000, 'b');
    std::atomic<DWORD> ja{0}, jb{0};
    // Each thread opens a handle of its own. The job numbers are read after both joins, and 0
    // means that printing failed.
    std::thread t1([&] {
        HANDLE h = Open();
        ja = Print(h, a);
        ClosePrinter(h);
    });
    std::thread t2([&] {
        HANDLE h = Open();
        jb = Print(h, b);
        ClosePrinter(h);
    });
    t1.join();
    t2.join();
    ASSERT_NE(ja.load(), 0u);
    ASSERT_NE(jb.load(), 0u);
    HANDLE h = Open();
    // An empty queue means that both jobs have been through the monitor, so what it received can
    // be compared whole.
    ASSERT_TRUE(Eventually([&] { return JobCount(h) == 0; }));
    EXPECT_EQ(Received(ja), a);
    EXPECT_EQ(Received(jb), b);
    ClosePrinter(h);
}

// Large writes are taken from the socket straight into the spool file; one refused midway
// must not leave its bytes in the connection.
TEST_F(SocketTest, LargeWritesArriveWholeAndACancelledOneLeavesTheConnectionUsable) {
    HANDLE h = Open(u"Card", PRINTER_ALL_ACCESS);
    ASSERT_NE(h, nullptr);
    std::string data = Pattern(6 << 20);
    std::u16string doc = u"big", raw = u"RAW";
    DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
    ASSERT_NE(job, 0u);
    // Pieces that are gathered, sent whole, and cross the acknowledged points.
    const std::size_t pieces[] = {100, 70000, 3u << 20, 20000, (1u << 20) + 1, 5};
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        // The smaller of the piece and the rest, so that the last write does not run past the
        // data.
        DWORD n = static_cast<DWORD>(std::min(pieces[i % std::size(pieces)], data.size() - at));
        DWORD w = 0;
        ASSERT_TRUE(WritePrinter(h, data.data() + at, n, &w)) << GetLastError();
        ASSERT_EQ(w, n);
        at += n;
    }
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, job); }));
    EXPECT_EQ(Received(job), data);

    // A large job waiting in the queue takes no more disk space than its data.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    // The queue is paused, so the spool file stays on disk and can be measured.
    DWORD queued = Print(h, data);
    ASSERT_NE(queued, 0u);
    char name[32];
    // Spool files carry the job number padded to five digits: job 7 is 00007.SPL.
    std::snprintf(name, sizeof name, "%05u.SPL", static_cast<unsigned>(queued));
    struct stat st {};
    ASSERT_EQ(stat((corvix::SystemFolder() / "spool" / "PRINTERS" / name).c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), data.size());
    // st_blocks counts units of 512 bytes whatever the file system's block size. Space reserved
    // past the end would not show in st_size but does here; 64 KiB is allowed for rounding and
    // bookkeeping.
    EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512, data.size() + (64u << 10));

    // The document strings behind di are still alive, so it can be used again for a second
    // document on the same handle.
    DWORD cut = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
    ASSERT_NE(cut, 0u);
    DWORD w = 0;
    ASSERT_TRUE(WritePrinter(h, data.data(), 1u << 20, &w));
    // The job is deleted while its document is still open on this handle, so the service has to
    // turn away data that the client goes on sending.
    ASSERT_TRUE(SetJobW(h, cut, 0, nullptr, JOB_CONTROL_DELETE));
    // The refusal need not show on the first write after the delete, so up to 8 MiB more is
    // offered and a failing EndDocPrinter counts as well.
    bool refused = false;
    for (int i = 0; i < 4 && !refused; ++i)
        refused = !WritePrinter(h, data.data(), 2u << 20, &w);
    // EndDocPrinter stands first so that it runs even after a refused write. With the operands
    // swapped, the short circuit would skip it and leave the document open.
    refused = !EndDocPrinter(h) || refused;
    EXPECT_TRUE(refused);
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
    // The same connection goes on with whole messages.
    std::string after = Pattern(300000);
    // If bytes of the refused write were still in the connection, they would be taken for the head
    // of this message and the call would fail.
    DWORD next = Print(h, after);
    ASSERT_NE(next, 0u) << GetLastError();
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, next); }));
    EXPECT_EQ(Received(queued), data);
    EXPECT_EQ(Received(next), after);
    // The queue was paused from before this job began until after its delete, so none of its first
    // 1 MiB may have reached the monitor.
    EXPECT_TRUE(Received(cut).empty());
    ClosePrinter(h);
}

TEST_F(SocketTest, ClientThatDisconnectsMidJobLeavesNoJob) {
    testmon::Get().hold = true;  // nothing leaves the queue while the client is there
    // Each step in the child has its own exit code, so a failed comparison of rc tells which step
    // went wrong.
    int rc = InChild([] {
        HANDLE h = Open();
        if (!h)
            return 1;
        std::u16string doc = u"cut", raw = u"RAW";
        DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
        // A document begun but not ended is what the service must clean up once the connection
        // drops.
        if (StartDocPrinterW(h, 1, (LPBYTE)&di) == 0)
            return 2;
        DWORD w = 0;
        std::string part(1000, 'p');
        if (!WritePrinter(h, part.data(), 1000, &w))
            return 3;
        return 0;  // exits without EndDocPrinter or ClosePrinter
    });
    ASSERT_EQ(rc, 0);
    {
        std::lock_guard lock(testmon::Get().mu);
        testmon::Get().hold = false;
    }
    // The flag is changed under the mutex and the waiters are woken afterwards; a port thread
    // waiting on it would otherwise not look at the flag again.
    testmon::Get().cv.notify_all();
    HANDLE h = Open();
    // No one deletes the job, so the count can reach zero only if the service itself lets go of
    // the unfinished document.
    ASSERT_TRUE(Eventually([&] { return JobCount(h) == 0; }));
    // The service goes on serving.
    DWORD job = Print(h, "after");
    ASSERT_TRUE(Eventually([&] { return !JobExists(h, job); }));
    EXPECT_EQ(Received(job), "after");
    ClosePrinter(h);
}

TEST_F(SocketTest, OnlyTheOwnerOrAnAdministratorManagesAJob) {
    HANDLE h = Open(u"Card", PRINTER_ALL_ACCESS);
    // Paused so that neither job can print and vanish before the child tries to delete it.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DWORD rootJob = Print(h, "root's");
    ASSERT_NE(rootJob, 0u);
    // 0: refused with access denied and the job untouched; the child's own job it may delete.
    int rc = InChild(
        [rootJob] {
            HANDLE u = Open();
            if (!u)
                return 1;
            if (SetJobW(u, rootJob, 0, nullptr, JOB_CONTROL_DELETE))
                return 2;
            // Checked straight after the refused call, before another call can replace the last
            // error.
            if (GetLastError() != ERROR_ACCESS_DENIED)
                return 3;
            // Access denied alone would not prove that nothing happened, so the job is looked up
            // again.
            if (!JobExists(u, rootJob))
                return 4;
            DWORD mine = Print(u, "mine");
            if (mine == 0)
                return 5;
            if (!SetJobW(u, mine, 0, nullptr, JOB_CONTROL_DELETE))
                return 6;
            // Full access includes rights over the queue itself, which this account does not hold,
            // so the open is refused and not merely narrowed.
            HANDLE a = Open(u"Card", PRINTER_ALL_ACCESS);
            if (a != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
                return 7;
            ClosePrinter(u);
            return 0;
        },
        65534);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(JobExists(h, rootJob));
    std::vector<BYTE> buf(4096);
    DWORD need = 0;
    ASSERT_TRUE(GetJobW(h, rootJob, 1, buf.data(), (DWORD)buf.size(), &need));
    ClosePrinter(h);
}

// A queue keeps the descriptor it is given; open and job rights come from it for root, an
// administrator, a local account and a system account.
TEST_F(SocketTest, QueueDescriptorsAreKeptAndDecideRights) {
    const fs::path root(root_);
    // Accounts for the cases below: svc with uid 999 is the system account, alice with 1000
    // belongs to kwxadmins, and bob with 1001 is a plain local account.
    std::ofstream(root / "passwd") << "root:x:0:0::/:/bin/sh\nsvc:x:999:999::/:/bin/false\n"
                                      "alice:x:1000:1000::/:/bin/sh\nbob:x:1001:1001::/:/bin/sh\n";
    std::ofstream(root / "group") << "root:x:0:\nkwxadmins:x:1100:alice\n";
    corvix::access::UseAccountFiles((root / "passwd").string(), (root / "group").string());
    // Puts the usual account files back when the test ends, also when a failed ASSERT returns
    // early, so that later tests do not see these accounts.
    struct Reset {
        ~Reset() { corvix::access::UseAccountFiles("", ""); }
    } reset;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const std::u16string group = u"kwxadmins";
    // Names the group whose members count as administrators. The size is in bytes with the
    // terminator: 9 characters make 20.
    RegSetValueExW(k, u"AdministratorsGroup", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(group.c_str()), DWORD((group.size() + 1) * 2));
    RegCloseKey(k);

    // Decodes the descriptor while buf is still alive, since pSecurityDescriptor points into it. A
    // failed read gives an empty optional, which the callers assert on.
    auto readDescriptor = [](HANDLE h) -> std::optional<corvix::access::Descriptor> {
        std::vector<BYTE> buf(4096);
        DWORD need = 0;
        if (!GetPrinterW(h, 3, buf.data(), DWORD(buf.size()), &need))
            return std::nullopt;
        auto* pi = reinterpret_cast<PRINTER_INFO_3*>(buf.data());
        return corvix::access::ReadDescriptor(pi->pSecurityDescriptor);
    };
    HANDLE h = Open(u"Card", PRINTER_ALL_ACCESS);
    ASSERT_NE(h, nullptr);
    const auto before = readDescriptor(h);
    ASSERT_TRUE(before);  // a new queue reads as the default descriptor
    // The list the driver's first use sets, alone: owner and group stay.
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The text has a D: part with eight entries and no O: or G: part. That is why the list read
    // back must have 8 entries while owner and group must equal those from before.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"D:(A;CIIO;RC;;;CO)(A;OIIO;GA;;;CO)(A;;LCSWRC;;;WD)(A;CIIO;GX;;;WD)"
        u"(A;;LCSWSDRCWDWO;;;BA)(A;OICIIO;GA;;;BA)(A;;LCSWSDRCWDWO;;;PU)(A;OICIIO;GA;;;PU)",
        SDDL_REVISION_1, &sd, nullptr));
    PRINTER_INFO_3 pi3{sd};
    ASSERT_TRUE(SetPrinterW(h, 3, reinterpret_cast<LPBYTE>(&pi3), 0)) << GetLastError();
    // The conversion allocates the descriptor for the caller to release with LocalFree. pi3 still
    // points at it, so the pointer is replaced before pi3 is used again.
    LocalFree(sd);
    const auto after = readDescriptor(h);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->owner, before->owner);
    EXPECT_EQ(after->group, before->group);
    EXPECT_EQ(after->dacl.size(), 8u);
    char junk[20] = {1, 0, 0, 0, 0x7f};
    pi3.pSecurityDescriptor = junk;
    EXPECT_FALSE(SetPrinterW(h, 3, reinterpret_cast<LPBYTE>(&pi3), 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);

    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    const DWORD rootJob = Print(h, "root's");
    ASSERT_NE(rootJob, 0u);
    // Every local account prints and manages the queue, without changing its descriptor.
    EXPECT_EQ(
        InChild(
            [&] {
                // The entry (A;;LCSWRC;;;WD) gives everyone 0x4, 0x8 and READ_CONTROL, which
                // covers administering and using a printer. PRINTER_ALL_ACCESS also asks for
                // DELETE, WRITE_DAC and WRITE_OWNER, so the next open is refused.
                HANDLE u = Open(u"Card", PRINTER_ACCESS_USE | PRINTER_ACCESS_ADMINISTER);
                if (!u)
                    return 1;
                if (Open(u"Card", PRINTER_ALL_ACCESS) || GetLastError() != ERROR_ACCESS_DENIED)
                    return 2;
                PRINTER_INFO_3 mine{nullptr};
                // This list would grant everyone everything. Setting it needs WRITE_DAC, which the
                // handle u was not opened with.
                PSECURITY_DESCRIPTOR open = nullptr;
                ConvertStringSecurityDescriptorToSecurityDescriptorW(
                    u"D:(A;;GA;;;WD)", SDDL_REVISION_1, &open, nullptr);
                mine.pSecurityDescriptor = open;
                if (SetPrinterW(u, 3, reinterpret_cast<LPBYTE>(&mine), 0) ||
                    GetLastError() != ERROR_ACCESS_DENIED)
                    return 3;
                // The handle carries the right to administer the queue, yet that does not reach
                // another account's job.
                if (SetJobW(u, rootJob, 0, nullptr, JOB_CONTROL_DELETE))
                    return 4;  // another's document
                // The entry (A;OIIO;GA;;;CO) is inherited by jobs and gives full rights to whoever
                // owns one, so bob may delete his own.
                const DWORD own = Print(u, "bob's");
                if (own == 0 || !SetJobW(u, own, 0, nullptr, JOB_CONTROL_DELETE))
                    return 5;
                return 0;
            },
            1001),
        0);
    // A system account gets nothing; an administrator everything.
    EXPECT_EQ(
        InChild([] { return Open() == nullptr && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1; },
                999),
        0);
    EXPECT_EQ(InChild(
                  [&] {
                      // alice holds no entry by name; her membership in kwxadmins gives her full
                      // access to the queue and control over root's job.
                      HANDLE a = Open(u"Card", PRINTER_ALL_ACCESS);
                      return a && SetJobW(a, rootJob, 0, nullptr, JOB_CONTROL_PAUSE) ? 0 : 1;
                  },
                  1000),
              0);
    ClosePrinter(h);
    // The descriptor comes back from the store.
    Restart();
    HANDLE again = Open(u"Card", PRINTER_ALL_ACCESS);
    ASSERT_NE(again, nullptr);
    const auto stored = readDescriptor(again);
    ASSERT_TRUE(stored);
    // Both are compared in written form, which takes in owner, group and list at once.
    EXPECT_EQ(corvix::access::WriteDescriptor(*stored), corvix::access::WriteDescriptor(*after));
    ClosePrinter(again);
}

TEST_F(SocketTest, MovingAJobAheadOfAnotherUsersNeedsAdministerRightsAndLasts) {
    HANDLE admin = Open(u"Card", PRINTER_ALL_ACCESS);
    // Paused so that both jobs stay queued, which keeps the order stable and gives the restart
    // something to restore.
    ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DWORD first = Print(admin, "first");
    ASSERT_NE(first, 0u);
    // Reads the job, changes just its Position and writes the whole record back. Positions count
    // from 1. When the job cannot be read, it returns false with nothing changed and leaves the
    // last error for the caller.
    auto moveToFront = [](HANDLE h, DWORD job) {
        std::vector<BYTE> buf(4096);
        DWORD need = 0;
        if (!GetJobW(h, job, 1, buf.data(), (DWORD)buf.size(), &need))
            return false;
        reinterpret_cast<JOB_INFO_1W*>(buf.data())->Position = 1;
        return SetJobW(h, job, 1, buf.data(), 0) != FALSE;
    };
    int rc = InChild(
        [&] {
            HANDLE u = Open();
            DWORD mine = Print(u, "second");
            if (mine == 0)
                return 1;
            // The job is the child's own, yet moving it would push root's job back, and that takes
            // more than owning it.
            if (moveToFront(u, mine) || GetLastError() != ERROR_ACCESS_DENIED)
                return 2;
            ClosePrinter(u);
            return 0;
        },
        65534);
    ASSERT_EQ(rc, 0);
    // Job numbers in queue order, the first to print in front. The first call asks for the size,
    // and a failing second call gives an empty list.
    auto order = [](HANDLE h) {
        DWORD need = 0, count = 0;
        EnumJobsW(h, 0, 100, 1, nullptr, 0, &need, &count);
        std::vector<BYTE> buf(need + 8);
        std::vector<DWORD> ids;
        if (EnumJobsW(h, 0, 100, 1, buf.data(), (DWORD)buf.size(), &need, &count))
            for (DWORD i = 0; i < count; ++i)
                ids.push_back(reinterpret_cast<JOB_INFO_1W*>(buf.data())[i].JobId);
        return ids;
    };
    auto ids = order(admin);
    // The child's exit code cannot carry its job number back, so the number is taken from the
    // second place in the queue.
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(ids[0], first);
    DWORD second = ids[1];
    ASSERT_TRUE(moveToFront(admin, second)) << GetLastError();
    EXPECT_EQ(order(admin), (std::vector<DWORD>{second, first}));
    ClosePrinter(admin);
    // The new order must come from the store, since the handle and the service that made the
    // change are both gone.
    Restart();
    admin = Open(u"Card", PRINTER_ALL_ACCESS);
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(order(admin), (std::vector<DWORD>{second, first}));
    ClosePrinter(admin);
}

TEST_F(SocketTest, FileQueueWritesTheClientsFileWithTheClientsRights) {
    AddDriver(u"Plain", u"");
    AddQueue(u"ToFile", u"FILE:", u"Plain");
    fs::path mine = fs::path(root_) / "user-out", theirs = fs::path(root_) / "root-only";
    fs::create_directories(mine);
    fs::create_directories(theirs);
    // Mode 0700 makes the owner decide: uid 65534 can write in user-out, while root-only stays
    // with the account that runs the test.
    ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(mine.c_str(), 0700), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0700), 0);
    // Prints one document to a file. An empty path leaves the output file null. A result of 0
    // means that one of the steps failed, and nothing is called after that step, so its last error
    // is still there.
    auto toFile = [](HANDLE h, const fs::path& out, const std::string& data) -> DWORD {
        std::u16string doc = u"doc", raw = u"RAW", file = corvix::ToWindowsPath(out);
        DOC_INFO_1W di{doc.data(), out.empty() ? nullptr : file.data(), raw.data()};
        DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
        DWORD written = 0;
        if (job == 0 ||
            !WritePrinter(h, const_cast<char*>(data.data()), (DWORD)data.size(), &written) ||
            !EndDocPrinter(h))
            return 0;
        return job;
    };
    int rc = InChild(
        [&] {
            HANDLE h = Open(u"ToFile");
            if (h == nullptr)
                return 1;
            // Without a file of its own the document is refused at once.
            if (toFile(h, {}, "x") != 0 || GetLastError() != ERROR_INVALID_PARAMETER)
                return 2;
            if (toFile(h, mine / "card.prn", "card data") == 0)
                return 3;
            // The refusal has to come by EndDocPrinter at the latest; a job number here would mean
            // that the client was told its file had been written.
            if (toFile(h, theirs / "stolen.prn", "not here") == 0)
                return 4;
            ClosePrinter(h);
            return 0;
        },
        65534);
    ASSERT_EQ(rc, 0);
    HANDLE h = Open(u"ToFile");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(Eventually([&] { return JobCount(h) == 0; }));
    ClosePrinter(h);
    std::ifstream in(mine / "card.prn");
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "card data");
    struct stat st {};
    ASSERT_EQ(stat((mine / "card.prn").c_str(), &st), 0);
    // Had the service written the file under its own account, the owner would be that account and
    // not the client's 65534.
    EXPECT_EQ(st.st_uid, 65534u);
    // A folder the client may not write stays as it was, although the service could.
    EXPECT_FALSE(fs::exists(theirs / "stolen.prn"));
}

TEST_F(SocketTest, MonitorSeesTheClientsIdentity) {
    // Atomic because the callback runs on a thread of the service. The start value 1 differs from
    // the client's 65534, so a callback that did not run fails the checks.
    std::atomic<DWORD> during{1}, reverted{1}, restored{1}, accounts{1};
    testmon::Get().onGetData = [&] {
        during = SplThreadClientUid();
        accounts = corvix::access::ThreadUid();  // what account queries see
        // The returned token is what ImpersonatePrinterClient needs to become the client again.
        // The uid is read at each stage, so the three values show client, service and client.
        HANDLE token = RevertToPrinterSelf();
        reverted = SplThreadClientUid();
        ImpersonatePrinterClient(token);
        restored = SplThreadClientUid();
    };
    testmon::Get().answers[u"Ping"] = {TRUE, 0, true, 4, std::string(4, '\1')};
    int rc = InChild(
        [] {
            HANDLE h = Open();
            DWORD v = 0, type = 0, needed = 0;
            if (!h || GetPrinterDataW(h, (LPWSTR)u"Ping", &type, (LPBYTE)&v, 4, &needed) != 0)
                return 1;
            return needed == 4 ? 0 : 2;
        },
        65534);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(during.load(), 65534u);
    EXPECT_EQ(accounts.load(), 65534u);
    // After reverting, the thread counts as the account of the process that runs the service.
    EXPECT_EQ(reverted.load(), static_cast<DWORD>(getuid()));
    EXPECT_EQ(restored.load(), 65534u);
    // The job owner is the connecting user too.
    HANDLE admin = Open(u"Card", PRINTER_ALL_ACCESS);
    // Paused so that the child's job is still there to be listed with its user name.
    ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PAUSE));
    rc = InChild(
        [] {
            HANDLE h = Open();
            return Print(h, "n") != 0 ? 0 : 1;
        },
        65534);
    ASSERT_EQ(rc, 0);
    DWORD need = 0, count = 0;
    EnumJobsW(admin, 0, 10, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(EnumJobsW(admin, 0, 10, 1, buf.data(), need, &need, &count));
    ASSERT_EQ(count, 1u);
    std::u16string user = reinterpret_cast<JOB_INFO_1W*>(buf.data())->pUserName;
    // The name depends on the machine's accounts: where uid 65534 has no name, the number stands
    // in its place.
    EXPECT_TRUE(user == u"nobody" || user == u"65534");
    ClosePrinter(admin);
}

TEST_F(SocketTest, MalformedMessagesGetAnErrorAndTheServiceGoesOn) {
    auto connectRaw = [] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = corvix::spooler::ServiceSocketPath().string();
        // Copies the terminator too; the whole path has to fit into the fixed array sun_path.
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        EXPECT_EQ(connect(fd, (sockaddr*)&addr, sizeof addr), 0);
        return fd;
    };
    // The lengths are given because the bodies contain zero bytes, at which a plain literal would
    // end. Numbers are little-endian, so ff ff ff 7f announces a length of 2,147,483,647.
    const std::string bodies[] = {
        std::string(),                           // no operation code
        std::string("\x63\x00\x00\x00", 4),      // unknown operation
        std::string("\x03\x00\x00\x00\x01", 5),  // truncated handle
        std::string("\x03\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00",
                    16),  // unknown handle
        std::string("\x01\x00\x00\x00\x01\x00\x00\x00\xff\xff\xff\x7f",
                    12),                                               // text longer than the frame
        std::string("\x12\x00\x00\x00", 4) + std::string(40, '\xff'),  // printer data garbage
    };
    for (auto& b : bodies) {
        // A fresh connection for each body, so that one case cannot affect the next. An answer
        // begins with a four-byte error code, and anything but 0 counts as a refusal.
        int fd = connectRaw();
        ASSERT_TRUE(corvix::spooler::SendFrame(fd, b));
        std::string answer;
        ASSERT_TRUE(corvix::spooler::RecvFrame(fd, &answer));
        ASSERT_GE(answer.size(), 4u);
        DWORD err = 0;
        std::memcpy(&err, answer.data(), 4);
        EXPECT_NE(err, 0u);
        close(fd);
    }
    // A frame header announcing more than the limit closes the connection.
    int fd = connectRaw();
    // Read as a length, these four bytes are 4,294,967,295.
    const char huge[4] = {'\xff', '\xff', '\xff', '\xff'};
    ASSERT_EQ(write(fd, huge, 4), 4);
    char c;
    // A read of 0 bytes is the end of the stream: the service closed without sending an answer.
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);
    // An oversize printer-data value is refused by the client before it travels.
    HANDLE h = Open();
    ASSERT_NE(h, nullptr);
    // The size passed is far beyond the one-character literal, which works because the call is
    // refused on the size before the data is read.
    EXPECT_EQ(SetPrinterDataW(h, (LPWSTR)u"Big", REG_BINARY, (LPBYTE) "x",
                              corvix::spooler::kMaxValue + 1),
              ERROR_INVALID_PARAMETER);
    DWORD v = 5;
    EXPECT_EQ(SetPrinterDataW(h, (LPWSTR)u"Small", REG_DWORD, (LPBYTE)&v, 4), 0u);
    ClosePrinter(h);
}

// ---- frames and connections -----------------------------------------------------------------

int ConnectRaw() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = corvix::spooler::ServiceSocketPath().string();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (connect(fd, (sockaddr*)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The head of a frame that announces `length` bytes: its length and the first ones.
bool SendHead(int fd, std::uint32_t length, const std::string& first) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    b += first;
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

std::string OpCode(corvix::spooler::Op op) {
    corvix::spooler::Writer w;
    w.U32(static_cast<std::uint32_t>(op));
    return w.Data();
}

// Takes the number after the six characters of "VmRSS:"; stoul skips the blanks and stops at the
// unit. A line with 51200 kB gives 52,428,800 bytes, and a missing line gives 0.
std::size_t ResidentBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// A closed peer makes the socket readable, and recv then returns 0. Arriving data, an error or the
// passing of the limit gives false, so an answer from the service would not pass for a close.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1)
        return false;
    char c;
    return recv(fd, &c, 1, 0) == 0;
}

TEST_F(SocketTest, SilentHalfFramesHoldNeitherMemoryNorTheirConnection) {
    // The timeout is set between stopping the old service and starting the new one, so that the
    // new one begins with it.
    service_->Stop();
    service_.reset();
    frameTimeoutMs_ = 300;
    StartService(false);
    // Measured after the service has started, so its own start is not counted. The service runs in
    // this process, which is why the process's memory tells about it.
    std::size_t before = ResidentBytes();
    std::vector<int> fds;
    for (int i = 0; i < 16; ++i) {
        int fd = ConnectRaw();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendHead(fd, corvix::spooler::kMaxFrame,
                             OpCode(corvix::spooler::Op::EnumPrinters) + std::string(40, 'x')));
        fds.push_back(fd);
    }
    // Long enough for the service to take in the heads, and well below the 300 ms after which it
    // drops the connections.
    std::this_thread::sleep_for(100ms);
    // Buffers sized by the announced frames would add 1 GiB; the connections' threads (with the
    // sanitizer's bookkeeping) add a few MiB each, and two announced frames would pass the bound.
    EXPECT_LT(ResidentBytes(), before + (96u << 20));
    for (int fd : fds) {
        EXPECT_TRUE(ClosedWithin(fd, 5s));
        close(fd);
    }
    // A connection idle between frames stays.
    HANDLE h = Open();
    ASSERT_NE(h, nullptr);
    // Twice the frame timeout passes with no frame begun, and the handle must still work: the
    // limit is for a frame that has started, not for the pause before one.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(JobCount(h), 0u);
    ClosePrinter(h);
}

TEST_F(SocketTest, OneAccountsConnectionsLockNobodyElseOut) {
    // Through ready the child reports that it holds its connections; through done the parent lets
    // it go.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // A fork from this threaded process can leave the sanitizer's allocator locked in the
    // child: one that does not get ready is killed and forked again.
    pid_t flood = -1;
    for (int attempt = 0; attempt < 3 && flood < 0; ++attempt) {
        const pid_t pid = fork();
        if (pid == 0) {
            corvix::spooler::UseSocketTransport();
            // The group goes first, because after setuid the process no longer has the right to
            // change it.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(100);
            std::vector<int> fds;
            // Results are kept unchecked, since the service may turn some of the 600 away. Those
            // that did connect stay open until the child exits.
            for (int i = 0; i < 600; ++i)
                fds.push_back(ConnectRaw());
            // The byte reports that the connections are made. The read then blocks, which keeps
            // them open while the parent tries the other accounts.
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(done[0], &c, 1);
            // Leaves without running the exit handlers and test teardown inherited from the
            // parent.
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        pollfd p{ready[0], POLLIN, 0};
        if (poll(&p, 1, 30000) == 1) {
            flood = pid;
        } else {
            // The child is reaped before another is forked, so its connections are closed and do
            // not add to the next one's.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ASSERT_GT(flood, 0) << "the child never got ready";
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Root, and another account, still get in.
    std::u16string name = u"Card";
    // No buffer is passed, so the call is expected to fail. A size above 0 shows that the service
    // took the connection and answered.
    auto rootGetsIn = [] {
        DWORD need = 0, count = 0;
        EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &need, &count);
        return need > 0;
    };
    EXPECT_TRUE(rootGetsIn());
    // Uid 65533 is neither root nor the account holding the connections, so it shows that the
    // limit falls on one account and not on everyone who is not root.
    EXPECT_EQ(InChild(
                  [] {
                      HANDLE h = Open();
                      if (h == nullptr)
                          return 1;
                      ClosePrinter(h);
                      return 0;
                  },
                  65533),
              0);
    // Ends the child's read, and the wait below collects it before the pipes are closed.
    c = 1;
    ASSERT_EQ(write(done[1], &c, 1), 1);
    int status = 0;
    waitpid(flood, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

TEST_F(SocketTest, RightsAreCheckedBeforeALargeBodyArrives) {
    int rc = InChild(
        [] {
            int fd = ConnectRaw();
            // The frame announces 8,388,608 bytes, but just the 20 of head are sent after the
            // length, so an answer now cannot have waited for the rest.
            std::uint32_t length = 8u << 20;
            std::string head = OpCode(corvix::spooler::Op::AddDriver) + std::string(16, '\0');
            if (fd < 0 || !SendHead(fd, length, head))
                return 1;
            // The refusal comes before the body.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return 2;
            std::string answer;
            if (!corvix::spooler::RecvFrame(fd, &answer) || answer.size() < 4)
                return 3;
            DWORD err = 0;
            std::memcpy(&err, answer.data(), 4);
            if (err != ERROR_ACCESS_DENIED)
                return 4;
            // The body still belongs to that frame; the next frame is served.
            std::string body(length - head.size(), '\0');
            // The service has to read this body and drop it. Bytes left over would be taken for
            // the length of the next frame, and the request below would fail.
            if (send(fd, body.data(), body.size(), MSG_NOSIGNAL) != (ssize_t)body.size())
                return 5;
            corvix::spooler::Writer w;
            w.U32(static_cast<std::uint32_t>(corvix::spooler::Op::EnumMonitors));
            if (!corvix::spooler::SendFrame(fd, w.Data()) ||
                !corvix::spooler::RecvFrame(fd, &answer) || answer.size() < 4)
                return 6;
            std::memcpy(&err, answer.data(), 4);
            // Listing monitors is open to this account, so an error code of 0 shows that the
            // connection survived the refusal.
            return err == 0 ? 0 : 7;
        },
        65534);
    EXPECT_EQ(rc, 0);
}

TEST_F(SocketTest, OnlyAdministratorsAndMonitorsSetPortStatus) {
    int rc = InChild(
        [] {
            std::u16string port = u"TEST1:", text = u"offline";
            PORT_INFO_3W pi{PORT_STATUS_OFFLINE, text.data(), PORT_STATUS_TYPE_ERROR};
            if (SetPortW(nullptr, port.data(), 3, (LPBYTE)&pi))
                return 1;
            return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
        },
        65534);
    EXPECT_EQ(rc, 0);
    HANDLE h = Open();
    std::vector<BYTE> buf(4096);
    DWORD need = 0;
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), (DWORD)buf.size(), &need));
    // The refused call must leave no trace: had the status been set, the queue on TEST1: would
    // report itself offline.
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Status & PRINTER_STATUS_OFFLINE, 0u);
    ClosePrinter(h);
    // An administrator may; texts are bounded.
    std::u16string port = u"TEST1:", longText(600, u'x');
    PORT_INFO_3W tooLong{PORT_STATUS_OFFLINE, longText.data(), PORT_STATUS_TYPE_ERROR};
    EXPECT_FALSE(SetPortW(nullptr, port.data(), 3, (LPBYTE)&tooLong));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Shrinking a string keeps its buffer, so the pointer in tooLong stays valid and the text now
    // ends after 40 characters. The same record that was refused with 600 is then accepted.
    longText.resize(40);
    EXPECT_TRUE(SetPortW(nullptr, port.data(), 3, (LPBYTE)&tooLong));
}

}  // namespace
