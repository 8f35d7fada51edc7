// The chunk side of the job composer: job and image chunks in the slots and their read-out.
#include <climits>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "base/codepage.h"
#include "base/paths.h"
#include "qvj/jobchunks.h"
#include "qvj/jobxml.h"

namespace {

std::span<const BYTE> Bytes(const void* p, int n) {
    if (p == nullptr || n <= 0)
        return {};
    return {static_cast<const BYTE*>(p), static_cast<std::size_t>(n)};
}

// A block given with a negative length, or with a length and no bytes, is refused.
bool BadBlock(const void* p, int n) {
    return n < 0 || (n > 0 && p == nullptr);
}

}  // namespace

// Goes into the header of chunks made later by the two SendJobReferences overloads without an
// encrypt argument and by BuildFirmwareUpgradeMsg. It is cut to 16 bits there: 0x10001 is written
// as 1.
void CQVJXML::SetEncryption(int flags) {
    chunkFlags_ = static_cast<DWORD>(flags);
}

// Turns the DOM document into a print job chunk in slot 0, where OpenJobXML and GetJobXML look for
// it. Needs the document from CreateXMLDoc. When 0 is returned, slot 0 keeps its earlier chunk.
int CQVJXML::SendXML(int encrypt, unsigned char* key) {
    BSTR raw = nullptr;
    if (FAILED(document_->get_xml(&raw)) || raw == nullptr) {
        SysFreeString(raw);
        return 0;
    }
    _bstr_t xml(raw, false);
    std::vector<BYTE> payload;
    if (!qvj::BuildJobPayload(std::u16string_view(xml, xml.length()), payload))
        return 0;
    std::vector<BYTE> chunk;
    if (encrypt == 0) {
        chunk = qvj::MakeChunk(qvj::kTagBeginJob, 0, qvj::kJobPrint, payload);
    } else {
        chunk = qvj::MakeEncryptedChunk(qvj::kTagBeginJob, static_cast<WORD>(encrypt),
                                        qvj::kJobPrint, payload, {}, key, qvj::kJobXmlLimit);
        // An empty chunk is the failure result, and storing it would wipe the slot.
        if (chunk.empty())
            return 0;
    }
    return slots_.Store(0, std::move(chunk)) ? 1 : 0;
}

// Stores an image chunk made of head and data, with the slot number in the place where a job chunk
// has its kind. The sum is taken in 64 bits: two lengths of 2147483647 give 4294967294, which an
// int could not hold and which is over the limit of 4294967263.
int CQVJXML::SendJobReferences(int slot, unsigned char* data, int dataLength, unsigned char* head,
                               int headLength, int encrypt, unsigned char* key) {
    if (!qvj::JobChunkSlots::ValidSlot(slot) || BadBlock(data, dataLength) ||
        BadBlock(head, headLength) ||
        static_cast<long long>(dataLength) + headLength > UINT32_MAX - 32) {
        return 0;
    }
    std::vector<BYTE> chunk;
    if (encrypt == 0) {
        chunk = qvj::MakeChunk(qvj::kTagImage, 0, static_cast<WORD>(slot), Bytes(head, headLength),
                               Bytes(data, dataLength));
    } else {
        chunk = qvj::MakeEncryptedChunk(qvj::kTagImage, static_cast<WORD>(encrypt),
                                        static_cast<WORD>(slot), Bytes(head, headLength),
                                        Bytes(data, dataLength), key, UINT32_MAX);
        if (chunk.empty())
            return 0;
    }
    return slots_.Store(slot, std::move(chunk)) ? 1 : 0;
}

// Differs from the overload above in taking head first and in writing chunkFlags_ to the header
// instead of encrypting.
int CQVJXML::SendJobReferences(int slot, void* head, int headLength, unsigned char* data,
                               int dataLength) {
    if (!qvj::JobChunkSlots::ValidSlot(slot) || BadBlock(data, dataLength) ||
        BadBlock(head, headLength) ||
        static_cast<long long>(dataLength) + headLength > UINT32_MAX) {
        return 0;
    }
    std::vector<BYTE> chunk =
        qvj::MakeChunk(qvj::kTagImage, static_cast<WORD>(chunkFlags_), static_cast<WORD>(slot),
                       Bytes(head, headLength), Bytes(data, dataLength));
    return slots_.Store(slot, std::move(chunk)) ? 1 : 0;
}

