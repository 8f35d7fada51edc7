// Writes the test card pictures of the card-setup page: front and back, portrait and landscape,
// at the card's 300-dpi size (the back as a one-bit picture).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds four BMP files in memory and writes them to the folder named on the command line. main
// pairs each file's size with a lambda over Front or Back, which compute a colour from the dot's
// position alone, and WriteBmp asks that lambda for every pixel. Numbers are appended low byte
// first, as BMP requires, whatever the byte order of the machine.
void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A bottom-up BMP of `bits` (24 or 1) with the pixel colour (0xRRGGBB) from `colour`.
template <typename F>
bool WriteBmp(const std::string& path, int w, int h, int bits, F colour) {
    // BMP rows are padded to a multiple of 4 bytes. At one bit, 1012 dots need 126.5 bytes and get
    // (1043 / 32) * 4 = 128.
    const int stride = ((w * bits + 31) / 32) * 4;
    const std::uint32_t palette = bits == 1 ? 8 : 0;
    std::vector<std::uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    // File size: 14 bytes of file header, 40 of info header, the palette and the rows. The
    // landscape front gives 54 + 3036 * 636 = 1930950.
    Put32(b, 54 + palette + static_cast<std::uint32_t>(stride * h));
    Put32(b, 0);
    Put32(b, 54 + palette);
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(w));
    // A positive height means bottom-up rows, which is why the loop below starts at h - 1.
    Put32(b, static_cast<std::uint32_t>(h));
    Put16(b, 1);
    Put16(b, static_cast<std::uint16_t>(bits));
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(stride * h));
    // Dots per metre: 300 / 0.0254 is about 11811.
    Put32(b, 11811);
    Put32(b, 11811);
    Put32(b, bits == 1 ? 2 : 0);
    Put32(b, 0);
    if (bits == 1) {
        // White must be entry 0: rows start as zeros and only dots that are not white set a bit.
        Put32(b, 0x00FFFFFF);  // white
        Put32(b, 0x00000000);  // black
    }
    for (int y = h - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = colour(x, y);
            if (bits == 24) {
                // Stored as blue, green, red: 0x1E6EC8 becomes C8 6E 1E.
                row[3 * x] = static_cast<std::uint8_t>(c);
                row[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
                row[3 * x + 2] = static_cast<std::uint8_t>(c >> 16);
            } else if (c != 0xFFFFFF) {
                // The leftmost dot is the highest bit: x = 10 sets 0x20 in byte 1.
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

std::uint32_t Front(int x, int y, int w, int h) {
    if (y < h / 5)
        return 0x1E6EC8;  // a blue band
    if (x > w / 20 && x < w / 3 && y > h / 3 && y < h * 5 / 6)
        return 0xC8AA78;  // the photo's place
    if (y > h * 9 / 10)
        return 0x000000;
    // A faint chequerboard of 40-dot squares wherever no earlier test matched.
    return (x / 40 + y / 40) % 2 ? 0xF5F5F5 : 0xFFFFFF;
}

std::uint32_t Back(int x, int y, int w, int h) {
    if (y > h / 8 && y < h / 4)
        return 0;  // a magnetic-stripe-like bar
    // Bars 30 dots high with gaps of 60, in the lower half only: at h = 636 they start at y = 360,
    // 450, 540 and 630.
    if (x > w / 10 && x < w * 9 / 10 && (y / 30) % 3 == 0 && y > h / 2)
        return 0;
    return 0xFFFFFF;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mktestcards FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int L = 1012, S = 636;  // dots of a card at 300 dpi
    bool ok = WriteBmp(dir + "/KWX Series Q Test Card Landscape Front.bmp", L, S, 24,
                       [&](int x, int y) { return Front(x, y, L, S); });
    // After a failed write the remaining files are skipped, while those already written stay.
    ok = ok && WriteBmp(dir + "/KWX Series Q Test Card Portrait Front.bmp", S, L, 24,
                        [&](int x, int y) { return Front(x, y, S, L); });
    ok = ok && WriteBmp(dir + "/KWX Landscape Back.bmp", L, S, 1,
                        [&](int x, int y) { return Back(x, y, L, S); });
    ok = ok && WriteBmp(dir + "/KWX Portrait test card Back.bmp", S, L, 1,
                        [&](int x, int y) { return Back(x, y, S, L); });
    return ok ? 0 : 1;
}
