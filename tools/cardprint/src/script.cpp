// Parsing and drawing cardprint's line language.
#include "script.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/codepage.h"
#include "gdi/bmpfile.h"

namespace cardprint {

namespace {

// Bounds coordinates in both directions and picture sizes from above; it fits an int, as Number's
// cast requires.
constexpr long kCoordLimit = 100000;

// Words of a line; a word in double quotes may hold blanks. `rest` gives the text after
// the words taken so far.
class Words {
public:
    // Keeps a reference to the line, which must outlive this object.
    explicit Words(const std::string& line) : s_(line) {}

    // Returns false at the end of the line and for a quote that is not closed; bad() tells the two
    // apart. An empty pair of quotes is a word, so callers that need content test for it. From
    // "Courier New" 10 come Courier New and then 10. A quote in the middle of a word is an
    // ordinary character.
    bool Next(std::string& out) {
        Skip();
        if (at_ >= s_.size()) {
            return false;
        }
        out.clear();
        if (s_[at_] == '"') {
            const std::size_t end = s_.find('"', at_ + 1);
            if (end == std::string::npos) {
                bad_ = true;
                return false;
            }
            out = s_.substr(at_ + 1, end - at_ - 1);
            at_ = end + 1;
            return true;
        }
        while (at_ < s_.size() && s_[at_] != ' ' && s_[at_] != '\t') {
            out.push_back(s_[at_++]);
        }
        return true;
    }
    // Gives the next word without taking it, or an empty string at the end of the line, which
    // matches no option and no colour.
    std::string Peek() {
        const std::size_t keep = at_;
        std::string w;
        Next(w);
        at_ = keep;
        return w;
    }
    // The remainder is returned as it stands after the leading blanks, with its quotes and inner
    // blanks kept.
    std::string Rest() {
        Skip();
        return s_.substr(at_);
    }
    bool bad() const { return bad_; }

private:
    void Skip() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) {
            ++at_;
        }
    }
    const std::string& s_;
    std::size_t at_ = 0;
    bool bad_ = false;
};

// Takes a whole decimal word: 010 is 10, and 0x10 or 12a is refused because characters are left
// over. The limits must fit an int. On failure out keeps its value.
bool Number(const std::string& w, long lo, long hi, int& out) {
    if (w.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = int(v);
    return true;
}

// After the length and digit tests the conversion cannot fail. A COLORREF has red in its lowest
// byte, so #203080 becomes 0x00803020. On failure out keeps its value, which lets the text verb
// try a word as a colour.
bool Color(const std::string& w, COLORREF& out) {
    if (w.size() != 7 || w[0] != '#') {
        return false;
    }
    for (std::size_t i = 1; i < 7; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(w[i]))) {
            return false;
        }
    }
    const unsigned long v = std::strtoul(w.c_str() + 1, nullptr, 16);
    out = RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v));
    return true;
}

std::shared_ptr<Picture> LoadPicture(const std::filesystem::path& path, std::string& error) {
    // Only a regular file: a folder cannot be read and a device or pipe might never end.
    std::error_code ec;
    // The form with an error_code returns false for a missing path instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "cannot read " + path.string();
        return nullptr;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read " + path.string();
        return nullptr;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                          std::istreambuf_iterator<char>());
    corvix::gdi::BmpImage img;
    if (corvix::gdi::ReadBmp(bytes, img) != ERROR_SUCCESS) {
        error = path.string() + " is not a BMP picture";
        return nullptr;
    }
    auto p = std::make_shared<Picture>();
    p->width = img.width;
    p->height = img.height;
    // GDI expects the colour table directly behind the header, so both share one block: 40 bytes
    // for a picture without a palette, 40 + 2 * 4 = 48 for one with two colours.
    p->info.assign(sizeof(BITMAPINFOHEADER) + img.palette.size() * sizeof(RGBQUAD), 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(p->info.data());
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = img.width;
    // A negative height in the header tells GDI that the rows run from the top down. The picture's
    // own height takes no such sign, as it serves as a size for drawing.
    h->biHeight = img.topDown ? -img.height : img.height;
    h->biPlanes = 1;
    h->biBitCount = WORD(img.bitCount);
    h->biCompression = BI_RGB;
    h->biSizeImage = DWORD(img.bits.size());
    h->biClrUsed = DWORD(img.palette.size());
    if (!img.palette.empty()) {
        std::memcpy(p->info.data() + sizeof(BITMAPINFOHEADER), img.palette.data(),
                    img.palette.size() * sizeof(RGBQUAD));
    }
    // Moved last, because biSizeImage above is taken from the size of these bits.
    p->bits = std::move(img.bits);
    return p;
}

