#include "base/format.h"

#include <locale.h>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

enum class Size { None, hh, h, l, ll, L, w, I, I32, I64, j, z, t };

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
    Size size = Size::None;
};

locale_t CLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

template <typename Out>
class Formatter {
public:
    explicit Formatter(std::basic_string<Out>& out) : out_(out) {}

    bool Run(const Out* fmt, va_list* ap) {
        out_.clear();
        if (!fmt)
            return false;
        const Out* p = fmt;
        while (*p) {
            if (*p != Out('%')) {
                out_.push_back(*p++);
                continue;
            }
            ++p;
            Spec s;
            for (;; ++p) {
                if (*p == Out('-'))
                    s.left = true;
                else if (*p == Out('+'))
                    s.plus = true;
                else if (*p == Out(' '))
                    s.space = true;
                else if (*p == Out('#'))
                    s.alt = true;
                else if (*p == Out('0'))
                    s.zero = true;
                else
                    break;
            }
            if (*p == Out('*')) {
                const int w = va_arg(*ap, int);
                if (w < 0) {
                    s.left = true;
                    if (w == INT32_MIN)
                        return false;
                    s.width = -w;
                } else {
                    s.width = w;
                }
                ++p;
            } else if (!ReadNumber(p, s.width)) {
                return false;
            }
            if (*p == Out('.')) {
                ++p;
                if (*p == Out('*')) {
                    const int pr = va_arg(*ap, int);
                    s.precision = pr < 0 ? -1 : pr;
                    ++p;
                } else {
                    s.precision = 0;
                    if (!ReadNumber(p, s.precision))
                        return false;
                }
            }
            if (s.width > corvix::kMaxField || s.precision > corvix::kMaxField)
                return false;
            ReadSize(p, s);
            const Out conv = *p;
            if (conv == 0)
                return false;
            ++p;
            if (!Convert(conv, s, ap))
                return false;
        }
        return true;
    }

private:
    static bool ReadNumber(const Out*& p, int& v) {
        long long n = 0;
        bool any = false;
        while (*p >= Out('0') && *p <= Out('9')) {
            n = n * 10 + (*p - Out('0'));
            if (n > corvix::kMaxField)
                return false;
            ++p;
            any = true;
        }
        if (any)
            v = static_cast<int>(n);
        return true;
    }

    static void ReadSize(const Out*& p, Spec& s) {
        switch (*p) {
            case Out('h'):
                ++p;
                if (*p == Out('h')) {
                    ++p;
                    s.size = Size::hh;
                } else {
                    s.size = Size::h;
                }
                break;
            case Out('l'):
                ++p;
                if (*p == Out('l')) {
                    ++p;
                    s.size = Size::ll;
                } else {
                    s.size = Size::l;
                }
                break;
            case Out('L'):
                ++p;
                s.size = Size::L;
                break;
            case Out('w'):
                ++p;
                s.size = Size::w;
                break;
            case Out('j'):
                ++p;
                s.size = Size::j;
                break;
            case Out('z'):
                ++p;
                s.size = Size::z;
                break;
            case Out('t'):
                ++p;
                s.size = Size::t;
                break;
            case Out('I'):
                if (p[1] == Out('6') && p[2] == Out('4')) {
                    p += 3;
                    s.size = Size::I64;
                } else if (p[1] == Out('3') && p[2] == Out('2')) {
                    p += 3;
                    s.size = Size::I32;
                } else {
                    ++p;
                    s.size = Size::I;
                }
                break;
            default:
                break;
        }
    }

    static bool Is64(Size z) {
        return z == Size::ll || z == Size::I64 || z == Size::I || z == Size::j || z == Size::z ||
               z == Size::t || z == Size::L;
    }

    // Whether a %c/%s argument is wide: the format's own width for the lower-case forms, the
    // other one for the upper-case forms, unless a size prefix says.
    static bool WideArg(bool upper, Size z) {
        if (z == Size::h)
            return false;
        if (z == Size::l || z == Size::w)
            return true;
        const bool native = sizeof(Out) == 2;
        return upper ? !native : native;
    }

    void Pad(std::size_t len, const Spec& s, Out fill = Out(' ')) {
        for (std::size_t i = len; i < static_cast<std::size_t>(s.width); ++i)
            out_.push_back(fill);
    }

