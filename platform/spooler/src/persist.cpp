// The service's state on disk: queues, drivers and printer data under HKLM's print key, and
// each job as its spool file (the data) and shadow file (its record) in the spool folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "base/codepage.h"
#include "service_impl.h"

namespace corvix::spooler::svc {

Key CreateKey(const std::u16string& path) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &h, nullptr) != ERROR_SUCCESS)
        return Key();
    return Key(h);
}

Key OpenKey(const std::u16string& path) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS)
        return Key();
    return Key(h);
}

void PutStr(HKEY k, const char16_t* name, const std::u16string& v) {
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * 2));
}
void PutDword(HKEY k, const char16_t* name, DWORD v) {
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}
void PutBin(HKEY k, const char16_t* name, DWORD type, const std::string& v) {
    RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(v.data()),
                   static_cast<DWORD>(v.size()));
}
void PutMulti(HKEY k, const char16_t* name, const std::vector<std::u16string>& list) {
    std::u16string all;
    for (auto& s : list) {
        all += s;
        all.push_back(0);
    }
    all.push_back(0);
    RegSetValueExW(k, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(all.data()),
                   static_cast<DWORD>(all.size() * 2));
}

bool GetRaw(HKEY k, const char16_t* name, DWORD* type, std::string* out) {
    DWORD cb = 0;
    if (RegQueryValueExW(k, name, nullptr, type, nullptr, &cb) != ERROR_SUCCESS)
        return false;
    out->resize(cb);
    if (RegQueryValueExW(k, name, nullptr, type, reinterpret_cast<BYTE*>(out->data()), &cb) !=
        ERROR_SUCCESS)
        return false;
    out->resize(cb);
    return true;
}

std::u16string GetStr(HKEY k, const char16_t* name) {
    DWORD type = 0;
    std::string raw;
    if (!GetRaw(k, name, &type, &raw))
        return {};
    std::u16string s(raw.size() / 2, u'\0');
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    auto z = s.find(u'\0');
    if (z != std::u16string::npos)
        s.resize(z);
    return s;
}

DWORD GetDword(HKEY k, const char16_t* name, DWORD def) {
    DWORD type = 0;
    std::string raw;
    if (!GetRaw(k, name, &type, &raw) || raw.size() != 4)
        return def;
    DWORD v;
    std::memcpy(&v, raw.data(), 4);
    return v;
}

std::vector<std::u16string> GetMulti(HKEY k, const char16_t* name) {
    DWORD type = 0;
    std::string raw;
    std::vector<std::u16string> out;
    if (!GetRaw(k, name, &type, &raw))
        return out;
    std::u16string s(raw.size() / 2, u'\0');
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    std::size_t at = 0;
    while (at < s.size()) {
        auto z = s.find(u'\0', at);
        if (z == std::u16string::npos)
            z = s.size();
        if (z == at)
            break;
        out.push_back(s.substr(at, z - at));
        at = z + 1;
    }
    return out;
}

std::vector<std::u16string> SubKeys(HKEY k) {
    std::vector<std::u16string> out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[512];
        DWORD cch = 512;
        if (RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.emplace_back(name, cch);
    }
    return out;
}

std::vector<ValueRec> Values(HKEY k) {
    std::vector<ValueRec> out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[512];
        DWORD cch = 512, type = 0, cb = 0;
        if (RegEnumValueW(k, i, name, &cch, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS)
            break;
        ValueRec v;
        v.name.assign(name, cch);
        v.type = type;
        DWORD t2 = 0;
        GetRaw(k, v.name.c_str(), &t2, &v.data);
        out.push_back(std::move(v));
    }
    return out;
}

// ---- queues and jobs ----------------------------------------------------------------------

Queue* ServiceImpl::FindQueue(const std::u16string& name) {
    auto it = queues_.find(Lower(name));
    if (it == queues_.end() || it->second->removed)
        return nullptr;
    return it->second.get();
}

std::u16string ServiceImpl::DataPath(const Queue& q, const std::u16string& keyName) const {
    std::u16string p = kPrinters + u"\\" + q.info.name + u"\\" + kDataKey;
    if (!keyName.empty())
        p += u"\\" + keyName;
    return p;
}

