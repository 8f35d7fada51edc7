// The service's state on disk: queues, drivers and printer data under HKLM's print key, and
// each job as its spool file (the data) and shadow file (its record) in the spool folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "access/security.h"
#include "base/codepage.h"
#include "service_impl.h"

namespace corvix::spooler::svc {

// ---- the registry --------------------------------------------------------------------------

LSTATUS CreateKey(const std::u16string& path, Key* out) {
    return out->Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
}

LSTATUS OpenKey(const std::u16string& path, Key* out) {
    return out->Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
}

// A key that is not there counts as deleted, whichever of the two calls reports it, so a delete
// can be repeated and a half-made key can be cleaned up without a check first.
LSTATUS DeleteTree(const std::u16string& path) {
    LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    if (rc == ERROR_SUCCESS)
        rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Absent, unreadable and empty values all come back as an empty string; callers cannot tell them
// apart.
std::u16string ReadStr(const Key& k, std::u16string_view name) {
    std::u16string v;
    if (k.QueryString(name, v) != ERROR_SUCCESS)
        v.clear();
    return v;
}

DWORD ReadDword(const Key& k, std::u16string_view name, DWORD def) {
    DWORD v = 0;
    return k.QueryDword(name, v) == ERROR_SUCCESS ? v : def;
}

// The type is not looked at, but the size must be exactly eight bytes: a value of four bytes, or
// none at all, reads as 0. The bytes are taken in the machine's own order.
std::uint64_t ReadQword(const Key& k, std::u16string_view name) {
    DWORD type = 0;
    std::vector<BYTE> data;
    std::uint64_t v = 0;
    if (k.Query(name, type, data) == ERROR_SUCCESS && data.size() == sizeof v)
        std::memcpy(&v, data.data(), sizeof v);
    return v;
}

std::vector<std::u16string> ReadMulti(const Key& k, std::u16string_view name) {
    std::vector<std::u16string> v;
    if (k.QueryMultiString(name, v) != ERROR_SUCCESS)
        v.clear();
    return v;
}

std::vector<std::u16string> SubKeys(const Key& k) {
    std::vector<std::u16string> names;
    k.SubKeyNames(names);
    return names;
}

std::vector<ValueRec> Values(const Key& k) {
    std::vector<std::u16string> names;
    k.ValueNames(names);
    std::vector<ValueRec> out;
    for (auto& n : names) {
        ValueRec v;
        std::vector<BYTE> data;
        DWORD type = 0;
        // A value can vanish between the listing and this query; it is left out and the rest are
        // still returned.
        if (k.Query(n, type, data) != ERROR_SUCCESS)
            continue;
        v.name = n;
        v.type = type;
        v.data.assign(reinterpret_cast<const char*>(data.data()), data.size());
        out.push_back(std::move(v));
    }
    return out;
}

// ---- queues and drivers ----------------------------------------------------------------------

Queue* ServiceImpl::FindQueue(const std::u16string& name) {
    // A queue marked removed may still sit in queues_, but counts as absent here. The pointer
    // stays owned by the map, so it is good only as long as the entry is.
    auto it = queues_.find(Lower(name));
    if (it == queues_.end() || it->second->removed)
        return nullptr;
    return it->second.get();
}

// An empty keyName gives the queue's base data key; a path such as "A\B" is appended to it and
// names a key two levels further down.
std::u16string ServiceImpl::DataPath(const Queue& q, const std::u16string& keyName) const {
    std::u16string p = kPrinters + u"\\" + q.info.name + u"\\" + kDataKey;
    if (!keyName.empty())
        p += u"\\" + keyName;
    return p;
}

// Rebuilds drivers_ from the registry. Having no drivers key is a normal state and leaves the map
// as it is; a driver key that cannot be opened is passed over without stopping the others.
void ServiceImpl::LoadDrivers() {
    Key drivers;
    if (OpenKey(kDrivers, &drivers) != ERROR_SUCCESS)
        return;
    for (auto& name : SubKeys(drivers)) {
        Key k;
        if (OpenKey(kDrivers + u"\\" + name, &k) != ERROR_SUCCESS)
            continue;
        DriverRec d;
        // Name and environment are not read from values: the key's own name is the driver's name,
        // and drivers found here belong to kEnvironment.
        d.name = name;
        d.version = ReadDword(k, u"Version", 3);
        d.environment = kEnvironment;
        d.driverPath = ReadStr(k, u"Driver");
        d.dataFile = ReadStr(k, u"Data File");
        d.configFile = ReadStr(k, u"Configuration File");
        d.helpFile = ReadStr(k, u"Help File");
        d.monitorName = ReadStr(k, u"Monitor");
        d.defaultDatatype = ReadStr(k, u"Datatype");
        d.dependentFiles = ReadMulti(k, u"Dependent Files");
        d.previousNames = ReadMulti(k, u"Previous Names");
        d.driverDate = ReadQword(k, u"DriverDateData");
        d.driverVersion = ReadQword(k, u"DriverVersion");
        d.mfgName = ReadStr(k, u"Manufacturer");
        d.oemUrl = ReadStr(k, u"OEM URL");
        d.hardwareId = ReadStr(k, u"HardwareID");
        d.provider = ReadStr(k, u"Provider");
        // The map key is lower-cased for lookups that ignore case, while d.name keeps the spelling
        // from the registry.
        drivers_[Lower(name)] = std::move(d);
    }
}

// Writes the complete record, creating the key if needed, under the value names LoadQueues reads
// back. A setting added to one of the two must be added to the other, or it is lost at the next
// start. Of the queue's status, just the paused bit is stored.
DWORD ServiceImpl::SaveQueue(const PrinterRec& p, bool paused) {
    Key k;
    // ERROR_SUCCESS is 0, so the branch runs on failure alone.
    if (LSTATUS rc = CreateKey(kPrinters + u"\\" + p.name, &k))
        return static_cast<DWORD>(rc);
    Writes w{k};
    w.Str(u"Name", p.name)
        .Str(u"Share Name", p.share)
        .Str(u"Port", p.port)
        .Str(u"Printer Driver", p.driver)
        .Str(u"Description", p.comment)
        .Str(u"Location", p.location)
        .Str(u"Separator File", p.sepFile)
        .Str(u"Print Processor", p.printProcessor)
        .Str(u"Datatype", p.datatype)
        .Str(u"Parameters", p.parameters)
        .Dword(u"Attributes", p.attributes)
        .Dword(u"Priority", p.priority)
        .Dword(u"Default Priority", p.defaultPriority)
        .Dword(u"StartTime", p.startTime)
        .Dword(u"UntilTime", p.untilTime)
        .Dword(u"Status", paused ? PRINTER_STATUS_PAUSED : 0)
        .Dword(u"dnsTimeout", p.notSelectedTimeout)
        .Dword(u"txTimeout", p.retryTimeout);
    // An empty field has to delete the stored value; merely skipping the write would let
    // LoadQueues bring the old one back.
    if (p.devMode.empty())
        w.Delete(u"Default DevMode");
    else
        w.Bin(u"Default DevMode", REG_BINARY, p.devMode);
    if (p.security.empty())
        w.Delete(u"Security");
    else
        w.Bin(u"Security", REG_BINARY, p.security);
    return static_cast<DWORD>(w.rc);
}

DWORD ServiceImpl::SaveUserDevMode(const std::u16string& queue, std::uint32_t uid,
                                   const std::string& devMode) {
    Key users;
    if (LSTATUS rc = CreateKey(kPrinters + u"\\" + queue + u"\\PerUserDevModes", &users))
        return static_cast<DWORD>(rc);
    // The value's name is the uid in decimal, so uid 1000 is stored as "1000"; LoadQueues parses
    // it back into a number.
    std::u16string n = corvix::WidenAscii(std::to_string(uid));
    Writes w{users};
    if (devMode.empty())
        w.Delete(n);
    else
        w.Bin(n, REG_BINARY, devMode);
    return static_cast<DWORD>(w.rc);
}

// Rebuilds queues_ with settings, per-user device modes and printer data. It has to run before
// LoadJobs, which deletes the files of a job whose queue it cannot find.
void ServiceImpl::LoadQueues() {
    Key printers;
    if (OpenKey(kPrinters, &printers) != ERROR_SUCCESS)
        return;
    for (auto& name : SubKeys(printers)) {
        std::u16string path = kPrinters + u"\\" + name;
        Key k;
        if (OpenKey(path, &k) != ERROR_SUCCESS)
            continue;
        auto q = std::make_unique<Queue>();
        PrinterRec& p = q->info;
        // The key's name is used rather than the "Name" value, because the paths to the queue's
        // keys are built from it, in DataPath too.
        p.name = name;
        p.share = ReadStr(k, u"Share Name");
        p.port = ReadStr(k, u"Port");
        p.driver = ReadStr(k, u"Printer Driver");
        p.comment = ReadStr(k, u"Description");
        p.location = ReadStr(k, u"Location");
        p.sepFile = ReadStr(k, u"Separator File");
        p.printProcessor = ReadStr(k, u"Print Processor");
        p.datatype = ReadStr(k, u"Datatype");
        p.parameters = ReadStr(k, u"Parameters");
        // The defaults here and below apply to values that are missing or unreadable, so an
        // incomplete key still gives a usable queue.
        p.attributes = ReadDword(k, u"Attributes", PRINTER_ATTRIBUTE_LOCAL);
        p.priority = ReadDword(k, u"Priority", 1);
        p.defaultPriority = ReadDword(k, u"Default Priority", 0);
        p.startTime = ReadDword(k, u"StartTime", 0);
        p.untilTime = ReadDword(k, u"UntilTime", 0);
        q->paused = (ReadDword(k, u"Status", 0) & PRINTER_STATUS_PAUSED) != 0;
        p.notSelectedTimeout = ReadDword(k, u"dnsTimeout", 15000);
        p.retryTimeout = ReadDword(k, u"txTimeout", 45000);
        {
            DWORD type = 0;
            std::vector<BYTE> dm;
            if (k.Query(u"Default DevMode", type, dm) == ERROR_SUCCESS)
                p.devMode.assign(reinterpret_cast<const char*>(dm.data()), dm.size());
            // A stored descriptor that does not read back leaves the queue with the default one.
            std::vector<BYTE> sd;
            if (k.Query(u"Security", type, sd) == ERROR_SUCCESS &&
                corvix::access::ReadDescriptor(sd.data(), sd.size()))
                p.security.assign(reinterpret_cast<const char*>(sd.data()), sd.size());
        }
        Key users;
        if (OpenKey(path + u"\\PerUserDevModes", &users) == ERROR_SUCCESS) {
            for (auto& v : Values(users)) {
                std::string n = corvix::NarrowAscii(v.name);
                char* end = nullptr;
                unsigned long uid = std::strtoul(n.c_str(), &end, 10);
                // strtoul must have consumed the whole name: "1000" passes, "1000x" stops at the x
                // and is skipped. An empty name also leaves end at a zero byte, hence the extra
                // test.
                if (end && *end == 0 && !n.empty())
                    q->userDevModes[std::uint32_t(uid)] = v.data;
            }
        }
        // Printer data: the base key and every key below it, by their paths.
        std::vector<std::u16string> pending{u""};
        // Walks the key tree with a stack instead of recursion. The base key is the empty path;
        // its child "A" is pushed as "A", and a child "B" of that as "A\B", so each entry is a
        // path DataPath can turn into a full one.
        while (!pending.empty()) {
            std::u16string sub = pending.back();
            pending.pop_back();
            Key dk;
            if (OpenKey(DataPath(*q, sub), &dk) != ERROR_SUCCESS)
                continue;
            // The entry is made before the values are read, so a key without values is kept as
            // well.
            DataKey& d = q->data[Lower(sub)];
            d.name = sub;
            for (auto& v : Values(dk))
                d.values[Lower(v.name)] = v;
            for (auto& child : SubKeys(dk))
                pending.push_back(sub.empty() ? child : sub + u"\\" + child);
        }
        queues_[Lower(name)] = std::move(q);
    }
}

// ---- jobs --------------------------------------------------------------------------------

fs::path ServiceImpl::SplPath(std::uint32_t id) const {
    // Pads to five digits: job 7 is "00007.SPL". Larger ids simply take more digits, and the
    // longest 32-bit number still fits the buffer.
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
constexpr std::uint32_t kShdKept = 1;            // flags behind the first fields

// Writes the record to a temporary file and renames it over the shadow file, so a reader finds
// either the old record or the complete new one. Nothing is forced to the disk here; SyncJobRecord
// does that.
DWORD ServiceImpl::SaveJob(const Job& j) {
    Writer w;
    // The order of these fields is the file format: LoadJobs reads them back in the same sequence,
    // and new ones belong at the end.
    w.U32(kShdMagic);
    j.rec.Put(w);
    w.U32(j.ownerUid);
    w.Str(j.queue);
    w.U64(j.spooled);
    w.U32(j.spooling ? 1 : 0);
    // Added later: records without them load with the defaults.
    w.U64(j.order);
    w.U32(j.kept ? kShdKept : 0);
    w.U32(j.ownerGid);
    w.Str(j.outputFile);
    fs::path tmp = ShdPath(j.rec.id);
    // "00007.SHD.tmp" has the extension ".tmp", so LoadJobs ignores one left behind by a crash.
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return corvix::ErrnoToWin32Error(errno);
    const std::string& d = w.Data();
    int err = 0;
    // A failure that leaves errno at 0 becomes EIO, since 0 would pass for success below.
    if (!WriteAllAt(fd, d.data(), d.size(), 0))
        err = errno != 0 ? errno : EIO;
    // Closing can report a write error that came late; an earlier error takes precedence.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tmp.c_str(), ShdPath(j.rec.id).c_str()) != 0)
        err = errno;
    // The previous shadow file, if there was one, is still in place at this point; just the
    // temporary file goes.
    if (err != 0) {
        ::unlink(tmp.c_str());
        return corvix::ErrnoToWin32Error(err);
    }
    return ERROR_SUCCESS;
}

std::string ServiceImpl::RecordBytes(const Job& j) {
    Writer w;
    j.rec.Put(w);
    w.U64(j.order);
    return w.Data();
}

// Syncs the record's contents first and then the folder, because a rename survives a power loss
// only once the folder itself is on disk. A record that no longer exists is not an error.
DWORD ServiceImpl::SyncJobRecord(std::uint32_t id) const {
    int err = 0;
    int fd = ::open(ShdPath(id).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::fdatasync(fd) != 0)
            err = errno;
        ::close(fd);
    } else if (errno != ENOENT) {  // gone: the job has printed and left meanwhile
        err = errno;
    }
    // The folder holds the files' names: the spool file's made at the start, the record's renamed.
    fd = ::open(spoolDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If opening the folder fails, fsync is not tried and errno comes from the open. An error from
    // the record's own sync is reported in preference to one from here.
    if (fd < 0 || ::fsync(fd) != 0)
        err = err != 0 ? err : errno;
    if (fd >= 0)
        ::close(fd);
    return err != 0 ? corvix::ErrnoToWin32Error(err) : ERROR_SUCCESS;
}

// Restores the jobs from their shadow files, oldest first, and deletes the files of those that
// cannot be resumed. The queues must be loaded already: with queues_ empty, every record would
// fail the FindQueue test and lose its files.
void ServiceImpl::LoadJobs() {
    std::error_code ec;
    std::vector<std::unique_ptr<Job>> found;
    // With ec given, a folder that cannot be opened yields no entries instead of an exception.
    for (auto& e : fs::directory_iterator(spoolDir_, ec)) {
        if (e.path().extension() != ".SHD")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Reader r(d.data(), d.size());
        auto j = std::make_unique<Job>();
        // Reading goes on even when the mark is wrong; the verdict falls further down, together
        // with r.ok().
        bool good = r.U32() == kShdMagic;
        j->rec.Get(r);
        j->ownerUid = r.U32();
        j->queue = r.Str();
        j->spooled = r.U64();
        bool spooling = r.U32() != 0;
        std::uint32_t id = j->rec.id;
        // Records without the later fields are ordered by id: job 12 gets order 12. Bytes left
        // after the first fields mean the later ones are there and replace this default.
        j->order = id;
        if (r.ok() && !r.AtEnd()) {
            j->order = r.U64();
            j->kept = (r.U32() & kShdKept) != 0;
            j->ownerGid = r.U32();
            j->outputFile = r.Str();
        }
        // Raised for records about to be dropped as well, so nextJob_ lies above each id read from
        // the folder.
        nextJob_ = std::max(nextJob_, id + 1);
        std::error_code sec;
        // sec is set when the spool file is missing. A file shorter than the recorded count has
        // lost data: 4096 bytes on disk against 5000 spooled drops the job, while a longer file is
        // accepted.
        auto size = fs::file_size(SplPath(id), sec);
        // A job whose client never finished it is dropped; anything complete is queued again
        // from its first byte (a job cut by a crash prints again).
        if (!good || !r.ok() || spooling || sec || size < j->spooled ||
            FindQueue(j->queue) == nullptr) {
            fs::remove(e.path(), ec);
            fs::remove(SplPath(id), ec);
            continue;
        }
        nextOrder_ = std::max(nextOrder_, j->order + 1);
        j->spooling = false;
        // A kept job has printed and is shown as done. For the others, bits about the previous run
        // no longer hold, but a pause must outlast the restart.
        if (j->kept)
            j->rec.status = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
        else
            j->rec.status &= JOB_STATUS_PAUSED;
        // The record's size has 32 bits, so larger jobs stop at the maximum: 5 GiB shows as
        // 0xFFFFFFFF, where a plain cast would wrap to 1 GiB.
        j->rec.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(j->spooled, 0xFFFFFFFFu));
        found.push_back(std::move(j));
    }
    // A directory is listed in no particular order, so the print order is restored here; the id
    // settles equal order numbers.
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) {
        return a->order != b->order ? a->order < b->order : a->rec.id < b->rec.id;
    });
    for (auto& j : found) {
        // Kept jobs stay known in jobs_ but do not join the queue's list, as they have printed.
        // FindQueue cannot return null here: jobs without a queue were dropped above.
        if (!j->kept)
            FindQueue(j->queue)->jobs.push_back(j->rec.id);
        jobs_[j->rec.id] = std::move(j);
    }
    // Older records use their id as order, so the next order number must not fall below the next
    // id. With 12 as the highest id, it is at least 13.
    nextOrder_ = std::max<std::uint64_t>(nextOrder_, nextJob_);
}

