// cardprint's line language: a card document as pages of pictures, text, rectangles and lines,
// and DEVMODE changes between pages. A file is parsed (and its pictures read) before anything
// prints, so a bad line stops it before a job exists.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gdi/wingdi.h"
#include "spooler/winspool.h"

namespace cardprint {

// A picture as StretchDIBits takes it: the header with its colour table, then the rows.
struct Picture {
    std::vector<std::uint8_t> info;  // BITMAPINFO with its colours
    std::vector<std::uint8_t> bits;
    int width = 0, height = 0;
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

struct Command {
    enum class Kind { kPage, kImage, kText, kRect, kLine, kReset } kind = Kind::kPage;
    int line = 0;  // in the file, from 1
    int x = 0, y = 0, x2 = 0, y2 = 0;
    int width = 0, height = 0;  // an image's size on the page (its own when not given)
    std::shared_ptr<Picture> picture;
    std::u16string face, text;
    int points = 0;
    bool bold = false;
    COLORREF color = 0;  // text
    bool fill = false, pen = false;
    COLORREF fillColor = 0, penColor = 0;
    int penWidth = 1;
    std::vector<std::pair<std::string, std::string>> fields;  // reset
};

struct Script {
    std::vector<Command> commands;
};

// Parses `text`; pictures are read from `base` unless their path is absolute. On a bad line
// returns false with "line N: what" in `error`.
bool Parse(const std::string& text, const std::filesystem::path& base, Script& out,
           std::string& error);

// Sets a public DEVMODE field ("orientation", "papersize", "copies", "color", "duplex",
// "defaultsource", "mediatype", "printquality", "yresolution", "collate", "scale") and its
// dmFields bit. False with `error` for an unknown field or a value out of range.
bool SetField(DEVMODEW& dm, const std::string& name, const std::string& value, std::string& error);

// Draws one image, text, rect or line command on a DC; false with the last error set.
bool Draw(HDC dc, const Command& c);

// The sample pictures: a 1024 x 648 24-bit photo and a 1-bit logo, as BMP files.
std::vector<std::uint8_t> SamplePhoto();
std::vector<std::uint8_t> SampleLogo();

}  // namespace cardprint
