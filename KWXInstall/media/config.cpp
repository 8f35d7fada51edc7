// Scrambles the defaults file for the setup media: kwxinstall_media_config OUT IN.
#include <cstdio>
#include <filesystem>

#include "kwxinstall/installer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kwxinstall_media_config OUT IN\n");
        return 2;
    }
    corvix::install::ReadConfig(argv[1], argv[2]);
    std::error_code ec;
    return std::filesystem::file_size(argv[1], ec) == std::filesystem::file_size(argv[2], ec) && !ec
               ? 0
               : 1;
}