void ServiceImpl::LoadDrivers() {
    Key drivers = OpenKey(kDrivers);
    if (!drivers)
        return;
    for (auto& name : SubKeys(drivers.h)) {
        Key k = OpenKey(kDrivers + u"\\" + name);
        if (!k)
            continue;
        DriverRec d;
        d.name = name;
        d.version = GetDword(k.h, u"Version", 3);
        d.environment = kEnvironment;
        d.driverPath = GetStr(k.h, u"Driver");
        d.dataFile = GetStr(k.h, u"Data File");
        d.configFile = GetStr(k.h, u"Configuration File");
        d.helpFile = GetStr(k.h, u"Help File");
        d.monitorName = GetStr(k.h, u"Monitor");
        d.defaultDatatype = GetStr(k.h, u"Datatype");
        d.dependentFiles = GetMulti(k.h, u"Dependent Files");
        d.previousNames = GetMulti(k.h, u"Previous Names");
        drivers_[Lower(name)] = std::move(d);
    }
}

void ServiceImpl::SaveQueue(const Queue& q) {
    Key k = CreateKey(kPrinters + u"\\" + q.info.name);
    if (!k)
        return;
    const PrinterRec& p = q.info;
    PutStr(k.h, u"Name", p.name);
    PutStr(k.h, u"Share Name", p.share);
    PutStr(k.h, u"Port", p.port);
    PutStr(k.h, u"Printer Driver", p.driver);
    PutStr(k.h, u"Description", p.comment);
    PutStr(k.h, u"Location", p.location);
    PutStr(k.h, u"Separator File", p.sepFile);
    PutStr(k.h, u"Print Processor", p.printProcessor);
    PutStr(k.h, u"Datatype", p.datatype);
    PutStr(k.h, u"Parameters", p.parameters);
    PutDword(k.h, u"Attributes", p.attributes);
    PutDword(k.h, u"Priority", p.priority);
    PutDword(k.h, u"Default Priority", p.defaultPriority);
    PutDword(k.h, u"StartTime", p.startTime);
    PutDword(k.h, u"UntilTime", p.untilTime);
    PutDword(k.h, u"Status", q.paused ? PRINTER_STATUS_PAUSED : 0);
    PutDword(k.h, u"dnsTimeout", p.notSelectedTimeout);
    PutDword(k.h, u"txTimeout", p.retryTimeout);
    if (p.devMode.empty()) {
        RegDeleteValueW(k.h, u"Default DevMode");
    } else {
        PutBin(k.h, u"Default DevMode", REG_BINARY, p.devMode);
    }
    Key users = CreateKey(kPrinters + u"\\" + q.info.name + u"\\PerUserDevModes");
    if (users) {
        for (auto& [uid, dm] : q.userDevModes) {
            std::u16string n = corvix::WidenAscii(std::to_string(uid));
            PutBin(users.h, n.c_str(), REG_BINARY, dm);
        }
    }
}

void ServiceImpl::LoadQueues() {
    Key printers = OpenKey(kPrinters);
    if (!printers)
        return;
    for (auto& name : SubKeys(printers.h)) {
        std::u16string path = kPrinters + u"\\" + name;
        Key k = OpenKey(path);
        if (!k)
            continue;
        auto q = std::make_unique<Queue>();
        PrinterRec& p = q->info;
        p.name = name;
        p.share = GetStr(k.h, u"Share Name");
        p.port = GetStr(k.h, u"Port");
        p.driver = GetStr(k.h, u"Printer Driver");
        p.comment = GetStr(k.h, u"Description");
        p.location = GetStr(k.h, u"Location");
        p.sepFile = GetStr(k.h, u"Separator File");
        p.printProcessor = GetStr(k.h, u"Print Processor");
        p.datatype = GetStr(k.h, u"Datatype");
        p.parameters = GetStr(k.h, u"Parameters");
        p.attributes = GetDword(k.h, u"Attributes", PRINTER_ATTRIBUTE_LOCAL);
        p.priority = GetDword(k.h, u"Priority", 1);
        p.defaultPriority = GetDword(k.h, u"Default Priority", 0);
        p.startTime = GetDword(k.h, u"StartTime", 0);
        p.untilTime = GetDword(k.h, u"UntilTime", 0);
        q->paused = (GetDword(k.h, u"Status", 0) & PRINTER_STATUS_PAUSED) != 0;
        p.notSelectedTimeout = GetDword(k.h, u"dnsTimeout", 15000);
        p.retryTimeout = GetDword(k.h, u"txTimeout", 45000);
        DWORD type = 0;
        GetRaw(k.h, u"Default DevMode", &type, &p.devMode);
        if (Key users = OpenKey(path + u"\\PerUserDevModes")) {
            for (auto& v : Values(users.h)) {
                std::string n = corvix::NarrowAscii(v.name);
                char* end = nullptr;
                unsigned long uid = std::strtoul(n.c_str(), &end, 10);
                if (end && *end == 0 && !n.empty())
                    q->userDevModes[std::uint32_t(uid)] = v.data;
            }
        }
        // Printer data: the base key and every key below it, by their paths.
        std::vector<std::u16string> pending{u""};
        while (!pending.empty()) {
            std::u16string sub = pending.back();
            pending.pop_back();
            Key dk = OpenKey(DataPath(*q, sub));
            if (!dk)
                continue;
            DataKey& d = q->data[Lower(sub)];
            d.name = sub;
            for (auto& v : Values(dk.h))
                d.values[Lower(v.name)] = v;
            for (auto& child : SubKeys(dk.h))
                pending.push_back(sub.empty() ? child : sub + u"\\" + child);
        }
        queues_[Lower(name)] = std::move(q);
    }
}

