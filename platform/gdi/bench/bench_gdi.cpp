// One card side on a 1024 x 648 DIB: clear, a photo copied 1:1, the photo halved in halftone,
// 20 text runs of 20 characters (Arial 8 points at 300 dpi) and 5 filled rectangles. pixman
// draws the same scene with the same glyph bitmaps as the baseline, on r8g8b8 and x8r8g8b8.
// Goal: under 5 ms a side, faster than pixman on r8g8b8, at most 3 times pixman on x8r8g8b8.
// The same scene also goes through a printer DC whose driver (the tests' recording driver,
// logging off) hooks every call and draws through the engine. Goal: within 10% of the memory
// DC.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.h"
#include "fonts.h"
#include "gdi/wingdi.h"
#include "spooler/service.h"
#include "spooler/winspool.h"

namespace {

constexpr int kW = 1024, kH = 648;
const char16_t kText[] = u"Card holder 01234567";  // 20 characters
// The count leaves out the terminating null. TextOutW takes it as the length and Glyphs() loops to
// it, so it has to change together with kText.
constexpr int kRuns = 20, kChars = 20;

// A synthetic picture whose channels come from x and y, so both libraries get identical bytes.
// Rows are padded to 4 bytes: 1024 pixels take 3072 bytes at 24 bits and 4096 at 32. The pixel at
// x = 5, y = 3 becomes 6, 11, 12.
std::vector<std::uint8_t> Photo(int bpp) {
    const int stride = ((kW * bpp + 31) / 32) * 4;
    std::vector<std::uint8_t> p(std::size_t(stride) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* q = p.data() + std::size_t(y) * stride + x * (bpp / 8);
            q[0] = std::uint8_t(x ^ y);
            q[1] = std::uint8_t(x + 2 * y);
            // The difference may be negative; the conversion wraps modulo 256, so x = 0, y = 1
            // gives 255.
            q[2] = std::uint8_t(3 * x - y);
            // At 24 bits q[3] belongs to the next pixel, and after the last pixel it lies past the
            // end of the buffer.
            if (bpp == 32)
                q[3] = 0xFF;
        }
    }
    return p;
}

LOGFONTW CardFont() {
    LOGFONTW lf{};
    // A negative height asks for the em height instead of the cell height. Adding 36, half of 72,
    // rounds to the nearest pixel: 2436 / 72 truncates to 33, for an exact 33.33.
    lf.lfHeight = -(8 * 300 + 36) / 72;
    lf.lfWeight = FW_NORMAL;
    // Five characters are copied without a terminator; the zeroed structure supplies it.
    std::char_traits<char16_t>::copy(lf.lfFaceName, u"Arial", 5);
    return lf;
}

// Right and bottom are exclusive, so the first rectangle covers 280 x 100 pixels. PixmanSide
// derives the same sizes by subtraction.
const RECT kRects[5] = {{20, 20, 300, 120},
                        {700, 40, 1000, 200},
                        {50, 400, 450, 600},
                        {600, 450, 990, 630},
                        {400, 250, 620, 380}};
const COLORREF kColors[5] = {RGB(200, 30, 30), RGB(30, 200, 30), RGB(30, 30, 200), RGB(220, 220, 0),
                             RGB(0, 0, 0)};

BITMAPINFO Info(int bpp) {
    BITMAPINFO bmi{};
    // The positive height makes rows run bottom-up. 11811 pixels per metre is 300 dpi.
    bmi.bmiHeader = BITMAPINFOHEADER{40, kW, kH, 1, WORD(bpp), BI_RGB, 0, 11811, 11811, 0, 0};
    return bmi;
}

