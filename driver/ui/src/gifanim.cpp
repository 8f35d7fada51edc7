/*
 * Plays a GIF held in memory, one picture at a time. Open starts giflib on the bytes, which it
 * pulls through Read, and lays out two canvases in one buffer: the shown one, then the base that
 * the next frame is drawn over. Each NextFrame call composes a frame and returns how long to show
 * it, while ShownCanvas and Paint read the shown canvas under canvasLock_. The lock doesn't cover
 * the decoder, so Open, NextFrame and Close must not overlap.
 */
#include "driverui/gifanim.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "base/sysinfo.h"

namespace corvix::driverui {

GifAnimation::~GifAnimation() {
    Close();
}

// Near the end it hands over fewer bytes than asked, and giflib takes the short count as a read
// error.
int GifAnimation::Read(GifFileType* gif, unsigned char* out, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    if (r == nullptr || n <= 0)
        return 0;
    // pos grows by at most what is left, so this subtraction can't wrap.
    const std::size_t left = r->size - r->pos;
    const std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(n));
    std::memcpy(out, r->data + r->pos, take);
    r->pos += take;
    return static_cast<int>(take);
}

// The decoder goes before the reader, because its UserData points there. Repeated calls do no
// harm, and the zeroed sizes make Paint return false.
void GifAnimation::Close() {
    if (gif_ != nullptr) {
        int error = 0;
        if (DGifCloseFile(gif_, &error) == GIF_ERROR)
            OutputDebugStringA("Failed to close Gif file\n");
        gif_ = nullptr;
    }
    {
        std::lock_guard lock(canvasLock_);
        buffer_.clear();
        buffer_.shrink_to_fit();
        width_ = height_ = stride_ = 0;
    }
    delete reader_;
    reader_ = nullptr;
}

// Returns 0, -1 for a picture that can't be opened or is refused, or -2 when the canvas can't be
// allocated. The reader keeps a pointer to data, so the caller must keep the bytes alive until
// Close.
int GifAnimation::Open(COLORREF fill, const BYTE* data, std::size_t size) {
    Close();
    reader_ = new Reader{data, size, 0};
    int error = 0;
    gif_ = DGifOpen(reader_, &GifAnimation::Read, &error);
    if (gif_ == nullptr) {
        delete reader_;
        reader_ = nullptr;
        return -1;
    }
    const int w = gif_->SWidth, h = gif_->SHeight;
    // The page shows a small picture: a screen beyond 2048 dots a side is refused.
    if (w <= 0 || h <= 0 || w > 2048 || h > 2048) {
        Close();
        return -1;
    }
    // DIB rows fill whole groups of four bytes: 5 dots need 15 bytes and take 16.
    const int stride = (3 * w + 3) & ~3;
    try {
        std::lock_guard lock(canvasLock_);
        // Two canvases of h rows each and one spare row.
        buffer_.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(2 * h + 1), 0);
        width_ = w;
        height_ = h;
        stride_ = stride;
    } catch (...) {
        Close();
        return -2;
    }
    fill_ = fill;
    FillRect(buffer_.data(), 0, 0, w, h, fill);
    FillRect(buffer_.data() + static_cast<std::size_t>(stride) * h, 0, 0, w, h, fill);
    info_.assign(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(info_.data());
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = w;
    // A negative height means rows run from the top down, as FillRect and putRow write them.
    bih->biHeight = -h;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    bih->biClrUsed = 256;
    background_ = fill;
    if (const ColorMapObject* map = gif_->SColorMap) {
        auto* colours = reinterpret_cast<RGBQUAD*>(info_.data() + sizeof(BITMAPINFOHEADER));
        for (int i = 0; i < map->ColorCount && i < 256; ++i)
            colours[i] = RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
        if (gif_->SBackGroundColor >= 0 && gif_->SBackGroundColor < map->ColorCount) {
            const GifColorType& c = map->Colors[gif_->SBackGroundColor];
            background_ = RGB(c.Red, c.Green, c.Blue);
        }
    }
    frameCount_ = 0;
    loopCount_ = 0;
    return 0;
}

// The rectangle is cut to the canvas: a left of -3 and a width of 10 fill columns 0 to 6.
void GifAnimation::FillRect(BYTE* canvas, int left, int top, int w, int h, COLORREF colour) {
    const int x0 = std::max(0, left), y0 = std::max(0, top);
    const int x1 = std::min(width_, left + w), y1 = std::min(height_, top + h);
    for (int y = y0; y < y1; ++y) {
        BYTE* row = canvas + static_cast<std::size_t>(y) * stride_;
        for (int x = x0; x < x1; ++x) {
            row[3 * x] = GetBValue(colour);
            row[3 * x + 1] = GetGValue(colour);
            row[3 * x + 2] = GetRValue(colour);
        }
    }
}