    // Appends the body (already converted) with the width applied.
    void Field(const std::basic_string<Out>& body, const Spec& s) {
        if (!s.left)
            Pad(body.size(), s);
        out_ += body;
        if (s.left)
            Pad(body.size(), s);
    }

    bool Text(const void* arg, bool wide, const Spec& s) {
        std::basic_string<Out> body;
        const std::size_t max = s.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(s.precision);
        if (!arg) {
            static const char kNull[] = "(null)";
            for (std::size_t i = 0; kNull[i] && i < max; ++i)
                body.push_back(Out(kNull[i]));
        } else if (wide) {
            const auto* w = static_cast<const char16_t*>(arg);
            for (std::size_t i = 0; i < max && w[i]; ++i)
                if (!Put(body, w[i]))
                    return false;
        } else {
            const auto* n = static_cast<const unsigned char*>(arg);
            for (std::size_t i = 0; i < max && n[i]; ++i)
                body.push_back(Out(n[i]));
        }
        Field(body, s);
        return true;
    }

    // A wide unit into the output; a narrow output takes only units below 0x100.
    static bool Put(std::basic_string<Out>& body, char16_t c) {
        if (sizeof(Out) == 1 && c > 0xFF)
            return false;
        body.push_back(static_cast<Out>(c));
        return true;
    }

    void Integer(std::uint64_t mag, bool negative, int base, bool upper, const Spec& s,
                 bool isSigned) {
        char digits[32];
        int n = 0;
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        while (mag) {
            digits[n++] = set[mag % static_cast<unsigned>(base)];
            mag /= static_cast<unsigned>(base);
        }
        std::basic_string<Out> num;
        const int prec = s.precision < 0 ? 1 : s.precision;
        for (int i = n; i < prec; ++i)
            num.push_back(Out('0'));
        for (int i = n - 1; i >= 0; --i)
            num.push_back(Out(digits[i]));
        if (base == 8 && s.alt && (num.empty() || num[0] != Out('0')))
            num.insert(num.begin(), Out('0'));
        std::basic_string<Out> prefix;
        if (isSigned) {
            if (negative)
                prefix.push_back(Out('-'));
            else if (s.plus)
                prefix.push_back(Out('+'));
            else if (s.space)
                prefix.push_back(Out(' '));
        }
        if (base == 16 && s.alt && n > 0) {
            prefix.push_back(Out('0'));
            prefix.push_back(Out(upper ? 'X' : 'x'));
        }
        const std::size_t len = prefix.size() + num.size();
        if (s.zero && !s.left && s.precision < 0) {
            out_ += prefix;
            Pad(len, s, Out('0'));
            out_ += num;
            return;
        }
        Field(prefix + num, s);
    }

    bool Floating(Out conv, const Spec& s, va_list* ap) {
        char directive[48];
        int k = 0;
        directive[k++] = '%';
        if (s.left)
            directive[k++] = '-';
        if (s.plus)
            directive[k++] = '+';
        if (s.space)
            directive[k++] = ' ';
        if (s.alt)
            directive[k++] = '#';
        if (s.zero)
            directive[k++] = '0';
        k += std::snprintf(directive + k, sizeof(directive) - static_cast<std::size_t>(k), "%d",
                           s.width);
        if (s.precision >= 0)
            k += std::snprintf(directive + k, sizeof(directive) - static_cast<std::size_t>(k),
                               ".%d", s.precision);
        const bool isLong = s.size == Size::L;
        if (isLong)
            directive[k++] = 'L';
        directive[k++] = static_cast<char>(conv);
        directive[k] = 0;
        const locale_t old = uselocale(CLocale());
        std::string text;
        int need;
        long double ld = 0;
        double d = 0;
        if (isLong)
            ld = va_arg(*ap, long double);
        else
            d = va_arg(*ap, double);
        need = isLong ? std::snprintf(nullptr, 0, directive, ld)
                      : std::snprintf(nullptr, 0, directive, d);
        if (need >= 0) {
            text.resize(static_cast<std::size_t>(need) + 1);
            if (isLong)
                std::snprintf(text.data(), text.size(), directive, ld);
            else
                std::snprintf(text.data(), text.size(), directive, d);
            text.resize(static_cast<std::size_t>(need));
        }
        uselocale(old);
        if (need < 0)
            return false;
        for (char c : text)
            out_.push_back(Out(static_cast<unsigned char>(c)));
        return true;
    }

