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

}  // namespace corvix::spooler::test_support
