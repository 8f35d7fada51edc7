// Another machine's spooler for connection tests, and the client root's table of servers.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "registry/winreg.h"
#include "spooler/service.h"
#include "spooler/testing.h"

namespace corvix::spooler::test_support {

// Stands up a second machine for tests: a temporary root, a forked child that runs the service in
// that root, and a registry entry through which clients find it. Start forks the child and waits
// for one byte on a pipe, which the child writes after the service and its set-up are done. From
// then on the child only sleeps, until Stop kills and reaps it.
std::string MakeOpenRoot(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        return "";
    ::chmod(tmpl.c_str(), 0755);
    return tmpl;
}

bool RegisterServer(const std::u16string& name, const std::string& root) {
    // The key is written in the root of the calling process, so the client calls this after
    // choosing its own root.
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Servers\\" + name;
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const std::u16string value(root.begin(), root.end());
    const LONG rc =
        RegSetValueExW(k, u"Root", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

bool ServerProcess::Start(const std::string& root, const std::function<void()>& beforeService,
                          const std::function<bool()>& setUp) {
    Stop();
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    pid_ = fork();
    if (pid_ < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (pid_ == 0) {
        ::close(ready[0]);
        // Must come before beforeService and the service, so that both work in the server's root
        // and not in the one inherited from the parent.
        setenv("CORVIX_ROOT", root.c_str(), 1);
        if (beforeService)
            beforeService();
        std::string error;
        auto service = Service::Start({}, &error);
        // The child leaves by _exit, which skips the exit handlers and buffered output copied from
        // the parent.
        if (!service)
            _exit(1);
        if (setUp && !setUp())
            _exit(2);
        const char c = 'R';
        if (write(ready[1], &c, 1) != 1)
            _exit(3);
        for (;;)
            pause();
    }
    ::close(ready[1]);
    char c = 0;
    // Waits until the child writes its byte or exits. An early exit closes the last write end, so
    // the read gives 0 and not 1; this works because the parent has closed its own write end
    // first.
    const bool serving = read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!serving)
        Stop();
    return serving;
}

void ServerProcess::Stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second Stop, such as the destructor's, do nothing, so a process number that the
    // system has since reused is not killed.
    pid_ = -1;
}

}  // namespace corvix::spooler::test_support
