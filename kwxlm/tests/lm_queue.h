// A queue of the spooler in the test process with the language monitor over a simulated printer,
// reached by USB (the USB port monitor's socket) or over the network port monitor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/wintypes.h"
#include "kwxlm/portlist.h"
#include "lm_root.h"
#include "printer_sim/simulator.h"
#include "spooler/service.h"

namespace lmtest {

enum class Link { kUsb, kNet };

// One answer of the monitor to a request, asked as the printer-data client asks.
struct Answer {
    DWORD rc = 0;
    DWORD count = 0;
    std::vector<BYTE> bytes;  // the first min(count, size) bytes
    DWORD Dword() const;
    std::u16string Text() const;  // UTF-16 up to its terminator
};

class LmQueue {
public:
    // false with `error` set when a part does not start.
    bool Start(Link link, std::string* error);
    void Stop();
    ~LmQueue() { Stop(); }

    // Writes the request name as a one-byte text value, then reads it into a buffer of `size`.
    Answer Ask(const std::u16string& name, DWORD size);
    void SetDword(const std::u16string& name, DWORD value);
    void SetBytes(const std::u16string& name, const std::string& bytes);
    void SetText(const std::u16string& name, const std::u16string& text);
    void Remove(const std::u16string& name);
    // The simulator's log lines from `from` on.
    std::vector<std::string> LogSince(std::size_t from) const;
    std::size_t LogSize() const;

    LmRoot root;
    std::string address;
    std::unique_ptr<printer_sim::Simulator> sim;
    std::unique_ptr<corvix::spooler::Service> service;
    HANDLE printer = nullptr;
    CQVCPort* port = nullptr;
    std::u16string queue, portName;
};

}  // namespace lmtest
