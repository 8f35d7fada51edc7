/*
 * Runs other programs as child processes through fork and execv, either to the end with their
 * output collected, or in the background until stopped. Both ways build the argument array before
 * the fork, which leaves the child only plain system calls to make. The background child's pid is
 * the one piece of state kept between calls, and zero or below means that there is no child to
 * stop.
 */
#include "programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace drvtest {

namespace {

// The pointers borrow the strings' own buffers, so `args` must outlive the array; execv finds the
// end by the closing null.
std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& args, int uid, unsigned seconds) {
    ProgramResult r;
    if (args.empty()) {
        return r;
    }
    // Everything the child needs is made before fork: this process has threads.
    std::vector<char*> argv = Argv(args);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return r;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return r;
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // The group changes first, because after setuid gives up root the setgid would be refused.
        if (uid >= 0 && (::setgid(gid_t(uid)) != 0 || ::setuid(uid_t(uid)) != 0)) {
            ::_exit(125);
        }
        ::alarm(seconds);  // survives the exec: a program that hangs ends the test's wait
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    ::close(out[1]);
    char buf[4096];
    // Reads to end of file before waiting: a child with more output than the pipe holds would
    // otherwise block and never exit.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        r.output.append(buf, std::size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    // A child ended by a signal, such as the alarm, fails WIFEXITED and leaves the code at -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        r.code = WEXITSTATUS(status);
    }
    return r;
}

bool Daemon::Start(const std::vector<std::string>& args) {
    Stop();
    if (args.empty()) {
        return false;
    }
    std::vector<char*> argv = Argv(args);
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
        }
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    if (devnull >= 0) {
        ::close(devnull);
    }
    return pid_ > 0;
}

void Daemon::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

}  // namespace drvtest
