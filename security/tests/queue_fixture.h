// A spooler service hosted in the test with one queue "Card" on NUL:, the secrets' set-up
// values, and a way to store the queue's SecurityKeysRecord.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "base/paths.h"
#include "root_fixture.h"
#include "security/keys_record.h"
#include "spooler/service.h"
#include "spooler/testing.h"
#include "spooler/winspool.h"

class QueueFixture : public RootFixture {
protected:
    void SetUp() override {
        RootFixture::SetUp();
        WriteSecrets();
        std::string err;
        service_ = corvix::spooler::Service::Start({}, &err);
        ASSERT_NE(service_, nullptr) << err;
        using namespace corvix::spooler::test_support;
        ASSERT_TRUE(AddTestDriver(u"Card Driver")) << GetLastError();
        HANDLE h = AddTestQueue(u"Card", u"NUL:", u"Card Driver");
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
    }
    void TearDown() override {
        if (service_)
            service_->Stop();
        service_.reset();
        RootFixture::TearDown();
    }
    static HANDLE Open(ACCESS_MASK access = PRINTER_ALL_ACCESS) {
        std::u16string n = u"Card";
        PRINTER_DEFAULTSW d{nullptr, nullptr, access};
        HANDLE h = nullptr;
        return OpenPrinterW(n.data(), &h, &d) ? h : nullptr;
    }
    static void Store(const SecurityKeysRecord& r) {
        HANDLE h = Open();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(SetPrinterDataExW(h, u"CORVIX_SETTING", u"SecurityKeys", REG_BINARY,
                                    reinterpret_cast<LPBYTE>(const_cast<SecurityKeysRecord*>(&r)),
                                    sizeof r),
                  ERROR_SUCCESS);
        ClosePrinter(h);
    }
    // Runs body in a child process (as uid when given) over the service's socket; the
    // child's exit status. A child forked while another thread of this process holds the
    // sanitizer allocator's lock never gets it back, so a child that does not end within its
    // time is killed and the body runs again in a new one (the bodies only read).
    static int InChild(const std::function<int()>& body, int uid = -1) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const pid_t pid = fork();
            if (pid == 0) {
                corvix::spooler::UseSocketTransport();
                if (uid >= 0 &&
                    (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0))
                    _exit(100);
                _exit(body());
            }
            int status = 0;
            for (int waited = 0; waited < 2000; ++waited) {  // 20 s
                if (waitpid(pid, &status, WNOHANG) == pid)
                    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
                usleep(10000);
            }
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return 201;
    }
    std::unique_ptr<corvix::spooler::Service> service_;
};
