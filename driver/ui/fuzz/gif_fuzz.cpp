// The device page's animation decoder on any bytes: every frame decoded into the canvas of its
// logical screen, never outside it.
#include <cstddef>
#include <cstdint>

#include "driverui/gifanim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvix::driverui::GifAnimation gif;
    if (gif.Open(0x00808080, data, size) != 0)
        return 0;
    for (int frames = 0; frames < 64; ++frames)
        if (gif.NextFrame() <= 0)
            break;
    gif.ShownCanvas();
    return 0;
}