fs::path ServiceImpl::SplPath(std::uint32_t id) const {
    char n[32];
    std::snprintf(n, sizeof n, "%05u.SPL", id);
    return spoolDir_ / n;
}
fs::path ServiceImpl::ShdPath(std::uint32_t id) const {
    char n[32];
    std::snprintf(n, sizeof n, "%05u.SHD", id);
    return spoolDir_ / n;
}

constexpr std::uint32_t kShdMagic = 0x31444853;  // "SHD1"

void ServiceImpl::SaveJob(const Job& j) {
    Writer w;
    w.U32(kShdMagic);
    j.rec.Put(w);
    w.U32(j.ownerUid);
    w.Str(j.queue);
    w.U64(j.spooled);
    w.U32(j.spooling ? 1 : 0);
    fs::path tmp = ShdPath(j.rec.id);
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string& d = w.Data();
    bool ok = ::write(fd, d.data(), d.size()) == static_cast<ssize_t>(d.size());
    ::close(fd);
    if (ok)
        ::rename(tmp.c_str(), ShdPath(j.rec.id).c_str());
}

void ServiceImpl::LoadJobs() {
    std::error_code ec;
    std::vector<std::pair<SYSTEMTIME, std::unique_ptr<Job>>> found;
    for (auto& e : fs::directory_iterator(spoolDir_, ec)) {
        if (e.path().extension() != ".SHD")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Reader r(d.data(), d.size());
        auto j = std::make_unique<Job>();
        bool good = r.U32() == kShdMagic;
        j->rec.Get(r);
        j->ownerUid = r.U32();
        j->queue = r.Str();
        j->spooled = r.U64();
        bool spooling = r.U32() != 0;
        std::uint32_t id = j->rec.id;
        nextJob_ = std::max(nextJob_, id + 1);
        std::error_code sec;
        auto size = fs::file_size(SplPath(id), sec);
        // A job whose client never finished it is dropped; anything complete is queued again
        // from its first byte (a job cut by a crash prints again).
        if (!good || !r.ok() || spooling || sec || size < j->spooled ||
            FindQueue(j->queue) == nullptr) {
            fs::remove(e.path(), ec);
            fs::remove(SplPath(id), ec);
            continue;
        }
        j->spooling = false;
        j->rec.status &= JOB_STATUS_PAUSED;
        j->rec.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(j->spooled, 0xFFFFFFFFu));
        found.emplace_back(j->rec.submitted, std::move(j));
    }
    std::sort(found.begin(), found.end(),
              [](auto& a, auto& b) { return a.second->rec.id < b.second->rec.id; });
    for (auto& [t, j] : found) {
        Queue* q = FindQueue(j->queue);
        q->jobs.push_back(j->rec.id);
        jobs_[j->rec.id] = std::move(j);
    }
}

void ServiceImpl::RemoveJobLocked(std::uint32_t id) {
    auto it = jobs_.find(id);
    if (it == jobs_.end())
        return;
    Job& j = *it->second;
    j.removed = true;
    auto qit = queues_.find(Lower(j.queue));
    if (qit != queues_.end()) {
        auto& v = qit->second->jobs;
        v.erase(std::remove(v.begin(), v.end(), id), v.end());
    }
    std::error_code ec;
    fs::remove(ShdPath(id), ec);
    fs::remove(SplPath(id), ec);
    for (auto& [hid, h] : handles_)
        if (h->job == id)
            h->job = 0;
    jobs_.erase(it);
    cv_.notify_all();
}

}  // namespace corvix::spooler::svc
