// Drawing on a DC: the surface and clip of one call, and the DC's colours in its pixel values.
#pragma once

#include "objects.h"

namespace corvix::gdi {

// Opened by every drawing call: the surface (a memory DC's bitmap or a target's pixels for the
// length of the call) and the clip (the DC's clip rectangle within the surface).
class DrawScope {
public:
    explicit DrawScope(DC& dc);
    ~DrawScope();
    DrawScope(const DrawScope&) = delete;
    DrawScope& operator=(const DrawScope&) = delete;

    bool ok() const { return surface_ != nullptr; }
    Surface& surface() { return *surface_; }
    const Rect& clip() const { return clip_; }
    // Widens the rectangle the target is told was touched.
    void Touch(const Rect& r);

private:
    DC& dc_;
    Surface* surface_ = nullptr;
    Surface view_;
    Rect clip_;
    Rect touched_;
};

// The surface a DC would draw on, without opening a target (for size and format questions).
bool DescribeSurface(DC& dc, int& width, int& height, int& bpp);

}  // namespace corvix::gdi
