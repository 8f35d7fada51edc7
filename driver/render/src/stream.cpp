// The card stream: each finished card goes to the spooler as one card block, followed by its
// job-log record when the job logs its cards.
#include <cstring>
#include <vector>

#include "magdata.h"
#include "panels.h"
#include "pdev.h"
#include "printer/cardblock.h"
#include "rpc/rpc.h"
#include "spooler/winspool.h"
#include "username.h"

namespace corvix::render {

namespace {

constexpr ULONG kPiece = 65536;

// A short write counts as a failure, like an error from the spooler; nothing is retried here.
bool WriteAll(HANDLE printer, const BYTE* data, DWORD n) {
    DWORD written = 0;
    return WritePrinter(printer, const_cast<BYTE*>(data), n, &written) && written == n;
}

}  // namespace

void CDrvPDev::ClearTracks() {
    std::memset(Track1Text, 0, sizeof Track1Text);
    std::memset(Track2Text, 0, sizeof Track2Text);
    std::memset(Track3Text, 0, sizeof Track3Text);
    std::memset(CustomLogText, 0, sizeof CustomLogText);
    TextSeen = false;
}

// The block carries its total length in its first bytes, so all its pieces are measured before the
// first one is written. A return before the first WriteAll leaves nothing in the spooler; a later
// one leaves the part already written.
BOOL CDrvPDev::StreamCardBlock() {
    if (!Composer) {
        return FALSE;
    }
    const bool encrypt = (dm.FeatureBits & printer::kFeatureEncryptionEnabled) != 0;
    if (!Composer->SendXML(encrypt ? 1 : 0, encrypt ? DataEncryptionKey : nullptr)) {
        return FALSE;
    }
    std::vector<BYTE> buf(kPiece);
    // Slots are numbered from 1 and NextImageSlot is the next free one: with NextImageSlot 3,
    // slots 1 and 2 are measured and sent.
    const int slots = NextImageSlot - 1;
    // Kept in 64 bits so that a sum past 4 GB is seen below instead of wrapping; the length field
    // holds only 32.
    std::uint64_t length = printer::kBlockTrailerSize;
    Composer->OpenJobXML();
    length += Composer->GetFileSize(0);
    Composer->CloseJobXML();
    for (int s = 1; s <= slots; ++s) {
        Composer->OpenImageData(s);
        length += Composer->GetFileSize(s);
        Composer->CloseImageData(s);
    }
    if (length > 0xFFFFFFFFull) {
        return FALSE;
    }
    // The job XML with the block length hidden in its first four bytes.
    Composer->OpenJobXML();
    ULONG got = 0;
    Composer->GetJobXML(buf.data(), ULONG(printer::kChunkHeaderSize), &got);
    if (got != printer::kChunkHeaderSize) {
        Composer->CloseJobXML();
        return FALSE;
    }
    // The mask is XORed in and the result stored low byte first over the first four bytes just
    // read: a masked value of 0x11223344 goes out as 44 33 22 11. The rest of the header is sent
    // as read.
    const std::uint32_t masked = std::uint32_t(length) ^ printer::kBlockLengthMask;
    for (int i = 0; i < 4; ++i) {
        buf[std::size_t(i)] = BYTE(masked >> (8 * i));
    }
    if (!WriteAll(PrinterHandle, buf.data(), got)) {
        Composer->CloseJobXML();
        return FALSE;
    }
    for (;;) {
        got = 0;
        Composer->GetJobXML(buf.data(), kPiece, &got);
        if (got == 0) {
            break;
        }
        if (!WriteAll(PrinterHandle, buf.data(), got)) {
            Composer->CloseJobXML();
            return FALSE;
        }
    }
    Composer->CloseJobXML();
    for (int s = 1; s <= slots; ++s) {
        Composer->OpenImageData(s);
        got = 0;
        Composer->GetImageData(s, buf.data(), ULONG(printer::kChunkHeaderSize), &got);
        // A slot that yields no bytes writes nothing and still counts as success. Failures only
        // clear ok, so the slot is closed before the return.
        bool ok = got == 0 || WriteAll(PrinterHandle, buf.data(), got);
        while (ok && got != 0) {
            got = 0;
            Composer->GetImageData(s, buf.data(), kPiece, &got);
            ok = got == 0 || WriteAll(PrinterHandle, buf.data(), got);
        }
        Composer->CloseImageData(s);
        if (!ok) {
            return FALSE;
        }
    }
    const BYTE trailer[16] = {'T', 'R', 'S', '1', 'E', 'N', 'J', 'B'};
    return WriteAll(PrinterHandle, trailer, sizeof trailer) ? TRUE : FALSE;
}

BOOL CDrvPDev::WriteToSpooler() {
    // A result of -1 drops the card before anything is sent. A result of 1 adds the magnetic
    // element, which has to happen before StreamCardBlock builds the XML.
    if (!(dm.JobBits & printer::kJobMagReadEnabled) && dm.NoPrintFlag == 0) {
        const int mag = validateMagData(this);
        if (mag == -1) {
            ClearTracks();
            return FALSE;
        }
        if (mag == 1 && Composer) {
            AddMagneticElement(this, (dm.JobBits & printer::kJobMagStripeLocation) != 0);
        }
    }
    BOOL result = StreamCardBlock();
    if (result && (dm.LogBits & printer::kLogEnabled)) {
        printer::JobLogRecord rec = printer::MakeJobLogRecord();
        printer::SetRecordText(rec.track1, 211, Track1Text);
        printer::SetRecordText(rec.track2, 211, Track2Text);
        printer::SetRecordText(rec.track3, 211, Track3Text);
        printer::SetRecordText(rec.customText, 100, CustomLogText);
        WCHAR user[33] = {};
        // The record's field holds 31 characters and the NUL; a longer name is left out, not cut.
        if (CurrentUserName(user, 33) && std::char_traits<char16_t>::length(user) <= 31) {
            printer::SetRecordText(rec.userName, 32, user);
        }
        // The DEVMODE's texts may fill their fields without a NUL: copied with their bounds.
        WCHAR text[261] = {};
        std::memcpy(text, dm.LogFileName, sizeof dm.LogFileName);
        printer::SetRecordText(rec.logFileName, 260, text);
        // Cleared between fields so that a short text is not followed by the tail of the one
        // before.
        std::memset(text, 0, sizeof text);
        std::memcpy(text, dm.LogFormat, sizeof dm.LogFormat);
        printer::SetRecordText(rec.logFormat, 128, text);
        std::memset(text, 0, sizeof text);
        std::memcpy(text, dm.Seperator, sizeof dm.Seperator);
        printer::SetRecordText(rec.separator, 2, text);
        RPC_WSTR id = nullptr;
        if (UuidToStringW(&CardGuid, &id) == RPC_S_OK && id) {
            printer::SetRecordText(rec.jobId, 128, reinterpret_cast<const WCHAR*>(id));
            RpcStringFreeW(&id);
        }
        rec.dailyFile = (dm.LogBits & printer::kLogCreateEachDay) ? -1 : 0;
        if (!WriteAll(PrinterHandle, reinterpret_cast<const BYTE*>(&rec), sizeof rec)) {
            result = FALSE;
        }
    }
    // Done after the record has taken its copies, and on failure too, so no track text reaches the
    // next card.
    ClearTracks();
    return result;
}

}  // namespace corvix::render