// Takes no lock itself: the caller must hold mu_, as jobs_, queues_ and handles_ are changed
// together. An unknown id is ignored, so removing a job twice does no harm.
void ServiceImpl::RemoveJobLocked(std::uint32_t id) {
    auto it = jobs_.find(id);
    if (it == jobs_.end())
        return;
    Job& j = *it->second;
    j.removed = true;
    // Looks in queues_ directly because FindQueue hides queues marked removed, and their lists
    // must lose the id too.
    auto qit = queues_.find(Lower(j.queue));
    if (qit != queues_.end()) {
        auto& v = qit->second->jobs;
        v.erase(std::remove(v.begin(), v.end(), id), v.end());
    }
    // Errors are ignored on purpose of the flow: a file that is already gone does not stop the
    // removal.
    std::error_code ec;
    fs::remove(ShdPath(id), ec);
    fs::remove(SplPath(id), ec);
    // Handles refer to a job by its id, with 0 for none, so those that point to this one are
    // cleared before the entry goes.
    for (auto& [hid, h] : handles_)
        if (h->job == id)
            h->job = 0;
    jobs_.erase(it);
    // Wakes the waiters after the job has left the maps, so that they check their conditions
    // against the new state.
    cv_.notify_all();
}

}  // namespace corvix::spooler::svc