// "pen #RRGGBB W" and "fill #RRGGBB" after a figure's coordinates.
bool FigureOptions(Words& w, Command& c, bool allowFill, std::string& error) {
    // The options come in either order, each at most once: a second pen, or a fill on a line, ends
    // as an unexpected word. The flags are set after the values are read, and Draw uses a colour
    // only if its flag is set.
    std::string word;
    while (w.Next(word)) {
        std::string a, b;
        if (word == "fill" && allowFill && !c.fill) {
            if (!w.Next(a) || !Color(a, c.fillColor)) {
                error = "fill needs a colour #RRGGBB";
                return false;
            }
            c.fill = true;
        } else if (word == "pen" && !c.pen) {
            if (!w.Next(a) || !Color(a, c.penColor) || !w.Next(b) ||
                !Number(b, 1, 1000, c.penWidth)) {
                error = "pen needs a colour #RRGGBB and a width of 1 to 1000";
                return false;
            }
            c.pen = true;
        } else {
            error = "unexpected \"" + word + "\"";
            return false;
        }
    }
    return true;
}

// Reads one word for each pointer, in order. Values read before a failure stay written, which does
// no harm because ParseLine then drops the command.
bool Coords(Words& w, std::initializer_list<int*> out, std::string& error) {
    std::string word;
    for (int* v : out) {
        if (!w.Next(word) || !Number(word, -kCoordLimit, kCoordLimit, *v)) {
            error = "expected a coordinate";
            return false;
        }
    }
    return true;
}

