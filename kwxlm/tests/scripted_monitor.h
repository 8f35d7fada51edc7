// A wrapped port monitor for the transport's tests: it records every byte written and answers
// reads from a script of reply bytes, in the read sizes the script gives.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "spooler/winsplp.h"

namespace lmtest {

struct Script {
    std::mutex mu;
    std::string written;
    std::deque<std::string> reads;  // one entry per ReadPort call (empty: nothing came)
    int readCalls = 0;
    std::size_t bytesRead = 0;
    int startDocs = 0, endDocs = 0, opens = 0, closes = 0;
    bool refuseStartDoc = false;
    int startDocDelayMs = 0;  // StartDocPort takes this long
    void Reset();
    // Queues a reply header (and payload) to come back in pieces of at most `piece` bytes.
    void Reply(BYTE command, DWORD value, const std::string& payload, std::size_t piece = 0,
               WORD commandError = 0);
};

Script& Scripted();
const MONITOR2& ScriptedTable();

// A 32-byte reply header.
std::string ReplyHeader(BYTE command, DWORD value, DWORD payloadLength, WORD commandError = 0);

}  // namespace lmtest
