// A spooler in the test process with the language monitor on a queue of a simulated printer, by
// USB or by the network port monitor; Sleep is shortened and recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/wintypes.h"
#include "lm_root.h"
#include "printer/devmode.h"
#include "printer_sim/simulator.h"
#include "spooler/service.h"

class CQVCPort;

namespace lmtest {

enum class Link { kUsb, kNetwork };

// A card block of the job stream: the job XML chunk, one image chunk, the trailer.
std::string CardBlockOf(const std::string& xml, const std::string& image);
std::string JobLogRecordOf(const std::string& customText);

class JobFlowFixture {
public:
    explicit JobFlowFixture(Link link, int stepMs = 2, bool checkOnly = false);
    ~JobFlowFixture();

    // A RAW job of `stream` in WritePrinter pieces of `piece` bytes (0: whole); the job id.
    DWORD Print(const std::string& stream, std::size_t piece = 0,
                const _tagCorvixDevMode* devmode = nullptr);
    bool WaitQueueEmpty(std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool WaitLog(const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
    int CountLog(const std::string& text) const;
    std::vector<DWORD> Sleeps() const;
    void ClearSleeps();
    bool DeleteJob(DWORD job);
    CQVCPort* Port() const { return port_; }
    HANDLE Printer() const { return printer_; }
    printer_sim::Simulator& Sim() { return *sim_; }
    const std::u16string& Queue() const { return queue_; }
    const std::filesystem::path& Root() const { return root_.path(); }
    // A DEVMODE of the queue's size with the given error control.
    static _tagCorvixDevMode DevModeWith(int errorControl);

private:
    LmRoot root_;
    std::unique_ptr<printer_sim::Simulator> sim_;
    std::unique_ptr<corvix::spooler::Service> service_;
    HANDLE printer_ = nullptr;
    CQVCPort* port_ = nullptr;
    std::u16string queue_;
    mutable std::mutex mu_;
    std::vector<DWORD> sleeps_;
};

}  // namespace lmtest
