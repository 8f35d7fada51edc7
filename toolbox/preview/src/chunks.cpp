// The job file and its chunk table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "base/paths.h"
#include "base/winerror.h"
#include "preview/previewjob.h"
#include "qvj/jobcommand.h"

namespace corvix::preview {

namespace {

// Packs the four characters with the first in the lowest byte, the order TagOf's plain copy gives
// on a little-endian machine. "BGJB" becomes 0x424A4742. The array bound of five takes a literal
// of four characters and its NUL, so a tag of another length does not compile.
constexpr std::uint32_t TagValue(const char (&tag)[5]) {
    return std::uint32_t(std::uint8_t(tag[0])) | (std::uint32_t(std::uint8_t(tag[1])) << 8) |
           (std::uint32_t(std::uint8_t(tag[2])) << 16) |
           (std::uint32_t(std::uint8_t(tag[3])) << 24);
}

constexpr std::uint32_t kBeginJob = TagValue("BGJB");
constexpr std::uint32_t kPicture = TagValue("BTMP");
constexpr std::uint32_t kEndJob = TagValue("ENJB");
// Tags the walk may step over. A tag outside this list ends the walk as broken, even when its
// length would fit; only pictures and the end of the job are added to the table from here.
constexpr std::uint32_t kKnownTags[] = {
    kBeginJob,        TagValue("TMPL"), kPicture,         TagValue("JPEG"),
    TagValue("REDP"), TagValue("GRNP"), TagValue("BLUP"), TagValue("GRYP"),
    TagValue("MONP"), TagValue("FONT"), TagValue("CALT"), kEndJob,
};

bool IsKnownTag(std::uint32_t tag) {
    for (std::uint32_t known : kKnownTags) {
        if (known == tag) {
            return true;
        }
    }
    return false;
}

std::uint32_t TagOf(const _QVJCommand& header) {
    std::uint32_t tag;
    std::memcpy(&tag, header.tag, 4);
    return tag;
}

// The payload behind a header at `at`, when it lies wholly inside the file.
bool PayloadFits(const PreviewJob& job, std::uint64_t at, std::uint32_t length, ChunkEntry& entry) {
    // The sums are made in 64 bits so a length near the 32-bit limit cannot wrap past the
    // file-size check. The two other limits keep the narrowing casts below exact. A refused header
    // leaves `entry` unchanged.
    const std::uint64_t offset = at + sizeof(_QVJCommand);
    if (length > std::uint32_t(std::numeric_limits<std::int32_t>::max()) ||
        offset > std::numeric_limits<std::uint32_t>::max() || offset + length > job.FileSize()) {
        return false;
    }
    entry.offset = std::uint32_t(offset);
    entry.length = std::int32_t(length);
    return true;
}

}  // namespace

PreviewJob::PreviewJob(std::u16string path) : path_(std::move(path)) {}

PreviewJob::~PreviewJob() {
    Close();
}

bool PreviewJob::Open() {
    // A second Open must not lose the earlier descriptor.
    Close();
    const std::filesystem::path native = MapWindowsPath(path_);
    if (native.empty()) {
        return false;
    }
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return false;
    }
    struct stat st {};
    // A directory also opens read-only, so the kind is checked here; the size kept below bounds
    // the reads and needs a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    fd_ = fd;
    size_ = std::uint64_t(st.st_size);
    return true;
}

void PreviewJob::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool PreviewJob::ReadAt(std::uint64_t offset, void* out, std::size_t count) const {
    // The offset is tested first so that size_ - offset cannot wrap: in a 100-byte file, offset 90
    // allows 10 bytes and refuses 11.
    if (fd_ < 0 || offset > size_ || count > size_ - offset) {
        return false;
    }
    auto* p = static_cast<char*>(out);
    while (count > 0) {
        // pread may deliver less than asked, so the loop goes on from where it stopped; a result
        // of 0 means the file is now shorter than at Open and fails the read.
        const ssize_t n = ::pread(fd_, p, count, off_t(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        offset += std::uint64_t(n);
        count -= std::size_t(n);
    }
    return true;
}

std::vector<BYTE> PreviewJob::ReadPayload(int index) const {
    std::vector<BYTE> bytes;
    if (index < 0 || index >= chunkCount || chunks[index].length <= 0) {
        return bytes;
    }
    bytes.resize(std::size_t(chunks[index].length));
    if (!ReadAt(chunks[index].offset, bytes.data(), bytes.size())) {
        bytes.clear();
    }
    return bytes;
}

int ReadJobFileChunks(PreviewJob& job) {
    job.chunkCount = 0;
    if (!job.Open()) {
        return kChunksNoFile;
    }
    _QVJCommand header{};
    if (!job.ReadAt(0, &header, sizeof header)) {
        return kChunksBroken;
    }
    // Any four bytes may stand in the magic's place.
    std::memcpy(header.magic, qvj::kChunkMagic, 4);
    if (TagOf(header) != kBeginJob || !PayloadFits(job, 0, header.length, job.chunks[0])) {
        return kChunksBroken;
    }
    job.chunkCount = 1;

    // Every chunk is passed by its own length, recorded or not.
    std::uint64_t at = std::uint64_t(job.chunks[0].offset) + std::uint64_t(job.chunks[0].length);
    for (;;) {
        if (!job.ReadAt(at, &header, sizeof header)) {
            return kChunksBroken;
        }
        const std::uint32_t tag = TagOf(header);
        ChunkEntry entry;
        if (!IsKnownTag(tag) || !PayloadFits(job, at, header.length, entry)) {
            return kChunksBroken;
        }
        // Entry 0 is the job XML, so at most seven more are recorded. With the table full, further
        // pictures and the end chunk are still walked but leave no entry.
        if ((tag == kPicture || tag == kEndJob) && job.chunkCount < kMaxChunks) {
            job.chunks[job.chunkCount++] = entry;
        }
        if (tag == kEndJob) {
            return kChunksComplete;
        }
        at = std::uint64_t(entry.offset) + std::uint64_t(entry.length);
    }
}

namespace {

struct PrintTypeRow {
    std::string_view text;
    int type;
    int panel;
};

// Texts match exactly, case included. Two texts may share a type, as "mono" and "monok" do, but
// must then share the panel too, because PanelFlagOf stops at the first row with the type.
constexpr PrintTypeRow kPrintTypes[] = {
    {"color", 0, 2},   {"monok", 1, 1},  {"mono", 1, 1},     {"monouv", 2, 4},
    {"overlay", 3, 8}, {"gray", 4, 16},  {"graydye", 5, 16}, {"monok_nopanels", 6, 1},
    {"inhibit", 7, 0}, {"grayuv", 8, 4},
};

}  // namespace

int PrintTypeOf(std::string_view text) {
    for (const PrintTypeRow& row : kPrintTypes) {
        if (row.text == text) {
            return row.type;
        }
    }
    return -1;
}

int PanelFlagOf(int printType) {
    for (const PrintTypeRow& row : kPrintTypes) {
        if (row.type == printType) {
            return row.panel;
        }
    }
    return 0;
}

}  // namespace corvix::preview
