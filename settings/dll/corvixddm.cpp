// CorvixDDM.dll: the settings file of a queue. No state and nothing done at load.
#include "settings/corvixddm.h"

#include <cstring>

#include "settings/filenames.h"
#include "settings/queuestores.h"
#include "settings/settingsfile.h"

using namespace corvix::settings;

// C entry points that check their pointers and pass the work to the settings code. All four ignore
// the printer handle and find the queue by name. Export reads the queue's stores while it writes
// the file; import reads the whole file into a local result before it changes the caller's DEVMODE
// or the stores. The other two save and load one bitmap file name.
extern "C" __attribute__((visibility("default"))) int ExportToXML(HANDLE, const WCHAR* printerName,
                                                                  const DEVMODEW* devmode,
                                                                  const WCHAR* path) {
    if (!printerName)
        return -1;
    QueueStores stores(printerName);
    return ExportSettingsFile(devmode, path, stores);
}

extern "C" __attribute__((visibility("default"))) int ImportFromXML(HANDLE,
                                                                    const WCHAR* printerName,
                                                                    DEVMODEW* devmode,
                                                                    const WCHAR* path) {
    if (!printerName || !devmode)
        return -1;
    ImportResult result;
    // Starts from the caller's bytes. The full DEVMODE size is copied whatever dmSize says, so the
    // buffer must be that large.
    std::memcpy(result.devmode.data(), devmode, result.devmode.size());
    if (ReadSettingsFile(path, result) != 0)
        return -1;
    std::memcpy(devmode, result.devmode.data(), result.devmode.size());
    // Failed store writes are not reported, so 0 means that the file was read and the DEVMODE
    // filled.
    ApplyStoreWrites(printerName, result);
    return 0;
}

extern "C" __attribute__((visibility("default"))) bool SaveFileNameW(HANDLE,
                                                                     const WCHAR* printerName,
                                                                     const WCHAR* fileName,
                                                                     BYTE front, int kind) {
    if (!printerName || !fileName)
        return false;
    return StoreFileName(printerName, fileName, kind, front != 0);
}

extern "C" __attribute__((visibility("default"))) bool GetFileNameW(HANDLE,
                                                                    const WCHAR* printerName,
                                                                    WCHAR* out, BYTE front,
                                                                    int kind) {
    if (!out)
        return false;
    // Emptied before the other checks, so a false return still leaves an empty string.
    out[0] = 0;
    if (!printerName)
        return false;
    auto name = LoadFileName(printerName, kind, front != 0);
    if (!name)
        return false;
    // A name has at most 65,535 characters, which with the terminator just fills the 65,536 that
    // the caller provides.
    std::memcpy(out, name->data(), name->size() * sizeof(WCHAR));
    out[name->size()] = 0;
    return true;
}
