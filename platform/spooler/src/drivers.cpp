// Requests on printer drivers: add (copying the files into the driver folder), enumerate, get
// a queue's driver and delete.
#include <set>

#include "base/codepage.h"
#include "base/paths.h"
#include "service_impl.h"

namespace corvix::spooler::svc {

DWORD ServiceImpl::OpAddDriver(Reader& r) {
    DriverRec d;
    d.Get(r);
    DWORD flags = r.U32();
    (void)flags;
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    if (!d.environment.empty() && !corvix::IEquals(d.environment, kEnvironment))
        return ERROR_INVALID_ENVIRONMENT;
    if (!ValidDllName(d.name))
        return ERROR_INVALID_PARAMETER;
    d.environment = kEnvironment;
    if (d.version == 0)
        d.version = 3;
    // Files given by a path elsewhere are copied into the driver folder; every path the
    // driver keeps names the file there.
    std::u16string dir = corvix::SpoolerDriverDirectory();
    fs::path folder = corvix::SpoolerDriverFolder();
    auto place = [&](std::u16string& file) -> DWORD {
        if (file.empty())
            return 0;
        auto cut = file.find_last_of(u"\\/");
        std::u16string base = cut == std::u16string::npos ? file : file.substr(cut + 1);
        if (!ValidDllName(base))
            return ERROR_INVALID_PARAMETER;
        if (cut != std::u16string::npos) {
            fs::path src = corvix::MapWindowsPath(file);
            fs::path dst = folder / corvix::Utf16ToUtf8(base);
            std::error_code ec;
            if (!src.empty() && fs::exists(src, ec) &&
                !fs::equivalent(src.parent_path(), folder, ec)) {
                fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
                if (ec)
                    return ERROR_ACCESS_DENIED;
            }
        }
        file = dir + base;
        return 0;
    };
    for (auto* f : {&d.driverPath, &d.dataFile, &d.configFile, &d.helpFile})
        if (DWORD e = place(*f))
            return e;
    for (auto& f : d.dependentFiles)
        if (DWORD e = place(f))
            return e;
    if (d.monitorName.size() > 0 && !ValidDllName(d.monitorName))
        return ERROR_INVALID_PARAMETER;
    Key k = CreateKey(kDrivers + u"\\" + d.name);
    if (!k)
        return ERROR_ACCESS_DENIED;
    PutDword(k.h, u"Version", d.version);
    PutStr(k.h, u"Driver", d.driverPath);
    PutStr(k.h, u"Data File", d.dataFile);
    PutStr(k.h, u"Configuration File", d.configFile);
    PutStr(k.h, u"Help File", d.helpFile);
    PutStr(k.h, u"Monitor", d.monitorName);
    PutStr(k.h, u"Datatype", d.defaultDatatype);
    PutMulti(k.h, u"Dependent Files", d.dependentFiles);
    PutMulti(k.h, u"Previous Names", d.previousNames);
    std::lock_guard lock(mu_);
    drivers_[Lower(d.name)] = d;
    return 0;
}

DWORD ServiceImpl::OpEnumDrivers(Reader& r, Writer& w) {
    bool present = false;
    std::u16string env = r.OptStr(&present);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    if (!env.empty() && !corvix::IEquals(env, kEnvironment) && !corvix::IEquals(env, u"all"))
        return ERROR_INVALID_ENVIRONMENT;
    std::lock_guard lock(mu_);
    w.U32(static_cast<std::uint32_t>(drivers_.size()));
    for (auto& [k, d] : drivers_)
        d.Put(w);
    return 0;
}

DWORD ServiceImpl::OpGetDriver(SHandle& h, Reader& r, Writer& w) {
    bool present = false;
    std::u16string env = r.OptStr(&present);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    if (!env.empty() && !corvix::IEquals(env, kEnvironment))
        return ERROR_INVALID_ENVIRONMENT;
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(h.queue);
    if (q == nullptr)
        return ERROR_INVALID_HANDLE;
    auto d = drivers_.find(Lower(q->info.driver));
    if (d == drivers_.end())
        return ERROR_UNKNOWN_PRINTER_DRIVER;
    d->second.Put(w);
    return 0;
}

DWORD ServiceImpl::OpDeleteDriver(Reader& r) {
    bool present = false;
    std::u16string env = r.OptStr(&present);
    std::u16string name = r.OptStr(&present);
    DWORD flags = r.U32();
    DWORD version = r.U32();
    (void)version;
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    if (!env.empty() && !corvix::IEquals(env, kEnvironment))
        return ERROR_INVALID_ENVIRONMENT;
    DriverRec d;
    {
        std::lock_guard lock(mu_);
        auto it = drivers_.find(Lower(name));
        if (it == drivers_.end())
            return ERROR_UNKNOWN_PRINTER_DRIVER;
        for (auto& [k, q] : queues_)
            if (!q->removed && corvix::IEquals(q->info.driver, name))
                return ERROR_PRINTER_DRIVER_IN_USE;
        d = it->second;
        drivers_.erase(it);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kDrivers + u"\\" + d.name).c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kDrivers + u"\\" + d.name).c_str());
    if (flags & (DPD_DELETE_ALL_FILES | DPD_DELETE_UNUSED_FILES)) {
        std::set<std::u16string> used;
        {
            std::lock_guard lock(mu_);
            for (auto& [k, o] : drivers_) {
                for (auto* f : {&o.driverPath, &o.dataFile, &o.configFile, &o.helpFile})
                    used.insert(Lower(*f));
                for (auto& f : o.dependentFiles)
                    used.insert(Lower(f));
            }
        }
        std::vector<std::u16string> files{d.driverPath, d.dataFile, d.configFile, d.helpFile};
        files.insert(files.end(), d.dependentFiles.begin(), d.dependentFiles.end());
        for (auto& f : files) {
            if (f.empty() || used.count(Lower(f)))
                continue;
            fs::path p = corvix::MapWindowsPath(f);
            std::error_code ec;
            if (!p.empty())
                fs::remove(p, ec);
        }
    }
    return 0;
}

}  // namespace corvix::spooler::svc
