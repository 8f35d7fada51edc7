// Test support: a driver and a queue on a spooler service, as the tests of every module that
// prints set them up. Results are the calls' own (FALSE or NULL with the last error set).
#pragma once

#include <functional>
#include <string>

#include "spooler/winspool.h"

namespace corvix::spooler::test_support {

// Adds a version 3 driver for "Windows x64" whose driver file (an empty stand-in named file,
// created in the driver folder when missing) is listed with no data or configuration file; an
// empty monitor names none.
BOOL AddTestDriver(const std::u16string& name, const std::u16string& monitor = u"",
                   const std::u16string& file = u"CorvixDrv.dll");

// Adds a queue on port with driver; the caller closes the handle.
HANDLE AddTestQueue(const std::u16string& name, const std::u16string& port,
                    const std::u16string& driver);

// Runs body in a forked child (as uid when it is 0 or more) and gives the child's exit code (100:
// the uid could not be taken; 200: no exit code). A child that hangs for 60 s is killed and the
// fork made again, up to three times: a fork from a process with running threads can leave the
// sanitizer allocator's lock held in the child.
int RunInChild(const std::function<int()>& body, int uid = -1);

// A fresh machine root under /tmp that every account may enter (mkdtemp makes it owner-only).
std::string MakeOpenRoot(const char* prefix);

// Tells this process's root that server `name` ("\\name\queue" names its queues) keeps its
// machine in `root`.
bool RegisterServer(const std::u16string& name, const std::string& root);

// The spooler of another machine: a forked child with its own root running the service. In the
// child, `beforeService` runs before the service starts (registering test monitors, say) and
// `setUp` after it (adding drivers and queues); either returning false ends the child.
class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { Stop(); }
    // False when the child did not report that it is serving.
    bool Start(const std::string& root, const std::function<void()>& beforeService,
               const std::function<bool()>& setUp);
    void Stop();

private:
    int pid_ = -1;
};

}  // namespace corvix::spooler::test_support
