// A DIB section in a memory DC, read back as text pictures for golden pixel tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gdi/wingdi.h"

namespace gdi_test {

// Draws through GDI into a DIB section and reads the pixels straight from its memory, so that a
// test can compare a picture as text. The constructor fixes size, depth, row order and palette;
// after that, Row finds a scan line, Value takes the raw pixel from it, Color turns that into a
// COLORREF, and Picture maps colours to characters. Rows builds the expected text in the same
// shape, with a newline after each row.
inline std::vector<RGBQUAD> BlackWhite() {
    return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
}

inline std::vector<RGBQUAD> Greys() {
    std::vector<RGBQUAD> p;
    for (int i = 0; i < 256; ++i) {
        p.push_back(RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0});
    }
    return p;
}

class Canvas {
public:
    Canvas(int w, int h, int bpp, std::vector<RGBQUAD> palette = {}, bool topDown = true)
        : w_(w), h_(h), bpp_(bpp), topDown_(topDown), palette_(std::move(palette)) {
        // BITMAPINFO declares one colour, so the buffer makes room for 256, the largest table an
        // 8-bit DIB can use.
        std::vector<std::uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
        auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
        bmi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi->bmiHeader.biWidth = w;
        // A negative height puts the top row first in memory.
        bmi->bmiHeader.biHeight = topDown ? -h : h;
        bmi->bmiHeader.biPlanes = 1;
        bmi->bmiHeader.biBitCount = WORD(bpp);
        bmi->bmiHeader.biClrUsed = DWORD(palette_.size());
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            bmi->bmiColors[i] = palette_[i];
        }
        dc = CreateCompatibleDC(nullptr);
        bmp = CreateDIBSection(dc, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        old_ = SelectObject(dc, bmp);
        // Rows are padded to 32 bits: 10 pixels at 24 bits give (240 + 31) / 32 = 8 words, 32
        // bytes.
        stride_ = ((w * bpp + 31) / 32) * 4;
    }
    ~Canvas() {
        // DeleteObject refuses a selected bitmap, so the old one goes back first.
        SelectObject(dc, old_);
        DeleteObject(bmp);
        DeleteDC(dc);
    }

    std::uint8_t* Row(int y) const {
        // With four rows stored bottom-up, y = 0 is row 3 in memory.
        return static_cast<std::uint8_t*>(bits) + std::size_t(topDown_ ? y : h_ - 1 - y) * stride_;
    }
    std::uint32_t Value(int x, int y) const {
        const std::uint8_t* r = Row(y);
        switch (bpp_) {
            case 1:
                // The leftmost pixel is the high bit: x = 10 reads byte 1 shifted right by 5.
                return (r[x / 8] >> (7 - x % 8)) & 1;
            case 8:
                return r[x];
            case 24:
                return r[3 * x] | (r[3 * x + 1] << 8) | (r[3 * x + 2] << 16);
            default:
                // The fourth byte is left out, so it cannot affect a comparison.
                return r[4 * x] | (r[4 * x + 1] << 8) | (r[4 * x + 2] << 16);
        }
    }
    COLORREF Color(int x, int y) const {
        std::uint32_t v = Value(x, y);
        if (bpp_ <= 8) {
            // The palette must have an entry for the pixel's value, since the index is not
            // checked.
            const RGBQUAD q = palette_[v];
            return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
        }
        // Value has blue in its low byte and COLORREF has red there, so the two change places.
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    // Rows of one character a pixel: the legend's character for its colour, '?' for others.
    std::string Picture(const std::map<COLORREF, char>& legend, int x0 = 0, int y0 = 0, int x1 = -1,
                        int y1 = -1) const {
        // A negative end means the canvas edge.
        if (x1 < 0)
            x1 = w_;
        if (y1 < 0)
            y1 = h_;
        std::string s;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                auto it = legend.find(Color(x, y));
                s.push_back(it == legend.end() ? '?' : it->second);
            }
            s.push_back('\n');
        }
        return s;
    }
    std::string Picture() const {
        return Picture({{RGB(0, 0, 0), '#'}, {RGB(255, 255, 255), '.'}});
    }
    void Clear(COLORREF c) {
        RECT r{0, 0, w_, h_};
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    int width() const { return w_; }
    int height() const { return h_; }

    // The canvas owns the DC and the bitmap; bits points into the bitmap and is valid as long as
    // it is.
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    void* bits = nullptr;

private:
    int w_, h_, bpp_, stride_ = 0;
    bool topDown_;
    std::vector<RGBQUAD> palette_;
    HGDIOBJ old_ = nullptr;
};

// Joins picture rows given one per argument.
inline std::string Rows(std::initializer_list<const char*> rows) {
    std::string s;
    for (const char* r : rows) {
        s += r;
        s += '\n';
    }
    return s;
}

}  // namespace gdi_test
