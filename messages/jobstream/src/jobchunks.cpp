#include "qvj/jobchunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/codepage.h"
#include "crypto/crypto.h"

namespace qvj {

std::vector<BYTE> MakeChunk(const char (&tag)[4], WORD flags, WORD kind,
                            std::span<const BYTE> first, std::span<const BYTE> second) {
    const std::size_t length = first.size() + second.size();
    const _QVJCommand header = MakeChunkHeader(tag, flags, kind, static_cast<DWORD>(length));
    std::vector<BYTE> chunk(sizeof header + length);
    std::memcpy(chunk.data(), &header, sizeof header);
    if (!first.empty())
        std::memcpy(chunk.data() + sizeof header, first.data(), first.size());
    if (!second.empty()) {
        std::memcpy(chunk.data() + sizeof header + first.size(), second.data(), second.size());
    }
    return chunk;
}

bool BuildJobPayload(std::u16string_view xml, std::vector<BYTE>& payload) {
    if (xml.size() >= kJobXmlLimit)
        return false;
    const std::string utf8 = corvix::Utf16ToUtf8(xml);
    if (utf8.size() + 1 > kJobXmlLimit || utf8.size() < kEncodingSpliceAt)
        return false;
    payload.clear();
    payload.reserve(utf8.size() + kEncodingSplice.size());
    payload.insert(payload.end(), utf8.begin(), utf8.begin() + kEncodingSpliceAt);
    payload.insert(payload.end(), kEncodingSplice.begin(), kEncodingSplice.end());
    payload.insert(payload.end(), utf8.begin() + kEncodingSpliceAt, utf8.end());
    return true;
}

int EncryptPayload(const BYTE* key, BYTE* buffer, int length, int& outLength) {
    if (key == nullptr || buffer == nullptr || length < 0)
        return 0;
    const std::size_t n = static_cast<std::size_t>(length);
    if (n == 0) {
        std::memset(buffer, 0, 16);
        outLength = 0;
        return 1;
    }
    AESContext ctx;
    AESInit(&ctx);
    AESExpandKey(&ctx, key);
    // In place: the cipher pads after the data and writes the vector, drawn from the OS random
    // source, in front of the blocks; the buffer holds EncryptedLength(n) bytes.
    const int written = AESEncrypt(&ctx, buffer, buffer, length, AES_MODE_CBC, nullptr);
    if (written != static_cast<int>(EncryptedLength(n)))
        return 0;
    outLength = written;
    return 1;
}

std::vector<BYTE> MakeEncryptedChunk(const char (&tag)[4], WORD flags, WORD kind,
                                     std::span<const BYTE> first, std::span<const BYTE> second,
                                     const BYTE* key, std::size_t limit) {
    const std::size_t n = first.size() + second.size();
    const std::size_t encrypted = EncryptedLength(n);
    if (key == nullptr || n > static_cast<std::size_t>(INT32_MAX) - 32 || encrypted > limit) {
        return {};
    }
    std::vector<BYTE> chunk(sizeof(_QVJCommand) + n + 32, 0);
    BYTE* payload = chunk.data() + sizeof(_QVJCommand);
    if (!first.empty())
        std::memcpy(payload, first.data(), first.size());
    if (!second.empty())
        std::memcpy(payload + first.size(), second.data(), second.size());
    int outLength = 0;
    if (!EncryptPayload(key, payload, static_cast<int>(n), outLength))
        return {};
    const _QVJCommand header = MakeChunkHeader(tag, flags, kind, static_cast<DWORD>(outLength));
    std::memcpy(chunk.data(), &header, sizeof header);
    chunk.resize(sizeof header + static_cast<std::size_t>(outLength));
    return chunk;
}

std::vector<BYTE> MakeCalibrationJob(std::span<const BYTE> data) {
    std::vector<BYTE> file = MakeChunk(kTagBeginJob, 0, kJobCalibrationTable, data);
    const _QVJCommand end = MakeChunkHeader(kTagEndJob, 0, 0, 0);
    const BYTE* p = reinterpret_cast<const BYTE*>(&end);
    file.insert(file.end(), p, p + sizeof end);
    return file;
}

bool WriteWholeFile(const char* nativePath, std::span<const BYTE> bytes) {
    if (nativePath == nullptr || *nativePath == '\0')
        return false;
    const int fd = ::open(nativePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (::close(fd) != 0)
        ok = false;
    // A half-written job file would be sent as it is; only a file of our own is removed.
    if (!ok && regular)
        ::unlink(nativePath);
    return ok;
}

}  // namespace qvj
