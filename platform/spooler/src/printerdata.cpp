// Requests on printer data: values with and without keys, read through the language monitor
// first where the request has no key.
#include <algorithm>

#include "service_impl.h"

namespace corvix::spooler::svc {

// Every path writes the same three fields, type, needed size and data, so the answer is complete
// even when the return code is an error. The lock is taken twice, because the language monitor is
// called in between without it.
DWORD ServiceImpl::OpGetData(SHandle& h, Reader& r, Writer& w) {
    bool keyed = r.U32() != 0;
    bool present = false;
    std::u16string key = r.OptStr(&present);
    std::u16string value = r.OptStr(&present);
    DWORD size = r.U32();
    bool hasBuf = r.U32() != 0;
    auto reply = [&](DWORD type, DWORD needed, std::string_view data) {
        w.U32(type);
        w.U32(needed);
        w.Bytes(data.data(), data.size());
    };
    if (!r.AtEnd() || size > kMaxValue || key.size() > 1024 || value.size() > 1024) {
        reply(0, 0, {});
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string port;
    {
        // Just the port name leaves this block. The queue pointer is not kept past the lock, which
        // is why the queue is looked up again further down.
        std::lock_guard lock(mu_);
        Queue* q = FindQueue(h.queue);
        if (q == nullptr) {
            reply(0, 0, {});
            return ERROR_INVALID_HANDLE;
        }
        // A pooled queue's requests go to the monitor of its first port.
        const auto ports = PoolPorts(q->info.port);
        port = ports.empty() ? u"" : ports.front();
    }
    // A read without a key goes to the language monitor first.
    if (!keyed) {
        // Without a binding, a language monitor or this entry in its table, the request falls
        // through to the stored values.
        auto b = BindingOf(port);
        if (b && b->lm && b->lm->table.pfnGetPrinterDataFromPort) {
            // The size is in bytes and the buffer in WCHARs: half the size rounded up, plus one
            // spare. A size of 5 gives (5 + 1) / 2 + 1 = 4 WCHARs, or 8 bytes.
            std::vector<WCHAR> out(hasBuf ? (size + 1) / 2 + 1 : 0);
            // A marker for a count the monitor did not write. Success with the marker still in
            // place is taken as no answer, and the stored values are tried.
            DWORD count = kUntouched;
            SetLastError(0);
            BOOL ok = b->lm->table.pfnGetPrinterDataFromPort(b->hLm, 0, value.data(), nullptr, 0,
                                                             hasBuf ? out.data() : nullptr,
                                                             hasBuf ? size : 0, &count);
            if (!ok) {
                DWORD e = GetLastError();
                if (e == 0)
                    e = ERROR_INVALID_FUNCTION;
                reply(REG_BINARY, count == kUntouched ? 0 : count, {});
                return e;
            }
            if (count != kUntouched) {
                // The count may be larger than the caller's buffer. With a count of 20 and a size
                // of 8, 8 bytes are sent while the needed size still says 20.
                std::size_t n = hasBuf ? std::min<std::size_t>(count, size) : 0;
                reply(REG_BINARY, count,
                      std::string_view(reinterpret_cast<const char*>(out.data()), n));
                return 0;
            }
        }
    }
    std::lock_guard lock(mu_);
    // The queue may have gone while the monitor was being asked.
    Queue* q = FindQueue(h.queue);
    if (q == nullptr) {
        reply(0, 0, {});
        return ERROR_INVALID_HANDLE;
    }
    // Requests without a key and requests naming kDataKey share one entry; other keys are found by
    // their lower-cased name.
    std::u16string k = keyed && !corvix::IEquals(key, kDataKey) ? Lower(key) : u"";
    auto kit = q->data.find(k);
    if (kit == q->data.end()) {
        reply(0, 0, {});
        return ERROR_FILE_NOT_FOUND;
    }
    auto vit = kit->second.values.find(Lower(value));
    if (vit == kit->second.values.end()) {
        reply(0, 0, {});
        return ERROR_FILE_NOT_FOUND;
    }
    const ValueRec& v = vit->second;
    DWORD need = static_cast<DWORD>(v.data.size());
    if (!hasBuf || size == 0) {  // a size query of a value that exists
        reply(v.type, need, {});
        return 0;
    }
    // Nothing is sent in part: the caller gets the type and the needed size, and can ask again
    // with a larger buffer.
    if (size < need) {
        reply(v.type, need, {});
        return ERROR_MORE_DATA;
    }
    reply(v.type, need, v.data);
    return 0;
}

// Adds or replaces one value, first in the store and then in memory, under one hold of mu_ so that
// no other request sees the two differ.
DWORD ServiceImpl::OpSetData(SHandle& h, Reader& r) {
    bool keyed = r.U32() != 0;
    bool present = false;
    std::u16string key = r.OptStr(&present);
    ValueRec v;
    v.name = r.OptStr(&present);
    v.type = r.U32();
    v.data = r.Bytes();
    if (!r.AtEnd() || v.data.size() > kMaxValue || key.size() > 1024 || v.name.size() > 1024)
        return ERROR_INVALID_PARAMETER;
    if (keyed && key.empty())
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    if (q == nullptr)
        return ERROR_INVALID_HANDLE;
    std::u16string k = keyed && !corvix::IEquals(key, kDataKey) ? key : u"";
    auto dit = q->data.find(Lower(k));
    // A key that exists keeps its first spelling. Setting a value under "foo" after "Foo" was
    // created writes to "Foo" in the store.
    std::u16string keyName =
        dit != q->data.end() && !dit->second.name.empty() ? dit->second.name : k;
    if (dit != q->data.end()) {
        auto it = dit->second.values.find(Lower(v.name));
        if (it != dit->second.values.end()) {
            v.name = it->second.name;  // the first spelling stays
            // Requests write the same empty value again and again; the store is left alone
            // then.
            if (it->second.type == v.type && it->second.data == v.data)
                return 0;
        }
    }
    // The store first: memory shows only what a restart will show.
    Key rk;
    LSTATUS rc = CreateKey(DataPath(*q, keyName), &rk);
    if (rc == ERROR_SUCCESS)
        rc = Writes{rk}.Bin(v.name, v.type, v.data).rc;
    if (rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    // This creates the entry when the key is new, so it must follow the store write; a failed
    // write then leaves no empty key in memory.
    DataKey& d = q->data[Lower(k)];
    d.name = keyName;
    d.values[Lower(v.name)] = v;
    return 0;
}

// There is no keyed flag here: naming kDataKey reaches the values that requests without a key set.
DWORD ServiceImpl::OpEnumData(SHandle& h, Reader& r, Writer& w) {
    bool present = false;
    std::u16string key = r.OptStr(&present);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    if (q == nullptr)
        return ERROR_INVALID_HANDLE;
    std::u16string k = corvix::IEquals(key, kDataKey) ? u"" : Lower(key);
    auto it = q->data.find(k);
    if (it == q->data.end())
        return ERROR_FILE_NOT_FOUND;
    // The count precedes the values. A key that exists with no values answers 0, not an error.
    w.U32(static_cast<std::uint32_t>(it->second.values.size()));
    for (auto& [n, v] : it->second.values)
        v.Put(w);
    return 0;
}

DWORD ServiceImpl::OpDeleteData(SHandle& h, Reader& r) {
    bool keyed = r.U32() != 0;
    bool present = false;
    std::u16string key = r.OptStr(&present);
    std::u16string value = r.OptStr(&present);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    if (q == nullptr)
        return ERROR_INVALID_HANDLE;
    std::u16string k = keyed && !corvix::IEquals(key, kDataKey) ? Lower(key) : u"";
    auto it = q->data.find(k);
    if (it == q->data.end())
        return ERROR_FILE_NOT_FOUND;
    auto vit = it->second.values.find(Lower(value));
    if (vit == it->second.values.end())
        return ERROR_FILE_NOT_FOUND;
    Key rk;
    LSTATUS rc = OpenKey(DataPath(*q, it->second.name), &rk);
    if (rc == ERROR_SUCCESS)
        rc = Writes{rk}.Delete(vit->second.name).rc;
    // A key or value already missing from the store counts as deleted, so memory can catch up with
    // it. Another failure leaves the value in memory.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return static_cast<DWORD>(rc);
    // The key's entry stays after its last value goes, so OpEnumData then answers a count of 0
    // rather than ERROR_FILE_NOT_FOUND.
    it->second.values.erase(vit);
    return 0;
}

}  // namespace corvix::spooler::svc
