// Test support: a driver and a queue on a spooler service, as the tests of every module that
// prints set them up. Results are the calls' own (FALSE or NULL with the last error set).
#pragma once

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

}  // namespace corvix::spooler::test_support
