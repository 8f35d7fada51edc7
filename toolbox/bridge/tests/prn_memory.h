// A saved job-stream file in memory and a writer that records every page, for the file walker.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../src/jobs/prn_walker.h"

namespace bridgetest {

// Holds a whole file as a string with one read position, which Read advances and Rewind sets back
// for another pass, and gathers written bytes into one string per started page.
class MemorySource : public corvix::bridge::prn::Source {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    bool Read(BYTE* buffer, DWORD n, DWORD* got) override {
        // Gives at most what is left; at the end the read succeeds with a count of 0.
        const std::size_t k = std::min<std::size_t>(n, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, k);
        at_ += k;
        *got = static_cast<DWORD>(k);
        return true;
    }
    bool Rewind() override {
        at_ = 0;
        return true;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

class RecordingSink : public corvix::bridge::prn::Sink {
public:
    bool StartPage() override {
        pages.emplace_back();
        return true;
    }
    void Write(const BYTE* data, std::size_t size) override {
        // Needs an earlier StartPage, since back() on an empty list is undefined.
        pages.back().append(reinterpret_cast<const char*>(data), size);
    }
    void EndPage() override {}
    std::vector<std::string> pages;
};

}  // namespace bridgetest
