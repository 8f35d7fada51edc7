// The unit number of the USB printer's card reader, kept in the queue's settings when found.
#include "../access/access.h"
#include "bridge/toolbridge.h"
#include "printer/printerdata.h"
#include "printer/readersearch.h"
#include "registry/winreg.h"
#include "spooler/winspool.h"

extern "C" std::int32_t GetReaderSN(const WCHAR* queue, const WCHAR* port) {
    return corvix::bridge::Guarded<std::int32_t>(-1, [&]() -> std::int32_t {
        const LONG number = corvix::printer::DetectReaderUnitNumber(port);
        if (number == corvix::printer::kNoReaderUnit || queue == nullptr)
            return number;
        // Stored only with full rights on the queue; the number is returned either way.
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        if (OpenPrinterW(const_cast<LPWSTR>(queue), &h, &defaults)) {
            DWORD value = static_cast<DWORD>(number);
            SetPrinterDataExW(h, corvix::printer::kSettingsKey, u"ReaderSN", REG_DWORD,
                              reinterpret_cast<LPBYTE>(&value), sizeof value);
            ClosePrinter(h);
        }
        return number;
    });
}
