// A spooler of a fresh root hosted in the test with the driver on a FILE: queue "Card", and a
// reader of the card stream that a document leaves in its output file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/wintypes.h"
#include "gdi/wingdi.h"
#include "printer/devmode.h"
#include "spooler/service.h"

namespace drvtest {

// One card block as the stream carries it.
struct Block {
    std::uint32_t length = 0;  // unmasked
    std::string xml;           // the job XML chunk's payload
    std::vector<int> slots;    // the image chunks' slots, in order
    std::vector<std::uint32_t> imageBytes;
    std::vector<std::string> images;  // each image chunk's payload: the panel's BMP file
    bool trailer = false;
    std::string log;  // the job-log record behind it, if any (2574 bytes)
};

// Splits a stream into blocks; false with `error` when the framing does not hold.
bool ParseStream(const std::string& stream, std::vector<Block>& blocks, std::string& error);

class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The DEVMODE a set-up queue starts with: YMCKO, both sides, landscape.
    static _tagCorvixDevMode BaseDevMode();
    // Stores the queue's DEVMODE and, unless `init` is false, "Init" 1.
    void SetUpQueue(const _tagCorvixDevMode& dm, bool init = true);

    // Runs a document: `pages` pages, `between(dc, page)` after each page's EndPage; the
    // stream that reached the output file.
    std::string Print(int pages, const _tagCorvixDevMode* dm = nullptr,
                      const std::function<void(HDC, int)>& between = {}, bool abort = false);
    bool WaitQueueEmpty();

    // What each page draws when set, in place of the fixed red rectangle.
    std::function<void(HDC, int)> draw_;

    std::filesystem::path root_;
    std::unique_ptr<corvix::spooler::Service> service_;
};

}  // namespace drvtest
