// Reading a print-to-file job: the chunk table of the file and the job record of its job XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/wintypes.h"

namespace corvix::preview {

constexpr int kMaxChunks = 8;  // the job XML, six pictures and the end of the job
constexpr int kMaxSides = 2;
constexpr int kMaxPrints = 3;
constexpr int kMaxGraphics = 2;
constexpr std::size_t kTextField = 32;        // 31 characters and the NUL
constexpr std::size_t kReferenceField = 256;  // 255 characters and the NUL

// ReadJobFileChunks results.
constexpr int kChunksComplete = 0;
constexpr int kChunksNoFile = 1;
constexpr int kChunksBroken = 2;

struct ChunkEntry {
    std::uint32_t offset = 0;  // of the payload, from the start of the file
    std::int32_t length = 0;
};

struct Graphic {
    char type[kTextField] = {};
    char source[kTextField] = {};
    int opacity = 0;
    int height = 0;
    int width = 0;
    int x = 0;
    int y = 0;
    char reference[kReferenceField] = {};  // the picture's index in the chunk table
};

struct PrintSlot {
    int type = -1;  // a print type, -1 when empty or unknown
    Graphic graphics[kMaxGraphics];
};

// Read for completeness; nothing here uses it.
struct MagData {
    char format[kTextField] = {};
    char coercivity[kTextField] = {};
    char verify[kTextField] = {};
};

struct JobSide {
    char name[kTextField] = {};
    char rotation[kTextField] = {};
    char sharpness[kTextField] = {};
    int orientation = 0;  // 0 portrait, 1 landscape
    PrintSlot prints[kMaxPrints];
    MagData magdata;
};

struct JobCard {
    int source = 0;
    int type = 0;
    int copies = 0;
    int thickness = 0;
    char read[kTextField] = {};
    char deleteText[kTextField] = {};
    char destination[kTextField] = {};
};

struct JobRecord {
    GUID number = {};
    JobCard card;
    JobSide sides[kMaxSides];
};

// One read of one job file. The file is open from ReadJobFileChunks until Close or the end of
// the object's life.
class PreviewJob {
public:
    explicit PreviewJob(std::u16string path);
    ~PreviewJob();
    PreviewJob(const PreviewJob&) = delete;
    PreviewJob& operator=(const PreviewJob&) = delete;

    const std::u16string& path() const { return path_; }
    bool Open();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::uint64_t FileSize() const { return size_; }
    // Exactly `count` bytes at `offset`, or false.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t count) const;
    // The payload of chunk `index`; empty when the index or the read fails.
    std::vector<BYTE> ReadPayload(int index) const;

    ChunkEntry chunks[kMaxChunks];
    int chunkCount = 0;
    std::string xmlText;  // the job XML as 8-bit text
    JobRecord job;

private:
    std::u16string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Builds the chunk table: 0 when the end-of-job chunk was reached, 1 when the file cannot be
// opened, 2 for anything else (the table keeps what was recorded before).
int ReadJobFileChunks(PreviewJob& job);

// Fills the job record from job.xmlText: 1 when a card was read, else 0.
int ParseJobXml(PreviewJob& job);

// The print-type table: the value of a `print` element's type text and its panel bit.
int PrintTypeOf(std::string_view text);
int PanelFlagOf(int printType);

}  // namespace corvix::preview
