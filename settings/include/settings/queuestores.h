// The stores of a real queue: its printer data under "CORVIX_SETTING" (the queue opened and
// closed around each single read or write) and the registry copy of its bitmap file names.
#pragma once

#include <string>

#include "settings/settingsfile.h"

namespace corvix::settings {

class QueueStores : public StoreSource {
public:
    explicit QueueStores(std::u16string printerName) : printer_(std::move(printerName)) {}
    std::optional<std::vector<BYTE>> PrinterData(std::u16string_view name) override;
    std::optional<std::u16string> RegistryFileName(int kind, bool front) override;

private:
    std::u16string printer_;
};

// Writes what an import read: its printer data and file names. Failures are ignored.
void ApplyStoreWrites(const std::u16string& printerName, const ImportResult& result);

}  // namespace corvix::settings
