// Storage of named objects: one file per object under <root>/run/kobj/, a 4096-byte shared
// header (kind, name, the object's state) followed by a section's data. Every process with a
// handle open holds a shared flock on the file; the file is removed by the last one to close,
// and a file that nobody holds is stale (its processes died) and gets replaced.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/handle.h"

namespace corvix::detail {

enum class KType : std::uint32_t { Mutex = 1, Event = 2, Semaphore = 3, Section = 4 };

struct EventState {
    std::atomic<std::uint32_t> signaled;
    std::atomic<std::uint32_t> sequence;  // futex word: bumped on every set
    std::uint32_t manualReset;
};

struct SemaphoreState {
    std::atomic<std::uint32_t> count;  // futex word
    std::uint32_t maximum;
};

struct SharedHeader {
    std::uint32_t magic;
    KType type;
    std::uint64_t dataSize;
    std::uint32_t nameLength;
    char16_t name[268];  // with its Global or Local prefix
    alignas(64) pthread_mutex_t mutex;
    EventState event;
    SemaphoreState semaphore;
};
constexpr std::size_t kHeaderSize = 4096;
static_assert(sizeof(SharedHeader) <= kHeaderSize);

class NamedObject {
public:
    NamedObject(int fd, SharedHeader* header, bool writable, std::string path,
                std::uint64_t dataSize);
    ~NamedObject();
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;

    SharedHeader* header() const { return header_; }
    int fd() const { return fd_; }
    bool writable() const { return writable_; }
    // The section size checked against the file when it was opened.
    std::uint64_t dataSize() const { return dataSize_; }

private:
    int fd_;
    SharedHeader* header_;
    bool writable_;
    std::string path_;
    std::uint64_t dataSize_;
};

struct NamedRequest {
    KType type;
    std::u16string_view name;
    bool create = false;
    bool writable = true;
    std::uint64_t dataSize = 0;
    const SECURITY_ATTRIBUTES* security = nullptr;
    std::function<void(SharedHeader&)> init;  // fills a new object's state
};

struct NamedResult {
    std::shared_ptr<NamedObject> object;
    bool existed = false;
    DWORD error = 0;  // set when object is null
};

NamedResult OpenNamed(const NamedRequest& request);

// Robust mutex helpers shared by named and unnamed mutexes.
void InitRobustMutex(pthread_mutex_t* m, bool recursive);
// 0 when taken, EOWNERDEAD when taken from a dead owner (made consistent), ETIMEDOUT, EBUSY.
int LockRobust(pthread_mutex_t* m, DWORD ms);

// Futex waits on a 32-bit word shared between processes.
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, DWORD ms);
void FutexWakeAll(std::atomic<std::uint32_t>* word);

}  // namespace corvix::detail
