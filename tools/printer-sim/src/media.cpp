// Live media: ribbon, film and the two laminate rolls as the media status reports them, set
// from the profile ("ribbon_panels", "film_panels", "top_laminate" and "bottom_laminate" as
// INITIAL,REMAINING) and changed by the control command "media".
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "printer_sim/printer.h"

namespace printer_sim {

namespace {

// Takes a whole decimal number between -1000000 and 1000000 and writes *out only on success. errno
// is cleared first because strtol sets it on overflow but never resets it.
bool Number(const std::string& text, int* out) {
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -1000000 || v > 1000000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// "INITIAL,REMAINING"
bool Roll(const std::string& text, int* initial, int* remaining) {
    // Splits at the first comma: "500,120" gives 500 and 120, while "500,120,7" fails because
    // "120,7" is no number. *initial may already be written when the second half fails, so callers
    // pass temporaries.
    const auto comma = text.find(',');
    return comma != std::string::npos && Number(text.substr(0, comma), initial) &&
           Number(text.substr(comma + 1), remaining);
}

}  // namespace

void Printer::load_media_settings() {
    film_panels_ = static_cast<int>(profile_.setting_int("film_panels", 1000));
    int i = 0, r = 0;
    // A missing or malformed roll setting leaves that roll's members at the values they had.
    if (Roll(profile_.setting("top_laminate"), &i, &r)) {
        top_initial_ = i;
        top_remaining_ = r;
    }
    if (Roll(profile_.setting("bottom_laminate"), &i, &r)) {
        bottom_initial_ = i;
        bottom_remaining_ = r;
    }
}

bool Printer::set_media(std::string_view words, std::string* error) {
    std::lock_guard lock(mu_);
    // Works on copies, so one bad word refuses the whole command and changes nothing, even if
    // earlier words were good. A key given twice takes its last value.
    int ribbon = ribbon_panels_, film = film_panels_;
    int ti = top_initial_, tr = top_remaining_, bi = bottom_initial_, br = bottom_remaining_;
    std::istringstream in{std::string(words)};
    std::string word;
    bool any = false;
    while (in >> word) {
        const auto eq = word.find('=');
        // A word without '=' gets an empty key, matches no branch and is refused below.
        const std::string key = word.substr(0, eq == std::string::npos ? 0 : eq);
        const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        bool ok = false;
        if (key == "ribbon")
            ok = Number(value, &ribbon);
        else if (key == "film")
            ok = Number(value, &film);
        else if (key == "top")
            ok = Roll(value, &ti, &tr);
        else if (key == "bottom")
            ok = Roll(value, &bi, &br);
        if (!ok) {
            *error =
                "media takes ribbon=N film=N top=INITIAL,REMAINING bottom=INITIAL,REMAINING, "
                "not \"" +
                word + "\"";
            return false;
        }
        any = true;
    }
    if (!any) {
        *error = "media needs ribbon=, film=, top= or bottom=";
        return false;
    }
    // Reached only after each word has parsed; the lock taken above lets other threads see all six
    // values change together.
    ribbon_panels_ = ribbon;
    film_panels_ = film;
    top_initial_ = ti;
    top_remaining_ = tr;
    bottom_initial_ = bi;
    bottom_remaining_ = br;
    log_locked("media: ribbon " + std::to_string(ribbon) + " film " + std::to_string(film) +
               " top " + std::to_string(ti) + "," + std::to_string(tr) + " bottom " +
               std::to_string(bi) + "," + std::to_string(br));
    return true;
}

}  // namespace printer_sim
