// The rig every toolbox test runs on: a machine root of its own with the spooler service in
// the process, the language monitor and the network port monitor, simulated printers by USB
// and on a loopback address of their own, queues of both family drivers and a foreign one, the
// secrets, the bridge bound from the build, and Form1 in the process on Qt's offscreen
// platform. Everything it starts stops when it is destroyed, however the test ends.
#pragma once

#include <gtest/gtest.h>

class QWidget;

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/wintypes.h"
#include "lm_root.h"
#include "printer_sim/simulator.h"
#include "spooler/service.h"
#include "toolbox/bridgeapi.h"

namespace toolboxtest {

inline constexpr char16_t kUsbDriver[] = u"Tarsen KWX Series Q USB Card Printer";
inline constexpr char16_t kNetDriver[] = u"Tarsen KWX Series Q Network Card Printer";
inline constexpr char16_t kForeignDriver[] = u"Tarsen Badge Printer";
inline constexpr char kDefaultAdvancedPassword[] = "Adv4nced!x";

struct SimPrinter {
    std::unique_ptr<printer_sim::Simulator> sim;
    std::string address;
    std::u16string queue, port;
    bool usb = false;
    // The commands the printer received since `from`, as "command C selector S".
    std::vector<std::string> CommandsSince(std::size_t from) const;
    std::size_t LogSize() const { return sim->log().size(); }
};

class Rig {
public:
    Rig();
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // A printer and its family queue, a queue of another driver; null or false with `error`
    // set when something does not start. Queues are added by Start, after every printer.
    // `profile` names a folder of tools/printer-sim/profiles ("laminator", "wireless",
    // "contact-encoder"); empty: the built-in profile.
    SimPrinter* AddUsbPrinter(const std::u16string& queue, std::string* error,
                              const std::string& profile = {});
    SimPrinter* AddNetPrinter(const std::u16string& queue, std::string* error,
                              const std::string& profile = {});
    void AddForeignQueue(const std::u16string& queue);
    // Starts the spooler with its monitors and adds the queues.
    bool Start(std::string* error);
    // The family drivers' configuration file in the driver folder (set before Start; empty:
    // none, so queues get no driver UI).
    std::u16string configFile;
    // The spooler marks the queue's port offline.
    bool SetPortOffline(const std::u16string& port);

    const std::filesystem::path& root() const { return root_.path(); }
    // Runs KWXToolbox.exe with `args` on this root, its windows answered by `script`; the exit
    // code, or -1 when it had to be killed after `timeoutMs`. Its error output goes to `errors`.
    int RunProgram(const std::vector<std::string>& args, const std::string& script, int timeoutMs,
                   std::string* errors);
    std::filesystem::path TraceLog() const;
    std::string TraceText() const;
    const std::string& error() const { return error_; }
    bool ok() const { return error_.empty(); }

private:
    bool StartService(std::string* error);
    struct Pending {
        std::u16string queue, port, driver;
    };
    std::vector<Pending> pending_;
    bool AddQueue(const std::u16string& queue, const std::u16string& port,
                  const std::u16string& driver, std::string* error);

    lmtest::LmRoot root_;
    std::unique_ptr<corvix::spooler::Service> service_;
    std::vector<std::unique_ptr<SimPrinter>> printers_;
    std::vector<HANDLE> handles_;
    std::string error_;
    int netPorts_ = 0;
};

// The bridge table bound from the build folder, for the whole test program.
const toolbox::BridgeApi& BoundBridge();

// The widget as drawn against tests/ref/<name>.png; a mismatch leaves the picture and a diff
// beside the build's tests. CORVIX_UPDATE_REFERENCES=1 writes the references anew.
void ExpectLooksLike(QWidget* widget, const std::string& name);

// Scripted answers for the windows that follow (empty: none).
void Script(const std::string& rules);

// Stores `devmode` as the queue's default DEVMODE, at levels 2 and 8 (the rig's queues have
// none of their own); false when the queue cannot be opened or a level is refused.
bool StoreQueueDevMode(const std::u16string& queue, const void* devmode);

}  // namespace toolboxtest
