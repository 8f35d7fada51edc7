// Print-to-file jobs for the preview's tests: chunks, job XML, BMP pictures, a temporary
// folder, and a 32-bit buffer DC filled with a marker colour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/wintypes.h"
#include "gdi/gdi.h"
#include "gdi/wingdi.h"

namespace preview_test {

using Bytes = std::vector<BYTE>;

// A BMP file image of one colour. 24 bits: every pixel `colour`; 8 bits: 256 entries with
// `colour` at index 0 (the rest gray ramps) and every pixel 0; 1 bit: entry 0 black, entry 1
// `colour`, every pixel 1.
Bytes SolidBmp(int width, int height, int bits, COLORREF colour);

// One chunk: header (magic, tag, flags 0, kind 0, length) and payload. `length` < 0 writes the
// payload's own length.
Bytes Chunk(const char* tag, const Bytes& payload, std::int64_t length = -1,
            const char* magic = "TRS1");
Bytes Text(const std::string& text);
Bytes Join(const std::vector<Bytes>& parts);

struct SideSetup {
    std::string name = "front";             // empty: no name attribute
    std::string orientation = "landscape";  // empty: no orientation attribute
    std::string printType = "color";
    int width = 1012;
    int height = 638;
    int reference = 1;
    std::string graphicType = "image";
    std::string extra;  // more attributes of the side element, as written
};

// A job XML text: qvj_job with a number, a card with the given attributes (as written) and
// one side element per entry of `sides`.
std::string JobXml(const std::vector<SideSetup>& sides,
                   const std::string& cardAttributes = "source=\"1\" type=\"2\" copies=\"3\"");

// BGJB with the XML, one BTMP per picture, ENJB.
Bytes JobFile(const std::string& xml, const std::vector<Bytes>& pictures);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    // Writes the bytes and returns the file's Windows path.
    std::u16string Write(const std::string& name, const Bytes& bytes) const;

private:
    std::filesystem::path path_;
};

constexpr std::uint32_t kMarker = 0xFF112233;  // B 0x33, G 0x22, R 0x11 as bytes B, G, R, X

// A 32-bit buffer and a DC drawing on it, every pixel the marker.
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t At(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }

private:
    int width_;
    int height_;
    std::vector<std::uint32_t> pixels_;
    HDC dc_ = nullptr;
};

// The pixel value a colour is written as.
std::uint32_t PixelOf(COLORREF colour);

}  // namespace preview_test
