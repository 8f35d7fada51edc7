// Writes the card-type inhibit masks the driver folder carries: 1-bit BMP files, black where the
// overlay must not go (a stripe band, chip contacts, a signature panel, a hologram), in the
// landscape card's size and as "_portrait" twins turned a quarter.
//   drvmasks OUTDIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kLong = 1024, kShort = 648;

struct Box {
    int left, top, right, bottom;  // landscape card pixels at 300 dpi, right and bottom exclusive
};

// Stripe bands and areas, measured from the card's top left edge.
constexpr Box kIsoStripe{0, 65, kLong, 188};
constexpr Box kJisStripe{0, 290, kLong, 372};
constexpr Box kContacts{121, 227, 265, 358};
constexpr Box kContacts4428{111, 217, 275, 368};  // the memory card's pads and their margin
constexpr Box kSignature{60, 330, 700, 450};
constexpr Box kHologram{760, 380, 960, 580};

void Put(std::string& f, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        f[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
    }
}

bool Write(const std::filesystem::path& path, const std::vector<Box>& boxes, bool portrait) {
    const int w = portrait ? kShort : kLong, h = portrait ? kLong : kShort;
    const int stride = ((w + 31) / 32) * 4;
    std::string f(62 + std::size_t(stride) * std::size_t(h), '\0');
    f[0] = 'B';
    f[1] = 'M';
    Put(f, 2, std::uint32_t(f.size()), 4);
    Put(f, 10, 62, 4);
    Put(f, 14, 40, 4);
    Put(f, 18, std::uint32_t(w), 4);
    Put(f, 22, std::uint32_t(h), 4);
    Put(f, 26, 1, 2);
    Put(f, 28, 1, 2);
    Put(f, 34, std::uint32_t(stride * h), 4);
    Put(f, 38, 11811, 4);
    Put(f, 42, 11811, 4);
    Put(f, 46, 2, 4);
    // Palette: 0 black (inhibit), 1 white.
    Put(f, 58, 0x00FFFFFF, 4);
    for (int y = 0; y < h; ++y) {
        const int stored = h - 1 - y;  // bottom-up rows
        for (int x = 0; x < w; ++x) {
            // The portrait card is the landscape one turned a quarter: its x is the long edge's y.
            const int lx = portrait ? y : x, ly = portrait ? x : y;
            bool black = false;
            for (const Box& b : boxes) {
                black = black || (lx >= b.left && lx < b.right && ly >= b.top && ly < b.bottom);
            }
            if (!black) {
                f[62 + std::size_t(stored) * std::size_t(stride) + std::size_t(x / 8)] |=
                    char(0x80 >> (x % 8));
            }
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << f;
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: drvmasks OUTDIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const struct {
        const char* name;
        std::vector<Box> boxes;
    } masks[] = {
        {"magstripe", {kIsoStripe}},
        {"JIS-II Mag Inhibit", {kJisStripe}},
        {"smartcard_4442", {kContacts}},
        {"smartcard_4428", {kContacts4428}},
        {"front_hologram_inhibit", {kHologram}},
        {"mag_signature_inhibit", {kIsoStripe, kSignature}},
    };
    for (const auto& m : masks) {
        for (bool portrait : {false, true}) {
            const std::string name = std::string(m.name) + (portrait ? "_portrait.bmp" : ".bmp");
            if (!Write(dir / name, m.boxes, portrait)) {
                std::fprintf(stderr, "drvmasks: cannot write %s\n", (dir / name).c_str());
                return 1;
            }
        }
    }
    return 0;
}
