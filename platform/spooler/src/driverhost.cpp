// The driver's user interface inside the service: the queue's first-use set-up through
// DrvConvertDevMode, the printer events and DevQueryPrintEx. The library is loaded for each
// call on a thread of its own that acts as the service and holds no lock, since the driver
// calls back into the service (queue reads, its descriptor, printer data, the printer itself
// through the port's monitors).
#include <cstring>

#include "base/module.h"
#include "service_impl.h"
#include "spooler/winddiui.h"

namespace corvix::spooler::svc {

namespace {

constexpr std::size_t kMinDevMode = offsetof(DEVMODEW, dmFields) + 4;
constexpr LONG kMaxDriverDevMode = 1 << 20;

// Runs `fn` on a new thread as the service itself and waits for it.
template <class F>
void AsService(F fn) {
    std::thread t([&] {
        SetThreadClient(nullptr);
        fn();
    });
    t.join();
}

// The driver UI library while a call needs it.
struct LoadedDriverUi {
    HMODULE module = nullptr;
    explicit LoadedDriverUi(const std::u16string& path) {
        if (!path.empty())
            module = LoadLibraryW(path.c_str());
    }
    ~LoadedDriverUi() {
        if (module)
            FreeLibrary(module);
    }
    template <class Fn>
    Fn Entry(const char* name) const {
        return module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
    }
};

}  // namespace

std::u16string ServiceImpl::ConfigFileOf(const std::u16string& queue) {
    std::lock_guard lock(mu_);
    Queue* q = FindQueue(queue);
    if (q == nullptr)
        return {};
    auto d = drivers_.find(Lower(q->info.driver));
    return d == drivers_.end() ? std::u16string() : d->second.configFile;
}

void ServiceImpl::RunSetUp(const std::u16string& queue) {
    {
        std::lock_guard lock(mu_);
        Queue* q = FindQueue(queue);
        if (q == nullptr || q->setUp == SetUp::Running)
            return;
        q->setUp = SetUp::Running;
    }
    SetUp result = SetUp::Failed;
    AsService([&] {
        std::u16string config = ConfigFileOf(queue);
        if (config.empty()) {
            result = SetUp::Done;  // no driver UI: nothing to set up
            return;
        }
        // The set-up talks to the printer through the port's monitors.
        EnsureBinding(queue);
        LoadedDriverUi ui(config);
        auto convert = ui.Entry<PFN_DrvConvertDevMode>("DrvConvertDevMode");
        if (convert == nullptr) {
            result = ui.module ? SetUp::Done : SetUp::Failed;
            return;
        }
        std::u16string name = queue;
        try {
            LONG size = 0;
            convert(name.data(), nullptr, nullptr, &size, CDM_DRIVER_DEFAULT);
            if (size < static_cast<LONG>(kMinDevMode) || size > kMaxDriverDevMode)
                return;
            std::vector<BYTE> buf(static_cast<std::size_t>(size));
            auto* dm = reinterpret_cast<PDEVMODEW>(buf.data());
            if (!convert(name.data(), nullptr, dm, &size, CDM_DRIVER_DEFAULT))
                return;
            std::size_t used = std::size_t(dm->dmSize) + dm->dmDriverExtra;
            if (dm->dmSize < kMinDevMode || used > buf.size())
                return;
            std::string bytes(reinterpret_cast<const char*>(buf.data()), used);
            {
                std::lock_guard lock(mu_);
                Queue* q = FindQueue(queue);
                if (q == nullptr)
                    return;
                PrinterRec next = q->info;
                next.devMode = bytes;
                if (SaveQueue(next, q->paused) != ERROR_SUCCESS)
                    return;
                q->info.devMode = std::move(bytes);
            }
            result = SetUp::Done;
            if (auto event = ui.Entry<PFN_DrvPrinterEvent>("DrvPrinterEvent"))
                event(name.data(), PRINTER_EVENT_INITIALIZE, 0, 0);
        } catch (...) {
            // A driver that throws has not set the queue up; the next open tries again.
        }
    });
    std::lock_guard lock(mu_);
    if (Queue* q = FindQueue(queue))
        q->setUp = result;
}

void ServiceImpl::StartSetUps() {
    std::vector<std::u16string> names;
    {
        std::lock_guard lock(mu_);
        for (auto& [k, q] : queues_) {
            if (!q->removed && q->info.devMode.empty()) {
                q->setUp = SetUp::Pending;
                names.push_back(q->info.name);
            }
        }
    }
    std::lock_guard lock(setUpMu_);
    for (auto& n : names)
        setUps_.emplace_back([this, n] { RunSetUp(n); });
}

void ServiceImpl::DriverPrinterEvent(const std::u16string& queue, INT event) {
    std::u16string config = ConfigFileOf(queue);
    if (config.empty())
        return;
    AsService([&] {
        LoadedDriverUi ui(config);
        std::u16string name = queue;
        if (auto fn = ui.Entry<PFN_DrvPrinterEvent>("DrvPrinterEvent")) {
            try {
                fn(name.data(), event, 0, 0);
            } catch (...) {
            }
        }
    });
}

bool ServiceImpl::DriverAllowsJob(const std::u16string& queue, std::uint32_t job) {
    std::u16string config = ConfigFileOf(queue);
    std::string devMode;
    {
        std::lock_guard lock(mu_);
        auto it = jobs_.find(job);
        if (it == jobs_.end())
            return true;
        devMode = it->second->rec.devMode;
    }
    if (config.empty())
        return true;
    bool allowed = true;
    std::u16string why;
    AsService([&] {
        LoadedDriverUi ui(config);
        auto query = ui.Entry<PFN_DevQueryPrintEx>("DevQueryPrintEx");
        if (query == nullptr)
            return;
        std::u16string name = queue;
        HANDLE h = nullptr;
        OpenPrinterW(name.data(), &h, nullptr);
        std::vector<BYTE> dm(devMode.begin(), devMode.end());
        std::u16string text(256, u'\0');
        DEVQUERYPRINT_INFO info{};
        info.cbSize = sizeof info;
        info.Level = 1;
        info.hPrinter = h;
        info.pDevMode = dm.size() >= kMinDevMode ? reinterpret_cast<DEVMODEW*>(dm.data()) : nullptr;
        info.pszErrorStr = text.data();
        info.cchErrorStr = static_cast<DWORD>(text.size());
        try {
            allowed = query(&info) != FALSE;
        } catch (...) {
            allowed = true;  // a driver that cannot answer holds nothing back
        }
        if (!allowed)
            why.assign(text.c_str());
        if (h)
            ClosePrinter(h);
    });
    if (!allowed) {
        std::lock_guard lock(mu_);
        auto it = jobs_.find(job);
        if (it != jobs_.end())
            it->second->rec.statusText = why;
    }
    return allowed;
}

}  // namespace corvix::spooler::svc