// The scene on `dc` once a run, from a photo DC of the same size.
void GdiScene(benchmark::State& state, HDC dc, int bpp, void* bits) {
    const BITMAPINFO bmi = Info(bpp);
    const std::vector<std::uint8_t> photo = Photo(bpp);
    void* photoBits = nullptr;
    HDC pdc = CreateCompatibleDC(nullptr);
    HBITMAP ph = CreateDIBSection(pdc, &bmi, DIB_RGB_COLORS, &photoBits, nullptr, 0);
    // One block copy is enough because the section has the stride and row order that Photo()
    // produced for this depth.
    std::memcpy(photoBits, photo.data(), photo.size());
    SelectObject(pdc, ph);
    const LOGFONTW lf = CardFont();
    HFONT font = CreateFontIndirectW(&lf);
    SelectObject(dc, font);
    // Only the glyph pixels are painted, with no background box, which matches pixman's OVER
    // through a mask.
    SetBkMode(dc, TRANSPARENT);
    // Brushes, font and bitmaps are made before the loop so that only drawing is timed.
    HBRUSH brushes[5];
    for (int i = 0; i < 5; ++i)
        brushes[i] = CreateSolidBrush(kColors[i]);
    SetStretchBltMode(dc, HALFTONE);
    for (auto _ : state) {
        PatBlt(dc, 0, 0, kW, kH, WHITENESS);
        StretchDIBits(dc, 0, 0, kW, kH, 0, 0, kW, kH, photo.data(), &bmi, DIB_RGB_COLORS, SRCCOPY);
        // The 512 x 324 result is centred: (1024 - 512) / 2 = 256 and (648 - 324) / 2 = 162.
        StretchBlt(dc, 256, 162, kW / 2, kH / 2, pdc, 0, 0, kW, kH, SRCCOPY);
        for (int r = 0; r < kRuns; ++r) {
            TextOutW(dc, 30, 10 + r * 31, kText, kChars);
        }
        for (int i = 0; i < 5; ++i)
            FillRect(dc, &kRects[i], brushes[i]);
        // Calls may be batched; flushing inside the loop charges their cost to the iteration that
        // issued them.
        GdiFlush();
        benchmark::DoNotOptimize(bits);
    }
    for (HBRUSH b : brushes)
        DeleteObject(b);
    // The caller's DC outlives this function, so the font is replaced by a stock one before it is
    // deleted; a font still selected in a DC must not be deleted.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    // The DC goes first, which releases the photo bitmap for deletion.
    DeleteDC(pdc);
    DeleteObject(ph);
}

void GdiSide(benchmark::State& state, int bpp) {
    const BITMAPINFO bmi = Info(bpp);
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP side = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc, side);
    GdiScene(state, dc, bpp, bits);
    // Same order as for the photo: the bitmap can be deleted only once no DC has it selected.
    DeleteDC(dc);
    DeleteObject(side);
}

