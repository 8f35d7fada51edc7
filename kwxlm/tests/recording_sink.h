// A job-stream sink that records what the reader hands on: each block as its bytes arrive (the
// way Write Data sends them) and each job-log record.
#pragma once

#include <string>
#include <vector>

#include "kwxlm/jobstream.h"

namespace lmtest {

class RecordingSink : public JobStreamSink {
public:
    JobStreamReader reader{this};
    std::vector<std::string> blocks;   // completed blocks, as sent
    std::vector<std::string> records;  // job-log records
    std::vector<std::string> events;   // "start", "end", "log", "bad"
    std::string current;
    int badResult = 63;

    int CardStarted() override {
        events.push_back("start");
        current.clear();
        return Take();
    }
    int CardData() override { return Take(); }
    void JobLog(const BYTE* record) override {
        events.push_back("log");
        records.emplace_back(reinterpret_cast<const char*>(record), 2574);
    }
    int BadBlock(std::uint64_t) override {
        events.push_back("bad");
        return badResult;
    }

private:
    int Take() {
        const BYTE* b = reader.Block();
        current.append(reinterpret_cast<const char*>(b + reader.BlockSent()),
                       static_cast<std::size_t>(reader.BlockReceived() - reader.BlockSent()));
        reader.MarkSent(reader.BlockReceived() - reader.BlockSent());
        if (reader.BlockComplete()) {
            events.push_back("end");
            blocks.push_back(current);
        }
        return 0;
    }
};

}  // namespace lmtest
