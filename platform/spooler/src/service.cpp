// The spooler service: queues, drivers, monitors and ports kept in the registry, jobs spooled
// to files in the root, one despooling thread per queue, requests served on one thread per
// connection and directly for calls made inside the service. This file starts and stops it.
#include <dlfcn.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "base/codepage.h"
#include "base/paths.h"
#include "service_impl.h"
#include "spooler/service_path.h"

namespace corvix::spooler::svc {

std::atomic<ServiceImpl*> g_inProcess{nullptr};

std::u16string UserName(std::uint32_t uid) {
    passwd pw{};
    passwd* res = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res != nullptr)
        return corvix::Utf8ToUtf16(res->pw_name);
    return corvix::Utf8ToUtf16(std::to_string(uid));
}

std::u16string MachineName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string h(host);
    auto dot = h.find('.');
    if (dot != std::string::npos)
        h.resize(dot);
    return u"\\\\" + corvix::Utf8ToUtf16(h);
}

std::u16string OwnServerName() {
    Key k;
    if (OpenKey(kPrint, &k) != ERROR_SUCCESS)
        return {};
    return ReadStr(k, u"ServerName");
}

SYSTEMTIME NowUtc() {
    SYSTEMTIME st{};
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    st.wYear = WORD(tm.tm_year + 1900);
    st.wMonth = WORD(tm.tm_mon + 1);
    st.wDayOfWeek = WORD(tm.tm_wday);
    st.wDay = WORD(tm.tm_mday);
    st.wHour = WORD(tm.tm_hour);
    st.wMinute = WORD(tm.tm_min);
    st.wSecond = WORD(tm.tm_sec);
    return st;
}

bool ValidQueueName(const std::u16string& n) {
    if (n.empty() || n.size() > 220)
        return false;
    for (char16_t c : n)
        if (c == u'\\' || c == u',' || c == u'!' || c < 0x20)
            return false;
    return true;
}

// A library name that stays inside the system folder.
bool ValidDllName(const std::u16string& n) {
    if (n.empty() || n.size() > 255)
        return false;
    if (n == u"." || n == u"..")
        return false;
    for (char16_t c : n)
        if (c == u'\\' || c == u'/' || c == u':' || c < 0x20)
            return false;
    return true;
}

bool ServiceImpl::Init(std::string* error) {
    fs::path root = corvix::MachineRoot();
    std::error_code ec;
    spoolDir_ = corvix::SystemFolder() / "spool" / "PRINTERS";
    fs::create_directories(spoolDir_, ec);
    fs::create_directories(corvix::SpoolerDriverFolder(), ec);
    fs::create_directories(root / "run", ec);
    ::chmod(spoolDir_.c_str(), 0700);
    // Each user's session agent puts its socket here: anyone may add one, nobody may list
    // the folder or remove another user's.
    fs::create_directories(root / "run" / "session", ec);
    ::chmod((root / "run" / "session").c_str(), 01733);
    // Programs of this root load the client library by its module name from the system
    // folder; the one this service runs with stands there unless a copy was installed, and so
    // does the routing library beside it.
    {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&OpenPrinterW), &info) != 0 && info.dli_fname) {
            fs::path client = fs::absolute(info.dli_fname, ec);
            for (const char* module : {"WINSPOOL.DRV", "SPOOLSS.DLL"}) {
                fs::path src = client.parent_path() / module;
                fs::path dst = corvix::SystemFolder() / module;
                if (!ec && fs::exists(src) && !fs::exists(dst))
                    fs::create_symlink(src, dst, ec);
            }
        }
    }

    {
        Key print, printers, drivers;
        if (CreateKey(kPrint, &print) || CreateKey(kPrinters, &printers) ||
            CreateKey(kDrivers, &drivers) ||
            (ReadStr(print, u"ServerName").empty() &&
             print.SetString(u"ServerName", MachineName().substr(2)) != ERROR_SUCCESS)) {
            if (error)
                *error = "the registry cannot be written";
            return false;
        }
        // The built-in port monitors are always registered.
        for (auto [name, dll] : {std::pair{u"Local Port", u"localspl.dll"},
                                 std::pair{u"USB Monitor", u"usbmon.dll"}}) {
            Key m;
            if (CreateKey(kMonitors + u"\\" + name, &m) == ERROR_SUCCESS &&
                ReadStr(m, u"Driver").empty() && m.SetString(u"Driver", dll) != ERROR_SUCCESS) {
                if (error)
                    *error = "the registry cannot be written";
                return false;
            }
        }
    }
    LoadDrivers();
    LoadMonitors();
    LoadQueues();
    LoadJobs();

    // Listen.
    fs::path sock = ServiceSocketPath();
    sockaddr_un addr{};
    std::string sp = sock.string();
    if (sp.size() >= sizeof addr.sun_path) {
        if (error)
            *error = "socket path too long";
        return false;
    }
    ::unlink(sp.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sp.c_str(), sp.size() + 1);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        if (error)
            *error = "cannot listen on " + sp + ": " + std::strerror(errno);
        return false;
    }
    // Every local user may connect; rights are checked per request.
    ::chmod(sp.c_str(), 0666);
    acceptThread_ = std::thread([this] { AcceptLoop(); });

    if (options_.inProcessApi) {
        g_inProcess.store(this);
        SetInProcessDispatch(&ServiceImpl::InProcessThunk, this);
    }

    {
        std::lock_guard lock(mu_);
        for (auto& [k, q] : queues_)
            StartWorker(*q);
    }
    if (options_.openPortsAtStart) {
        std::vector<std::u16string> names;
        {
            std::lock_guard lock(mu_);
            for (auto& [k, q] : queues_)
                names.push_back(q->info.name);
        }
        for (auto& n : names)
            EnsureBinding(n);
    }
    StartSetUps();
    return true;
}

