// Building job-stream chunks: the job chunk from the job XML text, image chunks, payload
// encryption and the calibration-table job file.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/wintypes.h"
#include "qvj/jobcommand.h"

namespace qvj {

// The job XML text may have fewer UTF-16 characters than this, and its UTF-8 form with the NUL
// must fit this many bytes; an encrypted job chunk payload must fit it too.
constexpr std::size_t kJobXmlLimit = 65536;

// The declaration the job chunk carries, and where its encoding goes into the DOM's one.
constexpr std::string_view kJobXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
constexpr std::string_view kEncodingSplice = " encoding=\"UTF-8\" ";
constexpr std::size_t kEncodingSpliceAt = 19;  // after `<?xml version="1.0"`

// Bytes of the encrypted form of n plaintext bytes: vector, blocks, padding; 0 for n = 0.
constexpr std::size_t EncryptedLength(std::size_t n) {
    return n == 0 ? 0 : 16 * (n / 16 + 2);
}

// Header and payload parts as one chunk.
std::vector<BYTE> MakeChunk(const char (&tag)[4], WORD flags, WORD kind,
                            std::span<const BYTE> first, std::span<const BYTE> second = {});

// The job chunk payload from the DOM's text: UTF-8 with the encoding spliced into the
// declaration, no NUL. False when the text is beyond the limits above or too short to hold the
// declaration.
bool BuildJobPayload(std::u16string_view xml, std::vector<BYTE>& payload);

// AES-128-CBC with a random vector in front and PKCS #7 padding, in place: the buffer must hold
// EncryptedLength(length) bytes. 1 with outLength set, or 0 without touching anything when key
// or buffer is null or length is negative.
int EncryptPayload(const BYTE* key, BYTE* buffer, int length, int& outLength);

// The whole chunk of an encrypted payload (flags = encrypt), or an empty vector when encryption
// is refused or the result would not fit `limit` bytes of payload.
std::vector<BYTE> MakeEncryptedChunk(const char (&tag)[4], WORD flags, WORD kind,
                                     std::span<const BYTE> first, std::span<const BYTE> second,
                                     const BYTE* key, std::size_t limit);

// The calibration-table job file image: "BGJB" kind 3 with the data, then "ENJB".
std::vector<BYTE> MakeCalibrationJob(std::span<const BYTE> data);

// Writes bytes to a native path, all or nothing: false (and no file left) on any failure.
bool WriteWholeFile(const char* nativePath, std::span<const BYTE> bytes);

}  // namespace qvj
