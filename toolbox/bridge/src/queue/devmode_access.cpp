/*
 * Reads a queue's level 2 information into one buffer, gives access to the device mode inside it,
 * and writes the same buffer back. The pointer from devmode() is valid only until the next Read.
 */
#include "devmode_access.h"

#include <cstdint>

namespace corvix::bridge {

bool QueueInfo2::Read(HANDLE printer) {
    // The first call only asks for the size.
    DWORD need = 0;
    GetPrinterW(printer, 2, nullptr, 0, &need);
    if (need == 0)
        return false;
    buffer_.assign(need, 0);
    if (!GetPrinterW(printer, 2, buffer_.data(), need, &need)) {
        buffer_.clear();
        return false;
    }
    return true;
}

_tagCorvixDevMode* QueueInfo2::devmode() {
    if (buffer_.size() < sizeof(PRINTER_INFO_2W))
        return nullptr;
    DEVMODEW* dm = info()->pDevMode;
    if (dm == nullptr)
        return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer_.data());
    const auto end = begin + buffer_.size();
    const auto at = reinterpret_cast<std::uintptr_t>(dm);
    // The order matters: once at is known not to exceed end, the subtraction cannot wrap.
    if (at < begin || at > end || end - at < sizeof(DEVMODEW))
        return nullptr;
    const std::size_t total = std::size_t{dm->dmSize} + dm->dmDriverExtra;
    if (total < sizeof(_tagCorvixDevMode) || end - at < total)
        return nullptr;
    return reinterpret_cast<_tagCorvixDevMode*>(dm);
}

bool QueueInfo2::Write(HANDLE printer) {
    return SetPrinterW(printer, 2, buffer_.data(), 0) != FALSE;
}

}  // namespace corvix::bridge
