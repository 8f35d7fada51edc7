/*
 * Translates between Windows-style paths and native ones, with each drive kept as a "drive_x"
 * folder under the machine root and Z: standing for the native root. Going in, a path is checked,
 * split into a base and components, and then matched against the disk without regard to case.
 * Going out, the translation is purely lexical. The root is read from the environment on each
 * call, so both directions agree only while that variable stays the same. The toolbox folder is
 * the only state kept here, guarded by its own mutex.
 */
#include "base/paths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/codepage.h"
#include "base/winerror.h"
#include "base/wstr.h"

namespace fs = std::filesystem;

namespace {

// Compared with the UTF-8 length, not the UTF-16 one: 128 two-byte letters make 256 bytes and are
// refused.
constexpr std::size_t kMaxComponentBytes = 255;
constexpr std::size_t kMaxPathUnits = 32767;

bool IsSep(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool IsDriveLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The entry of `dir` whose name equals `name` without case, or an empty string.
std::string FindWithoutCase(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that can't be read gives the same answer as one without a match, so the caller
    // keeps the spelling it was given.
    if (ec)
        return {};
    const std::u16string want = corvix::Utf8ToUtf16(name);
    std::string best;
    for (const auto& entry : it) {
        const std::string cand = entry.path().filename().string();
        if (corvix::IEqualsFold(corvix::Utf8ToUtf16(cand), want) && (best.empty() || cand < best))
            best = cand;  // the smallest of several spellings, so the choice never varies
    }
    return best;
}

// Appends the components to base, each looked up without case while the folders exist.
fs::path Resolve(fs::path base, const std::vector<std::string>& parts) {
    bool lookup = true;
    for (const auto& part : parts) {
        if (lookup) {
            std::error_code ec;
            // An exact spelling wins over other cases. The link itself is tested, not its target,
            // so a dangling link still counts as present.
            if (!fs::exists(fs::symlink_status(base / part, ec))) {
                const std::string found = FindWithoutCase(base, part);
                if (!found.empty()) {
                    base /= found;
                    continue;
                }
                lookup = false;  // nothing below a missing folder exists either
            }
        }
        base /= part;
    }
    return base;
}

}  // namespace

namespace corvix {

fs::path MachineRoot() {
    const char* env = std::getenv("CORVIX_ROOT");
    if (!env || !*env)
        return fs::path("/var/lib/corvix");
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(env), ec);
    if (ec)
        p = fs::path(env);
    p = p.lexically_normal();
    // Normalizing "/srv/x/" keeps the final slash, which leaves an empty file name; taking the
    // parent gives "/srv/x". A root of "/" is left alone.
    if (!p.has_filename() && p != p.root_path())
        p = p.parent_path();
    return p;
}

bool IsDevicePath(std::u16string_view p) {
    return p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && (p[2] == u'.' || p[2] == u'?') &&
           IsSep(p[3]);
}

// Returns an empty path with the last error set on failure. The target need not exist: components
// that aren't found keep the caller's spelling, so the result can be used to create files.
fs::path MapWindowsPath(std::u16string_view p) {
    if (p.size() > kMaxPathUnits) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return {};
    }
    if (p.find(u'\0') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    // Must come before the next test, since device paths also begin with two separators and would
    // get the network path error.
    if (IsDevicePath(p)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return {};
    }
    if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
        SetLastError(ERROR_BAD_NETPATH);
        return {};
    }

    fs::path base;
    std::u16string_view rest = p;
    if (p.size() >= 2 && p[1] == u':') {
        if (!IsDriveLetter(p[0])) {
            SetLastError(ERROR_INVALID_NAME);
            return {};
        }
        const char drive = static_cast<char>(AsciiLower(p[0]));
        base = drive == 'z' ? fs::path("/") : MachineRoot() / (std::string("drive_") + drive);
        // "C:foo" and "C:\foo" give the same result, as no current folder per drive is kept.
        rest = p.substr(2);
    } else if (!p.empty() && IsSep(p[0])) {
        base = MachineRoot() / "drive_c";  // the root of the current drive
    } else {
        std::error_code ec;
        base = fs::current_path(ec);
        if (ec) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return {};
        }
    }

    std::vector<std::string> parts;
    std::size_t i = 0;
    // The bound includes the end, where substr still yields a valid empty piece; the following
    // step to j + 1 then ends the loop.
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !IsSep(rest[j]))
            ++j;
        const std::u16string_view comp = rest.substr(i, j - i);
        // Resolved on the text before any disk lookup, so "a\..\b" becomes "b" even if "a" is a
        // link or missing. For a relative path the floor is the current folder.
        if (comp == u"..") {
            if (!parts.empty())
                parts.pop_back();  // never above the drive
        } else if (!comp.empty() && comp != u".") {
            std::string u8 = Utf16ToUtf8(comp);
            if (u8.size() > kMaxComponentBytes) {
                SetLastError(ERROR_FILENAME_EXCED_RANGE);
                return {};
            }
            parts.push_back(std::move(u8));
        }
        i = j + 1;
    }
    fs::path out = Resolve(base, parts);
    // Keep a trailing separator: callers that name a folder that way get one back.
    if (!rest.empty() && IsSep(rest.back()) && !parts.empty())
        out += "/";
    return out;
}

