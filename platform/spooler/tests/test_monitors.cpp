/*
 * Two in-process monitors that share one State behind Get(): a port monitor that stores what is
 * written to it, and a language monitor that wraps a port and passes each document call on to it.
 * A write through the language monitor runs LmWrite, then PmWrite, which lands the bytes in State
 * under the job that StartDoc gave the port. Tests script State beforehand and read it afterwards,
 * while calls may arrive on other threads, so the entries touch it under mu. Hooks are the
 * exception: they are copied under mu and run after it is released.
 */
#include "test_monitors.h"

#include <cstring>

#include "spooler/service.h"

namespace testmon {

// One State for the whole process, built on first use. It outlives each opened port, so what one
// test leaves behind stays until Reset.
State& Get() {
    static State s;
    return s;
}

void State::Reset() {
    std::lock_guard lock(mu);
    calls.clear();
    received.clear();
    lastDocData.clear();
    zeroWrites = 0;
    hold = false;
    holding = false;
    writeLimit = 0;
    discard = false;
    discarded = 0;
    onWrite = nullptr;
    onEndDoc = nullptr;
    onGetData = nullptr;
    answers.clear();
    endDocs = 0;
}

// Takes mu itself, so a caller must not hold it; the mutex is not recursive. Names match exactly:
// "StartDoc" counts document starts, while opens are recorded as "PmOpen".
int State::Count(const std::string& what) {
    std::lock_guard lock(mu);
    int n = 0;
    for (auto& c : calls)
        n += c.what == what;
    return n;
}

namespace {

// Lives from PmOpenPort to PmClose and is the port's handle. The job stays 0 until PmStartDoc sets
// it, and later writes are filed under it.
struct PmPort {
    std::u16string name;
    DWORD job = 0;
};

const char16_t* kPorts[] = {u"TEST1:", u"TEST2:"};

// Fills the buffer with two fixed records followed by their strings, whose pointers lead back into
// that buffer. With 8-byte pointers, level 1 needs 2 * 8 for the records and 2 * 14 for the names,
// 44 bytes in all. A null or short buffer gets the size in needed and ERROR_INSUFFICIENT_BUFFER.
BOOL PmEnumPorts(HANDLE, LPWSTR, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                 LPDWORD returned) {
    std::size_t fixed = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
    std::size_t total = 2 * fixed;
    for (auto* p : kPorts)
        total += (std::u16string(p).size() + 1) * 2;
    *needed = static_cast<DWORD>(total);
    *returned = 0;
    if (buf == nullptr || cb < total) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::size_t tail = 2 * fixed;
    for (int i = 0; i < 2; ++i) {
        PORT_INFO_2W v{};
        std::u16string n(kPorts[i]);
        v.pPortName = reinterpret_cast<WCHAR*>(buf + tail);
        std::memcpy(buf + tail, n.c_str(), (n.size() + 1) * 2);
        tail += (n.size() + 1) * 2;
        // Copies only the first `fixed` bytes. Both record types begin with the port name pointer,
        // so level 1 takes just that pointer from the larger record.
        std::memcpy(buf + i * fixed, &v, fixed);
    }
    *returned = 2;
    return TRUE;
}

void Note(const char* what) {
    auto& s = Get();
    std::lock_guard lock(s.mu);
    s.calls.push_back({what, std::this_thread::get_id(), 0, {}});
}

BOOL PmOpenPort(HANDLE, LPWSTR name, PHANDLE h) {
    Note("PmOpen");
    *h = new PmPort{name, 0};
    return TRUE;
}

BOOL PmStartDoc(HANDLE h, LPWSTR, DWORD job, DWORD, LPBYTE) {
    auto* p = static_cast<PmPort*>(h);
    p->job = job;
    auto& s = Get();
    std::lock_guard lock(s.mu);
    s.calls.push_back({"StartDoc", std::this_thread::get_id(), job, {}});
    // Only the last document's bytes start afresh. The bytes in received stay, so several
    // documents of one job add up there.
    s.lastDocData.clear();
    return TRUE;
}

// The order is: record the call, run the hook, wait while held, then take the bytes. A test can
// therefore see a "Write" in calls before its data is in received.
BOOL PmWrite(HANDLE h, LPBYTE buf, DWORD cb, LPDWORD written) {
    auto* p = static_cast<PmPort*>(h);
    auto& s = Get();
    std::function<void(DWORD)> hook;
    {
        std::unique_lock lock(s.mu);
        s.calls.push_back({"Write", std::this_thread::get_id(), p->job, {}});
        hook = s.onWrite;
    }
    // Runs without mu, so the hook may itself call Count or change State without deadlocking.
    if (hook)
        hook(p->job);
    std::unique_lock lock(s.mu);
    if (s.hold) {
        s.holding = true;
        s.cv.notify_all();
        // The wait gives up mu while it sleeps, which lets the test inspect State and clear hold.
        // The predicate is tested again at each wakeup.
        s.cv.wait(lock, [&] { return !s.hold; });
        s.holding = false;
    }
    // Reports success with nothing taken, which differs from a failed write: the caller gets TRUE
    // and a count of 0.
    if (s.zeroWrites > 0) {
        --s.zeroWrites;
        *written = 0;
        return TRUE;
    }
    DWORD n = cb;
    // With a limit of 4 and 10 bytes offered, 4 are stored and reported, and the remaining 6 are
    // the caller's to send again. A limit of 0 skips this cut.
    if (s.writeLimit && n > s.writeLimit)
        n = static_cast<DWORD>(s.writeLimit);
    if (s.discard) {
        s.discarded += n;
    } else {
        s.received[p->job].append(reinterpret_cast<const char*>(buf), n);
        s.lastDocData.append(reinterpret_cast<const char*>(buf), n);
    }
    *written = n;
    s.cv.notify_all();
    return TRUE;
}

BOOL PmRead(HANDLE, LPBYTE, DWORD, LPDWORD got) {
    *got = 0;
    return TRUE;
}

BOOL PmEndDoc(HANDLE h) {
    auto* p = static_cast<PmPort*>(h);
    auto& s = Get();
    std::function<void(DWORD)> hook;
    {
        std::lock_guard lock(s.mu);
        s.calls.push_back({"EndDoc", std::this_thread::get_id(), p->job, {}});
        hook = s.onEndDoc;
    }
    if (hook)
        hook(p->job);
    std::lock_guard lock(s.mu);
    // Counted after the hook has returned, so a test waiting on cv for endDocs knows that the hook
    // is finished, too.
    ++s.endDocs;
    s.cv.notify_all();
    return TRUE;
}

BOOL PmClose(HANDLE h) {
    Note("PmClose");
    delete static_cast<PmPort*>(h);
    return TRUE;
}

VOID PmShutdown(HANDLE) {
    Note("ShutdownPM");
}
VOID LmShutdown(HANDLE) {
    Note("ShutdownLM");
}

MONITOR2 g_pm{};

LPMONITOR2 InitPm(PMONITORINIT, PHANDLE hMonitor) {
    // Rebuilt at each call, so entries not assigned below are null. The handle is the table
    // itself; the port functions ignore it.
    g_pm = MONITOR2{};
    g_pm.cbSize = sizeof(MONITOR2);
    g_pm.pfnEnumPorts = PmEnumPorts;
    g_pm.pfnOpenPort = PmOpenPort;
    g_pm.pfnStartDocPort = PmStartDoc;
    g_pm.pfnWritePort = PmWrite;
    g_pm.pfnReadPort = PmRead;
    g_pm.pfnEndDocPort = PmEndDoc;
    g_pm.pfnClosePort = PmClose;
    g_pm.pfnShutdown = PmShutdown;
    *hMonitor = &g_pm;
    return &g_pm;
}

// The language monitor: documents pass through to the wrapped port.
struct LmPort {
    HANDLE wrapped = nullptr;
    MONITOR2 pm{};
};

BOOL LmOpenPortEx(HANDLE, HANDLE hPmMonitor, LPWSTR port, LPWSTR, PHANDLE h, MONITOR2* pm) {
    if (pm == nullptr || pm->pfnOpenPort == nullptr || pm->pfnWritePort == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The wrapped port is the language monitor's to open and close.
    HANDLE wrapped = nullptr;
    if (!pm->pfnOpenPort(hPmMonitor, port, &wrapped))
        return FALSE;
    auto* p = new LmPort;
    p->wrapped = wrapped;
    // The table is copied by value, so later calls on this port do not depend on the caller's pm
    // staying alive.
    p->pm = *pm;
    *h = p;
    return TRUE;
}

BOOL LmStartDoc(HANDLE h, LPWSTR printer, DWORD job, DWORD level, LPBYTE info) {
    auto* p = static_cast<LmPort*>(h);
    return p->pm.pfnStartDocPort(p->wrapped, printer, job, level, info);
}
BOOL LmWrite(HANDLE h, LPBYTE buf, DWORD cb, LPDWORD written) {
    auto* p = static_cast<LmPort*>(h);
    return p->pm.pfnWritePort(p->wrapped, buf, cb, written);
}
BOOL LmRead(HANDLE h, LPBYTE buf, DWORD cb, LPDWORD got) {
    auto* p = static_cast<LmPort*>(h);
    return p->pm.pfnReadPort(p->wrapped, buf, cb, got);
}
BOOL LmEndDoc(HANDLE h) {
    auto* p = static_cast<LmPort*>(h);
    return p->pm.pfnEndDocPort(p->wrapped);
}
BOOL LmClose(HANDLE h) {
    auto* p = static_cast<LmPort*>(h);
    // The wrapped port is closed first, because its handle and its close function are both held in
    // p.
    BOOL r = p->pm.pfnClosePort ? p->pm.pfnClosePort(p->wrapped) : TRUE;
    delete p;
    return r;
}

BOOL LmGetData(HANDLE, DWORD, LPWSTR name, LPWSTR, DWORD, LPWSTR out, DWORD cbOut, LPDWORD count) {
    auto& s = Get();
    std::function<void()> hook;
    DataAnswer a;
    bool found = false;
    {
        std::lock_guard lock(s.mu);
        s.calls.push_back({"GetData", std::this_thread::get_id(), 0, name ? name : u""});
        hook = s.onGetData;
        auto it = s.answers.find(name ? name : u"");
        if (it != s.answers.end()) {
            // A copy, since the test may change the script once mu is released. The hook runs
            // after this lookup, so an answer it sets applies from the next request on.
            a = it->second;
            found = true;
        }
    }
    if (hook)
        hook();
    if (name && std::u16string(name) == u"ClientUid") {
        // Whom the request serves, as the service tells the monitor.
        DWORD uid = SplThreadClientUid();
        *count = sizeof uid;
        if (out && cbOut >= sizeof uid)
            std::memcpy(out, &uid, sizeof uid);
        return TRUE;
    }
    if (!found)
        return TRUE;  // not a request of this monitor
    // With touchCount off, the caller's count keeps its old value, on success and on failure
    // alike.
    if (a.touchCount)
        *count = a.count;
    if (!a.result) {
        SetLastError(a.lastError);
        return FALSE;
    }
    // All or nothing: data that does not fit is left out and the call still returns TRUE. The
    // count comes from the script, not from the size of data.
    if (out && cbOut >= a.data.size())
        std::memcpy(out, a.data.data(), a.data.size());
    return TRUE;
}

MONITOR2 g_lm{};

LPMONITOR2 InitLm(PMONITORINIT, PHANDLE hMonitor) {
    g_lm = MONITOR2{};
    g_lm.cbSize = sizeof(MONITOR2);
    g_lm.pfnOpenPortEx = LmOpenPortEx;
    g_lm.pfnStartDocPort = LmStartDoc;
    g_lm.pfnWritePort = LmWrite;
    g_lm.pfnReadPort = LmRead;
    g_lm.pfnEndDocPort = LmEndDoc;
    g_lm.pfnClosePort = LmClose;
    g_lm.pfnGetPrinterDataFromPort = LmGetData;
    g_lm.pfnShutdown = LmShutdown;
    *hMonitor = &g_lm;
    return &g_lm;
}

}  // namespace

void Register() {
    corvix::spooler::RegisterMonitorEntry(u"testpm.dll", &InitPm);
    corvix::spooler::RegisterMonitorEntry(u"testlm.dll", &InitLm);
}

}  // namespace testmon
