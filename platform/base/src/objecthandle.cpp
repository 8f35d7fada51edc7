#include "base/objecthandle.h"

#include "base/winerror.h"
#include "handles.h"

namespace corvix {
namespace {

// A foreign object in the handle table; waiting on it fails, as on an object that is no
// synchronisation object.
class Foreign : public detail::KObject {
public:
    Foreign(std::shared_ptr<void> object, const void* kind)
        : object_(std::move(object)), kind_(kind) {}
    DWORD TryWait() override {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    DWORD Wait(DWORD) override { return TryWait(); }
    const std::shared_ptr<void>& object() const { return object_; }
    const void* kind() const { return kind_; }

private:
    std::shared_ptr<void> object_;
    const void* kind_;
};

}  // namespace

HANDLE NewObjectHandle(std::shared_ptr<void> object, const void* kind) {
    return detail::Insert(std::make_shared<Foreign>(std::move(object), kind));
}

std::shared_ptr<void> ObjectOfHandle(HANDLE h, const void* kind) {
    auto f = detail::LookupAs<Foreign>(h);
    if (!f || f->kind() != kind)
        return nullptr;
    return f->object();
}

bool CloseObjectHandle(HANDLE h, const void* kind) {
    if (!ObjectOfHandle(h, kind))
        return false;
    return CloseHandle(h) != FALSE;
}

}  // namespace corvix