std::u16string ToWindowsPath(const fs::path& native) {
    std::error_code ec;
    fs::path abs = fs::absolute(native, ec);
    if (ec)
        abs = native;
    abs = abs.lexically_normal();
    const fs::path root = MachineRoot();
    const fs::path rel = abs.lexically_relative(root);
    std::u16string out;
    std::string tail;
    // A path outside the root starts with "..", and the root itself is "."; both fall through to
    // the Z: form.
    if (!rel.empty() && *rel.begin() != ".." && *rel.begin() != ".") {
        const std::string first = rel.begin()->string();
        // The range stops at 'y' because Z: is the native root, not a folder. "drive_c/Windows"
        // gives "C:\" and, from offset 8, "Windows"; a bare "drive_c" gives just "C:\".
        if (first.size() == 7 && first.compare(0, 6, "drive_") == 0 && first[6] >= 'a' &&
            first[6] <= 'y') {
            out.push_back(static_cast<char16_t>(first[6] - 'a' + 'A'));
            out += u":\\";
            const std::string s = rel.string();
            tail = s.size() > 8 ? s.substr(8) : std::string();
        }
    }
    if (out.empty()) {
        out = u"Z:\\";
        const std::string s = abs.string();
        tail = s.size() > 1 ? s.substr(1) : std::string();
    }
    for (char16_t c : Utf8ToUtf16(tail))
        out.push_back(c == u'/' ? u'\\' : c);
    return out;
}

std::u16string SystemDirectory() {
    return u"C:\\Windows\\System32";
}
std::u16string WindowsDirectory() {
    return u"C:\\Windows";
}
std::u16string SpoolerDriverDirectory() {
    return SystemDirectory() + u"\\spool\\drivers\\x64\\3\\";
}
// Native counterpart of the directory above, without its trailing separator. It skips the lookup
// without case, so the folders on disk must have exactly this spelling.
fs::path SpoolerDriverFolder() {
    return MachineRoot() / "drive_c/Windows/System32/spool/drivers/x64/3";
}
fs::path SystemFolder() {
    return MachineRoot() / "drive_c/Windows/System32";
}

}  // namespace corvix

namespace {
// Success returns the length without the terminator; a null or short buffer returns the size
// needed with it. For the 10 units of "C:\Windows", size 10 returns 11 and copies nothing, while
// size 11 copies and returns 10.
UINT CopyOut(const std::u16string& s, LPWSTR buffer, UINT size) {
    if (!buffer || size <= s.size())
        return static_cast<UINT>(s.size() + 1);
    corvix::CopyTo(buffer, size, s);
    return static_cast<UINT>(s.size());
}
}  // namespace

extern "C" UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    return CopyOut(corvix::SystemDirectory(), buffer, size);
}
extern "C" UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    return CopyOut(corvix::WindowsDirectory(), buffer, size);
}

namespace corvix {

namespace {
std::mutex g_toolboxMutex;
fs::path g_toolboxFolder;
}  // namespace

// Returns a copy made under the lock, so a later change can't affect the caller. Without a set
// folder it is the running executable's folder, or empty if that link can't be read.
fs::path ToolboxFolder() {
    {
        std::lock_guard lock(g_toolboxMutex);
        if (!g_toolboxFolder.empty())
            return g_toolboxFolder;
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// An empty folder brings back the default.
void SetToolboxFolder(const fs::path& folder) {
    std::lock_guard lock(g_toolboxMutex);
    g_toolboxFolder = folder;
}

}  // namespace corvix
