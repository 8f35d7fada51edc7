// The queue's default DEVMODE through its level-2 information: read, changed, written back.
#pragma once

#include <vector>

#include "base/wintypes.h"
#include "printer/devmode.h"
#include "spooler/winspool.h"

namespace corvix::bridge {

class QueueInfo2 {
public:
    // Reads the level-2 information of an open queue; false when the size query gives 0 or the
    // read fails.
    bool Read(HANDLE printer);
    PRINTER_INFO_2W* info() { return reinterpret_cast<PRINTER_INFO_2W*>(buffer_.data()); }
    // The driver's DEVMODE when the information holds one of at least the driver's full size
    // that lies inside the information, else null: no field is touched in a smaller one.
    _tagCorvixDevMode* devmode();
    // SetPrinterW at level 2 with the (changed) information.
    bool Write(HANDLE printer);

private:
    std::vector<BYTE> buffer_;
};

// A read-modify-write of the queue's DEVMODE: `change` returns false to skip the write.
template <class F>
bool ChangeDevMode(HANDLE printer, F&& change) {
    QueueInfo2 info;
    if (!info.Read(printer))
        return false;
    _tagCorvixDevMode* dm = info.devmode();
    if (dm == nullptr || !change(*dm))
        return false;
    return info.Write(printer);
}

template <class F>
bool ReadDevMode(HANDLE printer, F&& read) {
    QueueInfo2 info;
    if (!info.Read(printer))
        return false;
    const _tagCorvixDevMode* dm = info.devmode();
    if (dm == nullptr)
        return false;
    read(*dm);
    return true;
}

}  // namespace corvix::bridge
