// The settings file on disk: the DOM's own load and save, with the checks that keep a refused
// file from changing anything.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/paths.h"
#include "com/com.h"
#include "settings/settingsfile.h"
#include "xml/dom.h"

namespace corvix::settings {
namespace {

// Initialises COM on the thread for one call and undoes exactly what it did.
class ComScope {
public:
    explicit ComScope(DWORD model) : hr_(CoInitializeEx(nullptr, model)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    HRESULT Result() const { return hr_; }

private:
    HRESULT hr_;
};

IXMLDOMDocumentPtr NewDocument() {
    IXMLDOMDocument* raw = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IXMLDOMDocument, reinterpret_cast<void**>(&raw))) ||
        !raw)
        return {};
    return IXMLDOMDocumentPtr(raw, false);
}

}  // namespace

int ExportSettingsFile(const DEVMODEW* devmode, const WCHAR* path, StoreSource& stores) {
    if (!devmode || !path || devmode->dmSize != printer::kDevModePublicSize)
        return -1;
    // An older driver's DEVMODE is shorter: what it lacks counts as zero.
    std::vector<BYTE> dm(printer::kDevModeSize, 0);
    std::size_t have = std::min<std::size_t>(
        dm.size(), static_cast<std::size_t>(devmode->dmSize) + devmode->dmDriverExtra);
    std::memcpy(dm.data(), devmode, have);

    std::filesystem::path native = MapWindowsPath(path);
    if (native.empty())
        return -1;
    // The DOM replaces a file by renaming over it, which a read-only file would not stop.
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0))
        return -1;

    ComScope com(COINIT_APARTMENTTHREADED);
    if (FAILED(com.Result()))
        return -1;
    IXMLDOMDocumentPtr doc = NewDocument();
    if (!doc || !BuildSettingsDocument(doc, dm.data(), stores))
        return -1;
    _variant_t target(path);
    if (FAILED(doc->raw_save(target)))
        return -1;
    return 0;
}

int ReadSettingsFile(const WCHAR* path, ImportResult& result) {
    if (!path)
        return -1;
    std::filesystem::path native = MapWindowsPath(path);
    if (native.empty())
        return -1;
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize)
        return -1;

    ComScope com(COINIT_APARTMENTTHREADED);
    IXMLDOMDocumentPtr doc = NewDocument();
    if (!doc)
        return -1;
    // The job-log format may end with a blank.
    if (FAILED(doc->put_preserveWhiteSpace(VARIANT_TRUE)))
        return -1;
    VARIANT_BOOL ok = VARIANT_FALSE;
    _variant_t source(path);
    if (FAILED(doc->raw_load(source, &ok)) || ok != VARIANT_TRUE)
        return -1;
    return ReadSettingsDocument(doc, result) ? 0 : -1;
}

int ReadSettingsBytes(std::string_view bytes, ImportResult& result) {
    char name[] = "/tmp/settings-read-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0)
        return -1;
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    int rc = -1;
    if (written) {
        std::u16string path = ToWindowsPath(name);
        rc = ReadSettingsFile(path.c_str(), result);
    }
    ::unlink(name);
    return rc;
}

}  // namespace corvix::settings
