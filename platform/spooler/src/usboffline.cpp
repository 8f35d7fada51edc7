#include "usboffline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/wstr.h"
#include "portoffline.h"

namespace corvix::spooler {
namespace {

constexpr auto kProbeEvery = std::chrono::milliseconds(250);

struct Watched {
    std::string socketPath, devicePath;
    bool openFailed = false;  // the device did not open (else only its connection broke)
    bool opened = false;      // the port has opened it since
    bool marked = false;      // the port's queues carry the offline mark
};

bool Present(const Watched& w) {
    struct stat st {};
    const std::string& path = w.socketPath.empty() ? w.devicePath : w.socketPath;
    return ::stat(path.c_str(), &st) == 0;
}

class OfflineWatch {
public:
    void Start(HANDLE spooler) {
        Stop();
        std::lock_guard lock(mu_);
        spooler_ = spooler;
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        std::lock_guard lock(mu_);
        watched_.clear();
    }
    void Watch(const std::u16string& port, const std::string& socketPath,
               const std::string& devicePath, bool openFailed) {
        std::lock_guard lock(mu_);
        if (!thread_.joinable())
            return;
        const std::u16string key = corvix::ToLowerAscii(port);
        auto& w = watched_[key];
        w.socketPath = socketPath;
        w.devicePath = devicePath;
        w.openFailed = w.openFailed || openFailed;
        w.opened = false;
        names_[key] = port;
        cv_.notify_all();
    }
    void Opened(const std::u16string& port) {
        std::lock_guard lock(mu_);
        auto it = watched_.find(corvix::ToLowerAscii(port));
        if (it != watched_.end()) {
            it->second.opened = true;
            cv_.notify_all();
        }
    }
    // A marked device stays watched, so that its queues' mark goes when it opens again.
    void Forget(const std::u16string& port) {
        std::lock_guard lock(mu_);
        auto it = watched_.find(corvix::ToLowerAscii(port));
        if (it != watched_.end() && !it->second.marked)
            watched_.erase(it);
    }

private:
    // One look at a device: whether it opens. A broken connection alone does not make a device
    // gone: it is gone when its device file or socket has gone. One that did not open is
    // opened (and closed at once) when it is there again; a printer whose connection only
    // broke sees no extra connection.
    static bool Look(const Watched& w) {
        if (w.opened)
            return true;
        if (!Present(w))
            return false;
        if (!w.openFailed)
            return true;
        const int fd = OpenUsbDevice(w.socketPath, w.devicePath);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    void Run() {
        std::unique_lock lock(mu_);
        while (!stop_) {
            cv_.wait_for(lock, kProbeEvery, [&] { return stop_; });
            if (stop_)
                break;
            // The devices are looked at without the lock; a port forgotten meanwhile is skipped.
            const auto snapshot = watched_;
            for (const auto& [key, w] : snapshot) {
                lock.unlock();
                bool opens = Look(w);
                lock.lock();
                auto it = watched_.find(key);
                if (it == watched_.end() || stop_)
                    continue;
                opens = opens || it->second.opened;  // the port opened it meanwhile
                const bool wasMarked = it->second.marked;
                if (opens) {
                    watched_.erase(it);
                } else {
                    it->second.marked = true;
                    it->second.openFailed = true;
                }
                if (opens == wasMarked) {
                    const std::u16string port = names_[key];
                    lock.unlock();
                    MarkPortOffline(spooler_, port, !opens);
                    lock.lock();
                }
            }
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::u16string, Watched> watched_;
    std::map<std::u16string, std::u16string> names_;
    HANDLE spooler_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

OfflineWatch& Watch() {
    static OfflineWatch watch;
    return watch;
}

}  // namespace

int OpenUsbDevice(const std::string& socketPath, const std::string& devicePath) {
    if (!socketPath.empty()) {
        sockaddr_un addr{};
        if (socketPath.size() >= sizeof addr.sun_path)
            return -1;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return ::open(devicePath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
}

void StartUsbOfflineWatch(HANDLE spooler) {
    Watch().Start(spooler);
}

void StopUsbOfflineWatch() {
    Watch().Stop();
}

void WatchUsbDevice(const std::u16string& port, const std::string& socketPath,
                    const std::string& devicePath, bool openFailed) {
    Watch().Watch(port, socketPath, devicePath, openFailed);
}

void UsbDeviceOpened(const std::u16string& port) {
    Watch().Opened(port);
}

void ForgetUsbDevice(const std::u16string& port) {
    Watch().Forget(port);
}

}  // namespace corvix::spooler
