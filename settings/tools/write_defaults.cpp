// Writes the shipped defaults file: settings_defaults OUT.xml (a native path).
#include <cstdio>
#include <filesystem>

#include "base/paths.h"
#include "settings/defaults.h"
#include "settings/settingsfile.h"

namespace {
// A queue without printer data or file names.
class NoStores : public corvix::settings::StoreSource {
public:
    // Together with the file name lookup below, this reports every stored value as absent, so the
    // settings written come from the default DEVMODE.
    std::optional<std::vector<BYTE>> PrinterData(std::u16string_view) override {
        return std::nullopt;
    }
    std::optional<std::u16string> RegistryFileName(int, bool) override { return std::nullopt; }
};
}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong usage and 1 a failed export.
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_defaults OUT.xml\n");
        return 2;
    }
    _tagCorvixDevMode dm = corvix::settings::DefaultSettingsDevMode();
    NoStores stores;
    // A relative argument is resolved against the current directory first, since the conversion
    // works on a native path.
    std::u16string path = corvix::ToWindowsPath(std::filesystem::absolute(argv[1]));
    if (corvix::settings::ExportSettingsFile(&dm.dmPublic, path.c_str(), stores) != 0) {
        std::fprintf(stderr, "settings_defaults: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
