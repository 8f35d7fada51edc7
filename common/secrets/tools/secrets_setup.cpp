// secrets-setup [--root DIR]: writes the secrets' set-up values into the machine root's
// registry, as set-up does (needs the right to write HKEY_LOCAL_MACHINE).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "secrets/secrets.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            setenv("CORVIX_ROOT", argv[++i], 1);
        } else {
            std::fprintf(stderr, "usage: secrets-setup [--root DIR]\n");
            return 2;
        }
    }
    std::string error;
    if (!corvix::secrets::WriteSetupValues(&error)) {
        std::fprintf(stderr, "secrets-setup: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