    bool Convert(Out conv, const Spec& s, va_list* ap) {
        switch (conv) {
            case Out('%'):
                out_.push_back(Out('%'));
                return true;
            case Out('d'):
            case Out('i'): {
                std::int64_t v;
                if (Is64(s.size))
                    v = va_arg(*ap, long long);
                else if (s.size == Size::h)
                    v = static_cast<short>(va_arg(*ap, int));
                else if (s.size == Size::hh)
                    v = static_cast<signed char>(va_arg(*ap, int));
                else
                    v = va_arg(*ap, int);
                const std::uint64_t mag =
                    v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
                Integer(mag, v < 0, 10, false, s, true);
                return true;
            }
            case Out('u'):
            case Out('o'):
            case Out('x'):
            case Out('X'): {
                std::uint64_t v;
                if (Is64(s.size))
                    v = va_arg(*ap, unsigned long long);
                else if (s.size == Size::h)
                    v = static_cast<unsigned short>(va_arg(*ap, unsigned));
                else if (s.size == Size::hh)
                    v = static_cast<unsigned char>(va_arg(*ap, unsigned));
                else
                    v = va_arg(*ap, unsigned);
                const int base = conv == Out('u') ? 10 : conv == Out('o') ? 8 : 16;
                Integer(v, false, base, conv == Out('X'), s, false);
                return true;
            }
            case Out('p'): {
                Spec ps = s;
                ps.precision = 16;
                ps.alt = false;
                const auto v = reinterpret_cast<std::uintptr_t>(va_arg(*ap, void*));
                Integer(v, false, 16, true, ps, false);
                return true;
            }
            case Out('c'):
            case Out('C'): {
                const bool wide = WideArg(conv == Out('C'), s.size);
                const int v = va_arg(*ap, int);
                std::basic_string<Out> body;
                if (wide) {
                    if (!Put(body, static_cast<char16_t>(v)))
                        return false;
                } else {
                    body.push_back(Out(static_cast<unsigned char>(v)));
                }
                Field(body, s);
                return true;
            }
            case Out('s'):
            case Out('S'): {
                const bool wide = WideArg(conv == Out('S'), s.size);
                return Text(va_arg(*ap, const void*), wide, s);
            }
            case Out('e'):
            case Out('E'):
            case Out('f'):
            case Out('F'):
            case Out('g'):
            case Out('G'):
            case Out('a'):
            case Out('A'):
                return Floating(conv, s, ap);
            default:
                return false;  // %n and anything unknown
        }
    }

    std::basic_string<Out>& out_;
};

template <typename Out>
bool Core(std::basic_string<Out>& out, const Out* fmt, va_list ap) {
    Formatter<Out> f(out);
    va_list copy;
    va_copy(copy, ap);
    const bool ok = f.Run(fmt, &copy);
    va_end(copy);
    if (!ok)
        out.clear();
    return ok;
}

template <typename Out>
int ToInt(std::size_t n) {
    return n > 0x7FFFFFFF ? -1 : static_cast<int>(n);
}

template <typename Out>
int SecureForm(Out* buffer, std::size_t size, std::size_t count, const Out* fmt, va_list ap) {
    if (!buffer || size == 0)
        return -1;
    std::basic_string<Out> text;
    if (!Core(text, fmt, ap)) {
        buffer[0] = 0;
        return -1;
    }
    if (count == _TRUNCATE) {
        if (text.size() < size) {
            std::memcpy(buffer, text.data(), text.size() * sizeof(Out));
            buffer[text.size()] = 0;
            return ToInt<Out>(text.size());
        }
        std::memcpy(buffer, text.data(), (size - 1) * sizeof(Out));
        buffer[size - 1] = 0;
        return -1;
    }
    const bool cut = text.size() > count;
    const std::size_t n = cut ? count : text.size();
    if (n >= size) {
        buffer[0] = 0;
        return -1;
    }
    std::memcpy(buffer, text.data(), n * sizeof(Out));
    buffer[n] = 0;
    return cut ? -1 : ToInt<Out>(n);
}

