// Kept in the client library: monitors the service loads link to it, so the hook and the
// thread's identity exist once in the process whoever calls them.
#include "serviceapi.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "spooler/winsplp.h"

namespace corvix::spooler {
namespace {

std::atomic<InProcessDispatch> g_dispatch{nullptr};
std::atomic<void*> g_dispatchCtx{nullptr};

thread_local bool tl_hasClient = false;
thread_local Identity tl_client;

// The tokens RevertToPrinterSelf gave out and ImpersonatePrinterClient has not taken back.
std::mutex g_tokensMu;
std::set<Identity*>& Tokens() {
    static std::set<Identity*> tokens;
    return tokens;
}

}  // namespace

void SetInProcessDispatch(InProcessDispatch fn, void* ctx) {
    g_dispatchCtx.store(ctx);
    g_dispatch.store(fn);
}

InProcessDispatch CurrentInProcessDispatch(void** ctx) {
    InProcessDispatch fn = g_dispatch.load();
    if (ctx)
        *ctx = g_dispatchCtx.load();
    return fn;
}

void SetThreadClient(const Identity* who) {
    tl_hasClient = who != nullptr;
    if (who)
        tl_client = *who;
}

Identity ThreadClient() {
    if (tl_hasClient)
        return tl_client;
    Identity self;
    self.uid = static_cast<std::uint32_t>(::getuid());
    self.gid = static_cast<std::uint32_t>(::getgid());
    self.pid = static_cast<std::int32_t>(::getpid());
    return self;
}

}  // namespace corvix::spooler

using namespace corvix::spooler;

extern "C" {

HANDLE RevertToPrinterSelf() {
    auto* token = new Identity(ThreadClient());
    {
        std::lock_guard lock(g_tokensMu);
        Tokens().insert(token);
    }
    SetThreadClient(nullptr);
    return token;
}

BOOL ImpersonatePrinterClient(HANDLE hToken) {
    auto* token = static_cast<Identity*>(hToken);
    {
        std::lock_guard lock(g_tokensMu);
        if (hToken == nullptr || Tokens().erase(token) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    SetThreadClient(token);
    delete token;
    return TRUE;
}

DWORD SplThreadClientUid() {
    return ThreadClient().uid;
}
DWORD SplThreadClientGid() {
    return ThreadClient().gid;
}

}  // extern "C"