void ServiceImpl::Stop() {
    {
        std::lock_guard lock(mu_);
        if (stopped_)
            return;
        stopped_ = true;
        stopping_ = true;
    }
    cv_.notify_all();
    if (listenFd_ >= 0) {
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
    }
    if (acceptThread_.joinable())
        acceptThread_.join();
    {
        std::unique_lock lock(connMu_);
        for (auto& [s, fd] : conns_)
            ::shutdown(fd, SHUT_RDWR);
        connCv_.wait(lock, [&] { return liveConns_ == 0; });
    }
    std::vector<std::thread> setUps;
    {
        std::lock_guard lock(setUpMu_);
        setUps.swap(setUps_);
    }
    for (auto& t : setUps)
        t.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        for (auto& [k, q] : queues_)
            if (q->worker.joinable())
                workers.push_back(std::move(q->worker));
    }
    cv_.notify_all();
    for (auto& t : workers)
        t.join();
    {
        // Jobs of pooled queues end on their own threads once they see the stop.
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return poolJobs_ == 0; });
    }
    if (g_inProcess.load() == this) {
        SetInProcessDispatch(nullptr, nullptr);
        g_inProcess.store(nullptr);
    }
    // Xcv channels still open are closed while their monitors are there.
    std::vector<std::shared_ptr<XcvChannel>> channels;
    {
        std::lock_guard lock(mu_);
        for (auto& [id, h] : handles_)
            if (h->xcv)
                channels.push_back(std::move(h->xcv));
    }
    channels.clear();
    std::map<std::u16string, std::shared_ptr<PortBinding>> bindings;
    {
        std::lock_guard lock(mu_);
        bindings.swap(bindings_);
    }
    for (auto& [k, b] : bindings) {
        if (b->lm && b->lm->table.pfnClosePort)
            b->lm->table.pfnClosePort(b->hLm);
        if (b->hPort && b->pm->table.pfnClosePort)
            b->pm->table.pfnClosePort(b->hPort);
    }
    // Language monitors go first: their threads may still call the port monitors they wrap.
    for (bool languageMonitors : {true, false}) {
        for (auto& [k, m] : monitors_) {
            if ((m->table.pfnOpenPortEx != nullptr) != languageMonitors)
                continue;
            if (m->table.pfnShutdown)
                m->table.pfnShutdown(m->hMonitor);
            if (m->root)
                RegCloseKey(m->root);
            // Libraries stay loaded: a monitor's threads may outlive its Shutdown.
        }
    }
    monitors_.clear();
    ::unlink(ServiceSocketPath().c_str());
}

}  // namespace corvix::spooler::svc

namespace corvix::spooler {

std::unique_ptr<Service> Service::Start(const ServiceOptions& options, std::string* error) {
    RegisterMonitorEntry(u"usbmon.dll", &InitializeUsbMonitor);
    RegisterMonitorEntry(u"localspl.dll", &InitializeLocalMonitor);
    auto s = std::make_unique<svc::ServiceImpl>(options);
    if (!s->Init(error)) {
        s->Stop();
        return nullptr;
    }
    return s;
}

void UseSocketTransport() {
    SetInProcessDispatch(nullptr, nullptr);
    svc::g_inProcess.store(nullptr);
}

}  // namespace corvix::spooler
