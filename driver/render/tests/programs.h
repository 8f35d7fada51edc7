// Programs the end-to-end tests run beside the test process: a command as another account,
// and a daemon that goes with its owner however the test ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace drvtest {

struct ProgramResult {
    int code = -1;       // the exit code; -1 when it did not exit by itself
    std::string output;  // standard output and error together
};

// Runs args[0] with `args` as account `uid` (-1: this one); killed after `seconds`.
ProgramResult RunProgram(const std::vector<std::string>& args, int uid = -1, unsigned seconds = 60);

class Daemon {
public:
    Daemon() = default;
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon() { Stop(); }
    bool Start(const std::vector<std::string>& args);
    // Asks it to end, and kills it when it does not within a few seconds.
    void Stop();

private:
    pid_t pid_ = -1;
};

}  // namespace drvtest
