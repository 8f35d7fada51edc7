// One animated GIF decoded frame by frame into a 24-bit canvas of its logical screen, for the
// device page's picture while the printer prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gdi/wingdi.h"

struct GifFileType;

namespace corvix::driverui {

class GifAnimation {
public:
    GifAnimation() = default;
    ~GifAnimation();
    GifAnimation(const GifAnimation&) = delete;
    GifAnimation& operator=(const GifAnimation&) = delete;

    // 0, -1 not a GIF, -2 no memory. `fill` (0x00BBGGRR) paints transparent pixels.
    int Open(COLORREF fill, const BYTE* data, std::size_t size);
    // The frame's delay in ms (> 0); 0 at the end of the stream; -1 a row, -2 an extension,
    // -3 an extension's sub-block could not be read.
    int NextFrame();
    void Close();

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return stride_; }
    int LoopCount() const { return loopCount_; }
    int FrameCount() const { return frameCount_; }
    // The shown canvas (top-down BGR rows) copied out under the canvas lock.
    std::vector<BYTE> ShownCanvas() const;
    // Draws the shown canvas centred in `r` of `dc` at its own size; false without a frame.
    bool Paint(HDC dc, const RECT& r) const;

private:
    struct Reader {
        const BYTE* data = nullptr;
        std::size_t size = 0;
        std::size_t pos = 0;
    };
    static int Read(GifFileType* gif, unsigned char* out, int n);
    void FillRect(BYTE* canvas, int left, int top, int w, int h, COLORREF colour);

    GifFileType* gif_ = nullptr;
    Reader* reader_ = nullptr;
    std::vector<BYTE> buffer_;  // shown canvas, base canvas, one spare row
    mutable std::mutex canvasLock_;
    std::vector<BYTE> info_;  // BITMAPINFOHEADER and 256 colours
    int width_ = 0, height_ = 0, stride_ = 0;
    COLORREF fill_ = 0, background_ = 0;
    int frameCount_ = 0;
    int loopCount_ = 0;
};

}  // namespace corvix::driverui
