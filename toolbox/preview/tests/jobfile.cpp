/*
 * Builds job files and BMP pictures byte by byte in memory, puts them on disk and supplies a pixel
 * buffer to draw into. A job grows from the inside out: side settings become XML, XML and pictures
 * become chunks, and the joined chunks are written to a temporary folder whose Windows path goes
 * to the code under test. Headers are written at fixed offsets with little-endian helpers, so the
 * result does not depend on struct layout. Lengths and magic can be set to disagree with the
 * payload, which lets tests make damaged files with the same builders.
 */
#include "jobfile.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/paths.h"

namespace preview_test {

namespace {

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}

// Lowest byte first: 1078 (0x436) is stored as 36 04 00 00. The caller must have sized the buffer,
// as there is no bounds check.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + std::size_t(i)] = BYTE(v >> (8 * i));
    }
}

}  // namespace

Bytes SolidBmp(int width, int height, int bits, COLORREF colour) {
    // BMP rows are padded to whole 4-byte units. For width 1012 this gives 3036 bytes at 24 bits,
    // 1012 at 8 bits and 128 at 1 bit.
    const std::size_t stride = ((std::size_t(width) * std::size_t(bits) + 31) / 32) * 4;
    const std::size_t entries = bits == 24 ? 0 : (bits == 8 ? 256 : 2);
    // The pixels follow the 14-byte file header, the 40-byte info header and 4 bytes per table
    // entry: offset 54 at 24 bits, 1078 at 8 bits, 62 at 1 bit.
    const std::size_t offset = 54 + entries * 4;
    const std::size_t image = stride * std::size_t(height);
    Bytes b(offset + image, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, std::uint32_t(b.size()));
    Put32(b, 10, std::uint32_t(offset));
    Put32(b, 14, 40);
    Put32(b, 18, std::uint32_t(width));
    // A positive height means the first stored row is the bottom one, which matters to callers
    // that paint their own rows.
    Put32(b, 22, std::uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, std::uint16_t(bits));
    Put32(b, 34, std::uint32_t(image));
    Put32(b, 38, 3780);
    Put32(b, 42, 3780);
    auto entry = [&](std::size_t i, COLORREF c) {
        b[54 + i * 4] = GetBValue(c);
        b[54 + i * 4 + 1] = GetGValue(c);
        b[54 + i * 4 + 2] = GetRValue(c);
    };
    if (bits == 8) {
        for (std::size_t i = 1; i < 256; ++i) {
            entry(i, RGB(BYTE(i), BYTE(i), BYTE(i)));
        }
        // The pixel bytes are already 0 from the allocation, so setting entry 0 colours the whole
        // picture.
        entry(0, colour);
    } else if (bits == 1) {
        entry(1, colour);
        std::memset(b.data() + offset, 0xFF, image);
    } else {
        for (int y = 0; y < height; ++y) {
            BYTE* row = b.data() + offset + std::size_t(y) * stride;
            for (int x = 0; x < width; ++x) {
                row[x * 3] = GetBValue(colour);
                row[x * 3 + 1] = GetGValue(colour);
                row[x * 3 + 2] = GetRValue(colour);
            }
        }
    }
    return b;
}

// The payload is appended in full whatever length the header claims. The 64-bit parameter leaves
// room for -1 as "use the real size" beside values such as 0xFFFFFFF0.
Bytes Chunk(const char* tag, const Bytes& payload, std::int64_t length, const char* magic) {
    Bytes b(16, 0);
    std::memcpy(b.data(), magic, 4);
    std::memcpy(b.data() + 4, tag, 4);
    Put32(b, 12, std::uint32_t(length < 0 ? std::int64_t(payload.size()) : length));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Values are pasted in without XML escaping, so quotes or angle brackets in them change the
// markup.
std::string JobXml(const std::vector<SideSetup>& sides, const std::string& cardAttributes) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><qvj_job "
        "number=\"6f1d2c3b-4a59-4e6f-8a7b-1c2d3e4f5a6b\"><card " +
        cardAttributes + ">";
    for (const SideSetup& s : sides) {
        xml += "<side";
        if (!s.name.empty()) {
            xml += " name=\"" + s.name + "\"";
        }
        if (!s.orientation.empty()) {
            xml += " orientation=\"" + s.orientation + "\"";
        }
        xml += s.extra.empty() ? "" : " " + s.extra;
        xml += "><print type=\"" + s.printType + "\"><graphic type=\"" + s.graphicType +
               "\" source=\"job\" opacity=\"255\" height=\"" + std::to_string(s.height) +
               "\" width=\"" + std::to_string(s.width) + "\" x=\"0\" y=\"0\"><data reference=\"" +
               std::to_string(s.reference) + "\"/></graphic></print></side>";
    }
    return xml + "</card></qvj_job>";
}

// The XML chunk comes first, so picture n, counted from 1, is the n-th BTMP and matches a side
// whose reference is n.
Bytes JobFile(const std::string& xml, const std::vector<Bytes>& pictures) {
    std::vector<Bytes> parts{Chunk("BGJB", Text(xml))};
    for (const Bytes& p : pictures) {
        parts.push_back(Chunk("BTMP", p));
    }
    parts.push_back(Chunk("ENJB", {}));
    return Join(parts);
}

TempDir::TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "preview-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) {
        path_ = made;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

// An existing file of the same name is replaced, which lets a loop of cases reuse one name. The
// stream is closed before the path is returned, so a reader finds all the bytes on disk.
std::u16string TempDir::Write(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return corvix::ToWindowsPath(file);
}

// The DC draws straight into pixels_, so that vector must not be resized while the DC lives. The
// view's stride is in bytes, 4 per pixel.
Canvas::Canvas(int width, int height)
    : width_(width), height_(height), pixels_(std::size_t(width) * height, kMarker) {
    corvix::gdi::PixelView view;
    view.bits = pixels_.data();
    view.width = width;
    view.height = height;
    view.stride = width * 4;
    dc_ = corvix::gdi::CreateBufferDC(view);
}

Canvas::~Canvas() {
    if (dc_) {
        // The destructor body runs before the members are destroyed, so the DC goes before the
        // buffer it points to.
        DeleteDC(dc_);
    }
}

// A COLORREF holds red in its low byte, while the buffer holds blue there, so the two are swapped:
// RGB(200, 20, 30) becomes 0xFFC8141E.
std::uint32_t PixelOf(COLORREF colour) {
    return 0xFF000000u | (std::uint32_t(GetRValue(colour)) << 16) |
           (std::uint32_t(GetGValue(colour)) << 8) | GetBValue(colour);
}

}  // namespace preview_test