// Returns milliseconds to wait, 0 when there is no further frame or the next record can't be read,
// and a negative number when an extension or image fails.
int GifAnimation::NextFrame() {
    if (gif_ == nullptr)
        return 0;
    int delay = 10;  // hundredths of a second
    int disposal = 0;
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
            return 0;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif_, &code, &ext) == GIF_ERROR)
                return -2;
            bool netscape = false;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
                // The low byte comes first: 44 and 1 make 300 hundredths, returned as 3000.
                delay = ext[2] | (ext[3] << 8);
                if (ext[1] & 1)
                    transparent = ext[4];
                // A flag byte of 9 means transparency and disposal 2.
                disposal = (ext[1] >> 2) & 7;
            } else if (code == APPLICATION_EXT_FUNC_CODE && ext != nullptr && ext[0] == 11 &&
                       std::memcmp(ext + 1, "NETSCAPE2.", 10) == 0) {
                netscape = true;
            }
            // All sub-blocks have to be read, or the next record would start in the middle of this
            // one.
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif_, &ext) == GIF_ERROR)
                    return -3;
                // A stored count of 5 gives 4, and 0, which means endless in this extension, wraps
                // to 65535.
                if (netscape && ext != nullptr && ext[0] == 3 && (ext[1] & 7) == 1)
                    loopCount_ = static_cast<std::uint16_t>((ext[2] | (ext[3] << 8)) - 1);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            return 0;
        if (DGifGetImageDesc(gif_) == GIF_ERROR)
            return -1;
        const GifImageDesc& d = gif_->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
        RGBQUAD palette[256] = {};
        if (map != nullptr)
            for (int i = 0; i < map->ColorCount && i < 256; ++i)
                palette[i] =
                    RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
        if (d.ColorMap != nullptr)
            std::memcpy(info_.data() + sizeof(BITMAPINFOHEADER), palette, sizeof palette);
        if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535)
            return -1;
        std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
        std::unique_lock lock(canvasLock_);
        BYTE* shown = buffer_.data();
        BYTE* base = shown + static_cast<std::size_t>(stride_) * height_;
        std::memcpy(shown, base, static_cast<std::size_t>(stride_) * height_);
        // Dots outside the canvas are skipped. With no transparent colour the value is -1, which
        // no pixel index equals.
        auto putRow = [&](int y) {
            const int cy = d.Top + y;
            if (cy < 0 || cy >= height_)
                return;
            BYTE* row = shown + static_cast<std::size_t>(cy) * stride_;
            for (int x = 0; x < d.Width; ++x) {
                const int cx = d.Left + x;
                if (cx < 0 || cx >= width_ || line[static_cast<std::size_t>(x)] == transparent)
                    continue;
                const RGBQUAD& c = palette[line[static_cast<std::size_t>(x)]];
                row[3 * cx] = c.rgbBlue;
                row[3 * cx + 1] = c.rgbGreen;
                row[3 * cx + 2] = c.rgbRed;
            }
        };
        if (d.Interlace) {
            // Interlaced rows arrive in four passes: for a height of 10, rows 0 and 8, then 4,
            // then 2 and 6, then the odd ones.
            static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = starts[pass]; y < d.Height; y += steps[pass]) {
                    if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR)
                        return -1;
                    putRow(y);
                }
        } else {
            for (int y = 0; y < d.Height; ++y) {
                if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR)
                    return -1;
                putRow(y);
            }
        }
        // Prepares the base for the next frame. Disposal 2 clears this frame's rectangle there, 3
        // keeps the base as it was before this frame, and other values make this frame the new
        // base.
        if (disposal == 2)
            FillRect(base, d.Left, d.Top, d.Width, d.Height,
                     transparent >= 0 ? fill_ : background_);
        else if (disposal != 3)
            std::memcpy(base, shown, static_cast<std::size_t>(stride_) * height_);
        ++frameCount_;
        // A frame without delay is followed at once by the next, since a returned 0 would read as
        // the end.
        if (delay == 0)
            continue;
        return delay * 10;
    }
}

std::vector<BYTE> GifAnimation::ShownCanvas() const {
    std::lock_guard lock(canvasLock_);
    if (buffer_.empty())
        return {};
    return std::vector<BYTE>(buffer_.begin(),
                             buffer_.begin() + static_cast<std::ptrdiff_t>(stride_) * height_);
}

// Centres the picture in r; one larger than r sticks out on both sides, as nothing is clipped
// here.
bool GifAnimation::Paint(HDC dc, const RECT& r) const {
    std::lock_guard lock(canvasLock_);
    if (width_ == 0 || height_ == 0 || buffer_.empty())
        return false;
    const int x = r.left + ((r.right - r.left) - width_) / 2;
    const int y = r.top + ((r.bottom - r.top) - height_) / 2;
    StretchDIBits(dc, x, y, width_, height_, 0, 0, width_, height_, buffer_.data(),
                  reinterpret_cast<const BITMAPINFO*>(info_.data()), DIB_RGB_COLORS, SRCCOPY);
    return true;
}

}  // namespace corvix::driverui
