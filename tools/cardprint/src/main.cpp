// cardprint: prints a card document of the line language through a queue's driver, as an
// application would, and prints the job id.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "privatefields.h"
#include "script.h"

namespace {

// Goes to stderr with exit code 2 for an unknown option, an option without its value, a second
// file name, or a missing queue or file.
const char* kUsage =
    "usage: cardprint [--root DIR] --queue QUEUE [--output PATH] [--set FIELD=VALUE]... FILE\n"
    "       cardprint --samples DIR\n"
    "       cardprint [--root DIR] --setup QUEUE   (prepares a new queue for its first card)\n"
    "A line each: page | image X Y FILE [W H] | text X Y FACE POINTS [bold] [#RRGGBB] TEXT |\n"
    "rect L T R B [fill #RRGGBB] [pen #RRGGBB W] | line X1 Y1 X2 Y2 [pen #RRGGBB W] |\n"
    "reset FIELD=VALUE...  (# starts a comment)\n"
    "FIELD: a DEVMODE field, public (orientation, papersize, copies, color, ...) or the driver's\n"
    "own (PrintSide, FrontColor, Brightness, MagReadEnabled, LogEnabled, LogFileName, ...).\n";

// Reads GetLastError itself, so callers report first and clean up afterwards: a DeleteDC in
// between could replace the number. The fixed 1 lets them return its result as the exit code.
int Fail(const std::string& what) {
    std::fprintf(stderr, "cardprint: %s failed: error %u\n", what.c_str(), GetLastError());
    return 1;
}

// A stream that failed to open also fails the write, so the one test at the end covers both.
bool WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

// An error from create_directories is not reported here; a missing folder shows when the first
// file cannot be opened. The scripts name their pictures without a folder, which works because
// Parse looks for them beside the script.
int Samples(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string card =
        "# A sample card: the photo, the logo, a frame and a name.\n"
        "page\n"
        "image 0 0 photo.bmp\n"
        "image 40 40 logo.bmp 128 64\n"
        "rect 30 450 994 620 fill #FFFFFF pen #203080 4\n"
        "text 60 470 Arial 14 bold #203080 JANE SAMPLE\n"
        "text 60 540 \"Courier New\" 10 Member 0042\n"
        "line 60 530 960 530 pen #203080 2\n";
    // The same card with black text for the K panel and the magnetic stripe's tracks as tags.
    const std::string stripe =
        "# A card with a stripe: the tags carry the tracks and leave the printed image.\n"
        "page\n"
        "image 0 0 photo.bmp\n"
        "rect 30 450 994 620 fill #FFFFFF pen #000000 4\n"
        "text 60 470 Arial 14 bold #000000 JANE SAMPLE\n"
        "text 60 540 \"Courier New\" 10 #000000 Member 0042\n"
        "text 60 300 Arial 8 #000000 ~1=SAMPLE/JANE^0042\n"
        "text 60 340 Arial 8 #000000 ~2=12345678=0042\n";
    if (!WriteFile(dir / "photo.bmp", cardprint::SamplePhoto()) ||
        !WriteFile(dir / "logo.bmp", cardprint::SampleLogo()) ||
        !WriteFile(dir / "card.txt", std::vector<std::uint8_t>(card.begin(), card.end())) ||
        !WriteFile(dir / "stripe.txt", std::vector<std::uint8_t>(stripe.begin(), stripe.end()))) {
        std::fprintf(stderr, "cardprint: cannot write the samples into %s\n", dir.c_str());
        return 1;
    }
    std::printf("%s\n%s\n%s\n%s\n", (dir / "photo.bmp").c_str(), (dir / "logo.bmp").c_str(),
                (dir / "card.txt").c_str(), (dir / "stripe.txt").c_str());
    return 0;
}

// The queue's DEVMODE as a new DC would start from it: the user's, else the queue's.
std::vector<std::uint8_t> QueueDevMode(const std::u16string& queue) {
    std::u16string name = queue;
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
    std::vector<std::uint8_t> out;
    if (!OpenPrinterW(name.data(), &h, &d)) {
        return out;
    }
    // Level 9 holds the user's DEVMODE and level 8 the queue's default; the first usable one ends
    // the loop. The call without a buffer only asks for the size, and a size of 0 skips the level.
    for (DWORD level : {9u, 8u}) {
        DWORD need = 0;
        GetPrinterW(h, level, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        if (need && GetPrinterW(h, level, buf.data(), need, &need)) {
            // Both structures consist of the one pDevMode pointer, so the level 9 cast serves
            // level 8 too.
            const DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_9W*>(buf.data())->pDevMode;
            if (dm && dm->dmSize >= sizeof(DEVMODEW)) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(dm);
                // pDevMode points into buf, which goes away with this iteration, so the public
                // part and the driver's bytes behind it are copied out together.
                out.assign(p, p + dm->dmSize + dm->dmDriverExtra);
                break;
            }
        }
    }
    ClosePrinter(h);
    // A queue without a usable stored DEVMODE gets a bare public one. Its dmFields is 0, and as it
    // has no private part SetPrivateField refuses it.
    if (out.empty()) {
        DEVMODEW dm{};
        // dmDeviceName holds 32 characters and the zeroed record keeps the last as terminator: a
        // name of 40 characters is cut to 31.
        const std::size_t n = std::min<std::size_t>(queue.size(), 31);
        std::copy(queue.begin(), queue.begin() + long(n), dm.dmDeviceName);
        dm.dmSpecVersion = 0x401;
        dm.dmSize = sizeof dm;
        const auto* p = reinterpret_cast<const std::uint8_t*>(&dm);
        out.assign(p, p + sizeof dm);
    }
    return out;
}

DEVMODEW& Public(std::vector<std::uint8_t>& dm) {
    return *reinterpret_cast<DEVMODEW*>(dm.data());
}

// A public field by its name, else one of the driver's own.
bool SetAnyField(std::vector<std::uint8_t>& dm, const std::string& name, const std::string& value,
                 std::string& error) {
    if (cardprint::IsPrivateField(name)) {
        return cardprint::SetPrivateField(dm, name, value, error);
    }
    return cardprint::SetField(Public(dm), name, value, error);
}

}  // namespace