// Packs rows that lie stride bytes apart into one block without gaps. With offset 100, stride 64
// and 3 rows of 50 bytes, reads start at 100, 164 and 228 and land at 0, 50 and 100. The caller
// must make sure that data reaches the end of the last row, as no image size is passed.
int CQVJXML::SendJobReferences(int slot, unsigned char* data, int offset, int stride, int rows,
                               int rowLength, unsigned char* head, int headLength) {
    if (!qvj::JobChunkSlots::ValidSlot(slot) || BadBlock(head, headLength) || rows < 0 ||
        rowLength < 0 || offset < 0 || (rows > 0 && rowLength > 0 && data == nullptr)) {
        return 0;
    }
    const unsigned long long rowBytes = static_cast<unsigned long long>(rows) * rowLength;
    if (rowBytes + headLength > UINT32_MAX)
        return 0;
    std::vector<BYTE> rowBlock(static_cast<std::size_t>(rowBytes));
    // Rows of no length may come with null data, so the loop must not touch the pointer then.
    for (int i = 0; i < rows && rowLength > 0; ++i) {
        // A negative stride walks backwards: offset 128 and stride -64 give 128, 64 and 0, and a
        // fourth row at -64 is refused.
        const long long at = static_cast<long long>(offset) + static_cast<long long>(i) * stride;
        if (at < 0)
            return 0;  // a negative stride that runs before the image
        std::memcpy(rowBlock.data() + static_cast<std::size_t>(i) * rowLength, data + at,
                    static_cast<std::size_t>(rowLength));
    }
    std::vector<BYTE> chunk =
        qvj::MakeChunk(qvj::kTagImage, static_cast<WORD>(chunkFlags_), static_cast<WORD>(slot),
                       Bytes(head, headLength), rowBlock);
    return slots_.Store(slot, std::move(chunk)) ? 1 : 0;
}

int CQVJXML::EncryptPrintData(unsigned char* key, unsigned char* buffer, int length,
                              int& outLength) {
    return qvj::EncryptPayload(key, buffer, length, outLength);
}

int CQVJXML::BuildFirmwareUpgradeMsg(_QVJCommand& header, int length) {
    header = qvj::MakeChunkHeader(qvj::kTagUpgrade, static_cast<WORD>(chunkFlags_), 0,
                                  static_cast<DWORD>(length));
    return 1;
}

int CQVJXML::OpenJobXML() {
    return slots_.Open(0);
}

int CQVJXML::GetJobXML(unsigned char* buffer, ULONG capacity, ULONG* copied) {
    return slots_.Read(0, buffer, capacity, copied);
}

int CQVJXML::OpenImageData(int slot) {
    return slots_.Open(slot);
}

int CQVJXML::GetImageData(int slot, unsigned char* buffer, ULONG capacity, ULONG* copied) {
    return slots_.Read(slot, buffer, capacity, copied);
}

// Checks the slot number and releases nothing: the chunk and its read position stay as they are.
int CQVJXML::CloseImageData(int slot) {
    return qvj::JobChunkSlots::ValidSlot(slot) ? 1 : 0;
}

ULONG CQVJXML::GetFileSize(int slot) {
    return slots_.Size(slot);
}

// Null data is accepted with length 0. The job is built in memory first and then written in one
// call, whose result is returned.
bool CCaltJobCreator::CreateCALTJobFile(unsigned char* data, ULONG length, char* path) {
    if (path == nullptr || (length > 0 && data == nullptr) || length > UINT32_MAX - 32) {
        return false;
    }
    const std::vector<BYTE> file =
        qvj::MakeCalibrationJob({data, static_cast<std::size_t>(length)});
    // The caller names a Windows path in the ANSI code page.
    const std::filesystem::path native = corvix::MapWindowsPath(corvix::AnsiToUtf16(path));
    return qvj::WriteWholeFile(native.c_str(), file);
}
