/*
 * Builds a port monitor table whose calls act on one process-wide script instead of a device.
 * Write appends to a byte log, Read hands out queued chunks in order, and the other calls keep
 * counts. A test resets the script, queues replies, runs the transport through the table, then
 * inspects the record. The table's calls lock the script's mutex, since tests use it from several
 * threads.
 */
#include "scripted_monitor.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/winerror.h"

namespace lmtest {
namespace {

int g_port;  // the one port handle

BOOL OpenPort(HANDLE, LPWSTR, PHANDLE h) {
    std::lock_guard lock(Scripted().mu);
    ++Scripted().opens;
    *h = &g_port;
    return TRUE;
}
BOOL StartDoc(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) {
    int delay = 0;
    {
        // The delay is copied and the lock dropped before sleeping, so other calls can reach the
        // script meanwhile.
        std::lock_guard lock(Scripted().mu);
        delay = Scripted().startDocDelayMs;
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard lock(Scripted().mu);
    ++Scripted().startDocs;
    if (Scripted().refuseStartDoc) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    return TRUE;
}
BOOL Write(HANDLE, LPBYTE buf, DWORD cb, LPDWORD written) {
    std::lock_guard lock(Scripted().mu);
    Scripted().written.append(reinterpret_cast<const char*>(buf), cb);
    *written = cb;
    return TRUE;
}
BOOL Read(HANDLE, LPBYTE buf, DWORD cap, LPDWORD got) {
    std::lock_guard lock(Scripted().mu);
    Script& s = Scripted();
    ++s.readCalls;
    *got = 0;
    if (s.reads.empty())
        return TRUE;  // nothing within the time-out
    std::string& next = s.reads.front();
    // A chunk larger than cap takes several calls: 40 bytes read with cap 32 give 32, then 8. Two
    // chunks are never joined in one call.
    const std::size_t n = std::min<std::size_t>(cap, next.size());
    std::memcpy(buf, next.data(), n);
    next.erase(0, n);
    if (next.empty())
        s.reads.pop_front();
    *got = static_cast<DWORD>(n);
    s.bytesRead += n;
    return TRUE;
}
BOOL EndDoc(HANDLE) {
    std::lock_guard lock(Scripted().mu);
    ++Scripted().endDocs;
    return TRUE;
}
BOOL Close(HANDLE) {
    std::lock_guard lock(Scripted().mu);
    ++Scripted().closes;
    return TRUE;
}

MONITOR2 MakeTable() {
    MONITOR2 t{};
    t.cbSize = sizeof t;
    t.pfnOpenPort = OpenPort;
    t.pfnStartDocPort = StartDoc;
    t.pfnWritePort = Write;
    t.pfnReadPort = Read;
    t.pfnEndDocPort = EndDoc;
    t.pfnClosePort = Close;
    return t;
}

}  // namespace

Script& Scripted() {
    static Script s;
    return s;
}

const MONITOR2& ScriptedTable() {
    static const MONITOR2 t = MakeTable();
    return t;
}

void Script::Reset() {
    std::lock_guard lock(mu);
    written.clear();
    reads.clear();
    readCalls = 0;
    bytesRead = 0;
    startDocs = endDocs = opens = closes = 0;
    refuseStartDoc = false;
    startDocDelayMs = 0;
}

std::string ReplyHeader(BYTE command, DWORD value, DWORD payloadLength, WORD commandError) {
    std::string h(32, '\0');
    h[4] = static_cast<char>(command);
    std::memcpy(&h[13], &commandError, 2);
    std::memcpy(&h[24], &value, 4);
    std::memcpy(&h[28], &payloadLength, 4);
    return h;
}

void Script::Reply(BYTE command, DWORD value, const std::string& payload, std::size_t piece,
                   WORD commandError) {
    std::string all =
        ReplyHeader(command, value, static_cast<DWORD>(payload.size()), commandError) + payload;
    std::lock_guard lock(mu);
    // Piece 0 cuts at the header's end: a 9-byte payload queues chunks of 32 and 9. Any other size
    // ignores that boundary: piece 5 cuts the same 41 bytes into eight chunks of 5 and one of 1.
    if (piece == 0) {
        reads.push_back(all.substr(0, 32));
        if (all.size() > 32)
            reads.push_back(all.substr(32));
        return;
    }
    for (std::size_t i = 0; i < all.size(); i += piece)
        reads.push_back(all.substr(i, piece));
}

}  // namespace lmtest