// A spooler service in a fresh root with a queue on NUL: whose driver is the recording one.
class PrinterRoot {
public:
    PrinterRoot() {
        // mkdtemp rewrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/bench-gdi-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::chmod(root_.c_str(), 0755);
        // Set before the service starts, so that the new root is already in the environment by
        // then.
        setenv("CORVIX_ROOT", root_.c_str(), 1);
        unsetenv("RECDRV_LOG");
        unsetenv("RECDRV_FAIL");
        std::string err;
        service_ = corvix::spooler::Service::Start(corvix::spooler::ServiceOptions{}, &err);
        if (!service_) {
            return;
        }
        // Two parent steps go from the executable's directory to its sibling bin: /out/bench/prog
        // leads to /out/bin.
        const auto bin =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
        // The info structures take non-const pointers into these strings, so the strings must stay
        // alive and unchanged until both Add calls have returned.
        std::u16string name = u"Recording", env = u"Windows x64",
                       file = corvix::ToWindowsPath(bin / "RecDrv.dll"), none;
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = name.data();
        d.pEnvironment = env.data();
        d.pDriverPath = file.data();
        d.pDataFile = none.data();
        d.pConfigFile = none.data();
        std::u16string queue = u"Card", port = u"NUL:";
        PRINTER_INFO_2W p{};
        p.pPrinterName = queue.data();
        p.pPortName = port.data();
        p.pDriverName = name.data();
        // The driver is registered first because the queue refers to it by name. If either step
        // fails, ok_ stays false and the benchmark is skipped.
        if (AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) {
            HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
            ok_ = h != nullptr;
            // This closes only the handle; the queue remains for CreateDCW to open by name.
            ClosePrinter(h);
        }
    }
    ~PrinterRoot() {
        if (service_) {
            // The service stops before its directory is removed. The error_code overload below
            // keeps a failed removal from throwing out of the destructor.
            service_->Stop();
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    bool ok() const { return ok_; }

private:
    std::filesystem::path root_;
    std::unique_ptr<corvix::spooler::Service> service_;
    bool ok_ = false;
};

void BM_GdiCardSide24PrinterDc(benchmark::State& state) {
    // Declared before the DC is created, so the spooler is still running when the DC is deleted on
    // either way out.
    PrinterRoot root;
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    dm.dmSpecVersion = 0x401;
    HDC dc = root.ok() ? CreateDCW(u"WINSPOOL", u"Card", nullptr, &dm) : nullptr;
    const std::u16string doc = u"bench";
    DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), nullptr, nullptr, 0};
    // The tests run in order and stop at the first failure, so no page is started without a
    // document.
    if (!dc || StartDocW(dc, &di) <= 0 || StartPage(dc) <= 0) {
        state.SkipWithError("no printer DC on the recording driver");
        if (dc) {
            DeleteDC(dc);
        }
        return;
    }
    // Document and page are opened and closed outside the timed loop, so all iterations draw on
    // one page. There is no pixel pointer to pass for a printer.
    GdiScene(state, dc, 24, nullptr);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
}

// The mask views the memory of `bits` without owning it. Moving a PixGlyph keeps that heap block
// and thus the mask valid, but a copy's mask would still point into the original. The mask is
// released by hand in PixmanSide.
struct PixGlyph {
    pixman_image_t* mask = nullptr;
    std::vector<std::uint32_t> bits;
    int dx = 0, dy = 0, w = 0, h = 0;  // offsets from the pen position at the cell top
    int advance = 0;
};

// The same one-bit glyphs as pixman a1 masks (bits in the machine's word order).
std::vector<PixGlyph> Glyphs() {
    auto face = corvix::gdi::FontFace::Get(CardFont());
    // Held over the whole loop, because the glyph reference is read until its bits have been
    // copied out.
    std::lock_guard lock(face->mu);
    std::vector<PixGlyph> out;
    for (int i = 0; i < kChars; ++i) {
        const corvix::gdi::Glyph& g = face->GlyphAt(face->GlyphIndex(kText[i]));
        PixGlyph p;
        p.dx = g.left;
        // Turns a distance above the baseline into one below the cell top: ascent 30 and top 24
        // give 6.
        p.dy = face->ascent - g.top;
        p.w = g.width;
        p.h = g.rows;
        p.advance = g.advance;
        // Rows are padded to whole 32-bit words, as pixman requires: 17 pixels take one word, 33
        // take two.
        const int words = (g.width + 31) / 32;
        p.bits.assign(std::size_t(words) * std::size_t(std::max(1, g.rows)), 0);
        for (int y = 0; y < g.rows; ++y) {
            for (int x = 0; x < g.width; ++x) {
                // The source keeps its leftmost pixel in the high bit of a byte, the mask in the
                // low bit of a word. Pixel 10 is read with 0x20 from byte 1 and written to bit 10
                // of word 0.
                if (g.bits[std::size_t(y * g.pitch + x / 8)] & (0x80 >> (x % 8))) {
                    p.bits[std::size_t(y * words + x / 32)] |= 1u << (x % 32);
                }
            }
        }
        // A glyph without pixels, such as a space, gets no mask but still contributes its advance.
        if (g.width > 0 && g.rows > 0) {
            p.mask = pixman_image_create_bits(PIXMAN_a1, g.width, g.rows, p.bits.data(), words * 4);
        }
        out.push_back(std::move(p));
    }
    return out;
}

