// Writes the sixteen bitmaps of the setup media into a folder: 1-bit card-sized pictures
// (1012 x 638 dots, portrait ones turned), black where the mask or test card marks an area.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds each picture in memory as a complete BMP and writes it out in one go. The table gives a
// name and a rectangle in fractions of the card; Write takes the orientation from the name, scales
// the rectangle to dots, and sets a bit for each dot outside it. main goes through the table in
// order and stops at the first file that cannot be written.
struct Picture {
    const char* name;
    // The marked area in card fractions: left, top, right, bottom.
    double l, t, r, b;
};

// Fractions refer to the picture as it is stored. The mask and smart card pairs therefore swap
// axes between orientations, while the test cards keep the same numbers in both.
const Picture kPictures[] = {
    {"KWX Series Q Test Card Landscape Front.bmp", 0.05, 0.05, 0.95, 0.30},
    {"KWX Landscape Back.bmp", 0.05, 0.70, 0.95, 0.95},
    {"KWX Series Q Test Card Portrait Front.bmp", 0.05, 0.05, 0.95, 0.30},
    {"KWX Portrait test card Back.bmp", 0.05, 0.70, 0.95, 0.95},
    {"magstripe.bmp", 0.0, 0.09, 1.0, 0.31},
    {"smartcard_4428.bmp", 0.10, 0.35, 0.25, 0.55},
    {"smartcard_4442.bmp", 0.10, 0.35, 0.25, 0.55},
    {"magstripe_portrait.bmp", 0.09, 0.0, 0.31, 1.0},
    {"smartcard_4428_portrait.bmp", 0.35, 0.10, 0.55, 0.25},
    {"smartcard_4442_portrait.bmp", 0.35, 0.10, 0.55, 0.25},
    {"Front_Hologram_Inhibit.bmp", 0.65, 0.55, 0.90, 0.90},
    {"Front_Hologram_Inhibit_Portrait.bmp", 0.55, 0.65, 0.90, 0.90},
    {"Mag_Signature_Inhibit.bmp", 0.05, 0.40, 0.70, 0.55},
    {"Mag_Signature_Inhibit_Portrait.bmp", 0.40, 0.05, 0.55, 0.70},
    {"JIS-II Mag Inhibit.bmp", 0.0, 0.75, 1.0, 0.95},
    {"JIS-II Mag Inhibit_portrait.bmp", 0.75, 0.0, 0.95, 1.0},
};

// BMP fields are little-endian: 40 is stored as 28 00 00 00. The caller must leave four bytes from
// `at`.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool Write(const std::string& path, const Picture& p) {
    const std::string name = p.name;
    // Leaving out the first letter matches both "Portrait" and "portrait". Renaming a table entry
    // can thus change its dimensions.
    const bool portrait = name.find("ortrait") != std::string::npos;
    const int w = portrait ? 638 : 1012, h = portrait ? 1012 : 638;
    // BMP rows are padded to four bytes: 1012 dots take 128 bytes, 638 take 80. With the 62 header
    // bytes a landscape file has 62 + 128 * 638 = 81,726 bytes.
    const int stride = ((w + 31) / 32) * 4;
    const std::size_t offset = 14 + 40 + 8, size = offset + static_cast<std::size_t>(stride) * h;
    std::vector<std::uint8_t> b(size, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(size));
    Put32(b, 10, static_cast<std::uint32_t>(offset));
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<std::uint32_t>(w));
    Put32(b, 22, static_cast<std::uint32_t>(h));
    b[26] = 1;  // planes
    b[28] = 1;  // bits per pixel
    Put32(b, 46, 2);
    // Colour 0 black, colour 1 white.
    b[58] = b[59] = b[60] = 0xFF;
    for (int y = 0; y < h; ++y) {
        const int row = h - 1 - y;  // bottom-up rows
        for (int x = 0; x < w; ++x) {
            const bool marked = x >= p.l * w && x < p.r * w && y >= p.t * h && y < p.b * h;
            // Dots start as 0, black, so just the unmarked ones are set. The leftmost dot is the
            // high bit: x = 10 sets 0x20 in byte 1 of its row.
            if (!marked)
                b[offset + static_cast<std::size_t>(row) * stride + x / 8] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

}  // namespace

// The folder must already exist, as opening a file does not create it. Exit code 2 means wrong
// usage, 1 a failed write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kwxinstall_media_bitmaps FOLDER\n");
        return 2;
    }
    for (const Picture& p : kPictures) {
        if (!Write(std::string(argv[1]) + "/" + p.name, p)) {
            std::fprintf(stderr, "kwxinstall_media_bitmaps: cannot write %s\n", p.name);
            return 1;
        }
    }
    return 0;
}
