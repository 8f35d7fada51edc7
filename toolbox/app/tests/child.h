// Runs a piece of a test as another local account (a non-administrator) in a child process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace toolboxtest {

// The child's result (0..255), or -1 when it could not become `uid` or did not end normally.
// Only for test programs without threads of their own at the call.
inline int RunAsUid(uid_t uid, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(254);
        _exit(body() & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 254 ? -1 : WEXITSTATUS(status);
}

}  // namespace toolboxtest
