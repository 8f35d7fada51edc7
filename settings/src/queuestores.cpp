/*
 * Reads named values and file names for one queue, and carries an import's collected writes out to
 * a queue. A failed read comes back as an empty optional. Writes follow the order of the import's
 * lists, printer data first and file names after. Handles are opened and closed around single
 * steps, so none outlives a call.
 */
#include "settings/queuestores.h"

#include "printer/printerdata.h"
#include "settings/filenames.h"
#include "spooler/winspool.h"

namespace corvix::settings {

std::optional<std::vector<BYTE>> QueueStores::PrinterData(std::u16string_view name) {
    std::u16string value(name);
    std::vector<BYTE> data;
    // One call for the length, one for the bytes, each with the queue opened anew.
    DWORD type = 0, needed = 0;
    HANDLE h = printer::OpenPrinterAnyAccess(printer_.c_str());
    if (!h)
        return std::nullopt;
    // A null buffer of size 0 makes this a length query, for which ERROR_MORE_DATA is a normal
    // answer.
    DWORD rc =
        GetPrinterDataExW(h, printer::kSettingsKey, value.c_str(), &type, nullptr, 0, &needed);
    ClosePrinter(h);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
        return std::nullopt;
    data.resize(needed);
    if (needed == 0)
        return data;
    h = printer::OpenPrinterAnyAccess(printer_.c_str());
    if (!h)
        return std::nullopt;
    rc = GetPrinterDataExW(h, printer::kSettingsKey, value.c_str(), &type, data.data(),
                           static_cast<DWORD>(data.size()), &needed);
    ClosePrinter(h);
    if (rc != ERROR_SUCCESS)
        return std::nullopt;
    // The value may have shrunk between the two calls, say from 32 bytes to 16, and is then
    // trimmed to 16.
    data.resize(std::min<std::size_t>(needed, data.size()));
    return data;
}

std::optional<std::u16string> QueueStores::RegistryFileName(int kind, bool front) {
    return LoadFileName(printer_, kind, front);
}

void ApplyStoreWrites(const std::u16string& printerName, const ImportResult& result) {
    for (const PrinterDataWrite& w : result.printerData) {
        HANDLE h = printer::OpenPrinterAnyAccess(printerName.c_str());
        if (!h)
            continue;
        SetPrinterDataExW(h, printer::kSettingsKey, w.name.c_str(), w.type,
                          const_cast<LPBYTE>(w.data.data()), static_cast<DWORD>(w.data.size()));
        ClosePrinter(h);
    }
    for (const FileNameWrite& w : result.fileNames)
        StoreFileName(printerName, w.name, w.kind, w.front);
}

}  // namespace corvix::settings
