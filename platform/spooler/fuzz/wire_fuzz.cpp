// The message records of the client protocol read from arbitrary bytes: every read stays
// inside the message and a bad one is reported, never trusted.
#include <cstddef>
#include <cstdint>

#include "wire.h"

// Decodes one message per input: the first byte picks a record type or a loop of raw reads, and
// the remaining bytes go through a Reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvix::spooler;
    // Without a selector byte, data[0] would be out of bounds and size - 1 would wrap to a huge
    // length.
    if (size == 0)
        return 0;
    Reader r(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder spreads all byte values over the cases: 9 gives 0, a PrinterRec, and 17 gives
    // 8, the default.
    switch (data[0] % 9) {
        case 0: {
            PrinterRec p;
            p.Get(r);
            break;
        }
        case 1: {
            JobRec j;
            j.Get(r);
            break;
        }
        case 2: {
            DriverRec d;
            d.Get(r);
            break;
        }
        case 3: {
            PortRec p;
            p.Get(r);
            break;
        }
        case 4: {
            MonitorRec m;
            m.Get(r);
            break;
        }
        case 5: {
            ValueRec v;
            v.Get(r);
            break;
        }
        case 6: {
            XcvRequest x;
            x.Get(r);
            (void)x.Sound();
            break;
        }
        case 7: {
            XcvAnswer a;
            a.Get(r);
            break;
        }
        default: {
            bool present = false;
            // The state is tested only between rounds, so View and U64 also run on a reader that
            // has just failed or run out.
            while (r.ok() && !r.AtEnd()) {
                r.OptStr(&present);
                r.View();
                r.U64();
            }
            break;
        }
    }
    return 0;
}
