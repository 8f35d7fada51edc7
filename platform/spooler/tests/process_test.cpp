// A spoolerd process, reached only through the client library.
#include "spooler_fixture.h"

namespace {

// ---- a spoolerd process -------------------------------------------------------------------

// The service as a program of its own, reached only through the client library.
class ServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it has to be writable and not a string
        // literal. The folder is created with mode 0700, and the chmod below opens it for other
        // accounts to enter.
        char tmpl[] = "/tmp/spoolerd-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        // Set before the fork, so this process and the child share the same root.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        std::string bin;
        // Without the variable the program is looked for beside the folder of the test:
        // /b/tests/process_test leads to /b/bin/spoolerd.
        if (const char* dir = std::getenv("CORVIX_BIN_DIR"))
            bin = dir;
        else
            bin = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin").string();
        std::string program = bin + "/spoolerd";
        pid_ = fork();
        if (pid_ == 0) {
            execl(program.c_str(), program.c_str(), "--root", root_.c_str(), nullptr);
            // Reached when execl fails. _exit leaves without running the exit handlers copied from
            // the test process, and the wait below then ends with "did not answer".
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        // The call passes no buffer, so it may well fail. A size in need still proves that a
        // service replied, and the loop takes either as the sign that it is up.
        ASSERT_TRUE(Eventually([] {
            DWORD need = 0, count = 0;
            return EnumMonitorsW(nullptr, 2, nullptr, 0, &need, &count) || need > 0;
        })) << "spoolerd did not answer";
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, and kill with -1 would signal every process it may
        // reach, so the initial value must be kept out.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Waits for the exit before the folder is removed, so that the service no longer
            // writes into it.
            waitpid(pid_, &status, 0);
        }
        // The overload with an error code does not throw when something cannot be removed.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string root_;
    pid_t pid_ = -1;
};

TEST_F(ServiceProcessTest, DocumentsPagesDriversDataAndPorts) {
    // The file has to be in the driver folder first, since the driver is added below by its bare
    // file name.
    std::ofstream(corvix::SpoolerDriverFolder() / "Plain.dll") << "driver";
    std::u16string env = u"Windows x64", drvName = u"Plain", file = u"Plain.dll", none;
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = drvName.data();
    d.pEnvironment = env.data();
    d.pDriverPath = file.data();
    d.pDataFile = none.data();
    d.pConfigFile = none.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
    std::u16string queue = u"Plain", port = u"NUL:";
    PRINTER_INFO_2W p{};
    p.pPrinterName = queue.data();
    p.pPortName = port.data();
    p.pDriverName = drvName.data();
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(added, nullptr) << GetLastError();
    ClosePrinter(added);

    // OpenPrinter2W with its options; an unknown queue is named so.
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    PRINTER_OPTIONSW options{sizeof(PRINTER_OPTIONSW), PRINTER_OPTION_NO_CACHE};
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinter2W(u"Plain", &h, &admin, &options)) << GetLastError();
    HANDLE missing = nullptr;
    EXPECT_FALSE(OpenPrinter2W(u"Missing", &missing, &admin, &options));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));

    // The queue's driver, size query first.
    DWORD need = 0;
    // The refused call still fills need, which sizes the buffer for the second one.
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 3, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 3, buf.data(), need, &need));
    auto* info = reinterpret_cast<DRIVER_INFO_3W*>(buf.data());
    EXPECT_EQ(std::u16string(info->pName), u"Plain");
    // The driver was added as "Plain.dll" and reads back with the driver directory in front.
    EXPECT_EQ(std::u16string(info->pDriverPath), corvix::SpoolerDriverDirectory() + u"Plain.dll");

    // Pages count as the document marks them; outside a document there are none.
    EXPECT_FALSE(StartPagePrinter(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
    // Paused so that the job is still in the queue when its page count is read. On a running queue
    // it could be gone by then.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    std::u16string doc = u"doc", raw = u"RAW";
    DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
    ASSERT_NE(job, 0u) << GetLastError();
    // Two StartPagePrinter and EndPagePrinter pairs, hence the TotalPages of 2 expected below.
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(StartPagePrinter(h));
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(h, (LPVOID) "page", 4, &written));
        ASSERT_TRUE(EndPagePrinter(h));
    }
    ASSERT_TRUE(EndDocPrinter(h));
    buf.assign(4096, 0);
    ASSERT_TRUE(GetJobW(h, job, 1, buf.data(), (DWORD)buf.size(), &need));
    EXPECT_EQ(reinterpret_cast<JOB_INFO_1W*>(buf.data())->TotalPages, 2u);
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
    // GetJobW failing is the sign that the job has left the queue. The buffer of 4096 bytes
    // already held this job's data above, so its size is not the reason.
    EXPECT_TRUE(Eventually([&] { return !GetJobW(h, job, 1, buf.data(), 4096, &need); }));

    // A deleted value is gone, and deleting it again says so.
    DWORD v = 7;
    ASSERT_EQ(SetPrinterDataW(h, (LPWSTR)u"Gone", REG_DWORD, (LPBYTE)&v, 4), 0u);
    // Set as "Gone" and deleted as "gone": value names are matched without regard to case.
    EXPECT_EQ(DeletePrinterDataW(h, (LPWSTR)u"gone"), 0u);
    DWORD type = 0, got = 0;
    EXPECT_EQ(GetPrinterDataW(h, (LPWSTR)u"Gone", &type, (LPBYTE)&got, 4, &need),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(DeletePrinterDataW(h, (LPWSTR)u"Gone"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ClosePrinter(h);

    // Ports: one a queue uses stays, an unknown one is named so, a free one goes.
    HKEY k = nullptr;
    // Creating the key is all it takes to make the port known to the running service, as the
    // listing below shows.
    ASSERT_EQ(
        RegCreateKeyExW(
            HKEY_LOCAL_MACHINE,
            u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\USB009", 0,
            nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(k);
    auto ports = [] {
        DWORD need = 0, count = 0;
        EnumPortsW(nullptr, 1, nullptr, 0, &need, &count);
        // The extra 8 bytes keep the buffer from being empty when nothing is needed. The names are
        // copied into strings because pName points into buf, which ends with the lambda. A failed
        // call gives an empty list.
        std::vector<BYTE> buf(need + 8);
        std::vector<std::u16string> names;
        if (EnumPortsW(nullptr, 1, buf.data(), (DWORD)buf.size(), &need, &count))
            for (DWORD i = 0; i < count; ++i)
                names.push_back(reinterpret_cast<PORT_INFO_1W*>(buf.data())[i].pName);
        return names;
    };
    auto has = [&](const char16_t* name) {
        auto names = ports();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    ASSERT_TRUE(has(u"USB009"));
    // The queue added above still prints to NUL:, so the port is busy.
    EXPECT_FALSE(DeletePortW(nullptr, nullptr, (LPWSTR)u"NUL:"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_FALSE(DeletePortW(nullptr, nullptr, (LPWSTR)u"NOPE:"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    EXPECT_TRUE(DeletePortW(nullptr, nullptr, (LPWSTR)u"USB009")) << GetLastError();
    EXPECT_FALSE(has(u"USB009"));
}

}  // namespace
