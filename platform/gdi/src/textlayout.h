// Laying out a text run: the glyphs of a string and their pen positions.
#pragma once

#include <memory>
#include <vector>

#include "fonts.h"
#include "objects.h"

namespace corvix::gdi {

struct Placed {
    const Glyph* glyph;
    int x;  // pen position from the run's start
    bool underline;
    std::uint32_t index = 0;  // the glyph's index in the face
};

// The DC's realised font, or null with the last error.
std::shared_ptr<FontFace> FaceOf(DC& dc);
// Lays out a run; `face.mu` must be held. Returns the run's advance.
int Layout(FontFace& face, const WCHAR* text, int count, bool indices, const INT* dx,
           const std::vector<bool>* marks, std::vector<Placed>& out);

}  // namespace corvix::gdi