// Adds at most one command, and does so after the whole line has been accepted. inPage carries
// over from line to line: page sets it, reset clears it and the drawing verbs need it. The error
// has no line number; Parse puts that in front.
bool ParseLine(const std::string& line, const std::filesystem::path& base, bool& inPage,
               Script& out, std::string& error) {
    Words w(line);
    std::string verb;
    // A # starts a comment only at the head of the line, since further on it may begin a colour or
    // belong to a text. So a page line with a remark behind it is refused.
    if (!w.Next(verb) || verb.empty() || verb[0] == '#') {
        return true;  // blank or a comment
    }
    Command c;
    if (verb == "page") {
        c.kind = Command::Kind::kPage;
        if (!w.Rest().empty()) {
            error = "page takes nothing";
            return false;
        }
        inPage = true;
        out.commands.push_back(std::move(c));
        return true;
    }
    if (verb == "reset") {
        c.kind = Command::Kind::kReset;
        std::string f;
        // The pairs are tried on a throwaway record, so that a bad field is found while parsing
        // and not in the middle of a job. The command keeps them as text for main to apply to the
        // real DEVMODE.
        DEVMODEW scratch{};
        scratch.dmSize = sizeof scratch;
        while (w.Next(f)) {
            const std::size_t eq = f.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "reset takes FIELD=VALUE";
                return false;
            }
            std::string name = f.substr(0, eq), value = f.substr(eq + 1);
            if (!SetField(scratch, name, value, error)) {
                return false;
            }
            c.fields.emplace_back(name, value);
        }
        if (c.fields.empty()) {
            error = "reset takes FIELD=VALUE";
            return false;
        }
        // main ends the open page at a reset, so drawing needs a new page line first.
        inPage = false;
        out.commands.push_back(std::move(c));
        return true;
    }
    // Tested before the page rule, so a misspelt verb is reported as unknown even outside a page.
    if (verb != "image" && verb != "text" && verb != "rect" && verb != "line") {
        error = "unknown command \"" + verb + "\"";
        return false;
    }
    if (!inPage) {
        error = verb + " outside a page (a page line starts one)";
        return false;
    }
    std::string word;
    if (verb == "image") {
        c.kind = Command::Kind::kImage;
        std::string file;
        if (!Coords(w, {&c.x, &c.y}, error)) {
            return false;
        }
        if (!w.Next(file) || file.empty()) {
            error = "image needs a file";
            return false;
        }
        std::string a, b;
        // One more word after the file makes both sizes compulsory. The sample line with 128 64
        // draws the 256 by 128 logo at half size; without them the picture's own width and height
        // are used.
        const bool sized = w.Next(a);
        if (sized && (!w.Next(b) || !Number(a, 1, kCoordLimit, c.width) ||
                      !Number(b, 1, kCoordLimit, c.height) || !w.Rest().empty())) {
            error = "image takes a width and a height of 1 or more";
            return false;
        }
        // A relative name is looked up in the base folder, which main sets to the script's own
        // folder and not the current directory.
        const std::filesystem::path path(file);
        c.picture = LoadPicture(path.is_absolute() ? path : base / path, error);
        if (!c.picture) {
            return false;
        }
        if (!sized) {
            c.width = c.picture->width;
            c.height = c.picture->height;
        }
    } else if (verb == "text") {
        c.kind = Command::Kind::kText;
        std::string face, points;
        if (!Coords(w, {&c.x, &c.y}, error)) {
            return false;
        }
        // LF_FACESIZE includes the terminator. The length is counted in UTF-8 bytes, never fewer
        // than the UTF-16 units they become, so a name that passes also fits after conversion.
        if (!w.Next(face) || face.empty() || face.size() >= LF_FACESIZE) {
            error = w.bad() ? "a quote is not closed" : "text needs a face name";
            return false;
        }
        if (!w.Next(points) || !Number(points, 1, 1000, c.points)) {
            error = "text needs a size of 1 to 1000 points";
            return false;
        }
        c.face = corvix::Utf8ToUtf16(face);
        // The order is fixed: bold, then the colour, then the text. With #203080 bold X the colour
        // is taken and the text is "bold X".
        if (w.Peek() == "bold") {
            w.Next(word);
            c.bold = true;
        }
        // A word that is not a well-formed colour stays where it is and begins the text, as Member
        // does in the sample line with Member 0042.
        if (Color(w.Peek(), c.color)) {
            w.Next(word);
        }
        c.text = corvix::Utf8ToUtf16(w.Rest());
        if (c.text.empty()) {
            error = "text needs its text";
            return false;
        }
    } else if (verb == "rect") {
        c.kind = Command::Kind::kRect;
        if (!Coords(w, {&c.x, &c.y, &c.x2, &c.y2}, error) || !FigureOptions(w, c, true, error)) {
            return false;
        }
    } else {
        c.kind = Command::Kind::kLine;
        if (!Coords(w, {&c.x, &c.y, &c.x2, &c.y2}, error) || !FigureOptions(w, c, false, error)) {
            return false;
        }
        // Without a pen Draw would select NULL_PEN and the line would leave no mark. A rect gets
        // no such default, so one with neither pen nor fill draws nothing.
        if (!c.pen) {
            c.pen = true;  // a black line of one pixel
            c.penColor = 0;
            c.penWidth = 1;
        }
    }
    out.commands.push_back(std::move(c));
    return true;
}

// The member pointer is to a short, which is why mediatype, a DWORD, is handled apart in SetField.
struct FieldDef {
    const char* name;
    DWORD bit;
    short DEVMODEW::*field;
    long lo, hi;
};

// Names are in lower case because SetField lowers its input before comparing. The limits must stay
// within a short, or the cast there would change the value. The negative print qualities are the
// Windows quality levels from draft to high.
const FieldDef kFields[] = {
    {"orientation", DM_ORIENTATION, &DEVMODEW::dmOrientation, 1, 2},
    {"papersize", DM_PAPERSIZE, &DEVMODEW::dmPaperSize, 1, 32767},
    {"paperlength", DM_PAPERLENGTH, &DEVMODEW::dmPaperLength, 1, 32767},
    {"paperwidth", DM_PAPERWIDTH, &DEVMODEW::dmPaperWidth, 1, 32767},
    {"scale", DM_SCALE, &DEVMODEW::dmScale, 1, 1000},
    {"copies", DM_COPIES, &DEVMODEW::dmCopies, 1, 9999},
    {"defaultsource", DM_DEFAULTSOURCE, &DEVMODEW::dmDefaultSource, 1, 32767},
    {"printquality", DM_PRINTQUALITY, &DEVMODEW::dmPrintQuality, -4, 32767},
    {"color", DM_COLOR, &DEVMODEW::dmColor, 1, 2},
    {"duplex", DM_DUPLEX, &DEVMODEW::dmDuplex, 1, 3},
    {"yresolution", DM_YRESOLUTION, &DEVMODEW::dmYResolution, 1, 32767},
    {"collate", DM_COLLATE, &DEVMODEW::dmCollate, 0, 1},
};

}  // namespace

