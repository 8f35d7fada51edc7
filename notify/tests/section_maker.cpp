// section_maker NAME SDDL TEXT: makes the section with that descriptor, writes the text, says
// "ready" and keeps it until its standard input closes. Run as another account by the tests.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "access/winsec.h"
#include "base/codepage.h"
#include "base/kobjects.h"
#include "base/localmem.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(corvix::Utf8ToUtf16(argv[2]).c_str(),
                                                              SDDL_REVISION_1, &sd, nullptr))
        return 3;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 260,
                                  corvix::Utf8ToUtf16(argv[1]).c_str());
    LocalFree(sd);
    if (h == nullptr)
        return 4;
    const std::u16string text = corvix::Utf8ToUtf16(argv[3]);
    if (void* view = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 260)) {
        std::memset(view, 0, 260);
        std::memcpy(view, text.data(), text.size() * 2);
        UnmapViewOfFile(view);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    CloseHandle(h);
    return 0;
}