// Returns 2 for bad arguments, an unreadable or wrong script or a bad --set, 1 when the samples,
// the set-up or a print call fails, and 0 on success.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string queue, output, file, samples, setup;
    std::vector<std::string> sets;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option in last place has no value and falls through to the usage text.
        const bool hasValue = i + 1 < args.size();
        if (a == "--root" && hasValue) {
            setenv("CORVIX_ROOT", args[++i].c_str(), 1);
        } else if (a == "--queue" && hasValue) {
            queue = args[++i];
        } else if (a == "--output" && hasValue) {
            output = args[++i];
        } else if (a == "--set" && hasValue) {
            sets.push_back(args[++i]);
        } else if (a == "--setup" && hasValue) {
            setup = args[++i];
        } else if (a == "--samples" && hasValue) {
            samples = args[++i];
        } else if (a.rfind("--", 0) != 0 && file.empty()) {
            file = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!samples.empty()) {
        return Samples(samples);
    }
    if (!setup.empty()) {
        std::string error;
        if (!cardprint::SetUpQueue(corvix::Utf8ToUtf16(setup), error)) {
            std::fprintf(stderr, "cardprint: --setup %s: %s\n", setup.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    if (queue.empty() || file.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cardprint: cannot read %s\n", file.c_str());
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cardprint::Script script;
    std::string error;
    // The whole script is parsed and its pictures are loaded before the queue is opened, so a
    // mistake in a late line does not leave a half-printed job.
    if (!cardprint::Parse(text, std::filesystem::path(file).parent_path(), script, error)) {
        std::fprintf(stderr, "cardprint: %s: %s\n", file.c_str(), error.c_str());
        return 2;
    }
    const std::u16string q = corvix::Utf8ToUtf16(queue);
    std::vector<std::uint8_t> dm = QueueDevMode(q);
    // Applied in order, so a later --set of the same field wins. The split is at the first =, so
    // LogFormat=a=b gives the value a=b.
    for (const std::string& s : sets) {
        const std::size_t eq = s.find('=');
        if (eq == std::string::npos || !SetAnyField(dm, s.substr(0, eq), s.substr(eq + 1), error)) {
            std::fprintf(stderr, "cardprint: --set %s: %s\n", s.c_str(),
                         eq == std::string::npos ? "FIELD=VALUE expected" : error.c_str());
            return 2;
        }
    }
    HDC dc = CreateDCW(u"WINSPOOL", q.c_str(), nullptr, &Public(dm));
    if (!dc) {
        return Fail("CreateDC");
    }
    const std::u16string doc = corvix::Utf8ToUtf16(std::filesystem::path(file).filename().string());
    std::u16string out;
    // The string lives outside this block because di keeps a pointer to its characters. Without
    // --output a null goes there instead, and the job goes to the printer.
    if (!output.empty()) {
        out = corvix::ToWindowsPath(std::filesystem::absolute(output));
    }
    DOCINFOW di{sizeof(DOCINFOW), doc.c_str(), output.empty() ? nullptr : out.c_str(), nullptr, 0};
    const int job = StartDocW(dc, &di);
    if (job <= 0) {
        const int rc = Fail("StartDoc");
        DeleteDC(dc);
        return rc;
    }
    bool inPage = false;
    // For failures after StartDocW and before EndDoc: the error is read first, then AbortDoc drops
    // the job and the DC is released.
    auto abort = [&](const std::string& what, int line) {
        const int rc = Fail(what + " (line " + std::to_string(line) + ")");
        AbortDoc(dc);
        DeleteDC(dc);
        return rc;
    };
    for (const cardprint::Command& c : script.commands) {
        using Kind = cardprint::Command::Kind;
        // No verb ends a page, so the next page or reset does it; ResetDCW is not allowed inside a
        // page. The lines page, rect, reset, page give StartPage, Draw, EndPage, ResetDCW,
        // StartPage.
        if (c.kind == Kind::kPage || c.kind == Kind::kReset) {
            if (inPage && EndPage(dc) <= 0) {
                return abort("EndPage", c.line);
            }
            inPage = false;
            if (c.kind == Kind::kPage) {
                if (StartPage(dc) <= 0) {
                    return abort("StartPage", c.line);
                }
                inPage = true;
                continue;
            }
            // This edits the DEVMODE that the DC started from, so changes add up over --set and
            // earlier resets. ParseLine has already tried each pair on a scratch record, so the
            // result is not tested here.
            for (const auto& [name, value] : c.fields) {
                SetAnyField(dm, name, value, error);
            }
            if (!ResetDCW(dc, &Public(dm))) {
                return abort("ResetDC", c.line);
            }
            continue;
        }
        if (!cardprint::Draw(dc, c)) {
            return abort("drawing", c.line);
        }
    }
    // The last page has no later line to close it, hence the line number 0 in the message.
    if (inPage && EndPage(dc) <= 0) {
        return abort("EndPage", 0);
    }
    if (EndDoc(dc) <= 0) {
        const int rc = Fail("EndDoc");
        DeleteDC(dc);
        return rc;
    }
    DeleteDC(dc);
    // Printed once EndDoc has succeeded, so a failed print leaves stdout empty.
    std::printf("%d\n", job);
    return 0;
}
