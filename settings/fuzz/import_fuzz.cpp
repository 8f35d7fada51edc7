// The import's read step on any file: the bytes are the settings file, read into a DEVMODE of
// its exact size; nothing is applied, so no spooler is needed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "settings/settingsfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool rooted = [] {
        // A machine root of the run's own, for the path mapping.
        char tmpl[] = "/tmp/settings-fuzz-XXXXXX";
        const char* root = ::mkdtemp(tmpl);
        return root && ::setenv("CORVIX_ROOT", root, 1) == 0;
    }();
    if (!rooted)
        return 0;
    corvix::settings::ImportResult result;
    corvix::settings::ReadSettingsBytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                        result);
    return 0;
}
