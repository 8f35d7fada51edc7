// The BMP reader on arbitrary bytes: it refuses or reads, never past the input.
#include <cstddef>
#include <cstdint>

#include "gdi/bmpfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvix::gdi::BmpImage img;
    if (corvix::gdi::ReadBmp({data, size}, img) == ERROR_SUCCESS) {
        // Touch every row the reader kept.
        volatile std::uint8_t sum = 0;
        for (std::uint8_t b : img.bits) {
            sum = std::uint8_t(sum + b);
        }
        (void)sum;
    }
    return 0;
}