template <typename Out>
int LegacyForm(Out* buffer, std::size_t count, const Out* fmt, va_list ap) {
    std::basic_string<Out> text;
    if (!Core(text, fmt, ap)) {
        if (buffer && count > 0)
            buffer[0] = 0;
        return -1;
    }
    if (!buffer)
        return count == 0 ? ToInt<Out>(text.size()) : -1;
    if (text.size() < count) {
        std::memcpy(buffer, text.data(), text.size() * sizeof(Out));
        buffer[text.size()] = 0;
        return ToInt<Out>(text.size());
    }
    std::memcpy(buffer, text.data(), count * sizeof(Out));
    return text.size() == count ? ToInt<Out>(count) : -1;
}

}  // namespace

namespace corvix {

bool VFormat(std::u16string& out, const WCHAR* fmt, va_list ap) {
    return Core(out, fmt, ap);
}
bool VFormat(std::string& out, const char* fmt, va_list ap) {
    return Core(out, fmt, ap);
}

std::u16string FormatW(const WCHAR* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::u16string out;
    Core(out, fmt, ap);
    va_end(ap);
    return out;
}

std::string FormatA(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string out;
    Core(out, fmt, ap);
    va_end(ap);
    return out;
}

}  // namespace corvix

int vswprintf_s(WCHAR* buffer, std::size_t size, const WCHAR* fmt, va_list ap) {
    if (!buffer || size == 0)
        return -1;
    std::u16string text;
    if (!Core(text, fmt, ap) || text.size() >= size) {
        buffer[0] = 0;
        return -1;
    }
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return ToInt<WCHAR>(text.size());
}

int vsprintf_s(char* buffer, std::size_t size, const char* fmt, va_list ap) {
    if (!buffer || size == 0)
        return -1;
    std::string text;
    if (!Core(text, fmt, ap) || text.size() >= size) {
        buffer[0] = 0;
        return -1;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return ToInt<char>(text.size());
}

int swprintf_s(WCHAR* buffer, std::size_t size, const WCHAR* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = vswprintf_s(buffer, size, fmt, ap);
    va_end(ap);
    return r;
}

int sprintf_s(char* buffer, std::size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = vsprintf_s(buffer, size, fmt, ap);
    va_end(ap);
    return r;
}

int _vsnwprintf_s(WCHAR* buffer, std::size_t size, std::size_t count, const WCHAR* fmt,
                  va_list ap) {
    return SecureForm(buffer, size, count, fmt, ap);
}

int _vsnprintf_s(char* buffer, std::size_t size, std::size_t count, const char* fmt, va_list ap) {
    return SecureForm(buffer, size, count, fmt, ap);
}

int _snwprintf_s(WCHAR* buffer, std::size_t size, std::size_t count, const WCHAR* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = SecureForm(buffer, size, count, fmt, ap);
    va_end(ap);
    return r;
}

int _snprintf_s(char* buffer, std::size_t size, std::size_t count, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = SecureForm(buffer, size, count, fmt, ap);
    va_end(ap);
    return r;
}

int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* fmt, va_list ap) {
    return LegacyForm(buffer, count, fmt, ap);
}

int _vsnprintf(char* buffer, std::size_t count, const char* fmt, va_list ap) {
    return LegacyForm(buffer, count, fmt, ap);
}

int _snwprintf(WCHAR* buffer, std::size_t count, const WCHAR* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = LegacyForm(buffer, count, fmt, ap);
    va_end(ap);
    return r;
}

int _snprintf(char* buffer, std::size_t count, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = LegacyForm(buffer, count, fmt, ap);
    va_end(ap);
    return r;
}

int vswprintf(WCHAR* buffer, std::size_t count, const WCHAR* fmt, va_list ap) {
    std::u16string text;
    const bool ok = Core(text, fmt, ap);
    if (!buffer || count == 0)
        return -1;
    if (!ok) {
        buffer[0] = 0;
        return -1;
    }
    const std::size_t n = text.size() < count ? text.size() : count - 1;
    std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return n == text.size() ? ToInt<WCHAR>(n) : -1;
}

int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = vswprintf(buffer, count, fmt, ap);
    va_end(ap);
    return r;
}

int _scwprintf(const WCHAR* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::u16string text;
    const bool ok = Core(text, fmt, ap);
    va_end(ap);
    return ok ? ToInt<WCHAR>(text.size()) : -1;
}

int _scprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text;
    const bool ok = Core(text, fmt, ap);
    va_end(ap);
    return ok ? ToInt<char>(text.size()) : -1;
}
