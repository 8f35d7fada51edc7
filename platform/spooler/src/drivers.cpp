// Requests on printer drivers: add (copying the files into the driver folder), enumerate, get
// a queue's driver and delete.
#include <set>

#include "base/codepage.h"
#include "base/paths.h"
#include "service_impl.h"

namespace corvix::spooler::svc {

// Keeps each driver record twice: as a key below kDrivers and as an entry of drivers_, which is
// keyed by the lowercase name and guarded by mu_. Adding places the files first, then writes the
// key and changes the map last, so a failure on the way leaves the map as it was. Deleting removes
// the key, then the entry, and then the files if asked. Each handler reads its whole request and
// refuses leftover bytes before it acts.
DWORD ServiceImpl::OpAddDriver(Reader& r) {
    DriverRec d;
    d.Get(r);
    DWORD flags = r.U32();
    (void)flags;
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    if (!d.environment.empty() && !corvix::IEquals(d.environment, kEnvironment))
        return ERROR_INVALID_ENVIRONMENT;
    // The name becomes the last part of the registry key's path below, so it is checked before
    // anything is copied.
    if (!ValidDllName(d.name))
        return ERROR_INVALID_PARAMETER;
    d.environment = kEnvironment;
    if (d.version == 0)
        d.version = 3;
    // Files given by a path elsewhere are copied into the driver folder; every path the
    // driver keeps names the file there, and every file it names must be there.
    std::u16string dir = corvix::SpoolerDriverDirectory();
    fs::path folder = corvix::SpoolerDriverFolder();
    // Puts one file in place and rewrites its path. For example, C:\temp\foo.dll is copied to
    // foo.dll in the driver folder and becomes dir followed by foo.dll. An empty path means the
    // driver has no such file and is accepted.
    auto place = [&](std::u16string& file) -> DWORD {
        if (file.empty())
            return 0;
        auto cut = file.find_last_of(u"\\/");
        std::u16string base = cut == std::u16string::npos ? file : file.substr(cut + 1);
        if (!ValidDllName(base))
            return ERROR_INVALID_PARAMETER;
        fs::path dst = folder / corvix::Utf16ToUtf8(base);
        std::error_code ec;
        // A bare name has no source to copy from, so it must already be in the folder to pass the
        // check further down.
        if (cut != std::u16string::npos) {
            fs::path src = corvix::MapWindowsPath(file);
            // A source that is already in the folder is not copied onto itself. A missing source
            // is no error yet: the check on dst decides, and passes if the folder holds a file of
            // that name.
            if (!src.empty() && fs::exists(src, ec) &&
                !fs::equivalent(src.parent_path(), folder, ec)) {
                // Copied beside it, then renamed over it: a process that has the old file
                // loaded keeps its pages, where writing into the file would change them.
                fs::path part = dst;
                part += ".new";
                fs::copy_file(src, part, fs::copy_options::overwrite_existing, ec);
                if (!ec)
                    fs::rename(part, dst, ec);
                if (ec) {
                    // The clean-up gets its own error code so that ec still holds the reason for
                    // the failure.
                    std::error_code ignored;
                    fs::remove(part, ignored);
                    return corvix::ErrnoToWin32Error(ec.value());
                }
            }
        }
        if (!fs::is_regular_file(dst, ec))
            return ERROR_FILE_NOT_FOUND;
        file = dir + base;
        return 0;
    };
    // The first file that cannot be placed ends the request before any key is created.
    for (auto* f : {&d.driverPath, &d.dataFile, &d.configFile, &d.helpFile})
        if (DWORD e = place(*f))
            return e;
    for (auto& f : d.dependentFiles)
        if (DWORD e = place(f))
            return e;
    if (d.monitorName.size() > 0 && !ValidDllName(d.monitorName))
        return ERROR_INVALID_PARAMETER;
    Key k;
    if (LSTATUS rc = CreateKey(kDrivers + u"\\" + d.name, &k))
        return static_cast<DWORD>(rc);
    // The chained writes keep their outcome in w.rc, which is tested once after the last of them.
    Writes w{k};
    w.Dword(u"Version", d.version)
        .Str(u"Driver", d.driverPath)
        .Str(u"Data File", d.dataFile)
        .Str(u"Configuration File", d.configFile)
        .Str(u"Help File", d.helpFile)
        .Str(u"Monitor", d.monitorName)
        .Str(u"Datatype", d.defaultDatatype)
        .Multi(u"Dependent Files", d.dependentFiles)
        .Multi(u"Previous Names", d.previousNames)
        .Bin(u"DriverDateData", REG_BINARY,
             std::string_view(reinterpret_cast<const char*>(&d.driverDate), 8))
        .Bin(u"DriverVersion", REG_QWORD,
             std::string_view(reinterpret_cast<const char*>(&d.driverVersion), 8))
        .Str(u"Manufacturer", d.mfgName)
        .Str(u"OEM URL", d.oemUrl)
        .Str(u"HardwareID", d.hardwareId)
        .Str(u"Provider", d.provider);
    if (w.rc != ERROR_SUCCESS)
        return static_cast<DWORD>(w.rc);
    // Taken only now, so copying files and writing the registry do not hold up requests that need
    // mu_.
    std::lock_guard lock(mu_);
    // Adding a name again, even in different letter case, replaces the earlier entry.
    drivers_[Lower(d.name)] = d;
    return 0;
}

// The reply is a count followed by that many records.
DWORD ServiceImpl::OpEnumDrivers(Reader& r, Writer& w) {
    bool present = false;
    std::u16string env = r.OptStr(&present);
    if (!r.AtEnd())
        return ERROR_INVALID_PARAMETER;
    // This environment is known but has no drivers here, so the answer is an empty list and not an
    // error.
    if (corvix::IEquals(env, kEnvironmentX86)) {
        w.U32(0);
        return 0;
    }
    if (!env.empty() && !corvix::IEquals(env, kEnvironment) && !corvix::IEquals(env, u"all"))
        return ERROR_INVALID_ENVIRONMENT;
    // Held over the count and the records, so that the two agree.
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
    // The handle holds only the queue's name, so the queue may no longer be found when the request
    // arrives.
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
    // No driver is kept for this environment, so whatever name is given is unknown.
    if (corvix::IEquals(env, kEnvironmentX86))
        return ERROR_UNKNOWN_PRINTER_DRIVER;
    if (!env.empty() && !corvix::IEquals(env, kEnvironment))
        return ERROR_INVALID_ENVIRONMENT;
    DriverRec d;
    {
        // One lock spans the in-use check and the erase, so drivers_ and queues_ cannot change
        // between them under mu_.
        std::lock_guard lock(mu_);
        auto it = drivers_.find(Lower(name));
        if (it == drivers_.end())
            return ERROR_UNKNOWN_PRINTER_DRIVER;
        for (auto& [k, q] : queues_)
            if (!q->removed && corvix::IEquals(q->info.driver, name))
                return ERROR_PRINTER_DRIVER_IN_USE;
        // A copy, because its file paths are still needed after the entry is erased.
        d = it->second;
        // The key goes first: if that fails, the entry stays in the map and the driver remains
        // usable.
        if (LSTATUS rc = DeleteTree(kDrivers + u"\\" + d.name))
            return static_cast<DWORD>(rc);
        drivers_.erase(it);
    }
    // Both flags act alike: a file that another driver still names is kept even when all files
    // were asked for.
    if (flags & (DPD_DELETE_ALL_FILES | DPD_DELETE_UNUSED_FILES)) {
        std::set<std::u16string> used;
        {
            std::lock_guard lock(mu_);
            // The deleted driver has already left the map, so its own paths do not count as used.
            // If it named X.DLL and Y.DLL and another driver names x.dll, only Y.DLL is removed.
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
            // A file that cannot be removed is passed over, and the request still succeeds because
            // the driver itself is gone.
            std::error_code ec;
            if (!p.empty())
                fs::remove(p, ec);
        }
    }
    return 0;
}

}  // namespace corvix::spooler::svc
