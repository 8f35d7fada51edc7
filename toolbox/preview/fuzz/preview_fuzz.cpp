// Arbitrary bytes as a job file, shown into a small buffer DC: the chunk walk, the job XML and
// the pictures must stay inside their buffers whatever the file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "gdi/gdi.h"
#include "preview/drawing.h"
#include "preview/previewjob.h"

namespace {

std::filesystem::path gRoot;
std::filesystem::path gFile;

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(gRoot, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gRoot = std::filesystem::temp_directory_path() / ("preview-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(gRoot);
    std::atexit(RemoveRoot);
    ::setenv("CORVIX_ROOT", gRoot.c_str(), 1);
    gFile = gRoot / "job.prn";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(gFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    std::vector<std::uint32_t> pixels(500 * 170, 0);
    corvix::gdi::PixelView view;
    view.bits = pixels.data();
    view.width = 500;
    view.height = 170;
    view.stride = 500 * 4;
    HDC dc = corvix::gdi::CreateBufferDC(view);
    corvix::preview::ShowPreview(corvix::ToWindowsPath(gFile), dc, 0, 0);
    DeleteDC(dc);

    // The job XML reader on its own, with the bytes as the text.
    corvix::preview::PreviewJob job(u"");
    job.xmlText.assign(reinterpret_cast<const char*>(data), size);
    corvix::preview::ParseJobXml(job);
    return 0;
}