pixman_color_t Color(COLORREF c) {
    // Multiplying by 257 spreads 8 bits over the full 16-bit range: 200 becomes 51400 and 255
    // becomes 65535.
    return pixman_color_t{std::uint16_t(GetRValue(c) * 257), std::uint16_t(GetGValue(c) * 257),
                          std::uint16_t(GetBValue(c) * 257), 0xFFFF};
}

void PixmanSide(benchmark::State& state, pixman_format_code_t format, int bpp) {
    const int stride = ((kW * bpp + 31) / 32) * 4;
    // Allocated as 32-bit words because pixman takes word pointers. The stride is a multiple of 4,
    // so the division is exact.
    std::vector<std::uint32_t> dstBits(std::size_t(stride) * kH / 4);
    std::vector<std::uint8_t> photo = Photo(bpp);
    pixman_image_t* dst = pixman_image_create_bits(format, kW, kH, dstBits.data(), stride);
    pixman_image_t* src = pixman_image_create_bits(
        format, kW, kH, reinterpret_cast<std::uint32_t*>(photo.data()), stride);
    pixman_transform_t half;
    // A pixman transform maps destination to source, so a factor of 2 halves the picture:
    // destination pixel 10 samples around source pixel 20.
    pixman_transform_init_scale(&half, pixman_double_to_fixed(2), pixman_double_to_fixed(2));
    pixman_transform_t identity;
    pixman_transform_init_identity(&identity);
    std::vector<PixGlyph> glyphs = Glyphs();
    const pixman_color_t black = Color(0), white = Color(RGB(255, 255, 255));
    pixman_image_t* ink = pixman_image_create_solid_fill(&black);
    const pixman_rectangle16_t all{0, 0, kW, kH};
    for (auto _ : state) {
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &white, 1, &all);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        pixman_image_set_transform(src, &half);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 256, 162, kW / 2,
                                 kH / 2);
        // Transform and filter stay with the image, so they are reset here; otherwise the next
        // iteration's 1:1 copy would be scaled too.
        pixman_image_set_transform(src, &identity);
        pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
        for (int r = 0; r < kRuns; ++r) {
            int pen = 30;
            const int top = 10 + r * 31;
            for (const PixGlyph& g : glyphs) {
                if (g.mask) {
                    pixman_image_composite32(PIXMAN_OP_OVER, ink, g.mask, dst, 0, 0, 0, 0,
                                             pen + g.dx, top + g.dy, g.w, g.h);
                }
                // Advances for every glyph, including those without a mask, or the text after a
                // space would move left.
                pen += g.advance;
            }
        }
        for (int i = 0; i < 5; ++i) {
            const pixman_color_t c = Color(kColors[i]);
            const pixman_rectangle16_t r{std::int16_t(kRects[i].left), std::int16_t(kRects[i].top),
                                         std::uint16_t(kRects[i].right - kRects[i].left),
                                         std::uint16_t(kRects[i].bottom - kRects[i].top)};
            pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &c, 1, &r);
        }
        benchmark::DoNotOptimize(dstBits.data());
    }
    for (PixGlyph& g : glyphs) {
        if (g.mask)
            pixman_image_unref(g.mask);
    }
    pixman_image_unref(ink);
    // pixman only views the pixel vectors, so the images are released while those vectors are
    // still alive.
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

void BM_GdiCardSide24(benchmark::State& state) {
    GdiSide(state, 24);
}
void BM_GdiCardSide32(benchmark::State& state) {
    GdiSide(state, 32);
}
void BM_PixmanCardSide_r8g8b8(benchmark::State& state) {
    // pixman names channels from the high bits down, so on a little-endian machine the bytes lie
    // as B, G, R, like a 24-bit DIB.
    PixmanSide(state, PIXMAN_r8g8b8, 24);
}
void BM_PixmanCardSide_x8r8g8b8(benchmark::State& state) {
    PixmanSide(state, PIXMAN_x8r8g8b8, 32);
}

BENCHMARK(BM_GdiCardSide24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdiCardSide24PrinterDc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdiCardSide32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanCardSide_r8g8b8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanCardSide_x8r8g8b8)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