// Stops at the first wrong line. The output then still holds the commands before it, so it is to
// be used only after a true result.
bool Parse(const std::string& text, const std::filesystem::path& base, Script& out,
           std::string& error) {
    out = Script{};
    std::istringstream in(text);
    bool inPage = false;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        // getline leaves the carriage return of a CRLF file, which would stick to the last word
        // and turn page into an unknown command.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string why;
        if (!ParseLine(line, base, inPage, out, why)) {
            error = "line " + std::to_string(n) + ": " + why;
            return false;
        }
        if (!out.commands.empty() && out.commands.back().line == 0) {
            out.commands.back().line = n;
        }
    }
    return true;
}

// Sets the member together with its dmFields bit, without which a driver treats the value as not
// given. Names match in any case; a refused value leaves the record unchanged.
bool SetField(DEVMODEW& dm, const std::string& name, const std::string& value, std::string& error) {
    std::string lower;
    for (char ch : name) {
        lower.push_back(char(std::tolower(static_cast<unsigned char>(ch))));
    }
    if (lower == "mediatype") {
        int v = 0;
        // The upper limit is the largest int, because Number delivers its result in one.
        if (!Number(value, 0, 0x7FFFFFFF, v)) {
            error = "mediatype takes a number";
            return false;
        }
        dm.dmMediaType = DWORD(v);
        dm.dmFields |= DM_MEDIATYPE;
        return true;
    }
    for (const FieldDef& f : kFields) {
        if (lower != f.name) {
            continue;
        }
        int v = 0;
        // These two words must be in lower case; anything else for orientation has to be the
        // number 1 or 2.
        if (lower == "orientation" && (value == "portrait" || value == "landscape")) {
            v = value == "portrait" ? 1 : 2;
        } else if (!Number(value, f.lo, f.hi, v)) {
            error = std::string(f.name) + " takes a number from " + std::to_string(f.lo) + " to " +
                    std::to_string(f.hi);
            return false;
        }
        dm.*f.field = short(v);
        dm.dmFields |= f.bit;
        return true;
    }
    error = "unknown DEVMODE field \"" + name + "\"";
    return false;
}

// Needs a page open on the DC. Objects selected here are replaced by the earlier ones before they
// are deleted, as GDI does not free an object still selected into a DC.
bool Draw(HDC dc, const Command& c) {
    switch (c.kind) {
        case Command::Kind::kImage:
            return StretchDIBits(dc, c.x, c.y, c.width, c.height, 0, 0, c.picture->width,
                                 c.picture->height, c.picture->bits.data(), c.picture->Info(),
                                 DIB_RGB_COLORS, SRCCOPY) != 0;
        case Command::Kind::kText: {
            const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
            HFONT font =
                CreateFontW(-((c.points * dpi + 36) / 72), 0, 0, 0, c.bold ? FW_BOLD : FW_NORMAL, 0,
                            0, 0, ANSI_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0, c.face.c_str());
            if (!font) {
                return false;
            }
            HGDIOBJ old = SelectObject(dc, font);
            // Otherwise the text would stand on a box of the background colour and cover the
            // picture beneath it.
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, c.color);
            const BOOL ok = TextOutW(dc, c.x, c.y, c.text.c_str(), int(c.text.size()));
            SelectObject(dc, old);
            DeleteObject(font);
            return ok;
        }
        case Command::Kind::kRect:
        case Command::Kind::kLine: {
            HPEN pen = c.pen ? CreatePen(PS_SOLID, c.penWidth, c.penColor) : nullptr;
            HBRUSH brush = c.fill ? CreateSolidBrush(c.fillColor) : nullptr;
            // The stock objects stand for a missing outline or fill, since GDI would otherwise use
            // whatever is selected. They are not deleted below; only created ones are.
            HGDIOBJ oldPen = SelectObject(dc, pen ? pen : GetStockObject(NULL_PEN));
            HGDIOBJ oldBrush = SelectObject(dc, brush ? brush : GetStockObject(NULL_BRUSH));
            BOOL ok;
            if (c.kind == Command::Kind::kRect) {
                ok = Rectangle(dc, c.x, c.y, c.x2, c.y2);
            } else {
                ok = MoveToEx(dc, c.x, c.y, nullptr) && LineTo(dc, c.x2, c.y2);
            }
            // Runs whether or not the drawing worked, which is why the result waits in ok.
            SelectObject(dc, oldPen);
            SelectObject(dc, oldBrush);
            if (pen) {
                DeleteObject(pen);
            }
            if (brush) {
                DeleteObject(brush);
            }
            return ok;
        }
        default:
            // Page and reset are main's business and cannot be drawn. Setting the error gives the
            // caller's message a fitting number.
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
    }
}

