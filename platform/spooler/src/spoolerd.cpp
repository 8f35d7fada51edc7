// spoolerd: the print spooler service of one machine root.
//   spoolerd --root DIR [--daemon]
// In the foreground it runs until SIGTERM or SIGINT; as a daemon it detaches and writes its
// process id to <root>/run/spoolerd.pid.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/module.h"
#include "base/paths.h"
#include "spooler/service.h"

int main(int argc, char** argv) {
    std::string root;
    bool daemon = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            root = argv[++i];
        } else if (std::strcmp(argv[i], "--daemon") == 0) {
            daemon = true;
        } else {
            std::fprintf(stderr, "usage: spoolerd --root DIR [--daemon]\n");
            return 2;
        }
    }
    if (!root.empty())
        setenv("CORVIX_ROOT", root.c_str(), 1);
    // Monitors and drivers ask for the program's name to learn they run inside the spooler.
    corvix::SetMainModuleFileName(u"C:\\Windows\\System32\\spoolsv.exe");
    if (daemon) {
        pid_t pid = fork();
        if (pid < 0)
            return 1;
        if (pid > 0)
            return 0;
        setsid();
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    auto service = corvix::spooler::Service::Start({}, &error);
    if (!service) {
        std::fprintf(stderr, "spoolerd: %s\n", error.c_str());
        return 1;
    }
    auto pidFile = corvix::MachineRoot() / "run" / "spoolerd.pid";
    std::ofstream(pidFile) << getpid() << "\n";
    int sig = 0;
    sigwait(&set, &sig);
    service->Stop();
    std::remove(pidFile.c_str());
    return 0;
}
