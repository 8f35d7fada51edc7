// The driver files of a queue in a client process.
#include "spooler/driverui.h"

#include <vector>

#include "base/module.h"
#include "base/paths.h"

namespace corvix::spooler {

std::u16string DriverFolderFile(const std::u16string& file) {
    const auto cut = file.find_last_of(u"\\/");
    const std::u16string base = cut == std::u16string::npos ? file : file.substr(cut + 1);
    if (base.empty() || base == u"." || base == u"..") {
        return {};
    }
    return corvix::SpoolerDriverDirectory() + base;
}

std::unique_ptr<DriverUi> DriverUi::Load(HANDLE printer) {
    DWORD need = 0;
    // Asks for the size only; a size still at zero means the call failed for some reason other
    // than a short buffer.
    GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &need);
    if (need == 0) {
        return nullptr;
    }
    std::vector<BYTE> buf(need);
    if (!GetPrinterDriverW(printer, nullptr, 3, buf.data(), need, &need)) {
        return nullptr;
    }
    // The strings of this record lie in buf too, so buf must outlive their use.
    const auto* d = reinterpret_cast<const DRIVER_INFO_3W*>(buf.data());
    const std::u16string path = DriverFolderFile(d->pConfigFile ? d->pConfigFile : u"");
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HMODULE m = LoadLibraryW(path.c_str());
    if (!m) {
        return nullptr;
    }
    // The new object takes over the module, and its destructor unloads it; pointers from Proc are
    // valid only until then.
    return std::unique_ptr<DriverUi>(new DriverUi(m));
}

DriverUi::~DriverUi() {
    FreeLibrary(module_);
}

FARPROC DriverUi::Proc(const char* name) const {
    return GetProcAddress(module_, name);
}

int DriverUi::DocumentEvent(HANDLE printer, HDC__* hdc, int event, ULONG cbIn, PVOID in,
                            ULONG cbOut, PVOID out) const {
    auto fn = reinterpret_cast<PFN_DrvDocumentEvent>(Proc("DrvDocumentEvent"));
    if (!fn) {
        return DOCUMENTEVENT_UNSUPPORTED;
    }
    return fn(printer, hdc, event, cbIn, in, cbOut, out);
}

}  // namespace corvix::spooler