namespace {

// Builds a BMP file: 14 bytes of file header, 40 of picture header, the palette, then the rows.
// The rows must come padded and from the bottom up. Pixels start at byte 54 without a palette and
// at 62 with two colours.
std::vector<std::uint8_t> Bmp(int w, int h, int bpp, const std::vector<RGBQUAD>& palette,
                              const std::vector<std::uint8_t>& rows) {
    const std::size_t header = 14 + 40 + palette.size() * 4;
    std::vector<std::uint8_t> out(header);
    // Written byte by byte, lowest first, so the file does not depend on the machine's byte order.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
        }
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, std::uint32_t(header + rows.size()));
    put32(10, std::uint32_t(header));
    put32(14, 40);
    put32(18, std::uint32_t(w));
    put32(22, std::uint32_t(h));  // bottom-up
    // Planes and bits per pixel are 16-bit fields, but both values fit the low byte and the high
    // one is already 0.
    out[26] = 1;
    out[28] = std::uint8_t(bpp);
    put32(34, std::uint32_t(rows.size()));
    // Pixels per metre in both directions: 300 dots per inch / 0.0254 = 11811.
    put32(38, 11811);
    put32(42, 11811);
    put32(46, std::uint32_t(palette.size()));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        std::memcpy(out.data() + 54 + i * 4, &palette[i], 4);
    }
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

}  // namespace

std::vector<std::uint8_t> SamplePhoto() {
    const int w = 1024, h = 648;
    const std::size_t stride = corvix::gdi::DibStride(w, 24);
    std::vector<std::uint8_t> rows(stride * h);
    for (int y = 0; y < h; ++y) {
        // y counts from the top while the file stores the bottom row first, so y = 0 goes to the
        // last row, number 647.
        std::uint8_t* r = rows.data() + std::size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            // A sky over a field, with a sun.
            const int dx = x - 780, dy = y - 160;
            // Compares squared distances, which needs no root: a disc of radius 90 around 780,
            // 160.
            const bool sun = dx * dx + dy * dy < 90 * 90;
            std::uint8_t b, g, red;
            if (sun) {
                b = 40, g = 210, red = 255;
            } else if (y < 400) {
                // The shades stay within a byte: over the sky's 400 rows blue falls from 255 to
                // 156 and green rises from 160 to 239. The field's green stays between 120 and
                // 179.
                b = std::uint8_t(255 - y / 4), g = std::uint8_t(160 + y / 5), red = 90;
            } else {
                b = 40, g = std::uint8_t(120 + (x + y) % 60), red = std::uint8_t(30 + x / 32);
            }
            // A 24-bit BMP stores blue, green, red.
            r[3 * x] = b;
            r[3 * x + 1] = g;
            r[3 * x + 2] = red;
        }
    }
    return Bmp(w, h, 24, {}, rows);
}

std::vector<std::uint8_t> SampleLogo() {
    const int w = 256, h = 128;
    const std::size_t stride = corvix::gdi::DibStride(w, 1);
    // All zeros means all white, as entry 0 of the palette is white; the loop then has only the
    // black pixels to set.
    std::vector<std::uint8_t> rows(stride * h, 0);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* r = rows.data() + std::size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            // A frame, a disc and a bar: 1 is black (the table is white, black).
            const int dx = x - 64, dy = y - 64;
            // The frame is 6 pixels wide, the disc has a radius of 40 around 64, 64 and the bar
            // measures 100 by 20.
            const bool on = x < 6 || y < 6 || x >= w - 6 || y >= h - 6 ||
                            dx * dx + dy * dy < 40 * 40 ||
                            (x >= 130 && x < 230 && y >= 54 && y < 74);
            if (on) {
                // Eight pixels share a byte with the leftmost in the top bit: x = 10 falls in byte
                // 1 with the mask 0x80 >> 2 = 0x20.
                r[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
            }
        }
    }
    return Bmp(w, h, 1, {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}}, rows);
}

}  // namespace cardprint
