#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "base/kobjects.h"
#include "base/winerror.h"
#include "base/wstr.h"
#include "buswatch.h"
#include "handles.h"
#include "named.h"

namespace corvix::detail {
namespace {

constexpr std::uint64_t kGranularity = 65536;

class Section : public KObject {
public:
    Section(std::shared_ptr<NamedObject> named, bool writable)
        : named_(std::move(named)),
          fd_(named_->fd()),
          base_(kHeaderSize),
          size_(named_->dataSize()),
          writable_(writable) {}
    Section(int memfd, std::uint64_t size) : fd_(memfd), base_(0), size_(size), writable_(true) {}
    ~Section() override {
        if (!named_)
            ::close(fd_);
    }
    DWORD TryWait() override {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    DWORD Wait(DWORD) override { return TryWait(); }

    int fd() const { return fd_; }
    bool named() const { return named_ != nullptr; }
    std::uint64_t base() const { return base_; }
    std::uint64_t size() const { return size_; }
    bool writable() const { return writable_; }

private:
    std::shared_ptr<NamedObject> named_;
    int fd_;
    std::uint64_t base_;
    std::uint64_t size_;
    bool writable_;
};

struct View {
    std::size_t length;
    std::shared_ptr<Section> section;  // a view keeps its section alive
};

std::mutex g_viewMutex;
std::map<const void*, View>& Views() {
    static auto* views = new std::map<const void*, View>;
    return *views;
}

}  // namespace
}  // namespace corvix::detail

using namespace corvix::detail;

extern "C" HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES sa, DWORD flProtect,
                                     DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                                     LPCWSTR lpName) {
    const std::uint64_t size = (std::uint64_t(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    if (hFile != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);  // only page-file-backed sections exist here
        return nullptr;
    }
    const DWORD prot = flProtect & 0xFF;
    if (size == 0 || (prot != PAGE_READWRITE && prot != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<Section> section;
    bool existed = false;
    if (!lpName || !*lpName) {
        const int fd = memfd_create("section", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0)
                ::close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        section = std::make_shared<Section>(fd, size);
    } else {
        NamedRequest r;
        r.type = KType::Section;
        r.name = std::u16string_view(lpName, wcsnlen(lpName, MAX_PATH + 1));
        r.create = true;
        r.dataSize = size;
        r.security = sa;
        NamedResult res = OpenNamed(r);
        if (!res.object) {
            SetLastError(res.error);
            return nullptr;
        }
        existed = res.existed;
        section = std::make_shared<Section>(std::move(res.object), true);
    }
    HANDLE h = Insert(section);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A copy-on-write view needs only read access to the section.
    const bool writable = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
    NamedRequest r;
    r.type = KType::Section;
    r.name = std::u16string_view(lpName, wcsnlen(lpName, MAX_PATH + 1));
    r.writable = writable;
    NamedResult res = OpenNamed(r);
    if (!res.object) {
        SetLastError(res.error);
        return nullptr;
    }
    HANDLE h = Insert(std::make_shared<Section>(std::move(res.object), writable));
    SetLastError(ERROR_SUCCESS);
    return h;
}

int corvix::NamedSectionFile(HANDLE section) {
    const auto s = LookupAs<Section>(section);
    return s && s->named() ? s->fd() : -1;
}

extern "C" LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                                DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                                SIZE_T dwNumberOfBytesToMap) {
    const auto section = LookupAs<Section>(hFileMappingObject);
    if (!section) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::uint64_t offset = (std::uint64_t(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    if (offset % kGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= section->size() || dwNumberOfBytesToMap > section->size() - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // FILE_MAP_COPY shares its bit with the query right inside FILE_MAP_ALL_ACCESS: only a
    // request for copying alone (execute aside) is a private copy.
    const bool copy = (dwDesiredAccess & ~FILE_MAP_EXECUTE) == FILE_MAP_COPY;
    const bool write = !copy && (dwDesiredAccess & FILE_MAP_WRITE) != 0;
    if ((write && !section->writable())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::size_t length = dwNumberOfBytesToMap
                                   ? dwNumberOfBytesToMap
                                   : static_cast<std::size_t>(section->size() - offset);
    const int prot = (write || copy) ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, section->fd(),
                   static_cast<off_t>(section->base() + offset));
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    WatchMapping(p, length, section->writable() ? section->fd() : -1,
                 static_cast<off_t>(section->base() + section->size()));
    std::lock_guard lock(g_viewMutex);
    Views()[p] = View{length, section};
    return p;
}

extern "C" BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    View view;
    {
        std::lock_guard lock(g_viewMutex);
        const auto it = Views().find(lpBaseAddress);
        if (it == Views().end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        Views().erase(it);
    }
    UnwatchMapping(const_cast<void*>(lpBaseAddress));
    munmap(const_cast<void*>(lpBaseAddress), view.length);
    return TRUE;
}
